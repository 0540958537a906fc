// ventraide-cli as a script runs it: a process of its own against the simulator on a pty, the
// maker-server stand-in and a real FTP server, with no display.
#include <gtest/gtest.h>
#include <poll.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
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

#include "base/CarimboLista.h"
#include "base/InstallKind.h"
#include "cli/CliOpcoes.h"
#include "support/CliProcess.h"
#include "support/FtpServerProcess.h"
#include "support/ManMembers.h"
#include "support/Pty.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/Signing.h"
#include "support/SimProcess.h"

namespace {
constexpr int kSerial = 512345;

class CliTest : public CliFixture {
 protected:
  std::unique_ptr<SimProcess> sim;

  void TearDown() override {
    sim.reset();
    CliFixture::TearDown();
  }

  // An empty V5 at service pack 40.
  void startSim(QStringList extra = {}) {
    sim = std::make_unique<SimProcess>(QStringList{"--type", "10", "--sp", "40", "--serial", QString::number(kSerial),
                                                   "--fs", "1", "--reset-delay-ms", "300"} +
                                           extra,
                                       devices);
    ASSERT_TRUE(sim->start());
  }

  // Runs the program with its standard error on a pseudo-terminal `columns` wide and TERM as
  // given; err holds what the terminal received, escapes included.
  CliRun runOnTerminal(const QStringList &args, int columns, const char *term) {
    Pty pty;
    winsize w{};
    w.ws_col = static_cast<unsigned short>(columns);
    w.ws_row = 24;
    ::ioctl(pty.master, TIOCSWINSZ, &w);
    QProcess p;
    p.setWorkingDirectory(home);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TERM", term);
    env.remove("COLUMNS");
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(pty.slave);
    QByteArray received;
    const auto drain = [&] {
      pollfd f{pty.master, POLLIN, 0};
      char buf[4096];
      while (::poll(&f, 1, 0) == 1 && (f.revents & POLLIN)) {
        const ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0) break;
        received.append(buf, n);
      }
    };
    CliRun r;
    p.start(VENTRA_CLI_PATH, args);
    if (!p.waitForStarted(5000)) return r;
    const bool ended = PumpUntil(
        [&] {
          drain();
          return p.state() == QProcess::NotRunning;
        },
        300000);
    drain();
    if (!ended) {
      p.kill();
      p.waitForFinished(5000);
      return r;
    }
    r.err = QString::fromUtf8(received);
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.report = nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);
    ManMembers::check(VENTRA_SOURCE_DIR "/packaging/man/ventraide-cli.1.in", r.report);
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
  // the update's own log step says what it came to (the stand-in has logs off by default)
  EXPECT_EQ(second.report["logs"]["result"], "not-enabled") << second.report.dump();
  // the window's "update interrupted" box is no word for a scanner with nothing to do
  EXPECT_FALSE(second.err.contains("interrompida")) << second.err.toStdString();
  EXPECT_FALSE(QString::fromStdString(second.report["messages"].dump()).contains("interrompida"));

  const CliRun asked = run({"update", "--json"});
  EXPECT_EQ(asked.exitCode, 5) << asked.err.toStdString();
  EXPECT_EQ(asked.report["question"]["id"], "force-update");
  EXPECT_TRUE(asked.err.contains("Deseja forçar uma nova atualização?")) << asked.err.toStdString();
  EXPECT_EQ(asked.report["result"], "needs-answer");
  // the unanswered question ended the run as the cancel button does: no local copy of the
  // scanner's control file is left behind
  EXPECT_FALSE(QFile::exists(home + "vt/C" + QString::number(kSerial) + ".BIN"));
  EXPECT_EQ(run({"status", "--json"}).report["lastUpdates"][0]["result"], "cancelled");

