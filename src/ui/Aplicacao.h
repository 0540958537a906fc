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

  // Runs entrega (the delivery of event to receiver) under that net.
  static bool EntregaProtegida(QObject *receiver, QEvent *event, const std::function<bool()> &entrega);
};
