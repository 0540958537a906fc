#pragma once
#include <QApplication>

class QEvent;
class QObject;

// The program's application object. The main window's entry points guard themselves; notify runs
// every other event handler of the windows under the shells' common net (base/GuardaEventos.h).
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
};
