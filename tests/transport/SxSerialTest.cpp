// The threaded link of the log workflow's stack: port scan, hand-over from the reading thread,
// stopping from inside a delivery, hang-up, paced sends and the hot-plug filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <thread>

#include "support/Pty.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "transport/SxExceptions.h"
#include "transport/SxSerial.h"
#include "transport/SxThLeitura.h"
#include "transport/UsbWatcher.h"

namespace {

class SxSerialTest : public ::testing::Test {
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

  // A virtual-device descriptor: the device is plugged in as far as discovery is concerned.
  void plug(const QString &stem, const QString &port, const QString &vid = "2956", const QString &pid = "2001") {
    QFile f(devices + "/" + stem + ".json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral(R"({"port":"%1","vid":"%2","pid":"%3","name":"Ventra"})").arg(port, vid, pid).toUtf8());
  }
  void unplug(const QString &stem) { QFile::remove(devices + "/" + stem + ".json"); }
};

TEST_F(SxSerialTest, ScanListsOpenablePortsHighestNumberFirst) {
  Pty a, b, held;
  // symbolic links give the ports the numbers the ordering is about
  const QString p3 = tmp.filePath("ttyVT3"), p12 = tmp.filePath("ttyVT12"), p7 = tmp.filePath("ttyVT7");
  ASSERT_EQ(::symlink(a.slave.toLocal8Bit().constData(), p3.toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink(b.slave.toLocal8Bit().constData(), p12.toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink(held.slave.toLocal8Bit().constData(), p7.toLocal8Bit().constData()), 0);
  plug("a", p3);
  plug("b", p12);
  plug("c", p7);
  plug("gone", tmp.filePath("ttyVT99"));  // a descriptor whose node does not exist
  // another program holds port 7
  const int other = ::open(held.slave.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

  sx::TsxSerial usb;
  usb.ReadPorts();
  EXPECT_EQ(usb.Ports(), (QStringList{p12, p3}));
  try {
    usb.Conecta(p7, 57600);
    ADD_FAILURE() << "a held port connected";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), "Erro ao conectar serial");
  }
  EXPECT_FALSE(usb.Conectado());
  ::close(other);
  usb.ReadPorts();
  EXPECT_EQ(usb.Ports(), (QStringList{p12, p7, p3}));

  for (const char *stem : {"a", "b", "c", "gone"}) unplug(stem);
  usb.ReadPorts();
  EXPECT_TRUE(usb.Ports().isEmpty());
}

TEST_F(SxSerialTest, KeptBufferCarriesOldAndNewBytesWithTheNewestCount) {
  Pty pty;
  sx::TsxSerial usb;
  struct Delivery {
    QString buffer;
    uint32_t numBytes;
  };
  QList<Delivery> got;
  QStringList log;
  usb.setOnLog([&](const QString &l) { log << l; });
  usb.setOnBufferRecebido([&](const QString &buffer, uint32_t n, bool &limpar) {
    got.append({buffer, n});
    limpar = got.size() > 1;  // the first delivery is kept for the next one
  });
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));
  pty.send(QByteArray("\x0A\x0B", 2));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; }, 3000));
  pty.send(QByteArray("\x0C\x0D\x0E", 3));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 2; }, 3000));
  EXPECT_EQ(got[0].buffer, "0A 0B ");
  EXPECT_EQ(got[0].numBytes, 2u);
  EXPECT_EQ(got[1].buffer, "0A 0B 0C 0D 0E ");
  EXPECT_EQ(HexaCount(got[1].buffer), 5);
  EXPECT_EQ(got[1].numBytes, 3u);
  EXPECT_EQ(log, (QStringList{"<<< 0A 0B ", "<<< 0C 0D 0E "}));
  // cleared after the second delivery
  pty.send(QByteArray("\x01", 1));
  ASSERT_TRUE(PumpUntil([&] { return got.size() == 3; }, 3000));
  EXPECT_EQ(got[2].buffer, "01 ");
}

