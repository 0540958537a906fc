// A bench of scanners: ventraide-cli update --all and logs --all against several simulators, each
// on its own pty, the maker-server stand-in and a real FTP server, with no display.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "cli/CliOpcoes.h"
#include "support/FtpServerProcess.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"

namespace {

struct BenchRun {
  int exitCode = -1;
  nlohmann::json report;
  QString err;
};

class BancadaTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, content, runtime;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<FtpServerProcess> ftp;
  std::vector<std::unique_ptr<SimProcess>> sims;
  qint64 runningPid = 0;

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
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qunsetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
  }

  void TearDown() override {
    sims.clear();
    ServerProcess::clearEnv();
    FtpServerProcess::clearEnv();
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "XDG_RUNTIME_DIR"})
      qunsetenv(v);
  }

  // The demo pack (service pack 41, firmware 500) on the stand-in, the FTP server for the logs.
  void startServers(QStringList serverArgs = {}) {
    server = std::make_unique<ServerProcess>(serverArgs);
    const QStringList args{"--out", server->filesRoot(), "--sp", "41", "--content", content, "--fw-version", "500"};
    ASSERT_EQ(QProcess::execute(VENTRA_DEMO_DATA_PATH, args), 0);
    ASSERT_TRUE(server->start());
    server->exportEnv();
    qputenv("VENTRAIDE_DOWNLOAD_URL", server->filesUrl().toLocal8Bit());
    ftp = std::make_unique<FtpServerProcess>();
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
  }

  // An empty V5 at service pack 40, unpaced.
  SimProcess &startSim(int serial, QStringList extra = {}) {
    sims.push_back(std::make_unique<SimProcess>(
        QStringList{"--type", "10", "--sp", "40", "--serial", QString::number(serial), "--fs", "1",
                    "--reset-delay-ms", "300"} +
            extra,
        devices));
    EXPECT_TRUE(sims.back()->start());
    return *sims.back();
  }

  BenchRun run(const QStringList &args, const std::function<void(const QString &)> &onErrLine = {},
               int timeoutMs = 300000) {
    QProcess p;
    p.setWorkingDirectory(home);
    QByteArray pendente;
    BenchRun r;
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
    if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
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

  // The scanner object of the report whose serial is serial (null when none).
  static nlohmann::json scannerOf(const nlohmann::json &report, int serial) {
    if (!report.contains("scanners")) return nullptr;
    for (const auto &s : report["scanners"])
      if (s.contains("scanner") && s["scanner"].value("serial", "") == std::to_string(serial)) return s;
    return nullptr;
  }

  // Every service-pack file the scanner holds is the pack's own, and it holds all it needs.
  void expectByteExact(const SimProcess &sim, const nlohmann::json &scanner) {
    const QStringList pack = QDir(content).entryList(QDir::Files);
    int fromPack = 0;
    for (const auto &n : scanner["filesWritten"]) {
      const QString name = QString::fromStdString(n.get<std::string>());
      ASSERT_TRUE(QFile::exists(sim.filesDir() + "/" + name)) << name.toStdString();
      if (!pack.contains(name)) continue;
      ++fromPack;
      EXPECT_EQ(readAll(sim.filesDir() + "/" + name), readAll(content + name)) << name.toStdString();
    }
    EXPECT_GT(fromPack, 40) << scanner.dump();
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

// Three empty scanners updated at once: each ends done and byte-exact, each file of the service
// pack and of the firmware folder (their signed lists too) is downloaded once for the whole bench,
// and the update record keeps every scanner's run.
TEST_F(BancadaTest, ThreeScannersUpdatedAtOnceByteExactEachFileDownloadedOnce) {
  startServers();
  const std::vector<int> serials{512345, 512346, 512347};
  for (const int s : serials) startSim(s);
  const BenchRun r = run({"update", "--all", "--yes", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString() << r.report.dump(1);
  ASSERT_TRUE(r.report.is_object()) << r.err.toStdString();
  EXPECT_EQ(r.report["command"], "update");
  EXPECT_EQ(r.report["exitCode"], 0);
  EXPECT_TRUE(r.report["question"].is_null());
  ASSERT_EQ(r.report["scanners"].size(), serials.size()) << r.report.dump(1);
  for (size_t i = 0; i < serials.size(); ++i) {
    const auto s = scannerOf(r.report, serials[i]);
    ASSERT_TRUE(s.is_object()) << serials[i] << r.report.dump(1);
    EXPECT_EQ(s["result"], "done") << s.dump(1);
    EXPECT_EQ(s["exitCode"], 0);
    EXPECT_EQ(s["scanner"]["port"], sims[i]->port().toStdString());
    expectByteExact(*sims[i], s);
  }

  const auto n = downloads();
  int packFiles = 0;
  for (const auto &[path, count] : n) {
    // the program's own version list and the advertising carousel are read by each scanner's
    // startup; everything that goes to a scanner comes once
    if (path.startsWith("exe/") || path.startsWith("mkt/")) continue;
    EXPECT_EQ(count, 1) << path.toStdString();
    if (path.startsWith("sp/sp41/")) ++packFiles;
  }
  EXPECT_GT(packFiles, 40);
  EXPECT_EQ(n.count("sp/sp41/manifest.json"), 1u);
  EXPECT_EQ(n.count("sp/sp41/manifest.json.minisig"), 1u);

  // lines on standard error (not a terminal) each begin with the scanner they are about
  for (const QString &line : r.err.split('\n', Qt::SkipEmptyParts)) {
    bool known = false;
    for (size_t i = 0; i < serials.size(); ++i)
      known = known || line.startsWith(QString::number(serials[i]) + ": ") || line.startsWith(sims[i]->port() + ": ");
    EXPECT_TRUE(known) << line.toStdString();
  }

  const BenchRun status = run({"status", "--json"});
  std::map<std::string, std::string> last;
  for (const auto &u : status.report["lastUpdates"]) last.emplace(u["serial"], u["result"]);
  for (const int s : serials) EXPECT_EQ(last[std::to_string(s)], "done") << status.report.dump(1);
}

// One scanner whose block reads are refused fails while the other ends done: the bench's exit
// code and JSON say which.
TEST_F(BancadaTest, OneScannerFailingWhileTheOtherEndsDone) {
  startServers();
  startSim(512345, {"--refuse-block", "100000"});
  startSim(512346);
  const BenchRun r = run({"update", "--all", "--yes", "--json"});
  const auto bad = scannerOf(r.report, 512345);
  const auto good = scannerOf(r.report, 512346);
  ASSERT_TRUE(bad.is_object() && good.is_object()) << r.err.toStdString() << r.report.dump(1);
  EXPECT_EQ(good["result"], "done") << good.dump(1);
  EXPECT_EQ(good["exitCode"], 0);
  expectByteExact(*sims[1], good);
  EXPECT_EQ(bad["exitCode"], 1) << bad.dump(1);
  EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
  EXPECT_EQ(r.report["exitCode"], 1);
  std::cerr << bad.dump(1) << "\n" << r.err.toStdString();
}

}  // namespace
