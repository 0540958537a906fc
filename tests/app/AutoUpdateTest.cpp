// Step 02, the self-update check, against the maker-server stand-in serving the exe/ folder that
// ventra-demo-data writes, with a simulated scanner connected. The chain is stopped at the login
// step; a test updater (a shell script) records how the program started it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/BuildConfig.h"
#include "base/CarimboLista.h"
#include "base/ConfLocal.h"
#include "base/ExeAutoUpdate.h"
#include "base/FileHash.h"
#include "base/InstallKind.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/Signing.h"
#include "support/SimProcess.h"

namespace {
using S = TTimerControlPrincipalEnum;
using json = nlohmann::ordered_json;

// Fixture for the self-update step. Each test writes a server files folder with the demo-data
// tool, starts a simulated scanner and the main window, and stops the startup chain at the login
// step so only step 02 runs. Traces, scheduled steps and end signals land in public members, which
// the case tables read.
class AutoUpdateTest : public ::testing::Test {
 public:  // the case tables reach into the fixture
  // Everything a test writes lives under this temporary folder, which goes away with the fixture.
  QTemporaryDir tmp;
  // devices is where the simulated scanner appears, home is the program's home and working folder,
  // and record is the file the test updater writes its arguments to.
  QString devices, home, oldCwd, record;
  ServerProcess srv;
  std::unique_ptr<ScriptedUi> ui;
  QStringList traces;
  std::unique_ptr<TfrmPrincipal> frm;
  std::unique_ptr<SimProcess> sim;
  // Every step the window was about to run, in order; loginScheduled searches it.
  std::vector<S> steps;
  // Counts EncerrarAplicacao signals, that is, how many times the program asked to end.
  int ended = 0;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    record = tmp.filePath("updater-started.txt");
    for (const auto &d : {devices, home}) QDir().mkpath(d);
    ASSERT_TRUE(srv.start());
    // The program reads its device, home, download and probe locations from these variables, so
    // all of its traffic goes to the local server started above.
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    qputenv("VENTRAIDE_DOWNLOAD_URL", srv.filesUrl().toUtf8());
    qputenv("VENTRAIDE_PROBE_URL", srv.probeUrl().toUtf8());
    oldCwd = QDir::currentPath();
    // The working folder moves into home and is restored in TearDown.
    QDir::setCurrent(home);
    Globais::IndiceIdioma = 0;
    // The language index and the service-pack text are globals, so they are reset to keep one
    // test's values out of the next.
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    // mid(14) drops the first 14 characters of each trace line, so the assertions compare bare
    // text.
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });
  }

  void TearDown() override {
    // The window goes before the scanner process and the shared program state, and the scripted UI
    // goes after them; the working folder and environment are restored last.
    frm.reset();
    sim.reset();
    FreeProgramState();
    ui.reset();
    InstallKind::SetPackageMarkerForTests({});
    QDir::setCurrent(oldCwd);
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "VENTRAIDE_PROBE_URL"})
      qunsetenv(v);
  }

  QString exeFolder() const { return srv.filesRoot() + "/exe/"; }

  // The stand-in's files folder as the demo-data tool writes it.
  void demoData(QStringList extra = {}) {
    QProcess p;
    // Writes the files folder into the server's root. The extra flags choose the published app and
    // updater versions and the updater file to pack.
    p.start(VENTRA_DEMO_DATA_PATH, QStringList{"--out", srv.filesRoot()} + extra);
    // The tool gets up to 60 s; a failure stops the test with the tool's error output.
    ASSERT_TRUE(p.waitForFinished(60000)) << "demo data";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }

  // A shell script that plays the updater: it answers --version and records its arguments.
  QString testUpdater(const QString &folder, const QString &version) {
    // On --version the script prints the given version. Otherwise it writes its argument count and
    // then each argument, one per line, to a temporary file renamed onto record, so recorded()
    // never reads a half-written file.
    QDir().mkpath(folder);
    const QString path = folder + "/ventraide-updater";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\n"
                           "if [ \"$1\" = \"--version\" ]; then echo \"ventraide-updater %1\"; exit 0; fi\n"
                           "printf '%s\\n' \"$#\" \"$@\" > '%2.tmp' && mv '%2.tmp' '%2'\n"
                           // as the real updater: tell the program that it has read its parent
                           "[ -n \"$VENTRAIDE_UPDATER_READY_FD\" ] && printf 1 >&3\n")
                .arg(version, record)
                .toUtf8());
    f.close();
    // Without the owner's execute bit the script could not be started.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
  }

  // Starts the scanner and the window; true once step 02 has finished one way or the other.
  bool runStep02(const QStringList &simArgs = {"--serial", "512345", "--type", "10"}) {
    // The default arguments start a scanner with serial 512345 and type 10.
    sim = std::make_unique<SimProcess>(simArgs, devices);
    if (!sim->start()) return false;
    frm = std::make_unique<TfrmPrincipal>();
    QObject::connect(frm.get(), &TfrmPrincipal::EncerrarAplicacao, [this] { ++ended; });
    // Each step is recorded before the answer. Returning true stops the chain at that step, and
    // only cpLoginServidor is stopped, so its presence in steps is what loginScheduled looks for.
    frm->OnAntesDoPasso = [this](S step) {
      steps.push_back(step);
      return step == S::cpLoginServidor;  // the chain stops here: this test is about step 02
    };
    frm->FormCreate();
    if (!frm->FormShow()) return false;
    // Waits up to 20 s for step 02 to begin, then lets it settle.
    if (!PumpUntil([&] { return traces.contains("02 - CheckAplicativoAtualizado"); }, 20000)) return false;
    return settle();
  }

  // Lets the step end: the login scheduled, the program ended, or nothing left to run.
  bool settle() {
    // Finished when the login was reached, the program asked to end, or no step is pending. A
    // further 100 ms pump lets queued events land, and the comma expression makes that pump count
    // as success.
    return PumpUntil([&] { return loginScheduled() || ended > 0 || !frm->StepPending(); }, 20000) &&
           (PumpFor(100), true);
  }
  bool loginScheduled() const { return std::count(steps.begin(), steps.end(), S::cpLoginServidor) > 0; }

  // Request lines as the server logs them, such as "GET /ventraide/files/exe/update_vtide2.json
  // 200", filtered by prefix. A prefix ending in a space matches one exact file name and not its
  // .minisig.
  QStringList served(const QString &prefix = "GET /ventraide/files/exe/") {
    QStringList out;
    for (const auto &r : srv.requests())
      if (r.startsWith(prefix)) out << r;
    return out;
  }

  QStringList recorded() {
    // The updater runs as its own process, so this waits up to 10 s for its file; an empty list
    // means it never wrote one.
    if (!PumpUntil([&] { return QFile::exists(record); }, 10000)) return {};
    QFile f(record);
    f.open(QIODevice::ReadOnly);
    // The first element is the argument count and the rest are the arguments in order.
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  json handOverJson() {
    QFile f(home + "autoupdate/info_autoupdate.json");
    if (!f.open(QIODevice::ReadOnly)) return json();
    // Parses without exceptions. An unreadable file gives a discarded value and a missing one
    // gives null, and both fail is_object.
    return json::parse(f.readAll().toStdString(), nullptr, false);
  }
  std::vector<std::string> keysOf(const json &j) {
    std::vector<std::string> keys;
    for (const auto &[k, v] : j.items()) keys.push_back(k);
    return keys;
  }
  void writeServed(const QString &rel, const QByteArray &bytes) { srv.putFile(rel, bytes); }
};

