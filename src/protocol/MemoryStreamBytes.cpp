/*
 * Reads a byte buffer as fixed-size records, with the record size set before any data is loaded.
 */
#include "protocol/MemoryStreamBytes.h"

#include <QFile>

#include "base/VentraError.h"

void TMemoryStreamBytes::setLinesSize(uint32_t size) {
  if (!data_.isEmpty()) throw VentraError(QStringLiteral("Tamanho de linha alterado com dados no stream"));
  // A size of 0 becomes 1, so LinesCount never divides by zero.
  linesSize_ = size < 1 ? 1 : size;
}

QByteArray TMemoryStreamBytes::ReadLine(uint32_t line) const {
  if (line >= LinesCount()) return {};
  // The offset is computed in qsizetype, so line times size does not wrap at 32 bits.
  return data_.mid(qsizetype(line) * linesSize_, linesSize_);
}

QString TMemoryStreamBytes::ReadLineHexString(uint32_t line) const {
  if (data_.size() < 2) return {};
  return QString::fromLatin1(ReadLine(line).toHex().toUpper());
}

bool TMemoryStreamBytes::LoadFromFile(const QString &fileName) {
  QFile f(fileName);
  // When the file cannot be opened, the bytes already held stay as they were.
  if (!f.open(QIODevice::ReadOnly)) return false;
  data_ = f.readAll();
  return true;
}
