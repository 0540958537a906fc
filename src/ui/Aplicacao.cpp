/*
 * Gives the program its name, its desktop entry name and an icon in five sizes. notify sends each
 * event through GuardaEventos::EntregaProtegida, with the base QApplication::notify as the
 * delivery it wraps.
 */
#include "ui/Aplicacao.h"

#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QObject>

#include "base/GuardaEventos.h"

void TAplicacao::AplicaIdentidade() {
  QCoreApplication::setApplicationName(QStringLiteral("VentraIDE"));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
  QIcon icone;
  // Each size is registered separately, so the desktop can pick the closest image instead of
  // scaling a single one.
  for (int lado : {32, 48, 64, 128, 256})
    icone.addFile(QStringLiteral(":/icones/ventraide-%1.png").arg(lado), QSize(lado, lado));
  QGuiApplication::setWindowIcon(icone);
}

bool TAplicacao::notify(QObject *receiver, QEvent *event) {
  return GuardaEventos::EntregaProtegida(receiver, event, [&] { return QApplication::notify(receiver, event); });
}
