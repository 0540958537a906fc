/*
 * Wraps event delivery in a catch-all that turns any exception into a trace line and, unless a box
 * is already showing, an error box, then reports the delivery as not handled.
 */
#include "base/GuardaEventos.h"

#include <QEvent>
#include <QObject>
#include <exception>

#include "base/Log.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"

namespace {
bool g_mostrando = false;  // a box is up: a failure while it runs is only traced

void reporta(QObject *receiver, QEvent *event, const QString &motivo) {
  try {
    const QString quem = receiver ? QString::fromLatin1(receiver->metaObject()->className()) : QStringLiteral("?");
    const QString texto = motivo.isEmpty() ? QStringLiteral("Erro inesperado") : motivo;
    EscreveTrace(
        QStringLiteral("Exceção no evento %1 de %2. Ex: %3").arg(event ? int(event->type()) : 0).arg(quem, texto));
    // A failure raised while MessageBox is running is traced only, so error boxes never stack.
    if (g_mostrando) return;
    g_mostrando = true;
    ShellUi::get().MessageBox(TMsgKind::Error, texto);
    g_mostrando = false;
  } catch (...) {
    g_mostrando = false;
  }
}
}  // namespace

bool GuardaEventos::EntregaProtegida(QObject *receiver, QEvent *event, const std::function<bool()> &entrega) {
  try {
    return entrega();
  } catch (const VentraError &e) {
    reporta(receiver, event, e.text());
  } catch (const std::exception &e) {
    reporta(receiver, event, QString::fromUtf8(e.what()));
  } catch (...) {
    reporta(receiver, event, QString());
  }
  return false;
}
