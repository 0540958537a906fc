/*
 * Reads and builds the blank-separated hex byte text by position: byte i is always read from
 * characters 3i and 3i+1, so no helper scans for blanks. Counting, slicing and cutting work on
 * those positions, while the number and byte conversions decode each pair and report a non-hex
 * digit through an optional ok flag. Bytes turned into text use upper-case digits, and readers
 * accept either case.
 */
#include "base/HexaString.h"

namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

int nibble(QChar c) {
  const char16_t u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  return -1;
}

// Byte i of h; -1 when its pair is not hexadecimal or out of range.
int byteAt(const HexaString &h, int i) {
  const qsizetype at = qsizetype(i) * 3;
  // Both digits must lie inside the text; e.g. in "0A F" (length 4) byte 1 starts at 3, its pair
  // is incomplete, so the result is -1.
  if (i < 0 || at + 1 >= h.size()) return -1;
  const int hi = nibble(h[at]), lo = nibble(h[at + 1]);
  return hi < 0 || lo < 0 ? -1 : (hi << 4 | lo);
}

void appendByte(QString &out, uint8_t b) {
  out += QLatin1Char(kDigits[b >> 4]);
  out += QLatin1Char(kDigits[b & 15]);
}
}  // namespace

// The last byte has no trailing blank: "0A FF 01" is 8 characters and (8+1)/3 = 3; with one
// trailing blank (9) it is still 3.
int HexaCount(const HexaString &h) { return int((h.size() + 1) / 3); }

HexaString HexaByte(const HexaString &h, int i) {
  if (i < 0 || i >= HexaCount(h)) return {};
  return h.mid(qsizetype(i) * 3, 2);
}

HexaString HexaRange(const HexaString &h, int a, int b) {
  const int n = HexaCount(h);
  a = std::max(a, 0);
  b = std::min(b, n - 1);
  if (a > b) return {};
  // A length of 3(b-a)+2 spans both digits of byte b without the blank after it; e.g. a=1, b=2 on
  // "0A FF 01" gives "FF 01".
  return h.mid(qsizetype(a) * 3, qsizetype(b - a) * 3 + 2);
}

HexaString HexaCut(HexaString &h, int a, int b) {
  HexaString out = HexaRange(h, a, b);
  // Removes bytes 0 to b together with the blank after b, and a negative b removes nothing; e.g.
  // cutting 0..1 from "0A FF 01" removes 6 characters and leaves "01".
  const qsizetype rest = qsizetype(std::max(b, -1) + 1) * 3;
  if (rest >= h.size())
    h.clear();
  else
    h.remove(0, rest);
  return out;
}

uint64_t HexaToInt(const HexaString &h, bool *ok) {
  uint64_t v = 0;
  bool good = true;
  for (const QChar c : h) {
    // Blanks are skipped rather than parsed, so any grouping works; shifting left drops digits
    // that pass 64 bits.
    if (c == QLatin1Char(' ')) continue;
    const int d = nibble(c);
    if (d < 0) {
      good = false;
      v = 0;
      break;
    }
    v = v << 4 | uint64_t(d);
  }
  if (ok) *ok = good;
  return v;
}

uint64_t HexaToIntLE(const HexaString &h, bool *ok) {
  uint64_t v = 0;
  bool good = true;
  const int n = HexaCount(h);
  for (int i = 0; i < n; ++i) {
    const int b = byteAt(h, i);
    if (b < 0) {
      good = false;
      v = 0;
      break;
    }
    // Bytes beyond the eighth are still checked for valid digits but no longer add to the value.
    if (i < 8) v |= uint64_t(b) << (8 * i);
  }
  if (ok) *ok = good;
  return v;
}

HexaString IntToHexaLE(uint64_t value, int digits) {
  HexaString out;
  // An odd digit count rounds up to whole bytes (3 digits give 2 bytes); e.g. 0x1234 with 8 digits
  // gives "34 12 00 00".
  const int bytes = (std::max(digits, 0) + 1) / 2;
  for (int i = 0; i < bytes; ++i) {
    if (i) out += QLatin1Char(' ');
    appendByte(out, i < 8 ? uint8_t(value >> (8 * i)) : 0);
  }
  return out;
}

void HexaAdd(HexaString &h, const HexaString &text) {
  while (!h.isEmpty() && h.back().isSpace()) h.chop(1);
  if (h.isEmpty()) {
    h = text;
    return;
  }
  h += QLatin1Char(' ');
  h += text;
}

void HexaAddByte(HexaString &h, uint8_t b) {
  QString one;
  appendByte(one, b);
  HexaAdd(h, one);
}

HexaString HexaReverse(const HexaString &h) {
  HexaString out;
  const int n = HexaCount(h);
  out.reserve(h.size());
  for (int i = n - 1; i >= 0; --i) {
    if (i != n - 1) out += QLatin1Char(' ');
    out += h.mid(qsizetype(i) * 3, 2);
  }
  return out;
}

QString HexaNoBlanks(const HexaString &h) {
  QString out = h;
  out.remove(QLatin1Char(' '));
  return out;
}

HexaString BytesToHexa(const char *data, qsizetype size) {
  QString out;
  if (size <= 0) return out;
  // The result is preset to its exact length, 3 characters per byte minus the last blank, and
  // filled through a raw pointer.
  out.resize(size * 3 - 1);
  QChar *p = out.data();
  for (qsizetype i = 0; i < size; ++i) {
    const uint8_t b = uint8_t(data[i]);
    if (i) *p++ = QLatin1Char(' ');
    *p++ = QLatin1Char(kDigits[b >> 4]);
    *p++ = QLatin1Char(kDigits[b & 15]);
  }
  return out;
}

HexaString BytesToHexa(const QByteArray &bytes) { return BytesToHexa(bytes.constData(), bytes.size()); }

QByteArray HexaToBytes(const HexaString &h, bool *ok) {
  const int n = HexaCount(h);
  // The output is sized to the count first, so a bad pair leaves a 0 byte in place and the loop
  // goes on to check the rest.
  QByteArray out(n, '\0');
  bool good = true;
  const QChar *p = h.constData();
  const qsizetype len = h.size();
  for (int i = 0; i < n; ++i) {
    const qsizetype at = qsizetype(i) * 3;
    const int hi = nibble(p[at]);
    // A lone final digit has no partner and counts as a bad pair.
    const int lo = at + 1 < len ? nibble(p[at + 1]) : -1;
    if (hi < 0 || lo < 0) {
      good = false;
      continue;
    }
    out[i] = char(hi << 4 | lo);
  }
  if (ok) *ok = good;
  return out;
}

QString HexaToText(const HexaString &h) {
  QString out;
  const int n = HexaCount(h);
  for (int i = 0; i < n; ++i) {
    const int b = byteAt(h, i);
    // A 00 byte ends the text, and so does a pair that is not hexadecimal, since byteAt gives -1
    // for it.
    if (b <= 0) break;
    out += QChar(char16_t(b));
  }
  return out;
}

HexaString TextToHexa(const QString &text) {
  QString out;
  out.reserve(text.size() * 3);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (i) out += QLatin1Char(' ');
    // Only the low byte of each UTF-16 code unit is kept, so characters above 0xFF lose their high
    // bits.
    appendByte(out, uint8_t(text[i].unicode() & 0xFF));
  }
  return out;
}