  // a scanner emptied meanwhile holds no control file: a copy that a crash or a kill left behind
  // is not believed, every file is compared on the scanner and written again
  const QString control = "C" + QString::number(kSerial) + ".BIN";
  ASSERT_TRUE(QFile::copy(sim->filesDir() + "/" + control, home + "vt/" + control));
  for (const QString &n : QDir(sim->filesDir()).entryList(QDir::Files)) QFile::remove(sim->filesDir() + "/" + n);
  const CliRun refilled = run({"update", "--yes", "--json"});
  EXPECT_EQ(refilled.exitCode, 0) << refilled.err.toStdString();
  EXPECT_EQ(refilled.report["result"], "done");
  int packRefilled = 0;
  for (const QString &n : strings(refilled.report["filesWritten"])) packRefilled += pack.contains(n) ? 1 : 0;
  EXPECT_GT(packRefilled, 40) << refilled.report.dump();
  // piped, the progress is one line per file of the list, in order, from the first to the total,
  // each naming its own file
  const QRegularExpression progresso(QStringLiteral("^(\\d+)/(\\d+) (\\S+) \\("));
  QList<int> numeros;
  QStringList nomes;
  int total = 0;
  for (const QString &l : refilled.err.split('\n')) {
    const auto m = progresso.match(l);
    if (!m.hasMatch()) continue;
    numeros << m.captured(1).toInt();
    nomes << m.captured(3);
    total = m.captured(2).toInt();
  }
  ASSERT_GT(total, 40) << refilled.err.toStdString();
  QList<int> esperados;
  for (int i = 1; i <= total; ++i) esperados << i;
  EXPECT_EQ(numeros, esperados) << refilled.err.toStdString();
  EXPECT_EQ(QSet<QString>(nomes.begin(), nomes.end()).size(), nomes.size()) << refilled.err.toStdString();
  for (const QString &n : strings(refilled.report["filesWritten"]))
    if (pack.contains(n)) {
      EXPECT_TRUE(nomes.contains(n)) << n.toStdString();
    }

  // the line that ends the run names the option that answers its question
  EXPECT_TRUE(asked.err.contains("--force confere tudo no scanner")) << asked.err.toStdString();

  // --force answers both questions of a current scanner: every file is checked on the scanner
  // again, whatever its control file says, so a file damaged there is written again
  QString damaged;
  for (const QString &n : written)
    if (pack.contains(n) && n.endsWith(".MNU") && QFileInfo(sim->filesDir() + "/" + n).size() > 0) damaged = n;
  ASSERT_FALSE(damaged.isEmpty());
  {
    QFile f(sim->filesDir() + "/" + damaged);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    bytes[0] = char(bytes[0] ^ 0x5A);
    f.seek(0);
    f.write(bytes);
  }
  // the log step fails here (logs enabled, the FTP server out of reach): a side step, it is
  // reported and leaves the update's result and code alone
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "A"}, {"confirmado", "S"}}));
  qputenv("VENTRAIDE_FTP_PORT", "1");
  const CliRun forced = run({"update", "--force", "--json"});
  ftp->exportEnv();
  EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
  EXPECT_EQ(forced.report["result"], "done");
  EXPECT_EQ(forced.report["logs"]["result"], "servers-unreachable") << forced.report.dump();
  EXPECT_EQ(strings(forced.report["filesWritten"]), QStringList{damaged}) << forced.report.dump();
  EXPECT_EQ(readAll(sim->filesDir() + "/" + damaged), readAll(content + damaged));

  const CliRun status = run({"status", "--json"});
  ASSERT_EQ(status.exitCode, 0) << status.err.toStdString();
  const auto &last = status.report["lastUpdates"];
  // every run of this test, newest first: the forced one, the refill, the question, ...
  ASSERT_EQ(last.size(), 6u) << status.report.dump();
  EXPECT_EQ(last[0]["serial"], std::to_string(kSerial));
  EXPECT_EQ(last[0]["result"], "done");
  EXPECT_EQ(last[0]["filesWrittenCount"], 1);
  EXPECT_EQ(last[2]["result"], "cancelled");  // the unanswered question
  EXPECT_EQ(last[3]["result"], "nothing-to-do");
  EXPECT_GT(last[4]["filesWrittenCount"].get<int>(), 40);  // not hidden by the runs after it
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
    if (c.args.front() == "update") {
      // stopped before the work began, the report still says what became of it
      EXPECT_EQ(r.report["result"], "no-scanner") << r.report.dump();
      EXPECT_TRUE(r.report["filesWritten"].is_array() && r.report["filesWritten"].empty()) << r.report.dump();
      EXPECT_TRUE(r.report["errors"].is_array()) << r.report.dump();
    }
  }
}