TEST_F(SxSerialTest, DisconnectFromInsideADeliveryDoesNotDeadlock) {
  Pty pty;
  sx::TsxSerial usb;
  int deliveries = 0;
  usb.setOnBufferRecebido([&](const QString &, uint32_t, bool &) {
    ++deliveries;
    usb.Desconecta();  // the reader is waiting for this very delivery
  });
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));
  std::weak_ptr<sx::ThreadLeitura> reader = usb.Thread()->weak_from_this();
  pty.send("abc");
  ASSERT_TRUE(PumpUntil([&] { return deliveries == 1; }, 3000));
  EXPECT_FALSE(usb.Conectado());
  EXPECT_TRUE(usb.Thread()->Terminado());
  // more bytes reach nobody, and a new connection gets a fresh reader
  pty.send("def");
  PumpFor(200);
  EXPECT_EQ(deliveries, 1);
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));
  EXPECT_NE(usb.Thread(), reader.lock().get());
  usb.setOnBufferRecebido([&](const QString &, uint32_t, bool &) { ++deliveries; });
  pty.send("g");
  EXPECT_TRUE(PumpUntil([&] { return deliveries == 2; }, 3000));
}

TEST_F(SxSerialTest, DisconnectWhileTheReaderWaitsForAHandOver) {
  // the main thread does not run the delivery before it disconnects: the reader must give up
  Pty pty;
  sx::TsxSerial usb;
  int deliveries = 0;
  usb.setOnBufferRecebido([&](const QString &, uint32_t, bool &) { ++deliveries; });
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));
  pty.send("xyz");
  ::usleep(200 * 1000);  // the reader has read and now waits for the main thread
  QElapsedTimer t;
  t.start();
  usb.Desconecta();
  EXPECT_LT(t.elapsed(), 1000);
  PumpFor(100);
  EXPECT_EQ(deliveries, 0);  // a chunk handed over before the stop goes with the old link
}

TEST_F(SxSerialTest, HungUpPortEndsTheReaderAndReportsTheRemoval) {
  auto pty = std::make_unique<Pty>();
  sx::TsxSerial usb;
  usb.VID = "2956;0461";
  usb.PID = "2001;2015;0033;2010";
  int removals = 0;
  bool connectedAtRemoval = true;
  usb.OnUSBRemove = [&](sx::TsxSerial *s) {
    ++removals;
    connectedAtRemoval = s->Conectado();
  };
  ASSERT_TRUE(usb.Conecta(pty->slave, 57600));
  pty->close();
  ASSERT_TRUE(PumpUntil([&] { return removals == 1; }, 3000));
  EXPECT_FALSE(connectedAtRemoval);
  EXPECT_FALSE(usb.Conectado());
  EXPECT_TRUE(usb.Thread()->Terminado());
  PumpFor(200);
  EXPECT_EQ(removals, 1);
}

