// ventraide-cli as a script runs it: a process of its own against the simulator on a pty, the
// maker-server stand-in and a real FTP server, with no display.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/InstallKind.h"
#include "support/FtpServerProcess.h"
#include "support/Pty.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"

namespace {
constexpr int kSerial = 512345;

struct CliRun {
  int exitCode = -1;
  nlohmann::json report;  // the --json document; null without it or when it does not parse
  QString err;            // standard error
};

class CliTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, content, runtime;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<FtpServerProcess> ftp;
  std::unique_ptr<SimProcess> sim;
  qint64 runningPid = 0;  // the program run() started

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    content = tmp.filePath("content") + "/";
    runtime = tmp.filePath("runtime");
    for (const auto &d : {devices, home, content, runtime}) QDir().mkpath(d);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    // the single-instance lock of this test's programs, apart from any other test's
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
  }

  void TearDown() override {
    sim.reset();
    ServerProcess::clearEnv();
    FtpServerProcess::clearEnv();
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "XDG_RUNTIME_DIR"})
      qunsetenv(v);
  }

  // The demo pack (service pack 41, firmware 500) on the stand-in, the FTP server for the logs.
  void startServers(QStringList demoArgs = {}, QStringList serverArgs = {}) {
    server = std::make_unique<ServerProcess>(serverArgs);
    QStringList args{"--out", server->filesRoot(), "--sp", "41", "--content", content, "--fw-version", "500"};
    ASSERT_EQ(QProcess::execute(VENTRA_DEMO_DATA_PATH, args + demoArgs), 0);
    ASSERT_TRUE(server->start());
    server->exportEnv();
    qputenv("VENTRAIDE_DOWNLOAD_URL", server->filesUrl().toLocal8Bit());
    ftp = std::make_unique<FtpServerProcess>();
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
  }

  // An empty V5 at service pack 40.
  void startSim(QStringList extra = {}) {
    sim = std::make_unique<SimProcess>(QStringList{"--type", "10", "--sp", "40", "--serial", QString::number(kSerial),
                                                   "--fs", "1", "--reset-delay-ms", "300"} +
                                           extra,
                                       devices);
    ASSERT_TRUE(sim->start());
  }

  // Runs the program to its end; onErrLine sees each line of its standard error as it comes.
  CliRun run(const QStringList &args, const std::function<void(const QString &)> &onErrLine = {},
             int timeoutMs = 300000) {
    QProcess p;
    p.setWorkingDirectory(home);
    QByteArray pendente;
    CliRun r;
    QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
      pendente += p.readAllStandardError();
      qsizetype nl;
      while ((nl = pendente.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pendente.left(nl));
        pendente.remove(0, nl + 1);
        r.err += line + '\n';
        if (onErrLine) onErrLine(line);
      }
    });
    p.start(VENTRA_CLI_PATH, args);
    if (!p.waitForStarted(5000)) return r;
    runningPid = p.processId();
    const bool ended = PumpUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs);
    if (!ended) {
      p.kill();
      p.waitForFinished(5000);
      return r;
    }
    r.err += QString::fromUtf8(pendente + p.readAllStandardError());
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const QByteArray out = p.readAllStandardOutput();
    if (args.contains("--json")) r.report = nlohmann::json::parse(out.toStdString(), nullptr, false);
    return r;
  }

  static QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static QStringList strings(const nlohmann::json &array) {
    QStringList l;
    if (array.is_array())
      for (const auto &v : array) l << QString::fromStdString(v.get<std::string>());
    return l;
  }
};