// The hand-over file's members in their required order. A sha256 member follows them only when the
// server publishes a hash.
const std::vector<std::string> kSeven = {"serverZip",      "versaoNova",  "serverLogo",  "nomeApp",
                                         "nomeExetutavel", "versaoAtual", "pathServidor"};

// With the demo data's default versions the published version equals this build. Only the list and
// its signature are fetched, and the chain goes on to the login.
TEST_F(AutoUpdateTest, UpToDateProgramGoesOnToTheLoginWithoutAskingForTheUpdater) {
  demoData();
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  const QString v = BuildConfig::programVersion();
  const QStringList expected{"02 - CheckAplicativoAtualizado", "Tentando baixar arquivo: update_vtide2.json",
                             "Versão Correta: " + v + " - Versão Exe: " + v, "Versão exe Correta"};
  // Each line must appear after the previous one, so the assertions check order and not just
  // presence.
  qsizetype at = 0;
  for (const auto &line : expected) {
    const qsizetype i = traces.indexOf(line, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << line.toStdString() << "\n" << traces.join('\n').toStdString();
    at = i + 1;
  }
  EXPECT_TRUE(loginScheduled());
  EXPECT_TRUE(frm->FVersaoAppVerificada);
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(ui->texts("error").isEmpty() && ui->texts("info").isEmpty());
  EXPECT_EQ(served(), QStringList({"GET /ventraide/files/exe/update_vtide2.json 200",
                                   "GET /ventraide/files/exe/update_vtide2.json.minisig 200"}));
  EXPECT_FALSE(QFile::exists(home + "autoupdate/info_autoupdate.json"));

  // the next connection of this run does not ask again
  steps.clear();
  // Running step 02 again in the same run does not fetch the list again, so the request count
  // stays at two.
  frm->ScheduleStep(S::cpCheckApkAtualizado);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(loginScheduled());
  EXPECT_EQ(served().size(), 2);
}

TEST_F(AutoUpdateTest, AnotherVersionDueHandsOverToTheDownloadedUpdaterAndEnds) {
  const QString scripts = tmp.filePath("scripts");
  demoData({"--app-version", "2.0.0.1", "--updater-version", "2.0.0.0", "--updater", testUpdater(scripts, "2.0.0.0")});
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_EQ(ended, 1) << traces.join('\n').toStdString();
  EXPECT_FALSE(loginScheduled());
  EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('|').toStdString();

  // the hand-over file: the seven members in order, then the published SHA-256
  const json h = handOverJson();
  ASSERT_TRUE(h.is_object());
  // With a published SHA-256 the hand-over carries an eighth member after the seven.
  std::vector<std::string> eight = kSeven;
  eight.push_back("sha256");
  EXPECT_EQ(keysOf(h), eight);
  const auto back = TClassExeAutoUpdate::FromJson(h);
  EXPECT_EQ(back.FServerZip, "ventraide_2.0.0.1.zip");
  EXPECT_EQ(back.FVersaoNova, "2.0.0.1");
  EXPECT_EQ(back.FServerLogo, "logo_ide.png");
  EXPECT_EQ(back.FNomeApp, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
  EXPECT_EQ(back.FNomeExetutavel, QCoreApplication::applicationFilePath());
  EXPECT_EQ(back.FVersaoAtual, BuildConfig::programVersion());
  EXPECT_EQ(back.FPathServidor, srv.filesUrl() + "exe/");
  EXPECT_EQ(back.FSha256, Sha256OfFile(exeFolder() + "ventraide_2.0.0.1.zip"));
  // The raw JSON holds the server path in its Escapa form, while FromJson gives back the plain
  // URL.
  EXPECT_EQ(QString::fromStdString(h["pathServidor"].get<std::string>()),
            TClassExeAutoUpdate::Escapa(srv.filesUrl() + "exe/"));

  // the updater was fetched (none was there), unpacked with the IDS_22 text and started with
  // the hand-over file as its only argument
  // each one with its signature, checked before anything in it is believed or unpacked
  EXPECT_EQ(served(), QStringList({"GET /ventraide/files/exe/update_vtide2.json 200",
                                   "GET /ventraide/files/exe/update_vtide2.json.minisig 200",
                                   "GET /ventraide/files/exe/autoupdate.json 200",
                                   "GET /ventraide/files/exe/autoupdate.json.minisig 200",
                                   "GET /ventraide/files/exe/ventraide-updater_2.0.0.0.zip.minisig 200",
                                   "GET /ventraide/files/exe/ventraide-updater_2.0.0.0.zip 200"}));
  EXPECT_TRUE(ui->texts("status").contains("Descompactando ventraide-updater_2.0.0.0.zip"));
  // The updater received exactly one argument, the path of the hand-over file.
  EXPECT_EQ(recorded(), QStringList({"1", home + "autoupdate/info_autoupdate.json"}));
  EXPECT_TRUE(QFileInfo(home + "autoupdate/ventraide-updater").isExecutable());
  const QStringList order{"DownloadAtualizacao", "Tentando baixar arquivo: autoupdate.json",
                          "Versão do atualizador: 2.0.0.0", "Tentando baixar arquivo: ventraide-updater_2.0.0.0.zip"};
  // The order check starts after the version comparison line, since the hand-over steps follow it.
  qsizetype at = traces.indexOf("Versão Correta: 2.0.0.1 - Versão Exe: " + BuildConfig::programVersion());
  ASSERT_GE(at, 0);
  for (const auto &line : order) {
    const qsizetype i = traces.indexOf(line, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << line.toStdString() << "\n" << traces.join('\n').toStdString();
    at = i + 1;
  }
}

// Whatever stands at the updater's place is never run as it is: the updater is unpacked afresh from
// the archive the descriptor names, once its signature held over a private copy; a copy of that
// archive left by an earlier run is reused only when it is the signed one.
TEST_F(AutoUpdateTest, OnlyTheUpdaterOfTheVerifiedArchiveIsEverStarted) {
  // The planted script writes this file if it is ever run, so it must stay absent.
  const QString planted = tmp.filePath("planted-ran.txt");
  struct Case {
    const char *name;
    bool archiveLeft;     // a copy of the signed archive from an earlier run
    bool archiveChanged;  // ... changed since
    bool downloaded;
  } cases[] = {
      {"a planted updater claiming a newer version, no archive", false, false, true},
      {"a planted updater beside the signed archive of an earlier run", true, false, false},
      {"a planted updater beside a changed archive", true, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rewrites the server data and clears the autoupdate folder, the record and the
    // marker, so no case sees another's files.
    demoData({"--app-version", "2.0.0.1", "--updater-version", "1.0.0.5", "--updater",
              testUpdater(tmp.filePath("scripts"), "1.0.0.5")});
    QDir(home + "autoupdate").removeRecursively();
    QDir().mkpath(home + "autoupdate");
    QFile::remove(record);
    QFile::remove(planted);
    const QString zip = "ventraide-updater_1.0.0.5.zip";
    if (c.archiveLeft) {
      ASSERT_TRUE(QFile::copy(exeFolder() + zip, home + "autoupdate/" + zip));
      // Appending one byte leaves a readable archive that is no longer the signed one, so it must
      // be fetched again.
      if (c.archiveChanged) {
        QFile a(home + "autoupdate/" + zip);
        ASSERT_TRUE(a.open(QIODevice::Append));
        a.write("x");
      }
    }
    // someone planted their own program at the updater's place
    {
      QFile f(home + "autoupdate/ventraide-updater");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QStringLiteral("#!/bin/sh\nif [ \"$1\" = \"--version\" ]; then echo \"ventraide-updater 9.9.9.9\"; "
                             "exit 0; fi\necho ran > '%1'\n")
                  .arg(planted)
                  .toUtf8());
      f.close();
      f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }
    const QString fetch = "GET /ventraide/files/exe/" + zip + " 200";
    // Counted before the run, because the server log accumulates across the cases.
    const qsizetype fetchedBefore = served().count(fetch);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, 1) << traces.join('\n').toStdString();
    EXPECT_TRUE(traces.contains("Versão do atualizador: 1.0.0.5")) << traces.join('\n').toStdString();
    // One fetch when no usable signed copy was there; none when the earlier copy is the signed
    // archive itself.
    EXPECT_EQ(served().count(fetch) - fetchedBefore, c.downloaded ? 1 : 0) << served().join('\n').toStdString();
    EXPECT_EQ(recorded().value(1), home + "autoupdate/info_autoupdate.json");
    // Gives the planted script time to write its marker if it had been started.
    PumpFor(200);
    EXPECT_FALSE(QFile::exists(planted));
    // the updater in place is the signed one
    QProcess p;
    // The file now at the updater's place answers the published version, so the planted one was
    // replaced.
    p.start(home + "autoupdate/ventraide-updater", {"--version"});
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(p.readAll()).trimmed(), "ventraide-updater 1.0.0.5");
    // no private copy is left behind
    EXPECT_TRUE(QDir(home + "autoupdate").entryList({".verifica-*"}, QDir::Dirs | QDir::Hidden).isEmpty());
    frm.reset();
    sim.reset();
    // The singletons of the run are freed so the next case starts with fresh program state and
    // configuration.
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
  }
}

// Refused: the program tells which file, in one message, and goes on as the version it is.
TEST_F(AutoUpdateTest, AnythingNotSignedByTheMakerIsRefusedAndTheProgramGoesOn) {
  const QString zip = "ventraide-updater_2.0.0.0.zip";
  // Flips one middle byte with an XOR of 0x5A, which changes the content but not the size.
  const auto flip = [](const QString &path) {
    QFile a(path);
    ASSERT_TRUE(a.open(QIODevice::ReadWrite));
    QByteArray bytes = a.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5A);
    a.seek(0);
    a.write(bytes);
  };
  QTemporaryDir otherKeys;
  // A second key pair signs the files in the cases that must be refused as signed by another key.
  const QString otherKey = Signing::MakeKeyPair(otherKeys.path());
  ASSERT_FALSE(otherKey.isEmpty());
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // One hour past the lifetime, so the expiry is not a boundary case.
  const qint64 expired = now - CarimboLista::kValidadeSegundos - 3600;
  const QString expiredDate = QDateTime::fromSecsSinceEpoch(expired, Qt::UTC).toString("dd/MM/yyyy");
  // The built-in floor: a list stamped before it is refused even on a fresh install with no
  // timestamp file.
  const qint64 floor = CarimboLista::PisoEmbutido();
  struct Case {
    const char *name;
    std::function<void(AutoUpdateTest &)> arrange;
    QString error;
  } cases[] = {
      {"list without signature", [](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + "update_vtide2.json.minisig"); },
       "Assinatura de update_vtide2.json ausente no servidor (update_vtide2.json.minisig)"},
      {"list signed by another key",
       [&](AutoUpdateTest &t) {
         Signing::Sign(t.exeFolder() + "update_vtide2.json", Signing::ListComment(1765500000), otherKey);
       },
       "Assinatura de update_vtide2.json recusada: assinada por outra chave"},
      {"list changed after signing",
       [](AutoUpdateTest &t) {
         QFile f(t.exeFolder() + "update_vtide2.json");
         ASSERT_TRUE(f.open(QIODevice::Append));
         f.write(" ");
       },
       "Assinatura de update_vtide2.json recusada: a assinatura não confere com o arquivo"},
      {"list signed as another file",
       [](AutoUpdateTest &t) {
         Signing::Sign(t.exeFolder() + "update_vtide2.json", Signing::FileVersion("autoupdate.json", "2.0.0.1"));
       },
       "Assinatura de update_vtide2.json recusada: ela vale para \"file:autoupdate.json version:2.0.0.1\""},
      {"an older list than one already taken (replayed)",
       [&](AutoUpdateTest &t) {
         // The list is stamped 100 s ago while the stored timestamp says 50 s ago, so the list is
         // older than the one already accepted.
         Signing::Sign(t.exeFolder() + "update_vtide2.json", Signing::ListComment(now - 100));
         QFile f(t.home + "update_vtide2_timestamp.json");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QString(R"({"timestamp":%1})").arg(now - 50).toUtf8());
       },
       QString("A lista update_vtide2.json (%1) é mais antiga que a já aceita (%2)").arg(now - 100).arg(now - 50)},
      {"a list older than this release, on a fresh install",
       [&](AutoUpdateTest &t) { Signing::Sign(t.exeFolder() + "update_vtide2.json", Signing::ListComment(floor - 1)); },
       QString("A lista update_vtide2.json (%1) é mais antiga que a já aceita (%2)").arg(floor - 1).arg(floor)},
      {"the current list replayed past its lifetime",
       [&](AutoUpdateTest &t) {
         // The stored stamp equals the list's, so only the list's age past the lifetime can refuse
         // it.
         Signing::Sign(t.exeFolder() + "update_vtide2.json", Signing::ListComment(expired));
         QFile f(t.home + "update_vtide2_timestamp.json");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QString(R"({"timestamp":%1})").arg(expired).toUtf8());
       },
       "A lista de versões está desatualizada: update_vtide2.json foi assinada em " + expiredDate +
           ", há mais de 30 dias"},
      {"descriptor signed without a timestamp",
       [](AutoUpdateTest &t) {
         Signing::Sign(t.exeFolder() + "autoupdate.json", Signing::FileVersion("autoupdate.json", "2.0.0.0"));
       },
       "Assinatura de autoupdate.json recusada: ela vale para \"file:autoupdate.json version:2.0.0.0\""},
      {"descriptor replayed: older than one already taken",
       [&](AutoUpdateTest &t) {
         // Descriptors keep their own stored member, autoupdate, apart from the list's timestamp.
         Signing::Sign(t.exeFolder() + "autoupdate.json", Signing::DescriptorComment("2.0.0.0", now - 100));
         QFile f(t.home + "update_vtide2_timestamp.json");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(QString(R"({"autoupdate":%1})").arg(now - 50).toUtf8());
       },
       QString("A lista autoupdate.json (%1) é mais antiga que a já aceita (%2)").arg(now - 100).arg(now - 50)},
      {"descriptor past its lifetime",
       [&](AutoUpdateTest &t) {
         Signing::Sign(t.exeFolder() + "autoupdate.json", Signing::DescriptorComment("2.0.0.0", expired));
       },
       "A lista de versões está desatualizada: autoupdate.json foi assinada em " + expiredDate +
           ", há mais de 30 dias"},
      {"descriptor without signature",
       [](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + "autoupdate.json.minisig"); },
       "Assinatura de autoupdate.json ausente no servidor (autoupdate.json.minisig)"},
      {"descriptor signed for another version",
       [](AutoUpdateTest &t) {
         Signing::Sign(t.exeFolder() + "autoupdate.json", Signing::FileVersion("autoupdate.json", "1.0.0.0"));
       },
       "Assinatura de autoupdate.json recusada: ela vale para \"file:autoupdate.json version:1.0.0.0\""},
      {"updater archive changed on the way", [&](AutoUpdateTest &t) { flip(t.exeFolder() + zip); },
       "Assinatura de " + zip + " recusada: a assinatura não confere com o arquivo"},
      {"updater archive signed by another key",
       [&](AutoUpdateTest &t) { Signing::Sign(t.exeFolder() + zip, Signing::FileVersion(zip, "2.0.0.0"), otherKey); },
       "Assinatura de " + zip + " recusada: assinada por outra chave"},
      {"updater archive without signature", [&](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + zip + ".minisig"); },
       "Assinatura de " + zip + " ausente no servidor (" + zip + ".minisig)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    demoData({"--app-version", "2.0.0.1", "--updater-version", "2.0.0.0", "--updater",
              testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
    QDir(home + "autoupdate").removeRecursively();
    QFile::remove(home + "update_vtide2_timestamp.json");
    QFile::remove(record);
    // Each case changes fresh demo data, so the previous case's change never carries over.
    c.arrange(*this);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    // A refusal does not end the program: it tells one error and goes on to the login.
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(loginScheduled());  // the old program goes on
    // The message joins three parts with \r: the refusal header, the case's reason and the running
    // version.
    EXPECT_EQ(ui->texts("error"),
              QStringList{"A atualização do Ventra IDE foi recusada.\r" + c.error + "\rO programa continua na versão " +
                          BuildConfig::programVersion() + "."});
    EXPECT_TRUE(traces.contains("Atualização recusada: " + c.error)) << traces.join('\n').toStdString();
    // Nothing of a refused update remains in the autoupdate folder.
    EXPECT_FALSE(QFile::exists(home + "autoupdate/ventraide-updater"));
    EXPECT_FALSE(QFile::exists(home + "autoupdate/" + zip));
    // the next connection of this run asks nothing again
    steps.clear();
    frm->ScheduleStep(S::cpCheckApkAtualizado);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(loginScheduled());
    // Still one error after step 02 runs again, because the refusal is not told twice in a run.
    EXPECT_EQ(ui->texts("error").size(), 1);
    PumpFor(200);
    // No updater was started, even after a 200 ms pause.
    EXPECT_FALSE(QFile::exists(record));
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
    // A fresh scripted UI, so the next case's texts start empty.
    ui.reset();
    ui = std::make_unique<ScriptedUi>();
  }
}

