/*
 * Computes a file's SHA-256 as lower-case hex and compares it with an expected digest.
 */
#include "base/FileHash.h"

#include <QCryptographicHash>
#include <QFile>

QString Sha256OfFile(const QString &fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&f)) return QString();
  return QString::fromLatin1(hash.result().toHex());
}

bool Sha256Matches(const QString &fileName, const QString &expectedHex) {
  const QString expected = expectedHex.trimmed().toLower();
  // Any length other than 64 after trimming fails before the file is opened.
  if (expected.size() != 64) return false;
  const QString actual = Sha256OfFile(fileName);
  return !actual.isEmpty() && actual == expected;
}
