#pragma once
#include <functional>

class QEvent;
class QObject;

// The last net under every event handler of a shell: an exception is traced and shown through
// the installed shell UI, and never unwinds through the event loop. Each shell's application
// object runs its notify through it (the window's QApplication and the terminal's
// QCoreApplication alike).
namespace GuardaEventos {
// Runs entrega (the delivery of event to receiver) under that net; false when it failed.
bool EntregaProtegida(QObject *receiver, QEvent *event, const std::function<bool()> &entrega);
}  // namespace GuardaEventos
