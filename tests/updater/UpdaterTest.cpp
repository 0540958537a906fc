// ventraide-updater end to end: the real program, a hand-over file, the maker-server stand-in
// serving the new version's archive, and a tiny test program in the place of Ventra IDE (it
// answers --version, leaves a mark when it is started and starts the updater as the program
// does, so that the updater finds it as its parent).
#include <gtest/gtest.h>
#include <zip.h>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
#include <map>
#include <optional>

#include "base/BuildConfig.h"
#include "base/CarimboLista.h"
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

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The test program at the given version: its bytes with the version text patched ("broken!"
// makes a version that does not answer --version).
QByteArray tinyApp(const QString &version, bool starts = true) {
  static const QByteArray program = readAll(VENTRA_OLD_PROGRAM_PATH);
  QByteArray bytes = program;
  const QByteArray to = "@@VERSION:" + (starts ? version : QStringLiteral("broken!")).toLatin1() + "@@";
  EXPECT_EQ(to.size(), 19) << "versions of seven characters";
  EXPECT_TRUE(bytes.contains("@@VERSION:2.0.0.0@@"));
  bytes.replace("@@VERSION:2.0.0.0@@", to);
  return bytes;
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
    // the updater outlives the program that starts it; it comes back to this process, which
    // collects its exit status
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    env.insert("TINYAPP_MARKER", marker);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("VENTRAIDE_UPDATER_UNATTENDED", "1");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
  }

  void installOld() {
    writeFile(prog + "tinyapp", tinyApp("2.0.0.0"), 0755);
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
    offerList();
    return published;
  }

  // The signed version list the program left in the self-update folder: it assigns version to
  // archive (signed now when timestamp is 0).
  void offerList(const QString &archive = "tinyapp_2.0.0.1.zip", const QString &version = "2.0.0.1",
                 qint64 timestamp = 0) {
    const QString list =
        QStringLiteral(R"({"appVersions":[{"fileName":"%1","versao":"%2","rangeEnabled":[{"rangeStart":1,)"
                       R"("rangeEnd":999999}],"serialDisabled":[],"serialEnabled":[],"tipoVersao":"tveNew"}]})")
            .arg(archive, version);
    writeFile(selfUpdate + "update_vtide2.json", list.toUtf8(), 0644);
    EXPECT_TRUE(Signing::Sign(selfUpdate + "update_vtide2.json",
                              Signing::ListComment(timestamp ? timestamp : QDateTime::currentSecsSinceEpoch())));
  }

  std::vector<Entry> newVersion(bool starts = true) {
    return {{"tinyapp", tinyApp("2.0.0.1", starts), 0755},
            {"data.txt", "new data\n"},
            {"lib/extra.txt", "a file the old version did not have\n"},
            {"zz-notes.txt", "sorts after the program\n"}};
  }

  struct Outcome {
    QProcess::ExitStatus status;
    int code;
  };
  // Starts the updater the way the program does, from the program (starter, by default the
  // installed one); the updater's process id, or -1.
  qint64 startUpdater(const QString &program = VENTRA_UPDATER_PATH, QString starter = {}) {
    if (starter.isEmpty()) starter = prog + "tinyapp";
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(starter, {"--hand-over", selfUpdate + "info_autoupdate.json", program});
    EXPECT_TRUE(p.waitForFinished(30000));
    const QStringList out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split(' ');
    bool ok = false;
    const qint64 pid = out.value(0).toLongLong(&ok);
    collected_[pid] = out.value(1, "-1").toInt();  // the program took an updater that ended at once
    return ok && pid > 0 ? pid : -1;
  }
  std::map<qint64, int> collected_;
  int collected(qint64 pid) const {
    const auto it = collected_.find(pid);
    return it == collected_.end() ? -1 : it->second;
  }
  // Whether the updater is still running (not yet collected).
  bool running(qint64 pid) {
    if (collected(pid) >= 0) return false;
    siginfo_t info{};
    return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }
  Outcome waitUpdater(qint64 pid) {
    if (pid <= 0) return {QProcess::CrashExit, -1};
    int status = collected(pid);
    if (status >= 0)
      return {WIFSIGNALED(status) ? QProcess::CrashExit : QProcess::NormalExit,
              WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
    const bool ended = PumpUntil([&] { return ::waitpid(pid_t(pid), &status, WNOHANG) == pid_t(pid); }, 60000);
    EXPECT_TRUE(ended) << "the updater did not end";
    if (!ended) {
      ::kill(pid_t(pid), SIGKILL);
      ::waitpid(pid_t(pid), &status, 0);
    }
    if (WIFSIGNALED(status)) return {QProcess::CrashExit, WTERMSIG(status)};
    return {QProcess::NormalExit, WEXITSTATUS(status)};
  }
  // The shipped updater, or the tests' build with the crash hook.
  Outcome runUpdater(const QString &program = VENTRA_UPDATER_PATH, const QString &starter = {}) {
    return waitUpdater(startUpdater(program, starter));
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
    const Outcome killed = runUpdater(VENTRA_UPDATER_HOOKS_PATH);
    env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
    EXPECT_EQ(killed.status, QProcess::CrashExit);
    EXPECT_TRUE(QFile::exists(prog + ".ventraide-update/journal.json"));
    // the program is whole: the old one until its own rename, the new one after it
    EXPECT_EQ(versionOf(prog + "tinyapp"), k < 4 ? "tinyapp 2.0.0.0" : "tinyapp 2.0.0.1");
    EXPECT_EQ(snapshot(prog).value("conf_local.jsn"), "{\"keep\":\"me\"}");

    const Outcome next = runUpdater();
    EXPECT_EQ(next.code, 0) << log().toStdString();
    // cut before the program's own rename: undone; after it: every file is the new one and the new
    // program answers, so it is kept
    EXPECT_TRUE(log().contains(k < 4 ? "Troca anterior incompleta: desfazendo"
                                     : "Troca anterior concluída: mantida a versão 2.0.0.1"))
        << log().toStdString();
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
  EXPECT_EQ(runUpdater(VENTRA_UPDATER_HOOKS_PATH).status, QProcess::CrashExit);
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
  const qint64 pid = startUpdater();
  PumpFor(1500);
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.0");
  held.reset();  // the program ends
  EXPECT_EQ(waitUpdater(pid).code, 0) << log().toStdString();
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

// A swap cut by a kill leaves a journal. While the program runs nothing of it is touched; once the
// program has ended the updater keeps a finished swap (every file the new one, and the new program
// answering with its version) or undoes a cut one, and only then tries the update it was given:
// here a later version whose archive is missing on the server.
TEST_F(UpdaterTest, ALeftoverSwapWaitsForTheProgramAndIsFinishedOrUndoneNeverMixed) {
  struct Case {
    int killAfter;
    const char *kept;    // what the program answers at the end
    const char *logged;  // how the leftover swap was settled
  } cases[] = {
      {4, "tinyapp 2.0.0.1", "Troca anterior concluída: mantida a versão 2.0.0.1"},
      {2, "tinyapp 2.0.0.0", "Troca anterior incompleta: desfazendo"},
  };
  qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.killAfter);
    QDir(prog).removeRecursively();
    QDir().mkpath(prog);
    installOld();
    QFile::remove(marker);
    QFile::remove(selfUpdate + kFailureFileName);
    const auto old = snapshot(prog);
    offer(newVersion());
    env.insert("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES", QString::number(c.killAfter));
    EXPECT_EQ(runUpdater(VENTRA_UPDATER_HOOKS_PATH).status, QProcess::CrashExit);
    env.remove("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES");
    ASSERT_TRUE(QFile::exists(prog + ".ventraide-update/journal.json"));

    // the next hand-over, for a later version that cannot be fetched, while the program still runs
    TClassExeAutoUpdate h = TClassExeAutoUpdate::LoadFromFile(selfUpdate + "info_autoupdate.json");
    h.FServerZip = "tinyapp_2.0.0.2.zip";
    h.FVersaoNova = "2.0.0.2";
    h.FSha256.clear();
    h.SaveToFile(selfUpdate + "info_autoupdate.json");
    offerList("tinyapp_2.0.0.2.zip", "2.0.0.2");
    QFile::remove(selfUpdate + "ventraide-updater.log");
    const auto cut = snapshot(prog);
    auto held = std::make_unique<QLockFile>(InstallKind::InstanceLockPath(tmp.filePath("home")));
    ASSERT_TRUE(held->tryLock(0));
    const qint64 pid = startUpdater();
    PumpFor(1500);
    EXPECT_TRUE(running(pid));
    EXPECT_EQ(snapshot(prog), cut);  // the running program's files stay as they are
    held.reset();                    // the program ends
    EXPECT_EQ(waitUpdater(pid).code, 1) << log().toStdString();
    EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
    EXPECT_TRUE(log().contains("Falha ao baixar arquivo: tinyapp_2.0.0.2.zip")) << log().toStdString();
    EXPECT_FALSE(QFileInfo::exists(prog + ".ventraide-update"));
    // a whole install, old or new, and it is the one started again
    EXPECT_EQ(versionOf(prog + "tinyapp"), c.kept);
    const auto now = snapshot(prog);
    if (c.killAfter == 4) {
      EXPECT_EQ(now.value("data.txt"), "new data\n");
      EXPECT_TRUE(now.contains("lib/extra.txt"));
      EXPECT_TRUE(now.contains("zz-notes.txt"));
    } else {
      EXPECT_EQ(now, old);
    }
    EXPECT_EQ(started(1), QStringList{QString(c.kept).mid(8)});
    const auto f = failure();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->FVersao, "2.0.0.2");
  }
}

