// ventraide-updater end to end: the real program, a hand-over file, the maker-server stand-in
// serving the new version's archive, and a tiny test program (a shell script that answers
// --version and leaves a mark when it is started) in the place of Ventra IDE.
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLockFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

#include "base/BuildConfig.h"
#include "base/ExeAutoUpdate.h"
#include "base/FileHash.h"
#include "base/InstallKind.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"
#include "support/Signing.h"

namespace {

struct Entry {
  QString name;
  QByteArray bytes;
  unsigned mode = 0644;
};

QByteArray tinyApp(const QString &version, const QString &marker, bool starts = true) {
  return QStringLiteral(
             "#!/bin/sh\n"
             "if [ \"$1\" = \"--version\" ]; then %1; fi\n"
             "echo \"%2\" >> '%3'\n")
      .arg(starts ? "echo \"tinyapp " + version + "\"; exit 0" : QStringLiteral("echo broken; exit 3"), version, marker)
      .toUtf8();
}

bool writeZip(const QString &path, const std::vector<Entry> &entries) {
  int err = 0;
  zip_t *z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return false;
  for (const Entry &e : entries) {
    zip_source_t *s = zip_source_buffer(z, e.bytes.constData(), zip_uint64_t(e.bytes.size()), 0);
    const QByteArray name = e.name.toUtf8();
    const zip_int64_t i = zip_file_add(z, name.constData(), s, ZIP_FL_ENC_UTF_8);
    if (i < 0) {
      zip_source_free(s);
      zip_discard(z);
      return false;
    }
    zip_file_set_external_attributes(z, zip_uint64_t(i), 0, ZIP_OPSYS_UNIX, zip_uint32_t(S_IFREG | e.mode) << 16);
  }
  return zip_close(z) == 0;
}

// Every file and folder under a folder (hidden ones included), files with their bytes.
QMap<QString, QByteArray> snapshot(const QString &folder) {
  QMap<QString, QByteArray> out;
  QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (QFileInfo(path).isDir()) {
      out.insert(path.mid(folder.size()) + "/", "<folder>");
      continue;
    }
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    out.insert(path.mid(folder.size()), f.readAll());
  }
  return out;
}

class UpdaterTest : public ::testing::Test {
 public:  // the case tables reach into the fixture
  QTemporaryDir tmp;
  ServerProcess srv;
  QString prog, selfUpdate, runtime, marker;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

  void SetUp() override {
    EnsureQtApp();
    prog = tmp.filePath("prog") + "/";
    selfUpdate = tmp.filePath("home/autoupdate") + "/";
    runtime = tmp.filePath("run");
    marker = tmp.filePath("started.txt");
    for (const auto &d : {prog, selfUpdate, runtime}) QDir().mkpath(d);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(srv.start());
    installOld();
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("VENTRAIDE_UPDATER_UNATTENDED", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
  }

  void installOld() {
    writeFile(prog + "tinyapp", tinyApp("2.0.0.0", marker), 0755);
    writeFile(prog + "data.txt", "old data\n", 0644);
    writeFile(prog + "conf_local.jsn", "{\"keep\":\"me\"}", 0644);  // the user's, not the archive's
  }

  void writeFile(const QString &path, const QByteArray &bytes, unsigned mode) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
  }

  QString served(const QString &name) const { return srv.filesRoot() + "/exe/" + name; }

  // The new version on the stand-in, signed with the build's key, and the hand-over file naming
  // it; returns the archive's SHA-256.
  QString offer(const std::vector<Entry> &entries, const QString &sha256 = "<published>") {
    const QString zip = tmp.filePath("tinyapp_2.0.0.1.zip");
    EXPECT_TRUE(writeZip(zip, entries));
    QFile f(zip);
    f.open(QIODevice::ReadOnly);
    srv.putFile("exe/tinyapp_2.0.0.1.zip", f.readAll());
    EXPECT_TRUE(Signing::Sign(served("tinyapp_2.0.0.1.zip"), Signing::FileVersion("tinyapp_2.0.0.1.zip", "2.0.0.1")));
    const QString published = Sha256OfFile(zip);
    TClassExeAutoUpdate h;
    h.FServerZip = "tinyapp_2.0.0.1.zip";
    h.FVersaoNova = "2.0.0.1";
    h.FServerLogo = "logo_ide.png";
    h.FNomeApp = "tinyapp";
    h.FNomeExetutavel = prog + "tinyapp";
    h.FVersaoAtual = "2.0.0.0";
    h.FPathServidor = srv.filesUrl() + "exe/";
    h.FSha256 = sha256 == "<published>" ? published : sha256;
    h.SaveToFile(selfUpdate + "info_autoupdate.json");
    return published;
  }

