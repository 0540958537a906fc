// The whole self-update as a user meets it: the real program, run from a folder of its own, with a
// simulated scanner and the maker-server stand-in serving the demo's exe/ folder (signed with the
// demo key); the program hands over to the real updater it downloads, which installs the new
// version or refuses it and starts the old program again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "base/BuildConfig.h"
#include "base/ExeAutoUpdate.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/Signing.h"
#include "support/SimProcess.h"

namespace {

QString readText(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Processes whose executable is the given file (the program and the updater are started detached
// by each other, so the test finds them by their executable).
QList<qint64> runningFrom(const QString &exe) {
  QList<qint64> out;
  const QString wanted = QFileInfo(exe).canonicalFilePath();
  for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 n = pid.toLongLong(&numeric);
    if (numeric && QFileInfo("/proc/" + pid + "/exe").symLinkTarget() == wanted) out << n;
  }
  return out;
}

class SelfUpdateChainTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  ServerProcess srv;
  std::unique_ptr<SimProcess> sim;
  QString prog, devices, runtime, shots;
  QProcess first;

  void SetUp() override {
    EnsureQtApp();
    prog = tmp.filePath("Ventra IDE") + "/";  // a folder of one's own, with a blank in its name
    devices = tmp.filePath("devices");
    runtime = tmp.filePath("run");
    shots = tmp.filePath("shots");
    for (const auto &d : {prog, devices, runtime, shots}) QDir().mkpath(d);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(QFile::copy(VENTRA_PROGRAM_PATH, prog + "ventraide"));
    ::chmod(QFile::encodeName(prog + "ventraide").constData(), 0755);
    ASSERT_TRUE(srv.start());
    sim = std::make_unique<SimProcess>(QStringList{"--serial", "512345", "--type", "10"}, devices);
    ASSERT_TRUE(sim->start());
  }

  void TearDown() override {
    // whatever of the chain is still running ends with the test
    for (const QString &exe : {prog + "ventraide", prog + "autoupdate/ventraide-updater"})
      for (qint64 pid : runningFrom(exe)) ::kill(pid_t(pid), SIGKILL);
    if (first.state() != QProcess::NotRunning) {
      first.kill();
      first.waitForFinished(5000);
    }
  }

  // exe/ as the demo writes it: version 2.0.0.1 of the program (programFile packed as ventraide)
  // and this build's updater.
  void demoData(const QString &programFile) {
    QProcess p;
    p.start(VENTRA_DEMO_DATA_PATH, {"--out", srv.filesRoot(), "--app-version", "2.0.0.1", "--program", programFile,
                                    "--updater", VENTRA_UPDATER_PATH});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }

  // Starts the program with the unattended script; the updater and the program it starts again
  // inherit the same environment.
  void startProgram(const QString &script) {
    const QString scriptFile = tmp.filePath("script.txt");
    QFile f(scriptFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script.toUtf8());
    f.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    srv.exportEnv();
    env = QProcessEnvironment::systemEnvironment();
    ServerProcess::clearEnv();
    env.remove("VENTRAIDE_HOME");  // the base folder is the program's own folder
    env.insert("VENTRAIDE_DEVICES", devices);
    env.insert("VENTRAIDE_DOWNLOAD_URL", srv.filesUrl());
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("VENTRAIDE_UPDATER_UNATTENDED", "1");
    env.insert("VENTRAIDE_AUTOPILOT", scriptFile);
    env.insert("VENTRAIDE_AUTOPILOT_OUT", shots);
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(prog);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(prog + "ventraide", {});
    ASSERT_TRUE(first.waitForStarted(10000));
  }

  QString updaterLog() { return readText(prog + "autoupdate/ventraide-updater.log"); }
  int count(const QString &text, const QString &what) { return int(text.count(what)); }
  int served(const QString &request) {
    int n = 0;
    for (const QString &r : srv.requests())
      if (r.startsWith(request)) ++n;
    return n;
  }
};

TEST_F(SelfUpdateChainTest, TheDemosSignedUpdateReplacesAProgramInItsOwnFolder) {
  // the new version: a small program that answers --version and says when it was started
  const QString next = tmp.filePath("ventraide-2.0.0.1");
  QFile f(next);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "#!/bin/sh\n"
      "if [ \"$1\" = \"--version\" ]; then echo \"ventraide 2.0.0.1\"; exit 0; fi\n"
      "echo started >> \"$(dirname \"$0\")/started-2.0.0.1.txt\"\n");
  f.close();
  demoData(next);
  startProgram("answer \"*\" ok\nwait identified 300\nquit\n");
  ASSERT_TRUE(first.waitForFinished(120000));  // it hands over and ends
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(prog + "started-2.0.0.1.txt"); }, 120000))
      << updaterLog().toStdString();
  QProcess v;
  v.start(prog + "ventraide", {"--version"});
  ASSERT_TRUE(v.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(v.readAll()).trimmed(), "ventraide 2.0.0.1");
  const QString log = updaterLog();
  EXPECT_TRUE(log.contains("Assinatura confere: ventraide_2.0.0.1.zip 2.0.0.1")) << log.toStdString();
  EXPECT_TRUE(log.contains("Versão 2.0.0.1 instalada")) << log.toStdString();
  EXPECT_FALSE(QFile::exists(prog + "autoupdate/" + kFailureFileName));
}