// The work folder, or a folder the archive writes into, replaced by a link to a folder outside:
// only the link goes, and nothing is written or deleted through it.
TEST_F(UpdaterTest, LinksInTheProgramsFolderAreNeverFollowed) {
  const QString outside = tmp.filePath("outside") + "/";
  struct Case {
    const char *name;
    const char *link;  // in the program's folder, pointing to outside
    bool installs;
    const char *logged;
  } cases[] = {
      {"the work folder is a link", ".ventraide-update", true, "Versão 2.0.0.1 instalada"},
      {"a link inside a leftover work folder", ".ventraide-update/old", true, "Versão 2.0.0.1 instalada"},
      {"a folder of the archive is a link", "lib", false, "Um link ou arquivo ocupa uma pasta de lib/extra.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QDir(prog).removeRecursively();
    QDir().mkpath(prog);
    installOld();
    QDir(outside).removeRecursively();
    QDir().mkpath(outside + "sub");
    writeFile(outside + "precious.txt", "keep me\n", 0644);
    writeFile(outside + "sub/more.txt", "and me\n", 0644);
    const auto outsideBefore = snapshot(outside);
    const QString link = prog + c.link;
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(outside.chopped(1), link));
    offer(newVersion());
    QFile::remove(selfUpdate + "ventraide-updater.log");
    QFile::remove(marker);
    const Outcome o = runUpdater();
    EXPECT_EQ(o.code, c.installs ? 0 : 1) << log().toStdString();
    EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
    EXPECT_EQ(snapshot(outside), outsideBefore);
    EXPECT_EQ(versionOf(prog + "tinyapp"), c.installs ? "tinyapp 2.0.0.1" : "tinyapp 2.0.0.0");
    if (c.installs) {
      EXPECT_FALSE(QFileInfo::exists(prog + ".ventraide-update") || QFileInfo(prog + ".ventraide-update").isSymLink());
    } else {
      EXPECT_TRUE(QFileInfo(prog + "lib").isSymLink());
      EXPECT_FALSE(QFileInfo::exists(outside + "extra.txt"));
    }
    QFile::remove(selfUpdate + kFailureFileName);
  }
}

