// Log index records and the record stream.
#include <gtest/gtest.h>

#include "base/VentraError.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/MemoryStreamBytes.h"
#include "support/QtPrinters.h"

namespace {

// One index record: number, model and system ids, four names (each up to 20 characters and a
// 00 byte, or 21 raw bytes when a name is given as exactly 21 characters).
QByteArray registro(uint32_t n, uint32_t size = LogIndice::kRegistroDotLog, const QByteArray &montadora = "FIAT",
                    const QByteArray &grupo = "PALIO", const QByteArray &modelo = "PALIO 1.0",
                    const QByteArray &sistema = "INJECAO") {
  // The record starts as all zeros, so a name shorter than its field ends in a 00 byte. The record
  // number and the ids are stored little-endian, so 34 12 is model 0x1234.
  QByteArray r(int(size), '\0');
  for (int i = 0; i < 4; ++i) r[i] = char(n >> (8 * i));
  r[4] = char(0x34);
  r[5] = char(0x12);  // model 0x1234
  r[6] = char(0x07);
  r[7] = char(0x00);  // system 7
  // Copies at most 21 bytes, the field width described above.
  auto put = [&](int at, const QByteArray &s) {
    for (int i = 0; i < s.size() && i < 21; ++i) r[at + i] = s[i];
  };
  put(LogIndice::kMontadora, montadora);
  put(LogIndice::kGrupoModelo, grupo);
  put(LogIndice::kModelo, modelo);
  put(LogIndice::kSistema, sistema);
  if (size > LogIndice::kRegistroDotLog)  // the .NV4 tail is not interpreted
    for (uint32_t i = LogIndice::kRegistroDotLog; i < size; ++i) r[int(i)] = char(0xEE);
  return r;
}

// Two 92-byte .LOG records make 184 bytes. ListaLogs holds them last record first, and each
// carries the serial given to the constructor and an ID whose first 12 characters come from one
// shared time.
TEST(LogIndice, TwoRecordsParseLastFirst) {
  const QByteArray idx = registro(0) + registro(1, LogIndice::kRegistroDotLog, "GM", "ONIX", "ONIX 1.4", "ABS");
  ASSERT_EQ(idx.size(), 184);
  const TClassLogIndiceFile f(BytesToHexa(idx), 512345, ".LOG");
  ASSERT_EQ(f.ListaLogs().size(), 2u);
  const TClassLogFile &a = f.ListaLogs()[0];
  EXPECT_EQ(a.INDICE, 1u);
  EXPECT_EQ(a.MONTADORA_STR, "GM");
  EXPECT_EQ(a.GRUPO_MODELO_STR, "ONIX");
  EXPECT_EQ(a.MODELO_STR, "ONIX 1.4");
  EXPECT_EQ(a.SISTEMA_STR, "ABS");
  EXPECT_EQ(a.MODELO_ID, 0x1234);
  EXPECT_EQ(a.SISTEMA_ID, 7);
  EXPECT_EQ(a.NR_SERIE, 512345);
  EXPECT_EQ(f.ListaLogs()[1].INDICE, 0u);
  EXPECT_EQ(f.ListaLogs()[1].MONTADORA_STR, "FIAT");
  // one parse, one time prefix
  EXPECT_EQ(a.ID.left(12), f.ListaLogs()[1].ID.left(12));
}

// Record numbers must match their position. A second record numbered 5 instead of 1 makes the
// constructor throw.
TEST(LogIndice, AWrongRecordNumberIsADamagedIndex) {
  const QByteArray idx = registro(0) + registro(5);
  try {
    TClassLogIndiceFile f(BytesToHexa(idx), 1, ".LOG");
    ADD_FAILURE() << "a damaged index parsed";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), "Erro no índice principal");
  }
}

// ID is twelve time digits, then the serial padded to six digits, then the record number padded to
// three. Serial 1234 and record 7 give 001234007 after the time.
TEST(LogIndice, IdIsTimeSerialAndRecord) {
  QByteArray idx;
  for (uint32_t i = 0; i < 8; ++i) idx += registro(i);
  const QDateTime when(QDate(2024, 3, 1), QTime(14, 5, 9));
  const TClassLogIndiceFile f(BytesToHexa(idx), 1234, ".LOG", when);
  ASSERT_EQ(f.ListaLogs().size(), 8u);
  EXPECT_EQ(f.ListaLogs()[0].INDICE, 7u);
  EXPECT_EQ(f.ListaLogs()[0].ID, "240301140509001234007");
  EXPECT_EQ(f.ListaLogs()[0].DATA, when.date());
  EXPECT_EQ(f.ListaLogs()[0].HORA, when.time());
  // wider numbers keep all their digits
  const TClassLogIndiceFile g(BytesToHexa(registro(0)), 1234567, ".LOG", when);
  EXPECT_EQ(g.ListaLogs()[0].ID, "2403011405091234567000");
}

