#pragma once
// The one wait for trace lines that the main-window and update tests share: the count and the
// time-out are parameters, and the texts waited for most are named once.
#include <QString>
#include <QStringList>

#include "support/QtPump.h"

namespace TraceTexto {
inline const QString LiberaBotoes = QStringLiteral("11 - LiberaBotoes");  // the startup's last step
inline const QString ShowMessageToUser = QStringLiteral("ShowMessageToUser");
inline const QString NenhumEquipamento = QStringLiteral("Nenhum equipamento localizado!");
inline const QString FimDaLista = QStringLiteral("Scanner Update 0X - FinalizaMnu");
}  // namespace TraceTexto

// Pumps events until traces holds text at least count times, or timeoutMs pass.
inline bool WaitTrace(const QStringList &traces, const QString &text, int timeoutMs = 15000, int count = 1) {
  return PumpUntil([&] { return traces.count(text) >= count; }, timeoutMs);
}

// The same for a line starting with prefix.
inline bool WaitTracePrefix(const QStringList &traces, const QString &prefix, int timeoutMs = 15000) {
  return PumpUntil(
      [&] {
        for (const auto &t : traces)
          if (t.startsWith(prefix)) return true;
        return false;
      },
      timeoutMs);
}
