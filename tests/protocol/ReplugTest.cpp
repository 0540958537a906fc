// A scanner pulled and plugged again faster than the session's 100 ms deferral, driven the way
// the main window drives the session: arrival -> list -> open -> serial check.
#include <QTimer>
#include <functional>

#include "SessionFixture.h"

namespace {
// The main window's reaction to the session's events, each run from a 5 ms step as its step
// runner does.
void DriveLikeTheMainWindow(TClass_VentraLib *lib, QStringList &events) {
  auto step = [](std::function<void()> fn) { QTimer::singleShot(5, std::move(fn)); };
  lib->OnDeviceConnected = [lib, &events, step] {
    events << "DeviceConnected";
    step([lib] { lib->ListarPortasCOM(); });
  };
  lib->OnDeviceListReady = [lib, &events] {
    events << "DeviceListReady";
    if (lib->ListaPortas().size() != 1) return;
    if (lib->OpenConnection(lib->ListaPortas().front()->COM_NAME())) lib->CheckSerial();
  };
}
}  // namespace

TEST_F(SessionTest, PullAndPlugWithinTheDeferralEndIdentifiedOnTheNewPort) {
  auto sim = startSim({"--serial", "512345", "--reset-delay-ms", "0"});
  ASSERT_TRUE(sim);
  ASSERT_EQ(openSession(sim->port()), "DeviceOpened");
  DriveLikeTheMainWindow(lib, events);

  // Each case returns the port the scanner came back on (empty when it did not).
  auto pullPlug = [&](int gapMs) {
    if (!sim->pull()) return QString();
    PumpFor(gapMs);
    return sim->plug() ? sim->port() : QString();
  };
  struct Case {
    const char *what;
    std::function<QString()> act;
  } cases[] = {
      // both lines in one write: the simulator pulls and plugs in the same turn
      {"pull, plug at once", [&] { return sim->control("pull\nplug", "plugged ").mid(8).trimmed(); }},
      {"pull, plug 30 ms later", [&] { return pullPlug(30); }},
      {"pull, plug 80 ms later", [&] { return pullPlug(80); }},
      {"reset with no replug delay",
       [&] {
         lib->ResetFisico();
         return sim->waitLine("plugged ", 3000).mid(8).trimmed();
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    events.clear();
    logs.clear();
    const QString port = c.act();
    ASSERT_FALSE(port.isEmpty());
    EXPECT_TRUE(waitEvent("DeviceOpened", 10000)) << events.join(',').toStdString();
    // the removal is reported, and before the arrival that followed it
    const qsizetype gone = events.indexOf("DeviceDisconnected");
    const qsizetype back = events.indexOf("DeviceConnected");
    EXPECT_GE(gone, 0) << events.join(',').toStdString();
    EXPECT_GT(back, gone) << events.join(',').toStdString();
    EXPECT_FALSE(events.contains("SerialInvalido"));
    EXPECT_EQ(countLogs("Já estava conectado com "), 0) << "the dead port was taken for the new one";
    ASSERT_NE(lib->SerialObj(), nullptr);
    EXPECT_TRUE(lib->Connected());
    EXPECT_EQ(lib->SerialObj()->PortaConectada(), port);
    EXPECT_EQ(lib->NrSerieReduzido(), 512345u);
  }
}

TEST_F(SessionTest, PullAndPlugDuringTheSerialCheckEndsTheOldCheckQuietly) {
  // The first two serial requests go unanswered, so the check is waiting between requests
  // when the cable comes out and goes back in.
  auto sim = startSim({"--serial", "512345"});
  ASSERT_TRUE(sim);
  DriveLikeTheMainWindow(lib, events);
  ASSERT_FALSE(sim->control("silent 69:2", "ok ").isEmpty());
  bool pulled = false;
  lib->OnLog = [&](const QString &s) {
    logs << s;
    if (!pulled && s == "Não respondeu NrSerie, tentativa: 12") {
      pulled = true;
      sim->control("pull\nplug");  // the check goes on waiting; the watcher sees both meanwhile
    }
  };
  lib->ListarPortasCOM();
  EXPECT_TRUE(waitEvent("DeviceOpened", 15000)) << events.join(',').toStdString();
  ASSERT_TRUE(pulled);
  PumpFor(300);
  EXPECT_EQ(events.count("DeviceDisconnected"), 1) << events.join(',').toStdString();
  EXPECT_FALSE(events.contains("SerialInvalido")) << events.join(',').toStdString();
  EXPECT_EQ(events.count("DeviceOpened"), 1) << "the old check must not go on over the new port";
  EXPECT_TRUE(logs.contains("Verificação do número serial interrompida: a conexão foi fechada"));
  EXPECT_TRUE(lib->Connected());
  const QString plugged = sim->waitLine("plugged ", 2000).mid(8).trimmed();
  EXPECT_EQ(lib->SerialObj()->PortaConectada(), plugged);
}