// 4 says "try later": a server out of reach (stopped, a closed port, a 5xx). 1 says "something needs
// fixing": a server that answered and refused (a 404 of a required file, VAZIO for a scanner the
// back office does not know, a signature that does not hold), or the work itself failed.
TEST_F(CliTest, ExitCodesOneAndFourTellARefusalFromAServerOutOfReach) {
  struct Case {
    const char *name;
    QStringList serverArgs;  // file faults of the stand-in
    const char *apiFailure;  // a back-office failure rule, or null
    enum { None, StopServers, ClosedDownloadPort, NoVersionList, ForgedSignature } action;
    int expected;
  };
  const Case cases[] = {
      {"every server stopped", {}, nullptr, Case::StopServers, 4},
      {"download server on a closed port", {}, nullptr, Case::ClosedDownloadPort, 4},
      {"login answers 500", {}, "GET:Account/Login/=500", Case::None, 4},
      {"service pack version answers 500", {"--fault", "fw/oficial/manifest.json=500"}, nullptr, Case::None, 4},
      {"service pack list answers 500", {"--fault", "sp/sp41/manifest.json=500"}, nullptr, Case::None, 4},
      {"a service pack archive missing during the update",
       {"--fault", "sp/sp41/START.zip=404"},
       nullptr,
       Case::None,
       1},
      {"a service pack archive answers 500 during the update",
       {"--fault", "sp/sp41/START.zip=500"},
       nullptr,
       Case::None,
       4},
      {"login answers VAZIO: a scanner the back office does not know", {}, "GET:Account/Login/=vazio", Case::None, 1},
      {"version list missing (404)", {}, nullptr, Case::NoVersionList, 1},
      {"service pack version missing (404)", {"--fault", "fw/oficial/manifest.json=404"}, nullptr, Case::None, 1},
      {"service pack version signed by nobody", {}, nullptr, Case::ForgedSignature, 1},
  };
  startSim();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startServers({}, c.serverArgs);
    if (c.apiFailure) {
      ASSERT_TRUE(server->addFailure(c.apiFailure));
    }
    switch (c.action) {
      case Case::StopServers:
        server->stop();
        ftp.reset();
        break;
      case Case::ClosedDownloadPort: {
        // a port that was just free: nothing listens there
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n), 0);
        ::close(fd);
        qputenv("VENTRAIDE_DOWNLOAD_URL",
                QStringLiteral("http://127.0.0.1:%1/ventraide/files/").arg(ntohs(a.sin_port)).toUtf8());
        break;
      }
      case Case::NoVersionList:
        ASSERT_TRUE(QFile::remove(server->filesRoot() + "/exe/update_vtide2.json"));
        break;
      case Case::ForgedSignature: {
        QFile sig(server->filesRoot() + "/fw/oficial/manifest.json.minisig");
        ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
        QByteArray b = sig.readAll();
        sig.close();
        // one character of the signature line changed: the bytes no longer carry the maker's key
        const qsizetype at = b.indexOf('\n') + 5;
        b[at] = b[at] == 'A' ? 'B' : 'A';
        server->putFile("fw/oficial/manifest.json.minisig", b);
        break;
      }
      case Case::None:
        break;
    }
    // two of the runs that write files show their progress on a terminal: one 60 columns wide,
    // one that cannot redraw (TERM=dumb)
    const bool estreito = c.action == Case::None && QString(c.name).startsWith("a service pack archive missing");
    const bool burro = c.action == Case::None && QString(c.name).startsWith("a service pack archive answers");
    const CliRun r = estreito ? runOnTerminal({"update", "--yes", "--json"}, 60, "xterm")
                     : burro  ? runOnTerminal({"update", "--yes", "--json"}, 60, "dumb")
                              : run({"update", "--yes", "--json"});
    EXPECT_EQ(r.exitCode, c.expected) << r.err.toStdString() << r.report.dump();
    if (estreito) {
      // passing states (downloads, unpacking, the bar) share one line, redrawn in place and
      // never wider than the terminal; only messages and the result stay
      int redrawn = 0;
      for (const QString &l : r.err.split('\r'))
        if (l.contains("\x1b[K")) {
          ++redrawn;
          EXPECT_LT(l.left(l.indexOf("\x1b[K")).size(), 60) << l.toStdString();
        }
      EXPECT_GT(redrawn, 100) << r.err.toStdString();
      EXPECT_LT(r.err.count('\n'), 20) << r.err.toStdString();
    }
    if (burro) {
      EXPECT_FALSE(r.err.contains('\r')) << r.err.toStdString();
      EXPECT_FALSE(r.err.contains("\x1b[")) << r.err.toStdString();
      EXPECT_TRUE(r.err.contains("START.BMP")) << r.err.toStdString();
    }
    EXPECT_EQ(r.report["exitCode"], c.expected);
    if (c.action == Case::NoVersionList) {
      // status asks the download server for its version list, not only for a connection
      const CliRun status = run({"status", "--json"});
      std::map<std::string, bool> answers;
      for (const auto &s : status.report["servers"]) answers[s["name"].get<std::string>()] = s["answers"].get<bool>();
      ASSERT_EQ(answers.size(), 7u) << status.report.dump() << status.err.toStdString();
      EXPECT_FALSE(answers["download"]) << status.report.dump();
      EXPECT_TRUE(answers["probe"]) << status.report.dump();
      EXPECT_TRUE(answers["portal"]) << status.report.dump();
    }
    server.reset();
    ftp.reset();
    ServerProcess::clearEnv();
  }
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
  // the firmware (0518) is at or above the one offered (500) on both; only the second is up to date
  for (const auto &s : list.report["scanners"]) {
    const bool behind = s["port"] == sim->port().toStdString();
    EXPECT_EQ(s["model"], "Ventra V5") << s.dump();
    EXPECT_EQ(s["firmware"], "0518") << s.dump();
    EXPECT_EQ(s["firmwareUpToDate"], true) << s.dump();
    EXPECT_EQ(s["upToDate"], !behind) << s.dump();
    EXPECT_FALSE(s.contains("note")) << s.dump();
  }

  const CliRun update = run({"update", "--yes", "--json"});
  EXPECT_EQ(update.exitCode, 1) << update.err.toStdString();
  EXPECT_EQ(strings(update.report["ports"]).size(), 2) << update.report.dump();
  EXPECT_TRUE(update.err.contains("--port")) << update.err.toStdString();
}