// An empty scanner brought up to date from a terminal. A first run is interrupted (Ctrl-C): it
// cancels as the cancel button does and ends with 130; the next run goes on from what the scanner
// holds. In it the cable is pulled and plugged back, and the update goes on to its end. The JSON report names every
// file written, each on the scanner byte-exact. A second run has nothing to do (2); without --yes, its question ends
// the command (5); status shows the scanner's last outcome. This test pays for the long waits.
TEST_F(CliTest, EmptyScannerUpdatedByteExactThroughAPulledCableThenNothingToDo) {
  startServers();
  startSim();
  bool interrompido = false;
  const CliRun cancelled = run({"update", "--yes", "--json"}, [&](const QString &line) {
    if (interrompido || !line.startsWith("20/")) return;
    interrompido = true;
    ::kill(pid_t(runningPid), SIGINT);
  });
  ASSERT_EQ(cancelled.exitCode, 130) << cancelled.err.toStdString();
  EXPECT_EQ(cancelled.report["result"], "cancelled");
  const QStringList before = strings(cancelled.report["filesWritten"]);
  ASSERT_GE(before.size(), 10) << cancelled.report.dump();

  bool puxado = false;
  std::vector<std::unique_ptr<Pty>> ocupados;
  const CliRun first = run({"update", "--yes", "--json"}, [&](const QString &line) {
    // standard error is no terminal: one line per file, "41/<n> <name> (<size> KB)"
    if (puxado || !line.startsWith("41/")) return;
    puxado = true;
    sim->pull();
    QTimer::singleShot(1500, [&] {
      // the lowest free pseudo-terminals are taken first, so the scanner comes back on another
      // node, as a real one may after a replug
      for (int i = 0; i < 8; ++i) ocupados.push_back(std::make_unique<Pty>());
      sim->plug();
    });
  });
  ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
  EXPECT_TRUE(puxado) << first.err.toStdString();
  const auto &r = first.report;
  ASSERT_TRUE(r.is_object()) << first.err.toStdString();
  EXPECT_EQ(r["command"], "update");
  EXPECT_EQ(r["result"], "done");
  EXPECT_EQ(r["exitCode"], 0);
  EXPECT_TRUE(r["question"].is_null());
  EXPECT_TRUE(r["errors"].empty()) << r["errors"].dump();
  EXPECT_EQ(r["scanner"]["serial"], std::to_string(kSerial));
  EXPECT_EQ(r["scanner"]["model"], "Ventra V5");
  EXPECT_EQ(r["scanner"]["port"], sim->port().toStdString());
  EXPECT_EQ(r["scanner"]["upToDate"], true);

  // every file the two reports name is on the scanner, a service-pack file as the pack holds it
  // (the pack serves every model; the others are firmware images), and every pack file the
  // scanner holds is named by one of them
  const QStringList written = strings(r["filesWritten"]);
  const QStringList pack = QDir(content).entryList(QDir::Files);
  int fromPack = 0;
  for (const QString &n : written + before) {
    ASSERT_TRUE(QFile::exists(sim->filesDir() + "/" + n)) << n.toStdString();
    if (!pack.contains(n)) continue;
    ++fromPack;
    EXPECT_EQ(readAll(sim->filesDir() + "/" + n), readAll(content + n)) << n.toStdString();
  }
  EXPECT_GT(fromPack, 40);
  for (const QString &n : pack)
    if (QFile::exists(sim->filesDir() + "/" + n)) {
      EXPECT_TRUE(written.contains(n) || before.contains(n)) << n.toStdString();
    }
  // the interrupted run's files stayed written: this run did not write them again
  for (const QString &n : before)
    if (pack.contains(n)) {
      EXPECT_FALSE(written.contains(n)) << n.toStdString();
    }

  const CliRun second = run({"update", "--yes", "--json"});
  EXPECT_EQ(second.exitCode, 2) << second.err.toStdString();
  EXPECT_EQ(second.report["result"], "nothing-to-do");
  EXPECT_TRUE(second.report["filesWritten"].empty());

  const CliRun asked = run({"update", "--json"});
  EXPECT_EQ(asked.exitCode, 5) << asked.err.toStdString();
  EXPECT_EQ(asked.report["question"]["id"], "force-update");
  EXPECT_TRUE(asked.err.contains("Deseja forçar uma nova atualização?")) << asked.err.toStdString();

  const CliRun status = run({"status", "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  const auto &last = status.report["lastUpdates"];
  ASSERT_EQ(last.size(), 1u) << status.report.dump();
  EXPECT_EQ(last[0]["serial"], std::to_string(kSerial));
  EXPECT_EQ(last[0]["result"], "nothing-to-do");
  bool downloadAnswers = false;
  for (const auto &s : status.report["servers"])
    if (s["name"] == "download") downloadAnswers = s["answers"].get<bool>();
  EXPECT_TRUE(downloadAnswers) << status.report.dump();
}

// Without a scanner there is nothing to open: the command says so with its own code.
TEST_F(CliTest, NoScannerGivesThree) {
  startServers();
  struct Case {
    QStringList args;
    bool withSim;
  };
  for (const Case &c : {Case{{"update", "--yes", "--json"}, false}, Case{{"list", "--json"}, false},
                        Case{{"update", "--port", "/dev/no-such-port", "--json"}, true}}) {
    if (c.withSim) startSim();
    const CliRun r = run(c.args);
    EXPECT_EQ(r.exitCode, 3) << c.args.join(' ').toStdString() << "\n" << r.err.toStdString();
    EXPECT_EQ(r.report["exitCode"], 3);
  }
}

// The back office refuses the login, or the maker's version list is not there: servers (4).
TEST_F(CliTest, ServersDownGiveFour) {
  startServers();
  startSim();
  ASSERT_TRUE(server->addFailure("GET:Account/Login/=500"));
  const CliRun login = run({"update", "--yes", "--json"});
  EXPECT_EQ(login.exitCode, 4) << login.err.toStdString();
  server->clearFailures();

  ASSERT_TRUE(QFile::remove(server->filesRoot() + "/exe/update_vtide2.json"));
  const CliRun list = run({"update", "--yes", "--json"});
  EXPECT_EQ(list.exitCode, 4) << list.err.toStdString();
}

// Another version assigned by the maker is reported, the updater is not started and the command
// goes on (its logs run: the stand-in's back office has them off, so nothing to do).
TEST_F(CliTest, AnAssignedVersionIsReportedAndTheCommandGoesOn) {
  startServers({"--app-version", "9.8.7.6"});
  startSim();
  const CliRun r = run({"logs", "--json"});
  EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
  EXPECT_EQ(r.report["assignedVersion"], "9.8.7.6");
  EXPECT_EQ(r.report["result"], "not-enabled");
  EXPECT_FALSE(QFile::exists(home + "autoupdate/autoupdate.json"));
}

// Two scanners: list opens each port in turn; update will not choose one, --port names it.
TEST_F(CliTest, TwoScannersAreListedAndUpdateWantsAPort) {
  startServers();
  startSim();
  auto second = std::make_unique<SimProcess>(
      QStringList{"--type", "10", "--sp", "41", "--serial", "512346", "--fs", "1", "--reset-delay-ms", "300"}, devices);
  ASSERT_TRUE(second->start());

  const CliRun list = run({"list", "--json"});
  ASSERT_EQ(list.exitCode, 0) << list.err.toStdString();
  std::map<std::string, std::string> serialAt;
  // the servers offer service pack 41: the first scanner (40) is behind, the second is not
  std::map<std::string, std::pair<std::string, bool>> packAt;
  for (const auto &s : list.report["scanners"]) {
    serialAt[s["port"].get<std::string>()] = s.value("serial", "");
    packAt[s["port"].get<std::string>()] = {s.value("servicePack", ""), s.value("servicePackUpToDate", false)};
  }
  EXPECT_EQ(serialAt, (std::map<std::string, std::string>{{sim->port().toStdString(), std::to_string(kSerial)},
                                                          {second->port().toStdString(), "512346"}}))
      << list.report.dump();
  EXPECT_EQ(packAt, (std::map<std::string, std::pair<std::string, bool>>{{sim->port().toStdString(), {"40", false}},
                                                                         {second->port().toStdString(), {"41", true}}}))
      << list.report.dump();

  const CliRun update = run({"update", "--yes", "--json"});
  EXPECT_EQ(update.exitCode, 1) << update.err.toStdString();
  EXPECT_EQ(strings(update.report["ports"]).size(), 2) << update.report.dump();
  EXPECT_TRUE(update.err.contains("--port")) << update.err.toStdString();
}

// The terms of use are never accepted without --accept-terms: the logs command stops at them (5)
// with the terms unanswered; with the option they are accepted and the logs go to the maker.
TEST_F(CliTest, LogsWaitForTheTermsOptionThenReachTheMaker) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "V"}, {"confirmado", "S"}}));
  startSim({"--logs", "3", "--nv4-logs", "1"});
  const QStringList logs = QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files);

  const CliRun asked = run({"logs", "--yes", "--json"});
  EXPECT_EQ(asked.exitCode, 5) << asked.err.toStdString();
  EXPECT_EQ(asked.report["question"]["id"], "terms-of-use");
  EXPECT_EQ(server->backOfficeStore()["scanners"][std::to_string(kSerial)]["termo"], "V");
  EXPECT_EQ(QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files), logs);

  const CliRun sent = run({"logs", "--accept-terms", "--json"});
  EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
  EXPECT_EQ(sent.report["result"], "done");
  EXPECT_EQ(server->backOfficeStore()["scanners"][std::to_string(kSerial)]["termo"], "A");
  EXPECT_EQ(QDir(ftp->root() + "/www/vtide_logs").entryList(QDir::Files).size(), 1);
  EXPECT_EQ(QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files), QStringList{"LOG_MODE.LOG"});
}

