// A bench of scanners: ventraide-cli update --all and logs --all against several simulators, each
// on its own pty, the maker-server stand-in and a real FTP server, with no display.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/CliOpcoes.h"
#include "support/CliProcess.h"
#include "support/FtpServerProcess.h"
#include "support/Pty.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"

namespace {

class BancadaTest : public CliFixture {
 protected:
  std::vector<std::unique_ptr<SimProcess>> sims;

  void TearDown() override {
    sims.clear();
    CliFixture::TearDown();
  }

  // An empty V5 at service pack 40, unpaced.
  SimProcess &startSim(int serial, QStringList extra = {}) {
    sims.push_back(
        std::make_unique<SimProcess>(QStringList{"--type", "10", "--sp", "40", "--serial", QString::number(serial),
                                                 "--fs", "1", "--reset-delay-ms", "300"} +
                                         extra,
                                     devices));
    EXPECT_TRUE(sims.back()->start());
    return *sims.back();
  }

  static QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

  // The scanner object of the report whose serial is serial (null when none).
  static nlohmann::json scannerOf(const nlohmann::json &report, int serial) {
    if (!report.contains("scanners")) return nullptr;
    for (const auto &s : report["scanners"])
      if (s.contains("scanner") && s["scanner"].value("serial", "") == std::to_string(serial)) return s;
    return nullptr;
  }

  // Every file the runs wrote is on the scanner, a service-pack file as the pack holds it.
  void expectByteExact(const SimProcess &sim, const std::vector<nlohmann::json> &runs) {
    const QStringList pack = QDir(content).entryList(QDir::Files);
    int fromPack = 0;
    QStringList written;
    for (const auto &run : runs)
      for (const auto &n : run["filesWritten"]) written << QString::fromStdString(n.get<std::string>());
    for (const QString &name : written) {
      ASSERT_TRUE(QFile::exists(sim.filesDir() + "/" + name)) << name.toStdString();
      if (!pack.contains(name)) continue;
      ++fromPack;
      EXPECT_EQ(readAll(sim.filesDir() + "/" + name), readAll(content + name)) << name.toStdString();
    }
    EXPECT_GT(fromPack, 40) << written.join(' ').toStdString();
  }

