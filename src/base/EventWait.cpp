#include "base/EventWait.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

TEventWait::TEventWait(int tickMs) {
  if (!QCoreApplication::instance()) return;
  tick_ = std::make_unique<QTimer>();
  tick_->setInterval(std::max(tickMs, 1));
  tick_->start();
}

TEventWait::~TEventWait() = default;

void TEventWait::Passo() {
  if (!tick_) {
    QThread::msleep(1);
    return;
  }
  // the tick wakes the loop when no other event comes
  QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}