// Ctrl-C before the update began: the command ends with 130 and nothing is recorded for the scanner.
TEST_F(CliTest, InterruptedDuringTheStartupEndsWith130) {
  startServers();
  startSim();
  bool sent = false;
  const CliRun r = run({"update", "--yes", "--json"}, [&](const QString &line) {
    if (sent || !line.startsWith("Localizando equipamento")) return;
    sent = true;
    ::kill(pid_t(runningPid), SIGINT);
  });
  EXPECT_TRUE(sent) << r.err.toStdString();
  EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
  EXPECT_EQ(r.report["exitCode"], 130);
  EXPECT_TRUE(run({"status", "--json"}).report["lastUpdates"].empty());
}

// Ctrl-C while a download hangs on a server that went silent: the download ends at once, no
// further attempt is made, and the command ends with 130.
TEST_F(CliTest, InterruptedDuringAStalledDownloadEndsWith130) {
  startServers({}, {"--fault", "fw/oficial/info_fw.json=stall:10"});
  startSim();
  bool sent = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (sent || runningPid == 0) return;
    if (server->received(5).filter("GET /ventraide/files/fw/oficial/info_fw.json").isEmpty()) return;
    sent = true;
    ::kill(pid_t(runningPid), SIGINT);
  });
  watch.start(50);
  const CliRun r = run({"update", "--yes", "--json"});
  ASSERT_TRUE(sent) << r.err.toStdString();
  EXPECT_EQ(r.exitCode, 130) << r.err.toStdString();
  // one attempt: the stop flag ended it, the second and third were not made
  EXPECT_EQ(server->received().filter("GET /ventraide/files/fw/oficial/info_fw.json").size(), 1);
}

// While the window holds the single-instance lock, the command says so and ends.
TEST_F(CliTest, RefusesWhileTheWindowRuns) {
  QLockFile window(InstallKind::InstanceLockPath());
  ASSERT_TRUE(window.tryLock(0));
  const CliRun r = run({"update", "--yes"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("O aplicativo já está em execução.")) << r.err.toStdString();
  // status only reads: it runs beside the window
  EXPECT_EQ(run({"status"}).exitCode, 0);
}
}  // namespace