  std::vector<Entry> newVersion(bool starts = true) {
    return {{"tinyapp", tinyApp("2.0.0.1", marker, starts), 0755},
            {"data.txt", "new data\n"},
            {"lib/extra.txt", "a file the old version did not have\n"},
            {"zz-notes.txt", "sorts after the program\n"}};
  }

  struct Outcome {
    QProcess::ExitStatus status;
    int code;
  };
  // The shipped updater, or the tests' build with the crash hook.
  Outcome runUpdater(QProcess *async = nullptr, const QString &program = VENTRA_UPDATER_PATH) {
    QProcess local;
    QProcess &p = async ? *async : local;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, {selfUpdate + "info_autoupdate.json"});
    EXPECT_TRUE(p.waitForStarted(5000));
    if (async) return {QProcess::NormalExit, -1};
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus(), p.exitCode()};
  }

  QString versionOf(const QString &exe) {
    QProcess p;
    p.start(exe, {"--version"});
    if (!p.waitForFinished(5000) || p.exitCode() != 0) return "<does not run>";
    return QString::fromUtf8(p.readAll()).trimmed();
  }

  QString log() {
    QFile f(selfUpdate + "ventraide-updater.log");
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
  }

  std::optional<TClassFalhaAutoUpdate> failure() {
    return TClassFalhaAutoUpdate::LoadFromFile(selfUpdate + kFailureFileName);
  }

  // Which versions the started programs announced, one line each.
  QStringList started(int expected) {
    PumpUntil(
        [&] {
          QFile f(marker);
          return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= expected;
        },
        5000);
    PumpFor(100);
    QFile f(marker);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }
};

TEST_F(UpdaterTest, ANewVersionReplacesTheOldOneAndIsStarted) {
  const QString sha = offer(newVersion());
  const auto outside = snapshot(tmp.path() + "/");
  const Outcome o = runUpdater();
  EXPECT_EQ(o.status, QProcess::NormalExit);
  EXPECT_EQ(o.code, 0) << log().toStdString();
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.1");
  const auto now = snapshot(prog);
  EXPECT_EQ(now.value("data.txt"), "new data\n");
  EXPECT_EQ(now.value("lib/extra.txt"), "a file the old version did not have\n");
  EXPECT_EQ(now.value("conf_local.jsn"), "{\"keep\":\"me\"}");
  EXPECT_FALSE(QFileInfo::exists(prog + ".ventraide-update"));
  EXPECT_EQ(started(1), QStringList{"2.0.0.1"});
  EXPECT_TRUE(log().contains("Assinatura confere: tinyapp_2.0.0.1.zip 2.0.0.1")) << log().toStdString();
  EXPECT_TRUE(log().contains("SHA-256 confere: " + sha)) << log().toStdString();
  EXPECT_FALSE(failure().has_value());
  EXPECT_TRUE(log().contains("Versão 2.0.0.1 instalada"));
  EXPECT_TRUE(log().contains("Programa iniciado: " + prog + "tinyapp"));
  // it wrote only in the program's folder, the self-update folder and its log there
  const auto after = snapshot(tmp.path() + "/");
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (it.key().startsWith("prog/") || it.key().startsWith("home/autoupdate/") || it.key() == "started.txt") continue;
    EXPECT_EQ(outside.value(it.key(), "<new>"), it.value()) << it.key().toStdString();
  }
  EXPECT_TRUE(QFile::exists(selfUpdate + "tinyapp_2.0.0.1.zip"));
}