TEST_F(AutoUpdateTest, TheNewestListTakenIsKeptAndAnEqualOneStillCounts) {
  const qint64 stamp = QDateTime::currentSecsSinceEpoch() - 10;
  // A list stamped 10 s ago becomes the stored timestamp. The same list on a later run is still
  // accepted, since an equal stamp is not older.
  demoData({"--list-timestamp", QString::number(stamp)});
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_TRUE(loginScheduled());
  QFile f(home + "update_vtide2_timestamp.json");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The file holds exactly one member, written in compact form.
  EXPECT_EQ(f.readAll(), QString(R"({"timestamp":%1})").arg(stamp).toUtf8());
  f.close();
  // the same list again, in a later run
  frm.reset();
  sim.reset();
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  TClass_Carrossel::FreeInstance();
  steps.clear();
  traces.clear();
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_TRUE(loginScheduled());
  EXPECT_TRUE(traces.contains("Versão exe Correta")) << traces.join('\n').toStdString();
  EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('|').toStdString();
}

// The updater could not install a version: the old program tells it once and hands over again
// only at a later start, an hour after the failure at the earliest.
TEST_F(AutoUpdateTest, AFailedUpdateIsToldOnceAndTriedAgainOnlyAnHourLater) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  struct Case {
    const char *name;
    const char *version;
    qint64 age;
    // told means the warning is shown in this run; handedOver means the failure no longer blocks
    // and the updater is started.
    bool told, handedOver;
  } cases[] = {
      {"fresh failure: told, no hand-over", "2.0.0.1", 5, true, false},
      {"told before, ten minutes ago: silent, no hand-over", "2.0.0.1", 600, false, false},
      {"told before, two hours ago: tried again", "2.0.0.1", 7200, false, true},
      {"a failure of another version: no effect", "2.0.0.7", 5, false, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
    QDir(home + "autoupdate").removeRecursively();
    QDir().mkpath(home + "autoupdate");
    QFile::remove(record);
    TClassFalhaAutoUpdate falha;
    falha.FVersao = c.version;
    falha.FQuando = now - c.age;
    falha.FMotivo = "Assinatura de ventraide_2.0.0.1.zip recusada: assinada por outra chave";
    // Only a failure of the published version that must not be told again is saved as already
    // told. The ten-minute case saves FAvisado true, and the fresh and other-version cases save
    // false.
    falha.FAvisado = !c.told && std::string(c.version) == "2.0.0.1";
    const QString file = home + "autoupdate/" + kFailureFileName;
    falha.SaveToFile(file);
    // The trailing space matches the descriptor request but not its .minisig request.
    const qsizetype asked = served("GET /ventraide/files/exe/autoupdate.json ").size();
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, c.handedOver ? 1 : 0);
    EXPECT_EQ(loginScheduled(), !c.handedOver);
    // A hand-over fetches the descriptor exactly once, while a blocked run never asks for it.
    EXPECT_EQ(served("GET /ventraide/files/exe/autoupdate.json ").size() - asked, c.handedOver ? 1 : 0);
    if (c.told)
      EXPECT_EQ(ui->texts("warning"),
                QStringList{"A atualização do Ventra IDE para a versão 2.0.0.1 não foi concluída.\r" + falha.FMotivo +
                            "\rO programa continua na versão " + BuildConfig::programVersion() +
                            "; a atualização será tentada de novo em outra abertura do programa."});
    else
      EXPECT_TRUE(ui->texts("warning").isEmpty()) << ui->texts("warning").join('|').toStdString();
    // The failure file survives, marked as told, while it still blocks; a hand-over removes it.
    const auto after = TClassFalhaAutoUpdate::LoadFromFile(file);
    EXPECT_EQ(after.has_value(), !c.handedOver);
    if (after) {
      EXPECT_TRUE(after->FAvisado);
    }
    if (!c.handedOver) {
      // not within the same run either
      steps.clear();
      frm->ScheduleStep(S::cpCheckApkAtualizado);
      ASSERT_TRUE(settle());
      EXPECT_TRUE(loginScheduled());
      // Running step 02 again within the same run adds no second warning.
      EXPECT_EQ(ui->texts("warning").size(), c.told ? 1 : 0);
      PumpFor(200);
      EXPECT_FALSE(QFile::exists(record));
    }
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
    ui.reset();
    ui = std::make_unique<ScriptedUi>();
  }
}