// list reads what each scanner says with every server down: the verdict is null with a note
// saying why. A port whose scanner cannot be read is listed with its error beside the others;
// when every port fails, the command fails.
TEST_F(CliTest, ListReadsTheScannersWithEveryServerDown) {
  startServers();
  startSim({"--lang", "2"});
  server->stop();
  ftp.reset();
  // a port that discovery lists but that cannot be opened (the scanner went with it)
  const QString gone = tmp.filePath("gone-port");
  {
    QFile d(devices + "/gone.json");
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.write(QStringLiteral(R"({"port":"%1","vid":"2956","pid":"2001","name":"gone"})").arg(gone).toUtf8());
  }
  const CliRun r = run({"list", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.report["question"].is_null());
  std::map<std::string, nlohmann::json> at;
  for (const auto &s : r.report["scanners"]) at[s["port"].get<std::string>()] = s;
  ASSERT_EQ(at.size(), 2u) << r.report.dump();
  const auto &read = at[sim->port().toStdString()];
  EXPECT_EQ(read["serial"], std::to_string(kSerial)) << read.dump();
  EXPECT_EQ(read["model"], "Ventra V5") << read.dump();
  EXPECT_EQ(read["firmware"], "0518") << read.dump();
  EXPECT_EQ(read["servicePack"], "40") << read.dump();
  EXPECT_EQ(read["language"], "en") << read.dump();
  for (const char *m : {"firmwareUpToDate", "servicePackUpToDate", "upToDate"}) {
    ASSERT_TRUE(read.contains(m)) << m;
    EXPECT_TRUE(read[m].is_null()) << read.dump();
  }
  EXPECT_NE(read.value("note", "").find("Service Pack"), std::string::npos) << read.dump();
  const auto &failed = at[gone.toStdString()];
  EXPECT_FALSE(failed.value("error", "").empty()) << failed.dump();
  EXPECT_EQ(failed["errorCode"], CliSaida::Falhou) << failed.dump();
  EXPECT_FALSE(failed.contains("serial")) << failed.dump();

  // the text says it too: the serial, and that there is no verdict
  const CliRun text = run({"list"});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains(QString::number(kSerial)) && text.out.contains("sem veredito"))
      << text.out.toStdString();

  sim.reset();  // only the port that cannot be read is left
  const CliRun none = run({"list", "--json"});
  EXPECT_EQ(none.exitCode, CliSaida::Falhou) << none.err.toStdString();
  EXPECT_EQ(none.report["scanners"].size(), 1u) << none.report.dump();
}

// Ctrl-C while a port does not answer the serial-number request: list ends with 130 without
// waiting out the retries, and the port's object says it was interrupted.
TEST_F(CliTest, ListInterruptedWhileAPortDoesNotAnswer) {
  Pty silent;
  {
    QFile d(devices + "/silent.json");
    ASSERT_TRUE(d.open(QIODevice::WriteOnly));
    d.write(QStringLiteral(R"({"port":"%1","vid":"2956","pid":"2001","name":"silent"})").arg(silent.slave).toUtf8());
  }
  bool sent = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (sent || runningPid == 0) return;
    // the first request on the line: the look-up is waiting for an answer that never comes
    pollfd p{silent.master, POLLIN, 0};
    char b[64];
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN) || ::read(silent.master, b, sizeof b) <= 0) return;
    sent = true;
    ::kill(pid_t(runningPid), SIGINT);
  });
  watch.start(20);
  const CliRun r = run({"list", "--json"});
  ASSERT_TRUE(sent) << r.err.toStdString();
  EXPECT_EQ(r.exitCode, CliSaida::Interrompido) << r.err.toStdString();
  ASSERT_EQ(r.report["scanners"].size(), 1u) << r.report.dump();
  EXPECT_EQ(r.report["scanners"][0]["port"], silent.slave.toStdString());
  EXPECT_EQ(r.report["scanners"][0]["errorCode"], CliSaida::Interrompido) << r.report.dump();
}

