/*
 * Holds the single process-wide trace sink pointer and the helpers that cut, time-stamp and filter
 * trace lines before they reach it.
 */
#include "base/FrameTrace.h"

#include <QTime>

namespace {
IFrameTrace *g_sink = nullptr;
}

void IFrameTrace::AddConstLine(const QString &line) {
  // The line is cut first, so the direction markers are looked for in the shortened text.
  const QString s = FrameTrace::Limita(line);
  if (s.contains(QLatin1String("<<< ")))
    AddInLine(s.mid(4));
  else if (s.contains(QLatin1String(">>> ")))
    AddOutLine(s.mid(4));
  else
    AddLine(s);
}

namespace FrameTrace {
IFrameTrace *sink() { return g_sink; }
void setSink(IFrameTrace *s) { g_sink = s; }
QString Limita(const QString &line, qsizetype max) {
  if (line.size() <= max) return line;
  // For example, a 2500-character line with the default max keeps 2000 characters and ends with "
  // … (+500 caracteres)".
  return line.left(max) + QStringLiteral(" … (+") + QString::number(line.size() - max) + QStringLiteral(" caracteres)");
}

QString timeStamp() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

bool isFiltered(const QString &line, const QString &filterText) {
  const qsizetype blank = line.indexOf(QLatin1Char(' '));
  const QString key = line.mid(blank + 1, 2);  // no blank: the first two characters
  // A line with nothing after its blank yields an empty key, and an empty key is never filtered.
  return !key.isEmpty() && filterText.contains(key);
}
}  // namespace FrameTrace
