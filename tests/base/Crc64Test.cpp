/*
 * Tests the CRC-64 functions and the byte-buffer helpers beside them. Known check values and two
 * lookup-table entries are compared first. Every public entry point is then measured against the
 * byte-at-a-time reference over random data: bytes, raw buffer, hex string, memory stream,
 * incremental updates and files. The slicing and folding methods are checked over many lengths,
 * start registers and alignments. Forcing the table method is shown to change nothing, and the
 * last tests cover the file errors and the hex-string views.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <random>
#include <vector>

#include "base/Crc64.h"
#include "base/VentraError.h"

// Check values: the CRC-64/WE entry of the reveng catalogue of parametrised CRC algorithms.
TEST(Crc64, KnownAnswers) {
  EXPECT_EQ(CalcCRC64Bytes("123456789"), 0x62EC59E3F1A4F00AULL);
  EXPECT_EQ(CalcCRC64Bytes("abc"), 0x048B813AF9F49702ULL);
  // QString::number must take the result as unsigned 64-bit: a signed reading of a value with the
  // top bit set would print a minus sign.
  EXPECT_EQ(QString::number(CalcCRC64Bytes("abc")), "327497488216135426");
  // The register starts at all ones and is complemented at the end, so no input gives ~~0, which
  // is 0.
  EXPECT_EQ(CalcCRC64Bytes(QByteArray()), 0u);
  EXPECT_EQ(CalcCRC64Buffer(nullptr, 0), 0u);
  // Two fixed entries pin the table's layout, so a wrongly built table fails here before any
  // checksum is compared.
  EXPECT_EQ(Crc64::table()[1], 0x42F0E1EBA9EA3693ULL);
  EXPECT_EQ(Crc64::table()[128], 0xF6FAE5C07D3274CDULL);
}

TEST(Crc64, AllFormsAgreeWithTheBytewiseReference) {
  // A fixed seed makes the random data repeat on every run, so a failure at one length can be
  // reproduced.
  std::mt19937 rng(7);
  QTemporaryDir dir;
  // The lengths sit just below, on and just above 8, 16, 64 and 4096, plus two large odd sizes, so
  // every tail length of the block loops is reached.
  for (int len : {1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4095, 4096, 70001, 200003}) {
    QByteArray data(len, Qt::Uninitialized);
    for (auto &c : data) c = char(rng());
    // The reference applies the same init and final complement that CRC64Init and CRC64Final are
    // expected to apply, so all forms must match it.
    const uint64_t ref = ~Crc64::updateBytewise(~0ULL, data.constData(), size_t(len));

    EXPECT_EQ(CalcCRC64Bytes(data), ref) << len;
    EXPECT_EQ(CalcCRC64Buffer(data.constData(), size_t(len)), ref) << len;
    // The hex form goes through BytesToHexStr, so this also checks that parsing reads back the "0A
    // FF 01" spacing.
    EXPECT_EQ(CalcCRC64HexaString(TClassBufferHelper::BytesToHexStr(data)), ref) << len;
    EXPECT_EQ(TMemoryStreamCrc(data).CalcCRC64(), ref) << len;

    // Incremental, fed in uneven pieces.
    uint64_t reg = CRC64Init();
    for (int at = 0; at < len;) {
      // Each piece is 1 to 1000 bytes and is clamped to what is left, so pieces end at random
      // points inside blocks.
      const int piece = std::min(len - at, 1 + int(rng() % 1000));
      reg = CRC64Update(reg, data.constData() + at, size_t(piece));
      at += piece;
    }
    EXPECT_EQ(CRC64Final(reg), ref) << len;

    const QString path = dir.filePath(QString::number(len));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    EXPECT_EQ(CalcCRC64File(path), ref) << len;
  }
}

// Every method over every length around the block, lane and stride sizes, from any register and
// any alignment, gives the byte-at-a-time value.
TEST(Crc64, SlicingAndFoldingMatchTheBytewiseReference) {
  // A 64-bit generator lets the start register below cover all 64 bits.
  std::mt19937_64 rng(11);
  QByteArray data(300000, Qt::Uninitialized);
  for (auto &c : data) c = char(rng());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 400; ++n) lengths.push_back(n);
  for (size_t n : {1023u, 1024u, 1025u, 4111u, 65536u, 299983u}) lengths.push_back(n);
  for (size_t len : lengths) {
    // The start offset runs through 0 to 15 as len changes. The largest case, 299983, gets offset
    // 15 and ends at byte 299998, which is still inside the 300000-byte buffer.
    const size_t offset = len % 16;
    // A random start register checks the raw update step from any state, not only from the init
    // value.
    const uint64_t reg = rng();
    const auto *p = data.constData() + offset;
    const uint64_t ref = Crc64::updateBytewise(reg, p, len);
    // ASSERT stops at the first mismatch, so one wrong length does not flood the output with
    // hundreds of failures.
    ASSERT_EQ(Crc64::updateSlicing(reg, p, len), ref) << len;
    ASSERT_EQ(Crc64::updateFolding(reg, p, len), ref) << len;
    ASSERT_EQ(CRC64Update(reg, p, len), ref) << len;
  }
}

// The folding method is chosen when the CPU has it; forcing the tables gives the same values.
TEST(Crc64, FallbackToSlicingGivesTheSameValues) {
  EXPECT_EQ(Crc64::activeMethod(), Crc64::foldingAvailable() ? Crc64::Method::Folding : Crc64::Method::Slicing);
  std::mt19937 rng(5);
  QByteArray data(100003, Qt::Uninitialized);
  for (auto &c : data) c = char(rng());
  const uint64_t ref = ~Crc64::updateBytewise(~0ULL, data.constData(), size_t(data.size()));
  QTemporaryDir dir;
  const QString path = dir.filePath("image.bin");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
  f.close();
  // Forcing the tables and then releasing them checks that the CPU's choice comes back after a
  // forced run.
  for (bool forced : {false, true, false}) {
    SCOPED_TRACE(forced ? "tables forced" : "chosen from the CPU");
    Crc64::forceSlicing(forced);
    if (forced) {
      EXPECT_EQ(Crc64::activeMethod(), Crc64::Method::Slicing);
    }
    EXPECT_EQ(CalcCRC64Bytes(data), ref);
    EXPECT_EQ(CalcCRC64File(path), ref);
    EXPECT_EQ(CalcCRC64Bytes("123456789"), 0x62EC59E3F1A4F00AULL);
  }
  // The forced method is process-wide, so it is cleared here for the tests that follow.
  Crc64::forceSlicing(false);
}

TEST(Crc64, FileForms) {
  QTemporaryDir dir;
  const QString empty = dir.filePath("empty");
  // The temporary QFile creates an empty file and closes it at the end of the statement.
  QFile(empty).open(QIODevice::WriteOnly);
  EXPECT_EQ(CalcCRC64File(empty), 0u);
  EXPECT_FALSE(TryCalcCRC64File(dir.filePath("missing")).has_value());
  try {
    CalcCRC64File(dir.filePath("missing"));
    FAIL();
  } catch (const VentraError &e) {
    EXPECT_TRUE(e.text().startsWith(QString::fromUtf8("Arquivo não encontrado: ")));
  }
}

TEST(BufferHelpers, Table) {
  EXPECT_EQ(TClassBufferHelper::ReverseBytes(QByteArray()), QByteArray());
  EXPECT_EQ(TClassBufferHelper::ReverseBytes(QByteArray("\x01\x02\x03", 3)), QByteArray("\x03\x02\x01", 3));
  EXPECT_EQ(TClassBufferHelper::BytesToHexStr(QByteArray("\x0A", 1)), "0A");
  EXPECT_EQ(TClassBufferHelper::BytesToHexStr(QByteArray("\x0A\xFF\x01", 3)), "0A FF 01");
  EXPECT_EQ(TClassBufferHelper::ConcatBuffer("ab", "cd"), QByteArray("abcd"));
  EXPECT_EQ(HexToText("414243"), "ABC");
  // A trailing odd hex digit is dropped: "414" is read as "41", giving "A".
  EXPECT_EQ(HexToText("414"), "A");
  EXPECT_EQ(HexToText(""), "");
  EXPECT_EQ(HexaStringToBytes("0A FF 01"), QByteArray("\x0A\xFF\x01", 3));
}

TEST(BufferHelpers, StreamHexViews) {
  TMemoryStreamCrc s(QByteArray("\x01\x02\x03\x04\x05", 5));
  // The end index 10 lies past the 5 bytes and is clamped, so the view from index 3 holds the last
  // two bytes.
  EXPECT_EQ(s.HexaStringOf(3, 10), "04 05") << "end clamped to the last byte";
  // The one-argument calls read on from each other: 2 bytes, then the next 3. The third call finds
  // no byte left and throws.
  EXPECT_EQ(s.HexaStringOf(2), "01 02");
  EXPECT_EQ(s.HexaStringOf(3), "03 04 05");
  EXPECT_THROW(s.HexaStringOf(1), VentraError);
  // Packets of 2 bytes each, the last packet holding the single leftover byte.
  EXPECT_EQ(s.GetPacotesHexaString(2), QStringList({"01 02", "03 04", "05"}));
}
