#pragma once
#include <QApplication>
#include <functional>

class QEvent;
class QObject;

// The program's application object. The main window's entry points guard themselves; this is
// the last net under every other event handler of the windows: an exception is traced and
// shown, and never unwinds through the event loop.
class TAplicacao : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject *receiver, QEvent *event) override;

  // The desktop entry's name (com.ventra.VentraIDE.desktop, StartupWMClass there): the desktop
  // ties the windows to their launcher by it.
  static constexpr const char *kDesktopFileName = "com.ventra.VentraIDE";
  // Names the program for the desktop and gives every window the program's icon (compiled in, so
  // a program run from a folder of its own has it too). Needs the application object.
  static void AplicaIdentidade();

  // Runs entrega (the delivery of event to receiver) under that net.
  static bool EntregaProtegida(QObject *receiver, QEvent *event, const std::function<bool()> &entrega);
};