TEST_F(AutoUpdateTest, ServersThatPublishNoSha256KeepWorking) {
  demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
  // The list keeps sha256 inside its first appVersions entry and the descriptor keeps it at the
  // top level. Both are removed, written back and signed again, since any edit breaks a signature.
  for (const char *name : {"update_vtide2.json", "autoupdate.json"}) {
    QFile f(exeFolder() + name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    json j = json::parse(f.readAll().toStdString());
    f.close();
    if (j.contains("appVersions"))
      j["appVersions"][0].erase("sha256");
    else
      j.erase("sha256");
    writeServed(QString("exe/") + name, QByteArray::fromStdString(j.dump()));
    // the maker signs what it publishes
    ASSERT_TRUE(Signing::Sign(exeFolder() + name, j.contains("appVersions")
                                                      ? Signing::ListComment(QDateTime::currentSecsSinceEpoch())
                                                      : Signing::DescriptorComment(BuildConfig::programVersion())));
  }
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_EQ(ended, 1);
  // Without a published SHA-256 the hand-over keeps only the seven members.
  EXPECT_EQ(keysOf(handOverJson()), kSeven);
  EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('|').toStdString();
  EXPECT_EQ(recorded().size(), 2);
}

TEST_F(AutoUpdateTest, FailuresBeforeTheListEndTheProgramWithTheirReason) {
  struct Case {
    const char *name;
    std::function<void(AutoUpdateTest &)> arrange;
    QString error;
  } cases[] = {
      {"no internet", [](AutoUpdateTest &) { qputenv("VENTRAIDE_PROBE_URL", "http://127.0.0.1:9/generate_204"); },
       "\rEste aplicativo necessita de conexão com a internet!"},
      {"no version list", [](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + "update_vtide2.json"); },
       "Operação abortada. Falha ao baixar arquivo: update_vtide2.json\r"
       "Este arquivo é essencial para o funcionamento do aplicativo!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    demoData();
    // The first case points the probe elsewhere so the internet check fails; the second removes
    // the version list from the server.
    c.arrange(*this);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    // Both failures end the program with a single error and leave the version unverified.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ui->texts("error"), QStringList{c.error});
    EXPECT_FALSE(loginScheduled());
    EXPECT_FALSE(frm->FVersaoAppVerificada);
    // The probe variable is set once in SetUp, so it is restored here for the next case.
    qputenv("VENTRAIDE_PROBE_URL", srv.probeUrl().toUtf8());
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
    ui.reset();
    ui = std::make_unique<ScriptedUi>();
  }
}

// Past the described ends (no internet, no version list), every way the check can fail is told
// once and the startup goes on as this version.
TEST_F(AutoUpdateTest, AnyOtherFailureOfTheCheckIsToldOnceAndTheStartupGoesOn) {
  struct Case {
    const char *name;
    std::function<void(AutoUpdateTest &)> arrange;
    const char *trace;  // the first line of what happened
    QString told;       // the reason in the message
  } cases[] = {
      {"list not JSON", [](AutoUpdateTest &t) { ServeSignedVersionList(t.srv, "{\"appVersions\":["); },
       "Falha ao ler update_vtide2.json: Arquivo JSON inválido", "Falha ao ler update_vtide2.json: "},
      {"list of the wrong shape",
       [](AutoUpdateTest &t) { ServeSignedVersionList(t.srv, R"({"appVersions":[{"serialEnabled":"all"}]})"); },
       "Falha ao ler update_vtide2.json: Campo inválido", "Falha ao ler update_vtide2.json: "},
      {"no version for this scanner",
       [](AutoUpdateTest &t) {
         // The only range, serials 1 to 2, excludes the scanner's 512345, so no version applies.
         ServeSignedVersionList(t.srv, R"({"appVersions":[{"fileName":"a.zip","versao":"3.0.0.0",)"
                                       R"("rangeEnabled":[{"rangeStart":1,"rangeEnd":2}]}]})");
       },
       "****************** FALHA AO VERIFICAR ATUALIZAÇÃO WIN", "Nenhuma versão do aplicativo para o número de série"},
      {"descriptor cannot be downloaded", [](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + "autoupdate.json"); },
       "Atualização não verificada: ", "Falha ao baixar arquivo: autoupdate.json"},
      {"updater archive cannot be downloaded",
       [](AutoUpdateTest &t) { QFile::remove(t.exeFolder() + "ventraide-updater_2.0.0.0.zip"); },
       "Atualização não verificada: ", "Falha ao baixar arquivo: ventraide-updater_2.0.0.0.zip"},
      {"updater that does not answer the program",
       [](AutoUpdateTest &t) {
         // an updater that starts but never says it read its parent (it ends at once)
         const QString scripts = t.tmp.filePath("mute");
         QDir().mkpath(scripts);
         QFile f(scripts + "/ventraide-updater");
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("#!/bin/sh\nexit 0\n");
         f.close();
         // Called inside arrange, after the loop's own demoData, so this data replaces the default
         // updater with one that exits at once.
         t.demoData(
             {"--app-version", "2.0.0.1", "--updater-version", "2.0.0.0", "--updater", scripts + "/ventraide-updater"});
       },
       "Atualização não verificada: ", "O atualizador terminou sem iniciar a atualização: ventraide-updater"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    demoData({"--app-version", "2.0.0.1", "--updater-version", "2.0.0.0", "--updater",
              testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
    QDir(home + "autoupdate").removeRecursively();
    QFile::remove(record);
    // Each case names the first trace line of its failure and a reason that the warning must
    // contain.
    c.arrange(*this);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(loginScheduled()) << traces.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [&](const QString &t) { return t.startsWith(c.trace); }))
        << traces.join('\n').toStdString();
    const QStringList warnings = ui->texts("warning");
    ASSERT_EQ(warnings.size(), 1) << warnings.join('|').toStdString() << ui->texts("error").join('|').toStdString();
    // The warnings share a head and a tail; only the reason in the middle differs per case.
    EXPECT_TRUE(warnings[0].startsWith("Não foi possível verificar a atualização do Ventra IDE.\r"));
    EXPECT_TRUE(warnings[0].contains(c.told)) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].endsWith("\rO programa continua na versão " + BuildConfig::programVersion() + "."));
    // once per run
    steps.clear();
    frm->ScheduleStep(S::cpCheckApkAtualizado);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(loginScheduled());
    EXPECT_EQ(ui->texts("warning").size(), 1);
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
    ui.reset();
    ui = std::make_unique<ScriptedUi>();
  }
}