// The hand-over file names the program; the updater rewrites only the folder of the program that
// started it, and only with the version the signed list assigns to that archive.
TEST_F(UpdaterTest, OnlyTheStartingProgramsFolderAndTheAssignedVersionAreInstalled) {
  const QString other = tmp.filePath("other") + "/";
  QDir().mkpath(other);
  writeFile(other + "tinyapp", tinyApp("2.0.0.0"), 0755);
  struct Case {
    const char *name;
    std::function<void(UpdaterTest &)> arrange;
    QString starter;  // empty: the installed program
    const char *logged;
  } cases[] = {
      {"started by a program in another folder", [](UpdaterTest &t) { t.offer(t.newVersion()); }, other + "tinyapp",
       "O arquivo de passagem indica outro programa"},
      {"started by another program (the test itself)", [](UpdaterTest &t) { t.offer(t.newVersion()); }, "<direct>",
       "O arquivo de passagem indica outro programa"},
      {"a version the list does not assign",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         t.offerList("tinyapp_2.0.0.1.zip", "2.0.0.0");
       },
       {},
       "A lista de versões não indica a versão 2.0.0.1 (tinyapp_2.0.0.1.zip)"},
      {"an archive the list does not name",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         t.offerList("tinyapp_other.zip", "2.0.0.1");
       },
       {},
       "A lista de versões não indica a versão 2.0.0.1 (tinyapp_2.0.0.1.zip)"},
      {"a list past its lifetime",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         t.offerList("tinyapp_2.0.0.1.zip", "2.0.0.1",
                     QDateTime::currentSecsSinceEpoch() - CarimboLista::kValidadeSegundos - 3600);
       },
       {},
       "A lista de versões está desatualizada"},
      {"a list older than the release",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         t.offerList("tinyapp_2.0.0.1.zip", "2.0.0.1", CarimboLista::PisoEmbutido() - 1);
       },
       {},
       "é mais antiga que a já aceita"},
      {"no list",
       [](UpdaterTest &t) {
         t.offer(t.newVersion());
         QFile::remove(t.selfUpdate + "update_vtide2.json");
       },
       {},
       "Lista de versões ausente"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(marker);
    QFile::remove(selfUpdate + "ventraide-updater.log");
    c.arrange(*this);
    const auto before = snapshot(prog);
    const auto otherBefore = snapshot(other);
    Outcome o{};
    if (c.starter == "<direct>") {
      QProcess p;
      p.setProcessEnvironment(env);
      p.start(VENTRA_UPDATER_PATH, {selfUpdate + "info_autoupdate.json"});
      ASSERT_TRUE(p.waitForFinished(60000));
      o = {p.exitStatus(), p.exitCode()};
    } else {
      o = runUpdater(VENTRA_UPDATER_PATH, c.starter);
    }
    EXPECT_EQ(o.status, QProcess::NormalExit);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
    EXPECT_EQ(snapshot(prog), before);
    EXPECT_EQ(snapshot(other), otherBefore);
    EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.0");
    const auto f = failure();
    ASSERT_TRUE(f.has_value());
    EXPECT_TRUE(f->FMotivo.contains(c.logged)) << f->FMotivo.toStdString();
    QFile::remove(selfUpdate + kFailureFileName);
  }
}