// list asks nothing of the back office, not even with the terms pending: no login, no report, no
// terms answered; it refuses the options that answer questions; the servers' records stay as
// they were.
TEST_F(CliTest, ListAsksNothingOfTheBackOfficeAndTakesNoAnswers) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "V"}, {"confirmado", "S"}}));
  startSim();
  server->clearBackOfficeLog();
  const nlohmann::json before = server->backOfficeStore();

  const CliRun r = run({"list", "--json"});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(r.report["question"].is_null()) << r.report.dump();
  ASSERT_EQ(r.report["scanners"].size(), 1u) << r.report.dump();
  EXPECT_EQ(r.report["scanners"][0]["serial"], std::to_string(kSerial));
  EXPECT_EQ(r.report["scanners"][0]["servicePackUpToDate"], false);
  // the text names what is behind
  const CliRun text = run({"list"});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_TRUE(text.out.contains("desatualizado (service pack)")) << text.out.toStdString();

  for (const QStringList &args : {QStringList{"list", "--accept-terms", "--json"},
                                  QStringList{"list", "--yes", "--json"}, QStringList{"list", "-y", "--json"}}) {
    const CliRun refused = run(args);
    EXPECT_EQ(refused.exitCode, CliSaida::Falhou) << args.join(' ').toStdString();
    EXPECT_EQ(refused.report["exitCode"], CliSaida::Falhou) << refused.report.dump();
    EXPECT_NE(refused.report["messages"][0].get<std::string>().find("não vale para list"), std::string::npos)
        << refused.report.dump();
  }

  EXPECT_TRUE(server->backOfficeLog().empty()) << server->backOfficeLog().dump();
  EXPECT_EQ(server->backOfficeStore(), before);
  // of the maker's other servers, only the download server's files were read (the test's own calls
  // to the stand-in's record store go to /backoffice/)
  const QRegularExpression harness(QStringLiteral("^[A-Z]+ /backoffice/"));
  const QRegularExpression download(QStringLiteral("^(GET|HEAD) /ventraide/files/"));
  int downloads = 0;
  for (const QString &line : server->received()) {
    if (harness.match(line).hasMatch()) continue;
    EXPECT_TRUE(download.match(line).hasMatch()) << line.toStdString();
    ++downloads;
  }
  EXPECT_GT(downloads, 0);
}

// The terms of use are never accepted without --accept-terms: the logs command stops at them (5)
// with the terms unanswered; with the option they are accepted and the logs go to the maker.
TEST_F(CliTest, LogsWaitForTheTermsOptionThenReachTheMaker) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "V"}, {"confirmado", "S"}}));
  startSim({"--logs", "3", "--nv4-logs", "1"});
  const QStringList logs = QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files);

  const CliRun asked = run({"logs", "--json"});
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