// The floor never drops below this release's own time: whatever became of the stored timestamp
// file, a validly signed list older than the release is refused, and a current one is taken and
// the file made whole again.
TEST_F(AutoUpdateTest, ADamagedTimestampFileKeepsTheBuiltInFloor) {
  // Each damage is run twice: once with a list one unit older than the floor, and once with a
  // current list.
  const qint64 floor = CarimboLista::PisoEmbutido();
  struct Case {
    const char *name;
    std::function<void(const QString &path)> damage;
    bool traced;  // the damage is traced (a missing file is a first start)
  } cases[] = {
      {"missing", [](const QString &) {}, false},
      {"empty",
       [](const QString &p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
       },
       true},
      {"cut short",
       [](const QString &p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(R"({"timestamp":17)");
       },
       true},
      {"of the wrong type",
       [](const QString &p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write(R"({"timestamp":"1700000000"})");
       },
       true},
      {"not an object",
       [](const QString &p) {
         QFile f(p);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("[1700000000]");
       },
       true},
      {"a folder", [](const QString &p) { ASSERT_TRUE(QDir().mkpath(p)); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = home + "update_vtide2_timestamp.json";
    for (const bool current : {false, true}) {
      SCOPED_TRACE(current ? "current list" : "list older than the release");
      QFile::remove(path);
      // Removes any folder that the "a folder" damage left at the file's path.
      QDir(path).removeRecursively();
      c.damage(path);
      demoData();
      const qint64 stamp = current ? QDateTime::currentSecsSinceEpoch() : floor - 1;
      Signing::Sign(exeFolder() + "update_vtide2.json", Signing::ListComment(stamp));
      ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
      EXPECT_TRUE(loginScheduled());
      // A missing file counts as a first start and is not traced; every other damage is.
      EXPECT_EQ(
          std::any_of(traces.begin(), traces.end(),
                      [](const QString &t) { return t.startsWith("Arquivo update_vtide2_timestamp.json danificado"); }),
          c.traced)
          << traces.join('\n').toStdString();
      if (current) {
        EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('|').toStdString();
        EXPECT_TRUE(traces.contains("Versão exe Correta"));
        // The folder case is skipped, since no file can be read at that path.
        if (QString(c.name) != "a folder") {
          QFile f(path);
          ASSERT_TRUE(f.open(QIODevice::ReadOnly));
          EXPECT_EQ(f.readAll(), QString(R"({"timestamp":%1})").arg(stamp).toUtf8());
        }
      } else {
        EXPECT_EQ(ui->texts("error"),
                  QStringList{"A atualização do Ventra IDE foi recusada.\r" +
                              QString("A lista update_vtide2.json (%1) é mais antiga que a já aceita (%2)")
                                  .arg(floor - 1)
                                  .arg(floor) +
                              "\rO programa continua na versão " + BuildConfig::programVersion() + "."});
      }
      frm.reset();
      sim.reset();
      TClass_VentraLib::FreeInstance();
      TClassConfLocal::FreeInstance();
      TClass_Carrossel::FreeInstance();
      traces.clear();
      steps.clear();
      ended = 0;
      ui.reset();
      ui = std::make_unique<ScriptedUi>();
    }
  }
}

TEST_F(AutoUpdateTest, APackagedInstallSaysWhichVersionIsDueOnceAndGoesOn) {
  demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
  const QString marker = tmp.filePath("packaged");
  QFile f(marker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // The marker file makes the program see a packaged install.
  InstallKind::SetPackageMarkerForTests(marker);

  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_TRUE(loginScheduled());
  EXPECT_EQ(ended, 0);
  // A packaged install only informs: no descriptor request, no hand-over file and no end.
  EXPECT_EQ(ui->texts("info"),
            QStringList{"Está disponível a versão 2.0.0.1 do Ventra IDE para este equipamento (instalada: " +
                        BuildConfig::programVersion() +
                        ").\rAtualize o pacote ventraide pelo gerenciador de pacotes do sistema."});
  EXPECT_TRUE(served("GET /ventraide/files/exe/autoupdate.json").isEmpty());
  EXPECT_FALSE(QFile::exists(home + "autoupdate/info_autoupdate.json"));

  // the next connection in the same run: no second notice
  steps.clear();
  frm->ScheduleStep(S::cpCheckApkAtualizado);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(loginScheduled());
  // One notice per run, even after step 02 runs again.
  EXPECT_EQ(ui->texts("info").size(), 1);
  PumpFor(200);
  EXPECT_FALSE(QFile::exists(record));
}

}  // namespace