// The logo is decoration: it is taken only from the archive once its signature held, never
// fetched on its own, so a trickled logo on the server holds nothing up.
TEST_F(UpdaterTest, TheLogoComesOnlyFromTheVerifiedArchive) {
  ServerProcess slow({"--fault", "exe/logo_ide.png=slow:5000"});
  ASSERT_TRUE(slow.start());
  slow.putFile("exe/logo_ide.png", QByteArray(64 * 1024, 'x'));
  auto entries = newVersion();
  entries.push_back({"logo_ide.png", readAll(VENTRA_SOURCE_DIR "/packaging/icons/ventraide-64.png")});
  offer(entries);
  TClassExeAutoUpdate h = TClassExeAutoUpdate::LoadFromFile(selfUpdate + "info_autoupdate.json");
  slow.putFile("exe/tinyapp_2.0.0.1.zip", readAll(served("tinyapp_2.0.0.1.zip")));
  slow.putFile("exe/tinyapp_2.0.0.1.zip.minisig", readAll(served("tinyapp_2.0.0.1.zip.minisig")));
  h.FPathServidor = slow.filesUrl() + "exe/";
  h.SaveToFile(selfUpdate + "info_autoupdate.json");
  EXPECT_EQ(runUpdater().code, 0) << log().toStdString();
  EXPECT_TRUE(log().contains("Logo do arquivo verificado: logo_ide.png")) << log().toStdString();
  for (const QString &r : slow.received()) EXPECT_FALSE(r.contains("logo_ide.png")) << r.toStdString();
  EXPECT_EQ(versionOf(prog + "tinyapp"), "tinyapp 2.0.0.1");
}

}  // namespace
