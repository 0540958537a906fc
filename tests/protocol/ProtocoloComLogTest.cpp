// Log counts read from the scanner's indexes, against the simulator's logs.
#include <gtest/gtest.h>

#include "base/VentraError.h"
#include "protocol/ProtocoloFixture.h"
#include "protocol/ProtocoloVentraComLog.h"

namespace {

using ComLogTest = ProtocoloFixture<TClassProtocoloVentraComLog>;

// Reads a file straight from the simulator's folder and gives an empty array when the file cannot
// be opened, so a missing file fails the comparison.
QByteArray arquivoDoSim(const SimProcess &sim, const QString &name) {
  QFile f(sim.filesDir() + "/" + name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// No index exists until a count is asked for. Each count parses its index, keeps a local LOG_SW
// copy made of 92- or 112-byte records, and replaces IndiceLogs, so after the .NV4 count the index
// lists 2 logs.
TEST_F(ComLogTest, CountsBothIndexesAndKeepsTheirCopies) {
  ASSERT_TRUE(startSim({"--serial", "512345", "--logs", "3", "--nv4-logs", "2"}));
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_EQ(p->IndiceLogs(), nullptr);
  EXPECT_EQ(p->GetQtdLogsDotLog(), 3u);
  ASSERT_NE(p->IndiceLogs(), nullptr);
  EXPECT_EQ(p->IndiceLogs()->ListaLogs().size(), 3u);
  EXPECT_EQ(p->IndiceLogs()->NR_SERIE(), 512345);
  EXPECT_EQ(p->GetQtdLogsDotNV4(), 2u);
  EXPECT_EQ(p->IndiceLogs()->ListaLogs().size(), 2u);  // the last query's index
  EXPECT_EQ(lerLocal("LOG_SW.LOG"), arquivoDoSim(*sim, "LOG_SW.LOG"));
  EXPECT_EQ(lerLocal("LOG_SW.LOG").size(), 3 * 92);
  EXPECT_EQ(lerLocal("LOG_SW.NV4").size(), 2 * 112);
  EXPECT_TRUE(p->GetLogEnabled());
  // the logs the indexes list are on the scanner, byte for byte what a read brings back
  bool naoExiste = true;
  // naoExiste starts true to show that reading a listed log clears it.
  ASSERT_TRUE(p->GetArquivoNovoComando("00000002.LOG", naoExiste));
  EXPECT_FALSE(naoExiste);
  EXPECT_EQ(lerLocal("00000002.LOG"), arquivoDoSim(*sim, "00000002.LOG"));
  EXPECT_EQ(lerLocal("00000002.LOG").size(), 2048);
}

TEST_F(ComLogTest, NoNv4IndexCountsZeroAndKeepsTheLogIndex) {
  ASSERT_TRUE(startSim({"--logs", "2", "--log-mode", "off"}));
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_EQ(p->GetQtdLogsDotLog(), 2u);
  const TClassLogIndiceFile *idx = p->IndiceLogs();
  EXPECT_EQ(p->GetQtdLogsDotNV4(), 0u);
  // A scanner with no .NV4 index counts 0, and the object from the .LOG count stays in IndiceLogs.
  EXPECT_EQ(p->IndiceLogs(), idx);
  EXPECT_FALSE(p->GetLogEnabled());
}

TEST_F(ComLogTest, DamagedOrUnreadableIndexRaises) {
  ASSERT_TRUE(startSim({"--logs", "3", "--nv4-logs", "3", "--damaged-index", "NV4"}));
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_EQ(p->GetQtdLogsDotLog(), 3u);
  try {
    p->GetQtdLogsDotNV4();
    ADD_FAILURE() << "a damaged index was counted";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), "Erro no índice principal");
  }
  // A damaged .NV4 index throws and leaves no index at all, dropping the earlier .LOG one too.
  EXPECT_EQ(p->IndiceLogs(), nullptr);
  // Once the simulator refuses block reads, reading the .LOG index fails with a different message.
  sim->control("refuse-block 3", "ok refuse-block");
  try {
    p->GetQtdLogsDotLog();
    ADD_FAILURE() << "an unreadable index was counted";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), "Falha ao obter arquivo");
  }
}

TEST_F(ComLogTest, SimulatorLogOptions) {
  ASSERT_TRUE(startSim(
      {"--logs", "4", "--log-sizes", "100,3000", "--missing-log", "00000001.LOG", "--big-log", "00000003.LOG"}));
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_EQ(p->GetQtdLogsDotLog(), 4u);
  EXPECT_EQ(p->GetTamanhoArquivo("00000000.LOG"), 100u);
  EXPECT_EQ(p->GetTamanhoArquivo("00000001.LOG"), 0u);  // listed, not there
  EXPECT_EQ(p->GetTamanhoArquivo("00000002.LOG"), 3000u);
  // The big log reports 4194304 bytes, and reading it sets muitoGrande.
  EXPECT_EQ(p->GetTamanhoArquivo("00000003.LOG"), 4194304u);
  bool naoExiste = false, muitoGrande = false;
  ASSERT_TRUE(p->GetArquivoNovoComando("00000003.LOG", naoExiste, muitoGrande));
  EXPECT_TRUE(muitoGrande);
  // laid out again while running
  sim->control("logs 1", "ok logs");
  EXPECT_EQ(p->GetQtdLogsDotLog(), 1u);
  EXPECT_EQ(p->GetTamanhoArquivo("00000002.LOG"), 0u);
}

}  // namespace
