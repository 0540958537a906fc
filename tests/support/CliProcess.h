#pragma once
// ventraide-cli run as a script runs it: a process of its own, its standard error read line by
// line as it comes, its JSON report checked against the man page's member table.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "support/FtpServerProcess.h"
#include "support/ManMembers.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"

struct CliRun {
  int exitCode = -1;
  nlohmann::json report;  // the --json document; null without it or when it does not parse
  QString err;            // standard error
  QString out;            // standard output
};

// Runs the program in folder home to its end (or kills it after timeoutMs); onErrLine sees each
// line of its standard error as it comes; pid receives its process id once it started.
inline CliRun RunCli(const QString &home, const QStringList &args,
                     const std::function<void(const QString &)> &onErrLine, int timeoutMs, qint64 *pid) {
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
  if (pid) *pid = p.processId();
  if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    return r;
  }
  r.err += QString::fromUtf8(pendente + p.readAllStandardError());
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  const QByteArray out = p.readAllStandardOutput();
  r.out = QString::fromUtf8(out);
  if (args.contains("--json")) {
    r.report = nlohmann::json::parse(out.toStdString(), nullptr, false);
    // every document carries exactly what the man page promises
    ManMembers::check(VENTRA_SOURCE_DIR "/packaging/man/ventraide-cli.1.in", r.report);
  }
  return r;
}

// What every ventraide-cli test stands on: its own devices, base and runtime folders (no other
// test's lock or scanner), no display, the stand-in with the demo pack and an FTP server.
class CliFixture : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, content, runtime;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<FtpServerProcess> ftp;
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
    ServerProcess::clearEnv();
    FtpServerProcess::clearEnv();
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "XDG_RUNTIME_DIR"})
      qunsetenv(v);
  }

  // The demo pack (service pack 41, firmware 500) on the stand-in, the FTP server for the logs.
  void startServers(const QStringList &demoArgs = {}, const QStringList &serverArgs = {}) {
    server = std::make_unique<ServerProcess>(serverArgs);
    const QStringList args{"--out", server->filesRoot(), "--sp", "41", "--content", content, "--fw-version", "500"};
    ASSERT_EQ(QProcess::execute(VENTRA_DEMO_DATA_PATH, args + demoArgs), 0);
    ASSERT_TRUE(server->start());
    server->exportEnv();
    qputenv("VENTRAIDE_DOWNLOAD_URL", server->filesUrl().toLocal8Bit());
    ftp = std::make_unique<FtpServerProcess>();
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
  }

  // Runs the program to its end; onErrLine sees each line of its standard error as it comes.
  CliRun run(const QStringList &args, const std::function<void(const QString &)> &onErrLine = {},
             int timeoutMs = 300000) {
    return RunCli(home, args, onErrLine, timeoutMs, &runningPid);
  }
};