// The logs command's result and exit code follow what the run came to: 0 only when what was read
// was delivered, 2 when consent was refused (the logs deleted as asked), 4 when the FTP server
// could not be reached, 1 when nothing was delivered; the JSON says where the logs are.
TEST_F(CliTest, LogsResultFollowsTheRunsOutcome) {
  struct Case {
    const char *name;
    QString termo;
    QStringList ftpArgs;
    bool ftpDown;
    int exitCode;
    const char *result;
    nlohmann::json logStatus;
    int delivered, kept;
    QStringList scanner;  // besides LOG_MODE.LOG
  };
  const QStringList all{"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000002.LOG", "LOG_SW.LOG", "LOG_SW.NV4"};
  const Case cases[] = {
      {"delivered", "A", {}, false, 0, "done", "ENVIADO", 4, 0, {}},
      {"upload refused", "A", {"--fail-stor", "100"}, false, 1, "failed", "NAO_ENVIADO_FTP", 0, 4, all},
      {"stored zeros", "A", {"--stor-zeros"}, false, 1, "failed", "NAO_ENVIADO_FTP", 0, 4, all},
      {"ftp unreachable", "A", {}, true, 4, "servers-unreachable", nullptr, 0, 0, all},
      {"consent refused", "R", {}, false, 2, "consent-refused", nullptr, 0, 0, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
    ASSERT_TRUE(server->putRecord(
        "scanners", QString::number(kSerial),
        {{"serial", kSerial}, {"logEnabled", true}, {"termo", c.termo.toStdString()}, {"confirmado", "S"}}));
    ftp = std::make_unique<FtpServerProcess>(c.ftpArgs);
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
    if (c.ftpDown) qputenv("VENTRAIDE_FTP_PORT", "1");
    startSim({"--logs", "3", "--nv4-logs", "1"});
    const CliRun r = run({"logs", "--json"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
    EXPECT_EQ(r.report["result"], c.result) << r.report.dump();
    EXPECT_EQ(r.report["logStatus"], c.logStatus) << r.report.dump();
    EXPECT_EQ(r.report["logsDelivered"], c.delivered) << r.report.dump();
    EXPECT_EQ(r.report["logsKept"], c.kept) << r.report.dump();
    EXPECT_EQ(r.report["logsGivenUp"], 0) << r.report.dump();
    QStringList scanner = QDir(sim->filesDir()).entryList(QDir::Files, QDir::Name);
    scanner.removeAll("LOG_MODE.LOG");
    EXPECT_EQ(scanner, c.scanner);
    sim.reset();
    ftp.reset();
    server.reset();
    QDir(home + "TempLogs").removeRecursively();
  }
}

// A scanner that starts answering another serial number mid-session: the log step ends with
// everything kept, and the command ends (1) instead of waiting for ever.
TEST_F(CliTest, ASerialThatChangesMidSessionEndsTheCommandWithTheLogsKept) {
  startServers({}, {"--backoffice-seed", ServerProcess::defaultSeed()});
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "A"}, {"confirmado", "S"}}));
  startSim({"--logs", "3", "--nv4-logs", "1", "--serial-after", "3:512399"});
  const QStringList logs = QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files);
  const CliRun r = run({"logs", "--json"});
  EXPECT_EQ(r.exitCode, CliSaida::Falhou) << r.err.toStdString();
  EXPECT_EQ(QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files), logs);
  EXPECT_TRUE(QDir(ftp->root() + "/www/vtide_logs").entryList(QDir::Files).isEmpty());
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

// A cable pulled and not plugged back: the command waits no longer than --wait-replug, ends with
// 7 and scanner-gone, and the next update goes on from where that one stopped.
TEST_F(CliTest, AScannerThatDoesNotComeBackEndsTheWaitAndTheNextRunGoesOn) {
  startServers();
  startSim();
  bool puxado = false;
  const CliRun gone = run({"update", "--yes", "--wait-replug", "2", "--json"}, [&](const QString &line) {
    if (puxado || !line.startsWith("10/")) return;
    puxado = true;
    sim->pull();
  });
  ASSERT_TRUE(puxado) << gone.err.toStdString();
  EXPECT_EQ(gone.exitCode, CliSaida::ScannerAusente) << gone.err.toStdString();
  EXPECT_EQ(gone.report["result"], "scanner-gone") << gone.report.dump();
  EXPECT_TRUE(gone.err.contains("Rode update de novo")) << gone.err.toStdString();
  const QStringList before = strings(gone.report["filesWritten"]);
  ASSERT_FALSE(before.empty()) << gone.report.dump();
  // the run is recorded as every run that ends, under the scanner it lost
  const auto last = run({"status", "--json"}).report["lastUpdates"];
  ASSERT_FALSE(last.empty());
  EXPECT_EQ(last[0]["serial"], std::to_string(kSerial)) << last.dump();
  EXPECT_EQ(last[0]["result"], "scanner-gone") << last.dump();
  EXPECT_EQ(last[0]["filesWrittenCount"].get<int>(), int(before.size())) << last.dump();

  sim->plug();
  const CliRun next = run({"update", "--yes", "--json"});
  EXPECT_EQ(next.exitCode, 0) << next.err.toStdString();
  EXPECT_EQ(next.report["result"], "done");
  const QStringList after = strings(next.report["filesWritten"]);
  // the files written before the pull stayed written; one may have been cut by it
  int again = 0;
  for (const QString &n : before) again += after.contains(n) ? 1 : 0;
  EXPECT_LE(again, 1) << next.report.dump();
}

// --port may name the scanner through a link, as /dev/serial/by-id/ does; a path that holds no
// scanner gives 3 and says what is there instead, with the ports that do hold one.
TEST_F(CliTest, PortThroughALinkAndWhatStandsAtAPortWithoutAScanner) {
  startServers();
  startSim();
  const QString link = tmp.filePath("by-id-ventra");
  ASSERT_TRUE(QFile::link(sim->port(), link));
  const CliRun viaLink = run({"logs", "--port", link, "--json"});
  EXPECT_EQ(viaLink.exitCode, 2) << viaLink.err.toStdString();  // the stand-in keeps logs off
  EXPECT_EQ(viaLink.report["scanner"]["serial"], std::to_string(kSerial)) << viaLink.report.dump();
  EXPECT_EQ(viaLink.report["portGiven"], link.toStdString());
  EXPECT_EQ(viaLink.report["portResolved"], sim->port().toStdString());

  QFile plain(tmp.filePath("plain-file"));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  Pty empty;  // a terminal with nothing behind it
  struct Case {
    QString port;
    const char *says;
  };
  for (const Case &c : {Case{tmp.filePath("no-such-port"), "o arquivo não existe"},
                        Case{plain.fileName(), "não é um terminal"}, Case{empty.slave, "é um terminal sem scanner"}}) {
    const CliRun r = run({"logs", "--port", c.port, "--json"});
    EXPECT_EQ(r.exitCode, CliSaida::SemScanner) << c.port.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    EXPECT_EQ(strings(r.report["ports"]), QStringList{sim->port()}) << r.report.dump();
  }
}