TEST(LogIndice, NameFields) {
  struct {
    QByteArray field;
    const char *name;
  } cases[] = {
      {QByteArray("FORD") + QByteArray(17, '\0'), "FORD"},
      {QByteArray(21, 'X'), ""},  // no 00 in its 21 bytes
      {QByteArray(21, '\0'), ""},
      {QByteArray("CITRO\xCBN", 7) + QByteArray(14, '\0'), "CITRO\u00CBN"},
  };
  // NomeDoCampo stops at the first 00 byte and gives an empty name when the 21 bytes hold no 00.
  // Other bytes are read as Latin-1, so 0xCB becomes Ë.
  for (const auto &c : cases) EXPECT_EQ(TClassLogIndiceFile::NomeDoCampo(c.field), QString::fromUtf8(c.name));
  // A manufacturer name of exactly 21 characters leaves no 00 in the field, so the parsed record
  // shows it as empty.
  const TClassLogIndiceFile f(BytesToHexa(registro(0, LogIndice::kRegistroDotLog, QByteArray(21, 'Z'))), 1, ".LOG");
  EXPECT_EQ(f.ListaLogs()[0].MONTADORA_STR, "");
}

// A 112-byte .NV4 record decodes to the same number, model and system as the matching .LOG record,
// despite its 0xEE tail.
TEST(LogIndice, Nv4RecordsDecodeLikeLogRecords) {
  const QByteArray idx = registro(0, LogIndice::kRegistroDotNV4) + registro(1, LogIndice::kRegistroDotNV4);
  ASSERT_EQ(idx.size(), 224);
  const TClassLogIndiceFile nv4(BytesToHexa(idx), 9, ".NV4");
  const TClassLogIndiceFile log(BytesToHexa(registro(0) + registro(1)), 9, ".LOG");
  ASSERT_EQ(nv4.ListaLogs().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(nv4.ListaLogs()[i].INDICE, log.ListaLogs()[i].INDICE);
    EXPECT_EQ(nv4.ListaLogs()[i].MODELO_STR, log.ListaLogs()[i].MODELO_STR);
    EXPECT_EQ(nv4.ListaLogs()[i].SISTEMA_ID, log.ListaLogs()[i].SISTEMA_ID);
  }
  // an index shorter than one record lists nothing; a partial record at the end is ignored
  EXPECT_TRUE(TClassLogIndiceFile(BytesToHexa(registro(0).left(91)), 9, ".LOG").ListaLogs().empty());
  EXPECT_EQ(TClassLogIndiceFile(BytesToHexa(registro(0) + "abc"), 9, ".LOG").ListaLogs().size(), 1u);
  // NomeLog pads the number to eight digits and appends the extension unchanged.
  EXPECT_EQ(LogIndice::NomeLog(1, ".LOG"), "00000001.LOG");
  EXPECT_EQ(LogIndice::NomeLog(12, ".NV4"), "00000012.NV4");
}

// LinesCount counts whole records only, rounding down: 461 / 92 gives 5 and 91 / 92 gives 0.
TEST(MemoryStreamBytes, CountsWholeRecords) {
  struct {
    int bytes;
    uint32_t size, lines;
  } cases[] = {{460, 92, 5}, {461, 92, 5}, {224, 112, 2}, {91, 92, 0}, {0, 92, 0}};
  for (const auto &c : cases) {
    TMemoryStreamBytes s(c.size);
    s.LoadFromBytes(QByteArray(c.bytes, 'a'));
    EXPECT_EQ(s.LinesCount(), c.lines) << c.bytes << " / " << c.size;
  }
  TMemoryStreamBytes s(2);
  s.LoadFromBytes(QByteArray("\x0a\xff\x01\x02", 4));
  EXPECT_EQ(s.ReadLineHexString(1), "0102");
  EXPECT_EQ(s.ReadLineHexString(2), "");
  EXPECT_EQ(s.GetHexaString(), "0A FF 01 02");
  EXPECT_THROW(s.setLinesSize(4), VentraError);  // fixed once there are bytes
  // A line size of 0 is raised to 1.
  TMemoryStreamBytes one(0);
  EXPECT_EQ(one.LinesSize(), 1u);
  one.LoadFromBytes("x");
  EXPECT_EQ(one.ReadLineHexString(0), "");  // fewer than 2 bytes
}

}  // namespace
