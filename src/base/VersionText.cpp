/*
 * Compares, checks and extracts dotted version numbers as text. Compare splits both sides at dots
 * and reduces each part to its digits, so no part is ever converted to an integer. The two regular
 * expressions are built once, on first use.
 */
#include "base/VersionText.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
// The part's value as digits without leading zeros ("" for 0).
QString digitsOf(const QString &part) {
  // Only ASCII digits count; the scan stops at the first other character, so "12b" gives "12" and
  // "b" gives "".
  qsizetype end = 0;
  while (end < part.size() && part[end].isDigit() && part[end].unicode() < 128) ++end;
  qsizetype start = 0;
  while (start < end && part[start] == QLatin1Char('0')) ++start;
  return part.mid(start, end - start);
}
}  // namespace

namespace VersionText {

int Compare(const QString &a, const QString &b) {
  const QStringList pa = a.trimmed().split(QLatin1Char('.'));
  const QStringList pb = b.trimmed().split(QLatin1Char('.'));
  for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    const QString da = i < pa.size() ? digitsOf(pa[i]) : QString();
    const QString db = i < pb.size() ? digitsOf(pb[i]) : QString();
    // With leading zeros gone, a longer digit string is the larger number, and equal lengths
    // compare as text: "1.10" against "1.9" compares "10" with "9" and returns 1; "1.0" against
    // "1" compares "" with "" and returns 0.
    if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
    const int c = da.compare(db);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return 0;
}

bool IsFourPart(const QString &version) {
  static const QRegularExpression re(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$"));
  return re.match(version).hasMatch();
}

QString FromVersionOutput(const QString &output) {
  static const QRegularExpression re(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
  // The output is split at any whitespace and read from its last word back. "prog 1.2 build 3.4.5"
  // gives "3.4.5". A word with a trailing dot, such as "3.4.", does not match.
  const QStringList words = output.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
  for (qsizetype i = words.size() - 1; i >= 0; --i)
    if (re.match(words[i]).hasMatch()) return words[i];
  return QString();
}

}  // namespace VersionText