// While the window holds the single-instance lock, the command is busy (6), which a script tells
// from a failure; --quiet stays quiet and --json still writes its object.
TEST_F(CliTest, BusyWhileTheWindowRuns) {
  QLockFile window(InstallKind::InstanceLockPath());
  ASSERT_TRUE(window.tryLock(0));
  const CliRun r = run({"update", "--yes"});
  EXPECT_EQ(r.exitCode, CliSaida::Ocupado);
  EXPECT_TRUE(r.err.contains("ocupado")) << r.err.toStdString();
  // the holder says who it is: the command names it
  InstallKind::RecordLockHolder(InstallKind::InstanceLockPath(), "ventraide");
  const CliRun named = run({"update", "--yes"});
  EXPECT_TRUE(
      named.err.contains(QStringLiteral("a janela do Ventra IDE (pid %1)").arg(QCoreApplication::applicationPid())))
      << named.err.toStdString();

  const CliRun quiet = run({"update", "-yq"});
  EXPECT_EQ(quiet.exitCode, CliSaida::Ocupado);
  EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.toStdString();

  const CliRun json = run({"logs", "--json", "-q"});
  EXPECT_EQ(json.exitCode, CliSaida::Ocupado);
  EXPECT_EQ(json.report["exitCode"], CliSaida::Ocupado) << json.report.dump();
  EXPECT_EQ(json.report["command"], "logs");
  EXPECT_TRUE(json.report["question"].is_null());
  EXPECT_EQ(json.report["messages"].size(), 1u);
  // list only reads too, but it opens the scanner's port, which the window holds: busy as well
  const CliRun list = run({"list", "--json"});
  EXPECT_EQ(list.exitCode, CliSaida::Ocupado);
  EXPECT_EQ(list.report["exitCode"], CliSaida::Ocupado) << list.report.dump();
  // status only reads: it runs beside the window
  EXPECT_EQ(run({"status"}).exitCode, 0);
}

// The command line: a typo names the nearest word and the usage line that applies, an option a
// command does not take is refused, short options combine; nothing is run on a refusal.
TEST_F(CliTest, CommandLineIsCheckedBeforeAnythingRuns) {
  struct Case {
    QStringList args;
    int exitCode;
    const char *errHas;  // in standard error, or in the JSON's message with --json
  };
  const Case cases[] = {
      {{"updat"}, 1, "quis dizer \"update\""},
      {{"update", "--por", "/dev/ttyACM0"}, 1, "quis dizer \"--port\""},
      {{"update", "--por", "x"}, 1, "uso: ventraide-cli update [--port PORTA]"},
      {{"list", "--yes"}, 1, "--yes não vale para list"},
      {{"list", "--accept-terms"}, 1, "--accept-terms não vale para list"},
      {{"logs", "--force"}, 1, "--force não vale para logs"},
      {{"status", "--port", "/dev/ttyACM0"}, 1, "--port não vale para status"},
      {{"update", "-yqz"}, 1, "opção desconhecida: -z"},
      {{"update", "--port"}, 1, "--port precisa de um valor"},
      {{"update", "--wait-replug", "soon"}, 1, "--wait-replug precisa de um número de segundos"},
      {{"logs", "--wait-replug", "5"}, 1, "--wait-replug não vale para logs"},
      {{"update", "logs"}, 1, "argumento a mais: logs"},
      {{"--json", "lst"}, 1, "quis dizer \"list\""},
      {{}, 1, "falta o comando"},
      // the coordinator's own option is never offered to a person
      {{"update", "--workr"}, 1, "opção desconhecida: --workr\n"},
  };
  for (const Case &c : cases) {
    const CliRun r = run(c.args);
    const std::string label = c.args.join(' ').toStdString();
    EXPECT_EQ(r.exitCode, c.exitCode) << label;
    if (c.args.contains("--json")) {
      ASSERT_TRUE(r.report.is_object()) << label;
      EXPECT_EQ(r.report["exitCode"], c.exitCode) << label;
      EXPECT_NE(r.report["messages"][0].get<std::string>().find(c.errHas), std::string::npos) << r.report.dump();
    } else {
      EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.errHas))) << label << "\n" << r.err.toStdString();
    }
  }
  EXPECT_FALSE(QDir(home).exists("conf_local.jsn"));
}