  // How many times each file of the download server was served whole (200), by path.
  std::map<QString, int> downloads() {
    std::map<QString, int> n;
    for (const QString &r : server->requests(300)) {
      const QStringList parts = r.split(' ');
      if (parts.size() == 3 && parts[0] == "GET" && parts[2] == "200" && parts[1].startsWith("/ventraide/files/"))
        ++n[parts[1].mid(int(qstrlen("/ventraide/files/")))];
    }
    return n;
  }
};

// Scanners worked on at once, each isolated; this test pays for the long waits. First Ctrl-C with
// two updates running: each is cancelled as its cancel button does (130). The next --all, with a
// third scanner that the service pack has no files for: one goes on and ends done and byte-exact,
// the third fails, the first is pulled in the middle and not plugged back within --wait-replug;
// the exit code is the most serious one (failed) and the JSON says which scanner ended how. The
// pulled one, plugged back, is finished by a third --all, in which the one already done has
// nothing to do (0 on a bench). Each archive and firmware image was downloaded once over the
// three runs, the signed lists once per run.
TEST_F(BancadaTest, ScannersWorkedOnAtOnceEachIsolatedAndEachFileDownloadedOnce) {
  startServers();
  SimProcess &pulled = startSim(512345);
  SimProcess &done = startSim(512346);

  QSet<QString> started;
  bool interrupted = false;
  const CliRun cancelled = run({"update", "--all", "--yes", "--json"}, [&](const QString &line) {
    for (const char *s : {"512345", "512346"})
      if (line.startsWith(QLatin1String(s) + ": 10/")) started << s;
    if (interrupted || started.size() < 2) return;
    interrupted = true;
    ::kill(pid_t(runningPid), SIGINT);
  });
  ASSERT_TRUE(interrupted) << cancelled.err.toStdString();
  EXPECT_EQ(cancelled.exitCode, 130) << cancelled.err.toStdString() << cancelled.report.dump(1);
  ASSERT_EQ(cancelled.report["scanners"].size(), 2u) << cancelled.report.dump(1);
  std::map<int, nlohmann::json> before;
  for (const int serial : {512345, 512346}) {
    before[serial] = scannerOf(cancelled.report, serial);
    EXPECT_EQ(before[serial]["result"], "cancelled") << before[serial].dump(1);
    EXPECT_EQ(before[serial]["exitCode"], 130);
    EXPECT_LT(before[serial]["filesWritten"].size(), 60u) << before[serial].dump(1);
  }
  EXPECT_TRUE(cancelled.err.contains("Rode o comando de novo com --all")) << cancelled.err.toStdString();

  startSim(512347, {"--type", "3"});
  bool pull = false;
  const CliRun first = run({"update", "--all", "--yes", "--wait-replug", "3", "--json"}, [&](const QString &line) {
    if (pull || !line.startsWith("512345: 30/")) return;
    pull = true;
    pulled.pull();
  });
  ASSERT_TRUE(first.report.is_object()) << first.err.toStdString();
  EXPECT_TRUE(pull) << first.err.toStdString();
  EXPECT_EQ(first.exitCode, 1) << first.err.toStdString() << first.report.dump(1);
  EXPECT_EQ(first.report["command"], "update");
  EXPECT_EQ(first.report["exitCode"], 1);
  EXPECT_TRUE(first.report["question"].is_null());
  ASSERT_EQ(first.report["scanners"].size(), 3u) << first.report.dump(1);
  const auto a = scannerOf(first.report, 512345), b = scannerOf(first.report, 512346),
             c = scannerOf(first.report, 512347);
  ASSERT_TRUE(a.is_object() && b.is_object() && c.is_object()) << first.report.dump(1);
  EXPECT_EQ(a["result"], "scanner-gone") << a.dump(1);
  EXPECT_EQ(a["exitCode"], 7);
  EXPECT_EQ(b["result"], "done") << b.dump(1);
  EXPECT_EQ(b["exitCode"], 0);
  EXPECT_EQ(b["scanner"]["port"], done.port().toStdString());
  EXPECT_TRUE(b["errors"].empty()) << b.dump(1);
  expectByteExact(done, {before[512346], b});
  EXPECT_EQ(c["result"], "failed") << c.dump(1);
  EXPECT_EQ(c["exitCode"], 1);
  EXPECT_FALSE(c["errors"].empty()) << c.dump(1);

  // standard error is no terminal: each line begins with the scanner it is about
  for (const QString &line : first.err.split('\n', Qt::SkipEmptyParts)) {
    bool known = QRegularExpression("^51234[567]: ").match(line).hasMatch();
    for (const auto &sim : sims) known = known || line.startsWith(sim->port() + ": ");
    EXPECT_TRUE(known) << line.toStdString();
  }

  ASSERT_TRUE(pulled.plug());
  sims[2]->stop();
  const CliRun second = run({"update", "--all", "--yes", "--json"});
  EXPECT_EQ(second.exitCode, 0) << second.err.toStdString() << second.report.dump(1);
  ASSERT_EQ(second.report["scanners"].size(), 2u) << second.report.dump(1);
  const auto a2 = scannerOf(second.report, 512345), b2 = scannerOf(second.report, 512346);
  ASSERT_TRUE(a2.is_object() && b2.is_object()) << second.report.dump(1);
  EXPECT_EQ(a2["result"], "done") << a2.dump(1);
  EXPECT_EQ(b2["result"], "nothing-to-do") << b2.dump(1);
  EXPECT_EQ(b2["exitCode"], 2);
  expectByteExact(pulled, {before[512345], a, a2});

  auto n = downloads();
  int archives = 0;
  for (const auto &[path, count] : n) {
    // the program's own version list and the advertising carousel belong to each scanner's
    // startup; what goes onto a scanner comes once, its signed lists once per bench
    if (path.startsWith("exe/") || path.startsWith("mkt/")) continue;
    const bool list = path.endsWith("manifest.json") || path.endsWith("manifest.json.minisig") ||
                      path.endsWith("FileCrcControl.json") || path.endsWith("info_fw.json");
    EXPECT_EQ(count, list ? 3 : 1) << path.toStdString();
    if (path.startsWith("sp/sp41/") && path.endsWith(".zip")) ++archives;
  }
  EXPECT_GT(archives, 40);
  EXPECT_EQ(n["sp/sp41/manifest.json"], 3);
  EXPECT_EQ(n["sp/sp41/manifest.json.minisig"], 3);
  EXPECT_EQ(n["fw/oficial/manifest.json"], 3);

  // the update record kept each scanner's runs, though the workers ended at about the same time
  // (the pulled scanner's run that ended with it gone among them)
  const CliRun status = run({"status", "--json"});
  std::map<std::string, int> runs;
  int gone = 0;
  for (const auto &u : status.report["lastUpdates"]) {
    ++runs[u["serial"].get<std::string>()];
    gone += u["serial"] == "512345" && u["result"] == "scanner-gone" ? 1 : 0;
  }
  EXPECT_EQ(runs["512345"], 3) << status.report.dump(1);
  EXPECT_EQ(gone, 1) << status.report.dump(1);
  EXPECT_EQ(runs["512346"], 3) << status.report.dump(1);
  EXPECT_EQ(runs["512347"], 1) << status.report.dump(1);
}

// logs --all: each scanner's logs are collected by its own worker and delivered under its own
// serial number; nothing of one lands in the other's archive or working folder.
TEST_F(BancadaTest, LogsOfTwoScannersDeliveredEachUnderItsOwnSerial) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  for (const int serial : {512345, 512346}) {
    ASSERT_TRUE(server->putRecord("scanners", QString::number(serial),
                                  {{"serial", serial}, {"logEnabled", true}, {"termo", "A"}, {"confirmado", "S"}}));
    startSim(serial, {"--logs", "2", "--log-sizes", serial == 512345 ? "1000" : "3000"});
  }
  const CliRun r = run({"logs", "--all", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString() << r.report.dump(1);
  ASSERT_EQ(r.report["scanners"].size(), 2u) << r.report.dump(1);
  const QDir uploaded(ftp->root() + "/www/vtide_logs");
  for (size_t i = 0; i < 2; ++i) {
    const int serial = i == 0 ? 512345 : 512346;
    const auto s = scannerOf(r.report, serial);
    EXPECT_EQ(s["command"], "logs");
    EXPECT_EQ(s["result"], "done") << s.dump(1);
    EXPECT_EQ(s["logsDelivered"], 2) << s.dump(1);
    const QStringList archives = uploaded.entryList({QString::number(serial) + "_*.zip"}, QDir::Files);
    EXPECT_EQ(archives.size(), 1) << uploaded.entryList().join(' ').toStdString();
    QStringList left = QDir(sims[i]->filesDir()).entryList(QDir::Files);
    left.removeAll("LOG_MODE.LOG");
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
    EXPECT_TRUE(QDir(home + "TempLogs/" + QString::number(serial)).entryList(QDir::Files).isEmpty());
  }
  EXPECT_EQ(uploaded.entryList(QDir::Files).size(), 2);
}

// On a terminal, one line per scanner, redrawn in place (the cursor goes back up over the
// scanners' lines), none wider than the terminal.
TEST_F(BancadaTest, OnATerminalOneLinePerScannerRedrawnInPlace) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  for (const int serial : {512345, 512346}) {
    ASSERT_TRUE(server->putRecord("scanners", QString::number(serial),
                                  {{"serial", serial}, {"logEnabled", true}, {"termo", "A"}, {"confirmado", "S"}}));
    startSim(serial, {"--logs", "2"});
  }
  Pty term;
  winsize size{};
  size.ws_col = 60;
  size.ws_row = 24;
  ASSERT_EQ(::ioctl(term.master, TIOCSWINSZ, &size), 0);
  ::fcntl(term.master, F_SETFL, ::fcntl(term.master, F_GETFL) | O_NONBLOCK);
  QProcess p;
  p.setWorkingDirectory(home);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TERM", "xterm");
  p.setProcessEnvironment(env);
  const QByteArray slave = term.slave.toLocal8Bit();
  p.setChildProcessModifier([slave] {
    const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
  });
  QByteArray shown;
  auto drain = [&] {
    char b[4096];
    ssize_t n = 0;
    while ((n = ::read(term.master, b, sizeof b)) > 0) shown.append(b, n);
  };
  p.start(VENTRA_CLI_PATH, {"logs", "--all"});
  ASSERT_TRUE(p.waitForStarted(5000));
  ASSERT_TRUE(PumpUntil(
      [&] {
        drain();
        return p.state() == QProcess::NotRunning;
      },
      120000));
  drain();
  EXPECT_EQ(p.exitCode(), 0) << shown.toStdString();
  // after the first drawing, every write goes back up over the two lines and draws them again
  int redrawn = 0;
  for (qsizetype at = 0, next = 0; at < shown.size(); at = next) {
    next = shown.indexOf("\033[2A", at + 1);
    if (next < 0) next = shown.size();
    const QByteArray chunk = shown.mid(at, next - at);
    EXPECT_EQ(chunk.count('\n'), 2) << chunk.toStdString();
    ++redrawn;
  }
  EXPECT_GT(redrawn, 3) << shown.toStdString();
  EXPECT_TRUE(shown.contains("512345") && shown.contains("512346")) << shown.toStdString();
  // what stays on each line of the screen: the text after its last carriage return
  static const QRegularExpression control(QStringLiteral("\033\\[[0-9]*[AK]"));
  for (const QByteArray &raw : shown.split('\n')) {
    QString line = QString::fromUtf8(raw);
    line = line.mid(line.lastIndexOf('\r') + 1).remove(control);
    EXPECT_LT(line.size(), 60) << line.toStdString();
  }
}

// The bench's command line: --all and --port do not combine, --all is only for update and logs, a
// worker runs only under a coordinator that holds the base folder, and a bench without a scanner
// ends with 3 and an empty list.
TEST_F(BancadaTest, CommandLineAndABenchWithoutScanners) {
  struct Case {
    QStringList args;
    QByteArray coordinator;  // the worker's coordinator variable, when set
    int exitCode;
    const char *says;  // in the JSON's first message
  };
  const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
  const Case cases[] = {
      {{"update", "--all", "--port", "/dev/ttyACM0", "--json"}, {}, 1, "--all e --port não se combinam"},
      {{"list", "--all", "--json"}, {}, 1, "--all não vale para list"},
      {{"status", "--all", "--json"}, {}, 1, "--all não vale para status"},
      {{"update", "--worker", "--port", "/dev/ttyACM0", "--json"}, {}, 1, "--worker só roda sob"},
      // the test's own process is the worker's parent but holds no lock
      {{"update", "--worker", "--port", "/dev/ttyACM0", "--json"}, self, 1, "--worker só roda sob"},
      {{"logs", "--worker", "--all", "--json"}, {}, 1, "--worker trabalha numa só porta"},
      {{"update", "--all", "--yes", "--json"}, {}, 3, "Nenhum scanner conectado"},
      {{"logs", "--port", "/dev/null", "--port", "/dev/zero", "--json"}, {}, 3, nullptr},
  };
  for (const Case &c : cases) {
    const std::string label = c.args.join(' ').toStdString();
    if (c.coordinator.isEmpty())
      qunsetenv("VENTRAIDE_BANCADA_COORDENADOR");
    else
      qputenv("VENTRAIDE_BANCADA_COORDENADOR", c.coordinator);
    const CliRun r = run(c.args);
    qunsetenv("VENTRAIDE_BANCADA_COORDENADOR");
    EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err.toStdString();
    ASSERT_TRUE(r.report.is_object()) << label;
    EXPECT_EQ(r.report["exitCode"], c.exitCode) << label;
    if (c.says) {
      EXPECT_NE(r.report["messages"][0].get<std::string>().find(c.says), std::string::npos) << r.report.dump();
    }
  }
  // two ports given, neither holding a scanner: each worker says what stands there
  const CliRun r = run({"logs", "--port", "/dev/null", "--port", tmp.filePath("nothing"), "--json"});
  ASSERT_EQ(r.report["scanners"].size(), 2u) << r.report.dump(1);
  for (const auto &s : r.report["scanners"]) {
    EXPECT_EQ(s["exitCode"], 3) << s.dump(1);
    EXPECT_EQ(s["result"], "no-scanner") << s.dump(1);
  }
  EXPECT_FALSE(QDir(home).exists("conf_local.jsn"));
}

// The bench's exit code: 0 only when every scanner ended done or with nothing to do, else the
// most serious code among them, in the order the man page gives.
TEST(BenchExitCode, MostSeriousCodeAmongTheScanners) {
  struct Case {
    std::vector<int> codes;
    int expected;
  };
  const Case cases[] = {
      {{0, 0, 0}, 0},     {{0, 2, 2}, 0}, {{2}, 0},    {{0, 7, 1}, 1}, {{5, 7}, 7},  {{4, 7, 5}, 4},
      {{130, 1, 0}, 130}, {{3, 6}, 6},    {{3, 0}, 3}, {{5, 2}, 5},    {{0, 99}, 1}, {{}, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(CliSaida::CodigoDaBancada(c.codes), c.expected) << ::testing::PrintToString(c.codes);
}

}  // namespace