TEST_F(SxSerialTest, SendsInOneWriteOrBytePaced) {
  Pty pty;
  sx::TsxSerial usb;
  QStringList sent, failed, log;
  usb.setOnBufferEnviado([&](const QString &f) { sent << f; });
  usb.setOnErroEnvio([&](const QString &f) { failed << f; });
  usb.setOnLog([&](const QString &l) { log << l; });
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));

  EXPECT_EQ(usb.EnviaFrame("01 02 03 04 05"), "01 02 03 04 05");
  auto at = pty.receive(5, 2000);
  ASSERT_EQ(at.size(), 5);
  QByteArray got;
  for (const auto &b : at) got += b.first;
  EXPECT_EQ(got, QByteArray("\x01\x02\x03\x04\x05", 5));

  usb.DelayEntreBytes = 20;
  QElapsedTimer t;
  t.start();
  std::thread peer([&] { at = pty.receive(5, 3000); });  // timestamps as the bytes arrive
  EXPECT_EQ(usb.EnviaFrame("0A 0B 0C 0D 0E"), "0A 0B 0C 0D 0E");
  EXPECT_GE(t.elapsed(), 100);  // a 20 ms pause before each of the 5 bytes
  peer.join();
  ASSERT_EQ(at.size(), 5);
  // They arrived in more than one read, not in one write. The gap is 80 ms when the reader keeps
  // up; only ordering is asserted, since a loaded machine may wake the reader late.
  EXPECT_GT(at[4].second, at[0].second);

  usb.DelayEntreBytes = 0;
  EXPECT_EQ(usb.EnviaFrame(""), "");  // an empty frame succeeds and writes nothing
  EXPECT_TRUE(pty.receive(1, 100).isEmpty());
  try {
    usb.EnviaFrame("0A ZZ");
    ADD_FAILURE() << "a pair that is not hex was sent";
  } catch (const VentraError &e) {
    EXPECT_EQ(e.text(), sx::EXCP_USENV_0003);
  }
  EXPECT_FALSE(usb.Serial().vEnviandoFrame);  // cleared after the exception too
  EXPECT_EQ(sent, (QStringList{"01 02 03 04 05", "0A 0B 0C 0D 0E", ""}));
  EXPECT_TRUE(log.contains(">>> 01 02 03 04 05"));

  pty.close();
  PumpUntil([&] { return !usb.Conectado(); }, 2000);
  EXPECT_EQ(usb.EnviaFrame("01"), "");
}

TEST_F(SxSerialTest, HotPlugFilterActsOnListedIdentitiesOnly) {
  Pty pty;
  sx::TsxSerial usb(nullptr, devices);
  usb.VID = "2956;0461";
  usb.PID = "2001;2015;0033;2010";
  QStringList events;
  bool connectedAtRemoval = true;
  usb.OnUSBArrival = [&](sx::TsxSerial *) { events << "in"; };
  usb.OnUSBRemove = [&](sx::TsxSerial *s) {
    events << "out";
    connectedAtRemoval = s->Conectado();
  };
  ASSERT_TRUE(usb.Conecta(pty.slave, 57600));

  // through the virtual-device folder, as udev would report them
  plug("other", "/dev/null", "1234", "2001");
  plug("scanner", pty.slave, "0461", "0033");
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 1; }, 3000));
  EXPECT_EQ(events, QStringList{"in"});
  EXPECT_TRUE(usb.DeviceAddress().contains("VID_0461&PID_0033"));

  unplug("other");  // not listed: nothing happens, the port stays open
  PumpFor(300);
  EXPECT_EQ(events, QStringList{"in"});
  EXPECT_TRUE(usb.Conectado());

  // another scanner of the same model goes: the message names its identity, not its port, and
  // our own port is still there, so the link stays
  Pty twin;
  plug("twin", twin.slave, "0461", "0033");
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }, 3000));
  twin.close();
  unplug("twin");
  PumpFor(300);
  EXPECT_EQ(events, (QStringList{"in", "in"}));
  EXPECT_TRUE(usb.Conectado());
  // the same message when our own port has hung up closes the link before the event
  pty.close();
  usb.WMDeviceChange(TDeviceChangeMsg::ForUsb(TDeviceChangeMsg::kDeviceRemoveComplete, "0461", "0033", "scanner"));
  EXPECT_EQ(events.last(), "out");
  EXPECT_FALSE(connectedAtRemoval);  // disconnected before the event
  EXPECT_FALSE(usb.Conectado());
  unplug("scanner");
  PumpFor(300);

  // a message carrying a listed vendor with a product of the other list still passes
  TDeviceChangeMsg m = TDeviceChangeMsg::ForUsb(TDeviceChangeMsg::kDeviceArrival, "2956", "0033", "x");
  usb.WMDeviceChange(m);
  EXPECT_EQ(events.last(), "in");
  const qsizetype antes = events.size();
  m = TDeviceChangeMsg::ForUsb(TDeviceChangeMsg::kDeviceArrival, "2956", "1001", "x");  // boot loader
  usb.WMDeviceChange(m);
  EXPECT_EQ(events.size(), antes);
}

}  // namespace
