// Bytes as text: "0A FF 01".
#include <gtest/gtest.h>

#include <functional>

#include "base/HexaString.h"
#include "support/QtPrinters.h"

namespace {

// One table row holds a name for the failure message, a lambda that runs a helper and turns its
// result into text, and the expected text.
struct Case {
  const char *name;
  std::function<QString()> run;
  const char *expected;
};

// Worked number: "00 07 D1 A9" read big-endian is 0x0007D1A9 = 7·65536 + 53673 = 512425. The
// little-endian row lists the same four bytes in reverse.
TEST(HexaString, Helpers) {
  // Bytes are two hex digits separated by single blanks, and indexes are zero-based. Byte 1 of "0A
  // FF 01" is FF, and index 3 is past the end and gives empty text. A range running past the end
  // is clamped to the last byte.
  const Case cases[] = {
      {"count of three bytes", [] { return QString::number(HexaCount("0A FF 01")); }, "3"},
      {"count with a trailing blank", [] { return QString::number(HexaCount("0A FF ")); }, "2"},
      {"count of nothing", [] { return QString::number(HexaCount("")); }, "0"},
      {"byte 1", [] { return HexaByte("0A FF 01", 1); }, "FF"},
      {"byte past the end", [] { return HexaByte("0A FF 01", 3); }, ""},
      {"range 1..2", [] { return HexaRange("0A FF 01 02", 1, 2); }, "FF 01"},
      {"range clamped", [] { return HexaRange("0A FF", 1, 9); }, "FF"},
      {"cut returns the bytes",
       [] {
         QString h = "0A FF 01 02";
         // HexaCut removes bytes 0..1 from h and returns them, leaving the rest in h; cutting
         // every byte leaves h empty.
         return HexaCut(h, 0, 1) + "|" + h;
       },
       "0A FF|01 02"},
      {"cut of everything",
       [] {
         QString h = "0A FF";
         return HexaCut(h, 0, 1) + "|" + h;
       },
       "0A FF|"},
      {"big-endian number", [] { return QString::number(HexaToInt("00 07 D1 A9")); }, "512425"},
      {"big-endian, not hex",
       [] {
         bool ok = true;
         // A pair that is not hex gives 0 and sets ok to false.
         const auto v = HexaToInt("0G", &ok);
         return QString::number(v) + (ok ? " ok" : " bad");
       },
       "0 bad"},
      {"little-endian number", [] { return QString::number(HexaToIntLE("A9 D1 07 00")); }, "512425"},
      {"int to little-endian, 8 digits", [] { return IntToHexaLE(0x00123456, 8); }, "56 34 12 00"},
      {"int to little-endian, 4 digits", [] { return IntToHexaLE(0x0102, 4); }, "02 01"},
      {"add to empty",
       [] {
         QString h;
         // Appending to empty text adds no leading blank.
         HexaAdd(h, "0A");
         return h;
       },
       "0A"},
      {"add after a trailing blank",
       [] {
         QString h = "0A FF ";
         // The trailing blank already in h is not doubled when more bytes are appended.
         HexaAdd(h, "01 02");
         return h;
       },
       "0A FF 01 02"},
      {"add a byte",
       [] {
         QString h = "0A";
         // The value is written as two uppercase digits after one blank.
         HexaAddByte(h, 0xB2);
         return h;
       },
       "0A B2"},
      {"reverse", [] { return HexaReverse("01 02 03"); }, "03 02 01"},
      {"no blanks", [] { return HexaNoBlanks("0A FF 01"); }, "0AFF01"},
      {"bytes to text", [] { return BytesToHexa(QByteArray("\x00\x7F\xFF", 3)); }, "00 7F FF"},
      {"text to bytes and back", [] { return BytesToHexa(HexaToBytes("DE AD be ef")); }, "DE AD BE EF"},
      {"text to bytes, bad pair",
       [] {
         bool ok = true;
         // One bad pair sets ok to false for the whole text.
         HexaToBytes("0A XX", &ok);
         return QString(ok ? "ok" : "bad");
       },
       "bad"},
      {"characters up to the first 00", [] { return HexaToText("46 49 41 54 00 41"); }, "FIAT"},
      {"file name to bytes", [] { return TextToHexa("LOG_SW.LOG"); }, "4C 4F 47 5F 53 57 2E 4C 4F 47"},
  };
  // Each result is compared as Latin-1 text with the row's name streamed in, so a failing row is
  // named in the output.
  for (const Case &c : cases) EXPECT_EQ(c.run(), QString::fromLatin1(c.expected)) << c.name;
}

}  // namespace
