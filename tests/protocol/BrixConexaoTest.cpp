// The connection facade of the log workflow's stack on a real pseudo-terminal: what it answers
// before and without a link, how sent and received bytes pass through it, and which removals
// close the link.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/VentraError.h"
#include "protocol/BrixConexao.h"
#include "protocol/FrameVentra.h"
#include "support/Pty.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "transport/SxNewSerial.h"
#include "transport/SxSerial.h"
#include "transport/UsbWatcher.h"

namespace {

class BrixConexaoTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices;
  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    QDir().mkpath(devices);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  }
  void TearDown() override { qunsetenv("VENTRAIDE_DEVICES"); }
  void plug(const QString &stem, const QString &port) {
    QFile f(devices + "/" + stem + ".json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"port":"%1","vid":"2956","pid":"2001","name":"Ventra"})").arg(port).toUtf8());
  }
  void unplug(const QString &stem) { QFile::remove(devices + "/" + stem + ".json"); }
};

TEST_F(BrixConexaoTest, WithoutALinkItAnswersNoAndSendsNothing) {
  TClassBrixConexao c;
  EXPECT_EQ(c.TipoConexao, TTypeConexao::tcNone);
  EXPECT_FALSE(c.USBCriada());
  EXPECT_FALSE(c.Conectado());
  EXPECT_FALSE(c.EnviaFrame(TClassFrameVentra::MontaFrame("80", "")));
  EXPECT_TRUE(c.ListaPortasUSB().isEmpty());
  EXPECT_TRUE(c.PortaUSBConectada().isEmpty());
  c.Desconecta();  // nothing to close

  // a link made while the type is still none is not the facade's connection
  Pty pty;
  c.CriaUSB("2001;2015;0033;2010", "2956;0461");
  EXPECT_TRUE(c.USBCriada());
  EXPECT_EQ(c.Usb()->PID, "2001;2015;0033;2010");
  EXPECT_EQ(c.Usb()->VID, "2956;0461");
  c.ConectaUSB(pty.slave);
  EXPECT_TRUE(c.Usb()->Conectado());
  EXPECT_FALSE(c.Conectado());
  EXPECT_FALSE(c.EnviaFrame(TClassFrameVentra::MontaFrame("80", "")));
  EXPECT_TRUE(pty.receive(1, 200).isEmpty());
  c.Desconecta();  // type none: the link is not the facade's to close
  EXPECT_TRUE(c.Usb()->Conectado());
  c.TipoConexao = TTypeConexao::tcUSB;
  EXPECT_TRUE(c.Conectado());
  EXPECT_EQ(c.PortaUSBConectada(), pty.slave);
  c.Desconecta();
  EXPECT_FALSE(c.Conectado());
  // an unopenable port raises and leaves the facade closed
  EXPECT_THROW(c.ConectaUSB(tmp.filePath("nothing-here")), VentraError);
  EXPECT_FALSE(c.Conectado());
}

TEST_F(BrixConexaoTest, SentFramesAreRaisedParsedThenAsTextAndEachChunkOnce) {
  Pty pty;
  TClassBrixConexao c;
  c.TipoConexao = TTypeConexao::tcUSB;
  c.CriaUSB("2001", "2956");
  QStringList ordem, recebidos, linhas;
  c.OnFrameEnviado = [&](const TClassFrameVentra &f) { ordem << "frame " + f.Comando + "|" + f.Dados; };
  c.OnBufferEnviado = [&](const QString &t) { ordem << "texto " + t; };
  c.OnBufferRecebido = [&](const QString &t) { recebidos << t.trimmed(); };
  c.OnLog = [&](const QString &l) { linhas << l; };
  c.ConectaUSB(pty.slave);
  ASSERT_TRUE(c.Conectado());

  const TClassFrameVentra f = TClassFrameVentra::MontaFrame("C0", "00 00 41 00");
  ASSERT_TRUE(c.EnviaFrame(f));
  EXPECT_EQ(ordem, (QStringList{"frame C0|00 00 41 00", "texto " + f.FrameToString()}));
  EXPECT_EQ(pty.receive(8, 2000).size(), 8);
  EXPECT_TRUE(linhas.contains(">>> " + f.FrameToString()));

  // two chunks: each reaches the protocol alone, nothing piles up in the link
  pty.send("\x01\x02");
  ASSERT_TRUE(PumpUntil([&] { return recebidos.size() == 1; }, 2000));
  pty.send("\x03");
  ASSERT_TRUE(PumpUntil([&] { return recebidos.size() == 2; }, 2000));
  EXPECT_EQ(recebidos, (QStringList{"01 02", "03"}));
  EXPECT_TRUE(c.Usb()->Serial().BufferEntrada().isEmpty());
  EXPECT_TRUE(linhas.contains("<<< 03 "));

  // a frame whose write fails
  pty.close();
  EXPECT_FALSE(c.EnviaFrame(f));
}

TEST_F(BrixConexaoTest, OnlyTheLossOfItsOwnPortClosesTheLink) {
  Pty nosso, outro;
  plug("nosso", nosso.slave);
  plug("outro", outro.slave);
  TClassBrixConexao c;
  c.TipoConexao = TTypeConexao::tcUSB;
  c.CriaUSB("2001", "2956");
  int entradas = 0, saidas = 0;
  bool conectadoNaSaida = true;
  c.OnUsbIn = [&] { ++entradas; };
  c.OnUsbOut = [&] {
    if (saidas++ == 0) conectadoNaSaida = c.Conectado();
  };
  c.ConectaUSB(nosso.slave);
  ASSERT_TRUE(c.Conectado());
  const QStringList portas = c.ListaPortasUSB();
  EXPECT_TRUE(portas.contains(outro.slave));
  EXPECT_FALSE(portas.contains(nosso.slave));  // held by us

  // the other scanner of the same model is pulled: our link stays
  outro.close();
  unplug("outro");
  PumpFor(400);
  EXPECT_EQ(saidas, 0);
  EXPECT_TRUE(c.Conectado());
  // arrivals pass through
  Pty terceiro;
  plug("terceiro", terceiro.slave);
  ASSERT_TRUE(PumpUntil([&] { return entradas == 1; }, 3000));

  // ours is pulled: closed before the event
  nosso.close();
  unplug("nosso");
  ASSERT_TRUE(PumpUntil([&] { return saidas >= 1; }, 3000));
  EXPECT_FALSE(conectadoNaSaida);
  EXPECT_FALSE(c.Conectado());
}

TEST_F(BrixConexaoTest, DestroyedWhileConnectedLetsThePortGo) {
  Pty pty;
  {
    TClassBrixConexao c;
    c.TipoConexao = TTypeConexao::tcUSB;
    c.CriaUSB("2001", "2956");
    c.ConectaUSB(pty.slave);
    ASSERT_TRUE(c.Conectado());
    EXPECT_FALSE(sx::TSerial::PortaDisponivel(pty.slave));
  }
  EXPECT_TRUE(sx::TSerial::PortaDisponivel(pty.slave));
}

}  // namespace
