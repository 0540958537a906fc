// The command protocol's frames: building, parsing and cutting a received stream into frames.
#include <gtest/gtest.h>

#include <QStringList>

#include "protocol/FrameVentra.h"
#include "protocol/ProtocoloVentra.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"

namespace {

TEST(FrameVentra, BuildsAndParses) {
  const TClassFrameVentra ping = TClassFrameVentra::MontaFrame("80", "");
  EXPECT_EQ(ping.FrameToString(), "01 80 FF 7F");
  const TClassFrameVentra size = TClassFrameVentra::MontaFrame("C0", TClassProtocoloVentra::DadosNome("A"));
  EXPECT_EQ(size.Qtd, "05");
  EXPECT_EQ(size.FrameToString(), "05 C0 00 00 41 00 FE FA");
  EXPECT_TRUE(size.ChecksumValido());

  const TClassFrameVentra ack = TClassFrameVentra::HexaToFrame("02 55 80 FF 29");
  EXPECT_EQ(ack.Comando, "55");
  EXPECT_EQ(ack.Dados, "80");
  EXPECT_EQ(ack.CKS, "FF 29");
  EXPECT_EQ(ack.ComandoDados(), "55 80");
  EXPECT_TRUE(ack.ChecksumValido());
  EXPECT_FALSE(TClassFrameVentra::HexaToFrame("02 55 80 FF 28").ChecksumValido());

  TClassFrameVentra noCks = ack;
  noCks.CKS.clear();
  EXPECT_EQ(noCks.FrameToString(), "02 55 80 ");  // an empty checksum leaves the trailing blank
  // the refusal trailer is a well-formed frame of its own
  EXPECT_EQ(ProtocoloVentra::RecusaBloco(), "11 BF FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00 F7 38");
  EXPECT_TRUE(TClassFrameVentra::HexaToFrame(ProtocoloVentra::RecusaBloco()).ChecksumValido());
}

// Chunks fed to the protocol as the link would deliver them, and the frames left queued.
struct CutCase {
  const char *name;
  QStringList chunks;
  QStringList queued;  // newest first, as "Comando Dados"
  QString rest;        // bytes still waiting for the rest of a frame
};

TEST(FrameVentra, CutsTheReceivedStreamIntoFrames) {
  EnsureQtApp();
  const CutCase cases[] = {
      {"two frames in one chunk", {"02 55 80 FF 29 05 69 00 07 D1 A9 FE 11 "}, {"69 00 07 D1 A9", "55 80"}, ""},
      {"CC is dropped", {"01 CC FF 33 02 55 80 FF 29 "}, {"55 80"}, ""},
      {"a frame split across chunks", {"05 69 00 ", "07 D1", "A9 FE 11 "}, {"69 00 07 D1 A9"}, ""},
      {"a partial frame waits", {"05 69 00 07 "}, {}, "05 69 00 07"},
      {"a damaged frame is dropped and the next one found", {"02 55 80 FF 28 02 55 80 FF 29 "}, {"55 80"}, ""},
      {"a zero length byte is skipped", {"00 02 55 80 FF 29"}, {"55 80"}, ""},
      {"a stray B1 does not stop frame handling", {"02 B1 01 FF 4C ", "02 55 80 FF 29 "}, {"55 80", "B1 01"}, ""},
  };
  for (const CutCase &c : cases) {
    TClassProtocoloVentra p({});
    for (const QString &chunk : c.chunks) p.BufferRecebido(chunk);
    QStringList queued;
    for (const auto &f : p.FramesRecebidos()) queued << f.ComandoDados();
    EXPECT_EQ(queued, c.queued) << c.name;
    EXPECT_EQ(p.Buffer(), c.rest) << c.name;
    EXPECT_FALSE(p.AguardandoArquivo()) << c.name;
  }
}

TEST(FrameVentra, BlockPlans) {
  using Plan = std::vector<std::pair<uint32_t, uint32_t>>;
  EXPECT_EQ(TClassProtocoloVentra::PlanoDeBlocos(3), (Plan{{0, 3}}));
  EXPECT_EQ(TClassProtocoloVentra::PlanoDeBlocos(10), (Plan{{0, 2}, {2, 2}, {4, 2}, {6, 4}}));
  EXPECT_EQ(TClassProtocoloVentra::PlanoDeBlocos(4), (Plan{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_TRUE(TClassProtocoloVentra::PlanoDeBlocos(0).empty());
}

TEST(FrameVentra, LogModeFromTheSwitchFileCrc) {
  struct {
    const char *crc;
    bool on;
  } cases[] = {
      {"00 00 00 00 00 00 00 01", false},  // the answer for a file the scanner does not hold
      {"", false},                         // no answer
      {"00 00 00 00 00 00 00 02", true},
      {"9A 33 10 77 C2 01 5E 0F", true},
  };
  for (const auto &c : cases) EXPECT_EQ(TClassProtocoloVentra::LogModeAtivo(c.crc), c.on) << c.crc;
}

}  // namespace