// One table of exit codes in the code: --help lists exactly it, and so does the man page.
TEST_F(CliTest, HelpAndManPageListTheExitCodesOfTheTable) {
  QProcess p;
  p.start(VENTRA_CLI_PATH, {"-h"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  const QString help = QString::fromUtf8(p.readAllStandardOutput());
  for (const char *o : {"-h, --help", "-V, --version", "-y, --yes", "-q, --quiet", "--force", "--port PORTA"})
    EXPECT_TRUE(help.contains(QLatin1String(o))) << o;
  QList<int> table, inHelp, inMan;
  for (const auto &c : CliSaida::Codigos) table << c.Codigo;
  const QRegularExpression helpLine(QStringLiteral("^ +(\\d+)  \\S"));
  const QString codes = help.mid(help.indexOf(QStringLiteral("códigos de saída:")));
  for (const QString &l : codes.split('\n')) {
    const auto m = helpLine.match(l);
    if (m.hasMatch()) inHelp << m.captured(1).toInt();
  }
  EXPECT_EQ(inHelp, table) << help.toStdString();

  const QString man = QString::fromUtf8(readAll(VENTRA_SOURCE_DIR "/packaging/man/ventraide-cli.1.in"));
  const qsizetype from = man.indexOf(QStringLiteral(".SH EXIT STATUS"));
  ASSERT_GE(from, 0);
  const QString section = man.mid(from, man.indexOf(QStringLiteral(".SH"), from + 1) - from);
  const QRegularExpression manLine(QStringLiteral("^\\.B (\\d+)$"));
  for (const QString &l : section.split('\n')) {
    const auto m = manLine.match(l);
    if (m.hasMatch()) inMan << m.captured(1).toInt();
  }
  EXPECT_EQ(inMan, table) << section.toStdString();

  // the README's one line on them too
  const QString readme = QString::fromUtf8(readAll(VENTRA_SOURCE_DIR "/README.md")).simplified();
  const qsizetype at = readme.indexOf(QStringLiteral("exit codes ("));
  ASSERT_GE(at, 0);
  const QString inParens = readme.mid(at, readme.indexOf(u')', at) - at);
  QList<int> inReadme;
  const QRegularExpression number(QStringLiteral("[(,] ?(\\d+) "));
  for (auto it = number.globalMatch(inParens); it.hasNext();) inReadme << it.next().captured(1).toInt();
  EXPECT_EQ(inReadme, table) << inParens.toStdString();

  p.start(VENTRA_CLI_PATH, {"-V"});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_TRUE(p.readAllStandardOutput().startsWith("ventraide-cli "));
}

// status tells whether the version list last taken is past its lifetime, the reason the program
// would not update itself (the same message the window shows once per run).
TEST_F(CliTest, StatusTellsWhenTheVersionListIsOutOfDate) {
  startServers();
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  struct Case {
    const char *name;
    qint64 signedAt;  // 0: no list
    bool otherKey;
    const char *state;
    const char *message;
  } cases[] = {
      {"none taken yet", 0, false, "missing", ""},
      {"current", now - 60, false, "current", ""},
      {"past its lifetime", now - CarimboLista::kValidadeSegundos - 3600, false, "outOfDate",
       "A lista de versões está desatualizada: update_vtide2.json foi assinada em "},
      {"signed by another key", now - 60, true, "refused", "Assinatura de update_vtide2.json recusada"},
  };
  QTemporaryDir keys;
  const QString otherKey = Signing::MakeKeyPair(keys.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(home + "autoupdate").removeRecursively();
    if (c.signedAt) {
      QDir().mkpath(home + "autoupdate");
      QFile f(home + "autoupdate/update_vtide2.json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(R"({"appVersions":[]})");
      f.close();
      ASSERT_TRUE(Signing::Sign(f.fileName(), Signing::ListComment(c.signedAt),
                                c.otherKey ? otherKey : Signing::DemoSecretKey()));
    }
    const CliRun r = run({"status", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const auto &l = r.report["versionList"];
    EXPECT_EQ(l["state"], c.state) << r.report.dump();
    EXPECT_TRUE(QString::fromStdString(l["message"].get<std::string>()).startsWith(c.message)) << l.dump();
    EXPECT_EQ(l["signed"].is_null(), c.signedAt == 0 || c.otherKey) << l.dump();
  }
}
}  // namespace
