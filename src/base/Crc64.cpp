/*
 * Computes CRC-64/WE over buffers, byte arrays, hex text and files, and holds the hex helpers.
 * Lookup tables built at compile time feed updateBytewise and updateSlicing. CRC64Update sends
 * inputs of at least kFoldingMinimum bytes to folding when that method is active, and everything
 * else to slicing. A caller runs CRC64Init, then CRC64Update over consecutive pieces in order,
 * then CRC64Final; the Calc helpers wrap that sequence. TMemoryStreamCrc keeps bytes with a read
 * position for hex chunking.
 */
#include "base/Crc64.h"

#include <QFile>
#include <array>
#include <cstring>

#include "base/VentraError.h"

namespace {

// tables[0] is the classic table; tables[k][i] is the effect of byte i followed by k zero bytes,
// which lets the main loop fold sixteen input bytes per step (slicing-by-16).
struct Tables {
  std::array<std::array<uint64_t, 256>, 16> t{};
  constexpr Tables() {
    for (uint64_t i = 0; i < 256; ++i) {
      // The CRC is MSB-first, so the byte enters at the top. Each of the eight shifts XORs in
      // kPoly when a set bit falls out.
      uint64_t r = i << 56;
      for (int b = 0; b < 8; ++b) r = (r & 0x8000000000000000ULL) ? (r << 1) ^ Crc64::kPoly : (r << 1);
      t[0][i] = r;
    }
    for (int k = 1; k < 16; ++k)
      for (int i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 56];
  }
};
constexpr Tables kTables;

inline uint64_t loadBigEndian64(const unsigned char *p) {
  uint64_t v;
  // memcpy reads eight bytes at any alignment. The swap puts the first byte in the top position
  // that the MSB-first register works on.
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

}  // namespace

namespace Crc64 {
const uint64_t *table() { return kTables.t[0].data(); }

uint64_t updateBytewise(uint64_t reg, const void *data, size_t len) {
  const auto *p = static_cast<const unsigned char *>(data);
  // The register's top byte XOR the input byte picks the entry. For example, a register of all
  // ones with byte 0xFF picks index 0.
  for (size_t i = 0; i < len; ++i) reg = (reg << 8) ^ kTables.t[0][(reg >> 56) ^ p[i]];
  return reg;
}
}  // namespace Crc64

uint64_t CRC64Init() { return ~0ULL; }
uint64_t CRC64Final(uint64_t reg) { return ~reg; }

uint64_t CRC64Update(uint64_t reg, const void *data, size_t count) {
  if (count >= Crc64::kFoldingMinimum && Crc64::activeMethod() == Crc64::Method::Folding)
    return Crc64::updateFolding(reg, data, count);
  return Crc64::updateSlicing(reg, data, count);
}

namespace Crc64 {
uint64_t updateSlicing(uint64_t reg, const void *data, size_t count) {
  const auto *p = static_cast<const unsigned char *>(data);
  const auto &t = kTables.t;
  while (count >= 16) {
    // The register is folded into the first eight bytes, and each byte then uses the table
    // matching how many bytes follow it in the block. The first byte uses t[15] and the last byte
    // of b uses t[0]. Sixteen bytes shift the old register out entirely, so reg is replaced rather
    // than combined.
    const uint64_t a = reg ^ loadBigEndian64(p);
    const uint64_t b = loadBigEndian64(p + 8);
    reg = t[15][a >> 56] ^ t[14][(a >> 48) & 0xFF] ^ t[13][(a >> 40) & 0xFF] ^ t[12][(a >> 32) & 0xFF] ^
          t[11][(a >> 24) & 0xFF] ^ t[10][(a >> 16) & 0xFF] ^ t[9][(a >> 8) & 0xFF] ^ t[8][a & 0xFF] ^ t[7][b >> 56] ^
          t[6][(b >> 48) & 0xFF] ^ t[5][(b >> 40) & 0xFF] ^ t[4][(b >> 32) & 0xFF] ^ t[3][(b >> 24) & 0xFF] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    p += 16;
    count -= 16;
  }
  // An eight-byte tail takes one step through tables 7..0, and the last 0 to 7 bytes go bytewise.
  // For example, 29 bytes take one 16-byte step, one 8-byte step and 5 single bytes.
  if (count >= 8) {
    reg ^= loadBigEndian64(p);
    reg = t[7][reg >> 56] ^ t[6][(reg >> 48) & 0xFF] ^ t[5][(reg >> 40) & 0xFF] ^ t[4][(reg >> 32) & 0xFF] ^
          t[3][(reg >> 24) & 0xFF] ^ t[2][(reg >> 16) & 0xFF] ^ t[1][(reg >> 8) & 0xFF] ^ t[0][reg & 0xFF];
    p += 8;
    count -= 8;
  }
  return Crc64::updateBytewise(reg, p, count);
}
}  // namespace Crc64

uint64_t CalcCRC64Buffer(const void *data, size_t length) {
  // The empty case returns 0 directly, which equals the full sequence anyway: ~(~0) is 0.
  if (length == 0) return 0;
  return CRC64Final(CRC64Update(CRC64Init(), data, length));
}

uint64_t CalcCRC64Bytes(const QByteArray &bytes) { return CalcCRC64Buffer(bytes.constData(), size_t(bytes.size())); }

uint64_t CalcCRC64HexaString(const QString &hexa) { return CalcCRC64Bytes(HexaStringToBytes(hexa)); }

std::optional<uint64_t> TryCalcCRC64File(const QString &fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // Chunked reads keep memory flat for large images.
  static constexpr qint64 kChunk = 1 << 16;
  QByteArray buf(kChunk, Qt::Uninitialized);
  uint64_t reg = CRC64Init();
  qint64 total = 0;
  for (;;) {
    const qint64 n = f.read(buf.data(), kChunk);
    // A read error partway through gives nullopt rather than a CRC of the bytes seen so far.
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    reg = CRC64Update(reg, buf.constData(), size_t(n));
    total += n;
  }
  // An empty file gives 0, the same as CalcCRC64Buffer on zero length.
  return total == 0 ? 0 : CRC64Final(reg);
}

uint64_t CalcCRC64File(const QString &fileName) {
  auto v = TryCalcCRC64File(fileName);
  if (!v) throw VentraError(QStringLiteral("Arquivo não encontrado: ") + fileName);
  return *v;
}

bool TMemoryStreamCrc::loadFromFile(const QString &fileName) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return false;
  data_ = f.readAll();
  pos_ = 0;
  return true;
}

