#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

#include "base/HexaString.h"

// A byte stream read as fixed-size records ("lines").
class TMemoryStreamBytes {
 public:
  explicit TMemoryStreamBytes(uint32_t linesSize = 1) { setLinesSize(linesSize); }

  // At least 1; only while the stream is empty (raises otherwise).
  void setLinesSize(uint32_t size);
  uint32_t LinesSize() const { return linesSize_; }
  // Whole records held; a partial record at the end does not count.
  uint32_t LinesCount() const { return uint32_t(uint64_t(data_.size()) / linesSize_); }
  // Record `line` as upper-case hex without blanks; empty when the stream holds fewer than 2
  // bytes or the record is not there.
  QString ReadLineHexString(uint32_t line) const;
  QByteArray ReadLine(uint32_t line) const;
  HexaString GetHexaString() const { return BytesToHexa(data_); }

  bool LoadFromFile(const QString &fileName);
  void LoadFromBytes(const QByteArray &bytes) { data_ = bytes; }
  void LoadFromHexa(const HexaString &h) { data_ = HexaToBytes(h); }
  const QByteArray &Bytes() const { return data_; }
  qint64 Size() const { return data_.size(); }

 private:
  QByteArray data_;
  uint32_t linesSize_ = 1;
};