TEST_F(UpdaterTest, RefusalsLeaveTheProgramFolderAsItWas) {
  struct Case {
    const char *name;
    std::function<void(UpdaterTest &)> arrange;
    const char *logged;
    bool restarted;  // the old version started again
  } cases[] = {
      {"no signature on the server",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         QFile::remove(t.served("tinyapp_2.0.0.1.zip.minisig"));
       },
       "Assinatura de tinyapp_2.0.0.1.zip ausente no servidor", true},
      {"signed by another key",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         QTemporaryDir other;
         Signing::Sign(t.served("tinyapp_2.0.0.1.zip"), Signing::FileVersion("tinyapp_2.0.0.1.zip", "2.0.0.1"),
                       Signing::MakeKeyPair(other.path()));
       },
       "Assinatura de tinyapp_2.0.0.1.zip recusada: assinada por outra chave", true},
      {"signature of another file",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         Signing::Sign(t.served("tinyapp_2.0.0.1.zip"),
                       Signing::FileVersion("ventraide-updater_2.0.0.1.zip", "2.0.0.1"));
       },
       "Assinatura de tinyapp_2.0.0.1.zip recusada: ela vale para \"file:ventraide-updater_2.0.0.1.zip", true},
      {"signature of another version",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         Signing::Sign(t.served("tinyapp_2.0.0.1.zip"), Signing::FileVersion("tinyapp_2.0.0.1.zip", "2.0.0.0"));
       },
       "ela vale para \"file:tinyapp_2.0.0.1.zip version:2.0.0.0\"", true},
      {"archive changed after signing (no SHA-256 published)",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         QFile f(t.served("tinyapp_2.0.0.1.zip"));
         ASSERT_TRUE(f.open(QIODevice::ReadWrite));
         QByteArray bytes = f.readAll();
         bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5A);
         f.seek(0);
         f.write(bytes);
       },
       "Assinatura de tinyapp_2.0.0.1.zip recusada: a assinatura não confere com o arquivo", true},
      {"a shell script in the place of the program, unsigned",
       [](UpdaterTest &t) {
         t.offer(t.newVersion(), "");
         QFile::remove(t.served("tinyapp_2.0.0.1.zip.minisig"));
         t.srv.putFile("exe/tinyapp_2.0.0.1.zip.minisig", "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n");
       },
       "Assinatura de tinyapp_2.0.0.1.zip recusada: assinatura ilegível", true},
      {"wrong SHA-256 under a good signature", [](UpdaterTest &t) { t.offer(t.newVersion(), QString(64, '0')); },
       "tinyapp_2.0.0.1.zip não confere com o publicado (SHA-256)", true},
      {"new version that does not start", [](UpdaterTest &t) { t.offer(t.newVersion(false)); },
       "A versão 2.0.0.1 não iniciou; a versão 2.0.0.0 foi mantida", true},
      {"entry escaping the folder",
       [](UpdaterTest &t) {
         auto entries = t.newVersion();
         entries.push_back({"../../evil.txt", "x"});
         t.offer(entries);
       },
       "Entrada inválida no arquivo ZIP", true},
      {"archive without the program",
       [](UpdaterTest &t) {
         t.offer({{"data.txt", "new data\n"}});
       },
       "não contém o programa tinyapp", true},
      {"archive missing on the server",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         QFile::remove(t.srv.filesRoot() + "/exe/tinyapp_2.0.0.1.zip");
       },
       "Falha ao baixar arquivo: tinyapp_2.0.0.1.zip", true},
      {"program still running",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         t.env.insert("VENTRAIDE_UPDATER_WAIT_SECONDS", "1");
       },
       "O Ventra IDE continua em execução", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(marker);
    QFile::remove(selfUpdate + "ventraide-updater.log");
    c.arrange(*this);
    const auto before = snapshot(prog);
    std::unique_ptr<QLockFile> held;
    if (QString(c.name) == "program still running") {
      qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
      held = std::make_unique<QLockFile>(InstallKind::InstanceLockPath(tmp.filePath("home")));
      ASSERT_TRUE(held->tryLock(0));
    }
    const Outcome o = runUpdater();
    held.reset();
    EXPECT_EQ(o.status, QProcess::NormalExit);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(snapshot(prog), before);
    EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
    EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.0");
    if (c.restarted) {
      EXPECT_EQ(started(1), QStringList{"2.0.0.0"});
    } else {
      PumpFor(300);
      EXPECT_FALSE(QFile::exists(marker));
    }
    EXPECT_FALSE(QFile::exists(tmp.filePath("evil.txt")));
    // what the old program reads when it starts again: the version, when and why
    const auto f = failure();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->FVersao, "2.0.0.1");
    EXPECT_TRUE(f->FMotivo.contains(c.logged)) << f->FMotivo.toStdString();
    EXPECT_FALSE(f->FAvisado);
    EXPECT_LE(std::abs(f->FQuando - QDateTime::currentSecsSinceEpoch()), 120);
    QFile::remove(selfUpdate + kFailureFileName);
    env.remove("VENTRAIDE_UPDATER_WAIT_SECONDS");
  }
}