uint64_t TMemoryStreamCrc::CalcCRC64() const { return CalcCRC64Bytes(data_); }

QString TMemoryStreamCrc::HexaStringOf(qint64 startIndex, qint64 count) const {
  // A start out of range or a count of zero or less gives empty, and a count past the end is
  // clipped. For example, size 10, start 8, count 5 gives bytes 8 and 9.
  if (startIndex < 0 || count <= 0 || startIndex >= data_.size()) return {};
  const qint64 end = std::min<qint64>(startIndex + count, data_.size());
  return TClassBufferHelper::BytesToHexStr(data_.mid(startIndex, end - startIndex));
}

QString TMemoryStreamCrc::HexaStringOf(qint64 count) {
  // The check runs before anything is read, so pos_ is unchanged when this throws.
  if (count < 0 || pos_ + count > data_.size()) throw VentraError(QStringLiteral("Erro ao ler bytes"));
  QString s = TClassBufferHelper::BytesToHexStr(data_.mid(pos_, count));
  pos_ += count;
  return s;
}

QStringList TMemoryStreamCrc::GetPacotesHexaString(qint64 maxSize) const {
  QStringList out;
  if (maxSize <= 0) return out;
  // The last chunk may be shorter. For example, size 10 with maxSize 4 gives strings of 4, 4 and 2
  // bytes.
  for (qint64 i = 0; i < data_.size(); i += maxSize) out << HexaStringOf(i, maxSize);
  return out;
}

QByteArray TClassBufferHelper::ReverseBytes(const QByteArray &buf) {
  QByteArray r(buf.size(), Qt::Uninitialized);
  std::reverse_copy(buf.cbegin(), buf.cend(), r.begin());
  return r;
}

QString TClassBufferHelper::BytesToHexStr(const QByteArray &bytes) {
  // Gives text such as "0A FF", uppercase and space-separated, which HexaStringToBytes reads back.
  return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray TClassBufferHelper::ConcatBuffer(const QByteArray &a, const QByteArray &b) { return a + b; }

namespace {
int hexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}
}  // namespace

QString HexToText(const QString &text) {
  QString out;
  out.reserve(text.size() / 2);
  // Text is taken in fixed pairs, and a pair with any non-hex character is skipped whole. For
  // example, "41ZZ42" gives "AB".
  for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
    const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) continue;
    // Each value from 0 to 255 becomes the character with that code point.
    out.append(QChar(hi * 16 + lo));
  }
  return out;
}

QByteArray HexaStringToBytes(const QString &hexa) {
  QByteArray out;
  out.reserve(hexa.size() / 3 + 1);
  int pending = -1;
  for (QChar c : hexa) {
    const int d = hexDigit(c);
    if (d < 0) {
      // A non-hex character also discards a pending half digit. For example, "A B" yields nothing,
      // and in "0A1" the final 1 is dropped.
      pending = -1;
      continue;
    }
    if (pending < 0) {
      pending = d;
    } else {
      out.append(char(pending * 16 + d));
      pending = -1;
    }
  }
  return out;
}