TEST_F(SelfUpdateChainTest, ARefusedUpdateRestartsTheOldProgramWhichReachesItsButtonsWithoutASecondHandOver) {
  const QString next = tmp.filePath("ventraide-2.0.0.1");
  QFile f(next);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#!/bin/sh\necho \"ventraide 2.0.0.1\"\n");
  f.close();
  demoData(next);
  // someone on the way signs the program archive with a key of their own
  QTemporaryDir keys;
  ASSERT_TRUE(Signing::Sign(srv.filesRoot() + "/exe/ventraide_2.0.0.1.zip",
                            Signing::FileVersion("ventraide_2.0.0.1.zip", "2.0.0.1"),
                            Signing::MakeKeyPair(keys.path())));
  startProgram(
      "answer \"*\" ok\n"
      "wait identified 300\n"
      "wait dialog \"A atualização do Ventra IDE para a versão 2.0.0.1 não foi concluída\" 1\n"
      "sleep 3\n"
      "quit\n");
  ASSERT_TRUE(first.waitForFinished(120000));
  // the old program, started again by the updater, plays the script to its end
  ASSERT_TRUE(PumpUntil([&] { return readText(shots + "/piloto.log").contains("fim do roteiro"); }, 240000))
      << readText(shots + "/piloto.log").toStdString() << updaterLog().toStdString();
  ASSERT_TRUE(PumpUntil([&] { return runningFrom(prog + "ventraide").isEmpty(); }, 30000));
  const QString piloto = readText(shots + "/piloto.log");
  EXPECT_TRUE(piloto.contains("fim do roteiro, resultado 0")) << piloto.toStdString();
  EXPECT_TRUE(piloto.contains("condição identified")) << piloto.toStdString();
  // one refusal, one updater run, one message, and the program is still the old one
  const QString log = updaterLog();
  EXPECT_EQ(count(log, "Falha: Assinatura de ventraide_2.0.0.1.zip recusada: assinada por outra chave"), 1)
      << log.toStdString();
  EXPECT_EQ(count(log, "Programa iniciado: "), 1) << log.toStdString();
  EXPECT_EQ(served("GET /ventraide/files/exe/ventraide_2.0.0.1.zip "), 1);
  EXPECT_EQ(served("GET /ventraide/files/exe/autoupdate.json "), 1);
  QProcess v;
  v.start(prog + "ventraide", {"--version"});
  ASSERT_TRUE(v.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(v.readAll()).trimmed(), "ventraide " + BuildConfig::programVersion());
  const auto falha = TClassFalhaAutoUpdate::LoadFromFile(prog + "autoupdate/" + kFailureFileName);
  ASSERT_TRUE(falha.has_value());
  EXPECT_TRUE(falha->FAvisado);
}

// A program planted at the updater's place (claiming a newer version) never runs: the program
// unpacks the updater afresh from its verified archive, and the updater it starts finds the
// program as its parent and installs the version the signed list assigns.
TEST_F(SelfUpdateChainTest, APlantedUpdaterNeverRunsAndTheSignedOneInstalls) {
  const QString next = tmp.filePath("ventraide-2.0.0.1");
  QFile f(next);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(
      "#!/bin/sh\n"
      "if [ \"$1\" = \"--version\" ]; then echo \"ventraide 2.0.0.1\"; exit 0; fi\n"
      "echo started >> \"$(dirname \"$0\")/started-2.0.0.1.txt\"\n");
  f.close();
  demoData(next);
  const QString planted = tmp.filePath("planted-ran.txt");
  QDir().mkpath(prog + "autoupdate");
  QFile p(prog + "autoupdate/ventraide-updater");
  ASSERT_TRUE(p.open(QIODevice::WriteOnly));
  p.write(QStringLiteral("#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo \"ventraide-updater 99.0.0.0\"; exit 0; "
                         "fi\necho ran > '%1'\n")
              .arg(planted)
              .toUtf8());
  p.close();
  ::chmod(QFile::encodeName(p.fileName()).constData(), 0755);
  startProgram("answer \"*\" ok\nwait identified 300\nquit\n");
  ASSERT_TRUE(first.waitForFinished(120000));
  ASSERT_TRUE(PumpUntil([&] { return QFile::exists(prog + "started-2.0.0.1.txt"); }, 120000))
      << updaterLog().toStdString();
  EXPECT_FALSE(QFile::exists(planted));
  const QString log = updaterLog();
  EXPECT_TRUE(log.contains("ventraide-updater " + BuildConfig::programVersion())) << log.toStdString();
  EXPECT_TRUE(log.contains("Versão 2.0.0.1 instalada")) << log.toStdString();
  EXPECT_EQ(served("GET /ventraide/files/exe/ventraide-updater_" + BuildConfig::programVersion() + ".zip "), 1);
}

}  // namespace
