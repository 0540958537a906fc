// The command protocol against the simulator: search, commands, nested waits, stray frames and
// file reads block by block.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "base/Crc64.h"
#include "base/VentraError.h"
#include "protocol/ProtocoloFixture.h"
#include "protocol/ProtocoloVentra.h"

namespace {

using ProtocoloTest = ProtocoloFixture<>;

TEST_F(ProtocoloTest, FindsTheScannerAndReadsItsIdentity) {
  ASSERT_TRUE(startSim({"--serial", "512425", "--type", "12", "--firmware", "0x030B"}, {{"A.BIN", "hello"}}));
  EXPECT_FALSE(p->Conectado());
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_TRUE(p->Conectado());
  EXPECT_EQ(p->GetPortaUSBConectada(), sim->port());
  EXPECT_TRUE(logContem("FVt - Encontrada Porta: " + sim->port()));
  EXPECT_TRUE(logContem("FVT - Conectado..."));
  EXPECT_EQ(p->GetNrSerie(), 512425);
  EXPECT_EQ(p->GetTipoEquipamento(), TType_Equipamento::VentraV5X);
  EXPECT_EQ(p->GetVersaoFirmware(), "0311");
  EXPECT_EQ(p->GetTamanhoArquivo("a.bin"), 5u);
  EXPECT_EQ(p->GetTamanhoArquivo("none.bin"), 0u);
  const QString crc = QStringLiteral("%1").arg(CalcCRC64Bytes("hello"), 16, 16, QLatin1Char('0')).toUpper();
  EXPECT_EQ(HexaNoBlanks(p->GetFileCRC("A.BIN")), crc);
  EXPECT_EQ(p->GetFileCRC("none.bin"), "00 00 00 00 00 00 00 01");
  EXPECT_FALSE(p->GetLogEnabled());
  // every command but the ping is preceded by a ping
  EXPECT_EQ(enviadosCom("80").size(), 1 + 8);
  EXPECT_TRUE(p->ApagarArquivo("A.BIN"));
  EXPECT_EQ(p->GetTamanhoArquivo("A.BIN"), 0u);
  // already connected: the search is a ping
  EXPECT_TRUE(p->LocalizaVentra());
  p->Desconectar();
  EXPECT_FALSE(p->Conectado());
  EXPECT_THROW(p->GetNrSerie(), VentraError) << "not connected: the pre-ping fails";
}

TEST_F(ProtocoloTest, NoScannerNoConnection) {
  ASSERT_TRUE(startSim({"--unplugged"}));
  EXPECT_FALSE(p->LocalizaVentra());
  EXPECT_FALSE(p->Conectado());
  EXPECT_THROW(p->GetNrSerie(), VentraError);  // the pre-ping fails
}

TEST_F(ProtocoloTest, PortCheckMatchesThePortExactly) {
  ASSERT_TRUE(startSim());
  bool erroLoad = true;
  EXPECT_TRUE(p->ScannerConectadoNaPortaCOM(sim->port(), erroLoad));
  EXPECT_FALSE(erroLoad);
  // /dev/pts/1 is not inside /dev/pts/12: the name must be the port, not contain it
  const QString prefix = sim->port().left(sim->port().size() - 1);
  if (prefix.back().isDigit()) {
    EXPECT_FALSE(p->ScannerConectadoNaPortaCOM(prefix, erroLoad));
  }
  EXPECT_FALSE(p->ScannerConectadoNaPortaCOM(sim->port().left(5), erroLoad));
  QFile f(devices + "/ten.json");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(R"({"port":"/dev/ttyVT10","vid":"2956","pid":"2001"})");
  f.close();
  EXPECT_TRUE(p->ScannerConectadoNaPortaCOM("/dev/ttyVT10", erroLoad));
  EXPECT_FALSE(p->ScannerConectadoNaPortaCOM("/dev/ttyVT1", erroLoad));
}

TEST_F(ProtocoloTest, PingAnsweredWithAnotherAcknowledgementFails) {
  ASSERT_TRUE(startSim());
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_TRUE(p->VentraResponde(1000));
  EXPECT_TRUE(logContem("VentraResponde - recebido 0x55 0x80"));
  sim->control("answer 80=5581", "ok answer");
  EXPECT_FALSE(p->VentraResponde(1000));
  EXPECT_TRUE(logContem("VentraResponde - recebido 0x55 0x81"));
  sim->control("silent 80:1", "ok silent");
  EXPECT_FALSE(p->VentraResponde(300));
  EXPECT_TRUE(logContem("VentraResponde - not assigned FFrameRecebidoConfirmado"));
}

TEST_F(ProtocoloTest, NestedWaitsEachGetTheirOwnReply) {
  // the serial number's reply comes late; a ping started by a timer inside that wait is
  // answered first, and neither wait takes the other's reply
  ASSERT_TRUE(startSim({"--serial", "300123"}));
  ASSERT_TRUE(p->LocalizaVentra());
  sim->control("late 69:400", "ok late");
  bool inner = false, innerRan = false;
  QTimer::singleShot(150, [&] {
    innerRan = true;
    inner = p->VentraResponde(2000);
  });
  EXPECT_EQ(p->GetNrSerie(), 300123);
  EXPECT_TRUE(innerRan);
  EXPECT_TRUE(inner);
  EXPECT_TRUE(p->FramesRecebidos().empty());
  // the same reply key cannot be awaited twice
  bool second = true;
  QTimer::singleShot(50, [&] { second = p->EnviaComando("69", "", "69", 500, false); });
  sim->control("late 69:300", "ok late");
  EXPECT_TRUE(p->EnviaComando("69", "", "69", 2000, false));
  EXPECT_FALSE(second);
}

TEST_F(ProtocoloTest, UnawaitedFramesAreTracedAndDropped) {
  ASSERT_TRUE(startSim({"--serial", "300123"}));
  ASSERT_TRUE(p->LocalizaVentra());
  // an unsolicited frame arrives on its own, before the serial number's reply
  sim->control("prepend 69=9901", "ok prepend");
  sim->control("split-reply 69", "ok split-reply");
  EXPECT_EQ(p->GetNrSerie(), 300123);
  EXPECT_TRUE(logContem("Comando desconhecido: 02 99 01"));
  // an unsolicited frame while idle, and one in the same chunk as a reply
  sim->control("prepend 69=", "ok prepend");
  sim->control("send B1 01", "sent");
  PumpFor(300);  // it arrives while no wait is running (during a ping it would end the ping)
  sim->control("prepend 72=9902", "ok prepend");
  EXPECT_EQ(p->GetTipoEquipamento(), TType_Equipamento::VentraV5);
  EXPECT_EQ(p->GetNrSerie(), 300123);  // no stray frame is left to fail a later wait
  EXPECT_EQ(p->GetNrSerie(), 300123);
  EXPECT_TRUE(logContem("Comando desconhecido: 02 B1 01"));
  EXPECT_FALSE(p->AguardandoArquivo());
  // a late reply left by a timed-out wait does not break the next command
  sim->control("late 72:1500", "ok late");
  EXPECT_EQ(p->GetVersaoFirmware(), "");
  sim->control("late 72:0", "ok late");
  PumpFor(1500);
  EXPECT_EQ(p->GetNrSerie(), 300123);
  // CC frames never reach the queue
  sim->control("prepend 80=CC", "ok prepend");
  EXPECT_TRUE(p->VentraResponde(1000));
  EXPECT_TRUE(p->FramesRecebidos().empty());
}

TEST_F(ProtocoloTest, ReadsFilesInFourBlocks) {
  const QByteArray ten = bytesDeTeste(10), three = bytesDeTeste(3, 2), big = bytesDeTeste(200000, 3);
  ASSERT_TRUE(startSim({}, {{"TEN.BIN", ten}, {"THREE.BIN", three}, {"BIG.BIN", big}}));
  ASSERT_TRUE(p->LocalizaVentra());
  QList<QPair<double, double>> progress;
  p->OnProgressoDownload = [&](double t, double r) { progress.append({t, r}); };
  bool naoExiste = true;
  ASSERT_TRUE(p->GetArquivoNovoComando("TEN.BIN", naoExiste));
  EXPECT_FALSE(naoExiste);
  EXPECT_EQ(lerLocal("TEN.BIN"), ten);
  // offset and length of each block request, little-endian
  QStringList blocos;
  for (const QString &f : enviadosCom("BF")) blocos << HexaRange(f, 2, 9);
  EXPECT_EQ(blocos, (QStringList{"00 00 00 00 02 00 00 00", "02 00 00 00 02 00 00 00", "04 00 00 00 02 00 00 00",
                                 "06 00 00 00 04 00 00 00"}));
  EXPECT_EQ(progress, (QList<QPair<double, double>>{{10, 0}, {10, 2}, {10, 4}, {10, 6}, {10, 10}}));

  enviados.clear();
  ASSERT_TRUE(p->GetArquivoNovoComando("THREE.BIN", naoExiste));
  EXPECT_EQ(lerLocal("THREE.BIN"), three);
  ASSERT_EQ(enviadosCom("BF").size(), 1);
  EXPECT_EQ(HexaRange(enviadosCom("BF")[0], 2, 9), "00 00 00 00 03 00 00 00");

  ASSERT_TRUE(p->GetArquivoNovoComando("BIG.BIN", naoExiste));
  EXPECT_EQ(lerLocal("BIG.BIN"), big);

  HexaString conteudo;
  bool falha = true;
  p->ObterArquivo("TEN.BIN", naoExiste, conteudo, falha);
  EXPECT_FALSE(falha);
  EXPECT_EQ(conteudo, BytesToHexa(ten));

  ASSERT_TRUE(p->GetArquivoNovoComando("NONE.BIN", naoExiste));
  EXPECT_TRUE(naoExiste);
  EXPECT_FALSE(QFile::exists(pasta + "NONE.BIN"));
  EXPECT_THROW(p->GetArquivoNovoComando("", naoExiste), VentraError);
  EXPECT_THROW(p->GetArquivoNovoComando("../x", naoExiste), VentraError);
}

TEST_F(ProtocoloTest, RefusedBlocksAreRetriedAndThreeFailTheFile) {
  const QByteArray data = bytesDeTeste(4000);
  ASSERT_TRUE(startSim({"--refuse-block", "2"}, {{"R.BIN", data}}));
  ASSERT_TRUE(p->LocalizaVentra());
  bool naoExiste = false;
  ASSERT_TRUE(p->GetArquivoNovoComando("R.BIN", naoExiste));
  EXPECT_EQ(lerLocal("R.BIN"), data);
  EXPECT_EQ(enviadosCom("BF").size(), 4 + 2);
  EXPECT_TRUE(logContem("Bloco recusado: R.BIN"));

  enviados.clear();
  QFile::remove(pasta + "R.BIN");
  sim->control("refuse-block 3", "ok refuse-block");
  EXPECT_FALSE(p->GetArquivoNovoComando("R.BIN", naoExiste));
  EXPECT_EQ(enviadosCom("BF").size(), 3);
  EXPECT_FALSE(QFile::exists(pasta + "R.BIN"));
  EXPECT_FALSE(p->AguardandoArquivo());
  // the link is fine afterwards
  EXPECT_EQ(p->GetTamanhoArquivo("R.BIN"), 4000u);

  sim->control("bad-crc 0:1", "ok bad-crc");
  ASSERT_TRUE(p->GetArquivoNovoComando("R.BIN", naoExiste));
  EXPECT_EQ(lerLocal("R.BIN"), data);
  EXPECT_TRUE(logContem("CRC do bloco não confere"));
}

TEST_F(ProtocoloTest, SizeLimitOfTheLimitedRead) {
  const QByteArray exact = bytesDeTeste(int(ProtocoloVentra::kTamanhoMaximo), 4);
  ASSERT_TRUE(startSim({}, {{"BIG.NV4", exact}, {"SMALL.LOG", "x"}}));
  ASSERT_TRUE(p->LocalizaVentra());
  bool naoExiste = true, muitoGrande = false;
  ASSERT_TRUE(p->GetArquivoNovoComando("BIG.NV4", naoExiste, muitoGrande));
  EXPECT_FALSE(naoExiste);
  EXPECT_TRUE(muitoGrande);
  EXPECT_TRUE(enviadosCom("BF").isEmpty());
  EXPECT_FALSE(QFile::exists(pasta + "BIG.NV4"));
  ASSERT_TRUE(p->GetArquivoNovoComando("SMALL.LOG", naoExiste, muitoGrande));
  EXPECT_FALSE(muitoGrande);
  ASSERT_TRUE(p->GetArquivoNovoComando("BIG.NV4", naoExiste));
  EXPECT_EQ(lerLocal("BIG.NV4"), exact);
}

TEST_F(ProtocoloTest, LinkPulledInTheMiddleOfABlock) {
  const QByteArray data = bytesDeTeste(100000);
  ASSERT_TRUE(startSim({"--pull-mid-block", "2"}, {{"P.BIN", data}}));
  ASSERT_TRUE(p->LocalizaVentra());
  bool naoExiste = false;
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(p->GetArquivoNovoComando("P.BIN", naoExiste));
  EXPECT_LT(t.elapsed(), 4000);  // noticed at once, not after a block time-out
  EXPECT_FALSE(p->Conectado());
  EXPECT_FALSE(p->UsbIn());
  EXPECT_GE(usbOut, 1);
  EXPECT_FALSE(QFile::exists(pasta + "P.BIN"));
  // plugged again, the scanner is found and the file read
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(p->LocalizaVentra());
  ASSERT_TRUE(p->GetArquivoNovoComando("P.BIN", naoExiste));
  EXPECT_EQ(lerLocal("P.BIN"), data);
}

TEST_F(ProtocoloTest, ABlockStreamingPastItsDeadlineIsCutOffAndNotRetried) {
  // three bytes a second: a 1-byte block and its trailer take 7 s. Bytes arrive all the time, so
  // the silence budget alone would wait for them; the block's deadline (its line time with a
  // margin, never under the 5 s budget) ends it, and a scanner that slow is not asked again.
  ASSERT_TRUE(startSim({"--block-bps", "3"}, {{"S.BIN", "a"}}));
  ASSERT_TRUE(p->LocalizaVentra());
  EXPECT_EQ(ProtocoloVentra::PrazoMs(21, ProtocoloVentra::kBlocoSilencioMs), 5005);
  bool naoExiste = false;
  EXPECT_FALSE(p->GetArquivoNovoComando("S.BIN", naoExiste));
  EXPECT_TRUE(logContem("Prazo do bloco esgotado: S.BIN, "));
  EXPECT_FALSE(QFile::exists(pasta + "S.BIN"));
  EXPECT_EQ(enviadosCom("BF").size(), 1);
}

}  // namespace