TEST_F(UpdaterTest, KilledInTheMiddleOfTheSwapLeavesARunnableVersionAndTheNextRunFinishes) {
  // four renames: data.txt, lib/extra.txt, zz-notes.txt, then the program itself
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("killed after rename " + std::to_string(k));
    QDir(prog).removeRecursively();
    QDir().mkpath(prog);
    installOld();
    QFile::remove(marker);
    offer(newVersion());
    env.insert("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES", QString::number(k));
    const Outcome killed = runUpdater(nullptr, VENTRA_UPDATER_HOOKS_PATH);
    env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
    EXPECT_EQ(killed.status, QProcess::CrashExit);
    EXPECT_TRUE(QFile::exists(prog + ".ventraide-update/journal.json"));
    // the program is whole: the old one until its own rename, the new one after it
    EXPECT_EQ(versionOf(prog + "tinyapp"), k < 4 ? "tinyapp 2.0.0.0" : "tinyapp 2.0.0.1");
    EXPECT_EQ(snapshot(prog).value("conf_local.jsn"), "{\"keep\":\"me\"}");

    const Outcome next = runUpdater();
    EXPECT_EQ(next.code, 0) << log().toStdString();
    EXPECT_TRUE(log().contains("Troca anterior interrompida: desfazendo"));
    EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.1");
    const auto now = snapshot(prog);
    EXPECT_EQ(now.value("data.txt"), "new data\n");
    EXPECT_TRUE(now.contains("lib/extra.txt"));
    EXPECT_TRUE(now.contains("zz-notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(prog + ".ventraide-update"));
    EXPECT_EQ(started(1), QStringList{"2.0.0.1"});
  }
}

TEST_F(UpdaterTest, ARollbackAloneRestoresTheOldVersionExactly) {
  offer(newVersion());
  const auto before = snapshot(prog);
  env.insert("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES", "2");
  EXPECT_EQ(runUpdater(nullptr, VENTRA_UPDATER_HOOKS_PATH).status, QProcess::CrashExit);
  EXPECT_TRUE(QFileInfo(prog + "lib").isDir());  // the swap made it for lib/extra.txt
  env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
  // the next run cannot fetch anything: it undoes the cut swap and keeps the old version
  QFile::remove(srv.filesRoot() + "/exe/tinyapp_2.0.0.1.zip");
  EXPECT_EQ(runUpdater().code, 1);
  EXPECT_EQ(snapshot(prog), before);
  EXPECT_TRUE(log().contains("Troca desfeita: 1 arquivo(s) restaurado(s), 1 removido(s)")) << log().toStdString();
}

TEST_F(UpdaterTest, TheShippedUpdaterHasNoCrashHook) {
  offer(newVersion());
  env.insert("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES", "1");
  const Outcome o = runUpdater();
  EXPECT_EQ(o.status, QProcess::NormalExit);
  EXPECT_EQ(o.code, 0) << log().toStdString();
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.1");
}

TEST_F(UpdaterTest, WaitsForTheProgramToEndBeforeTouchingIt) {
  offer(newVersion());
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  auto held = std::make_unique<QLockFile>(InstallKind::InstanceLockPath(tmp.filePath("home")));
  ASSERT_TRUE(held->tryLock(0));
  QProcess p;
  runUpdater(&p);
  PumpFor(1500);
  EXPECT_EQ(p.state(), QProcess::Running);
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.0");
  held.reset();  // the program ends
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0) << log().toStdString();
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.1");
  EXPECT_TRUE(log().contains("Aguardando o encerramento do programa"));
}

TEST_F(UpdaterTest, AFolderThatIsNotTheUsersIsNeverRewritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  offer(newVersion());
  const auto before = snapshot(prog);
  ASSERT_EQ(::chown(QFile::encodeName(prog).constData(), ::geteuid() + 4242, ::getegid()), 0);
  EXPECT_EQ(runUpdater().code, 1);
  EXPECT_EQ(snapshot(prog), before);
  EXPECT_TRUE(log().contains("A pasta do programa pertence ao sistema e não é alterada")) << log().toStdString();
  PumpFor(300);
  EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(UpdaterTest, AnswersHelpAndVersionAndRefusesOtherArguments) {
  struct Case {
    QStringList args;
    int code;
    const char *out;
  } cases[] = {
      {{"--version"}, 0, "ventraide-updater "},
      {{"--help"}, 0, "usage: ventraide-updater HAND_OVER_FILE"},
      {{}, 2, ""},
      {{"a", "b"}, 2, ""},
      {{"--frobnicate"}, 2, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QProcess p;
    p.start(VENTRA_UPDATER_PATH, c.args);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), c.code);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (*c.out)
      EXPECT_TRUE(out.startsWith(c.out)) << out.toStdString();
    else
      EXPECT_TRUE(out.isEmpty()) << out.toStdString();
  }
  QProcess p;
  p.start(VENTRA_UPDATER_PATH, {"--version"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(QString::fromUtf8(p.readAll()).trimmed(), "ventraide-updater " + BuildConfig::programVersion());
  // a hand-over file that is not there: a clear error, nothing started
  QProcess missing;
  missing.setProcessEnvironment(env);
  missing.start(VENTRA_UPDATER_PATH, {tmp.filePath("nothing/info_autoupdate.json")});
  ASSERT_TRUE(missing.waitForFinished(10000));
  EXPECT_EQ(missing.exitCode(), 1);
}

}  // namespace
