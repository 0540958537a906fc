// The command protocol's clocks against the simulator: a partial frame is dropped only once it
// has stopped growing for half a second, and a block is given up only after 5 s of silence.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "protocol/ProtocoloFixture.h"
#include "protocol/ProtocoloVentra.h"

namespace {

using ProtocoloRelogioTest = ProtocoloFixture<>;

TEST_F(ProtocoloRelogioTest, APartialFrameIsDroppedOnlyAfterItStopsGrowingForHalfASecond) {
  ASSERT_TRUE(startSim({"--serial", "300123"}));
  ASSERT_TRUE(p->LocalizaVentra());
  const QString resposta = TClassFrameVentra::MontaFrame("69", "00 04 94 5B").FrameToString().trimmed();
  ASSERT_EQ(HexaCount(resposta), 8);

  // a reply that trickles in over 600 ms, 300 ms between pieces, is still a reply
  ASSERT_FALSE(sim->control("silent 69:1", "ok ").isEmpty());
  const QStringList pedacos{HexaRange(resposta, 0, 1), HexaRange(resposta, 2, 4), HexaRange(resposta, 5, 7)};
  for (int i = 0; i < pedacos.size(); ++i)
    QTimer::singleShot(i * 300, [&, i] { sim->control("send-raw " + pedacos[i], "sent"); });
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(p->EnviaComando("69", "", "69", 3000, false));
  EXPECT_GE(t.elapsed(), 550);
  EXPECT_EQ(p->FrameConfirmado()->Dados, "00 04 94 5B");
  EXPECT_FALSE(logContem("Frame incompleto"));

  // the start of a frame that claims 19 bytes and never gets them: the real reply that arrives
  // behind it is cut only once the buffer has been still for 500 ms
  ASSERT_EQ(sim->control("send-raw 10 69 01", "sent"), "sent");
  ASSERT_TRUE(PumpUntil([&] { return HexaNoBlanks(p->Buffer()) == "106901"; }, 2000));
  t.restart();
  ASSERT_TRUE(p->EnviaComando("69", "", "69", 3000, false));
  EXPECT_GE(t.elapsed(), 450);
  EXPECT_LT(t.elapsed(), 2500);
  EXPECT_EQ(p->FrameConfirmado()->Dados, "00 04 94 5B");
  EXPECT_TRUE(logContem("Frame incompleto, bytes descartados: 10 69 01")) << logs.join('\n').toStdString();
  EXPECT_TRUE(p->Buffer().isEmpty());
  EXPECT_EQ(p->GetNrSerie(), 300123);
}

TEST_F(ProtocoloRelogioTest, ABlockOnALinkThatFallsSilentIsGivenUpAfterFiveSecondsAndRetried) {
  // The one test that pays for the silence budget: after the first block the scanner leaves one
  // block request unanswered.
  const QByteArray data = bytesDeTeste(4000);
  ASSERT_TRUE(startSim({}, {{"S.BIN", data}}));
  ASSERT_TRUE(p->LocalizaVentra());
  QElapsedTimer relogio;
  relogio.start();
  QList<QPair<QString, qint64>> quando;  // command of each sent frame, and when
  p->OnFrameEnviado = [&](const TClassFrameVentra &f) { quando.append({f.Comando, relogio.elapsed()}); };
  bool silenciou = false;
  p->OnProgressoDownload = [&](double, double recebidos) {
    if (recebidos > 0 && !silenciou) silenciou = !sim->control("silent BF:1", "ok ").isEmpty();
  };
  bool naoExiste = true;
  ASSERT_TRUE(p->GetArquivoNovoComando("S.BIN", naoExiste));
  EXPECT_TRUE(silenciou);
  EXPECT_EQ(lerLocal("S.BIN"), data);

  // block 1 asked, 5 s of silence, a ping to see whether the scanner is still there, block 1 again
  QList<qint64> blocos;
  qint64 ping = -1;
  for (const auto &[cmd, ms] : quando) {
    if (cmd == "BF") blocos << ms;
    if (cmd == "80" && blocos.size() == 2 && ping < 0) ping = ms;
  }
  ASSERT_EQ(blocos.size(), 5);
  ASSERT_GE(ping, 0);
  EXPECT_GE(ping - blocos[1], ProtocoloVentra::kBlocoSilencioMs);
  EXPECT_LT(ping - blocos[1], ProtocoloVentra::kBlocoSilencioMs + 1500);
  EXPECT_GT(blocos[2], ping);
  EXPECT_LT(blocos[2] - blocos[1], ProtocoloVentra::kBlocoSilencioMs + 3000);
  EXPECT_FALSE(p->AguardandoArquivo());
  EXPECT_EQ(p->GetTamanhoArquivo("S.BIN"), 4000u);
}

}  // namespace
