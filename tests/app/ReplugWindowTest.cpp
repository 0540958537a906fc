// The main window with a scanner pulled and plugged again faster than the session's deferral:
// it must show the removal and identify the scanner again, never wait for another pull.
#include "MainWindowFixture.h"

class ReplugWindowTest : public MainWindowFixture {};

TEST_F(ReplugWindowTest, PullAndPlugAtOnceIdentifiesTheScannerAgain) {
  SimProcess *sim = startSim({"--serial", "512345", "--type", "10", "--sp", "40", "--firmware", "0x0512"});
  ASSERT_TRUE(sim);
  ASSERT_TRUE(createAndShow());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes)) << allTraces().toStdString();
  traces.clear();
  const auto shownBefore = ui->shown.size();

  // both lines in one write: the simulator pulls and plugs in the same turn
  const QString port = sim->control("pull\nplug", "plugged ").mid(8).trimmed();
  ASSERT_FALSE(port.isEmpty());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << allTraces().toStdString();
  EXPECT_TRUE(traces.contains("Device disconnected!")) << allTraces().toStdString();
  EXPECT_FALSE(hasTracePrefix("Já estava conectado com ")) << allTraces().toStdString();
  EXPECT_FALSE(traces.contains("SerialInvalido"));
  EXPECT_TRUE(traces.contains("DeviceOpened - Serial: 512345 - " + port)) << allTraces().toStdString();
  for (auto i = shownBefore; i < ui->shown.size(); ++i)
    EXPECT_FALSE(ui->shown[i].text.contains("número de série")) << ui->shown[i].text.toStdString();
}
