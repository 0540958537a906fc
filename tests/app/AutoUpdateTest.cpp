// Step 02, the self-update check, against the maker-server stand-in serving the exe/ folder that
// ventra-demo-data writes, with a simulated scanner connected. The chain is stopped at the login
// step; a test updater (a shell script) records how the program started it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/BuildConfig.h"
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
#include "support/SimProcess.h"

namespace {
using S = TTimerControlPrincipalEnum;
using json = nlohmann::ordered_json;

class AutoUpdateTest : public ::testing::Test {
 public:  // the case tables reach into the fixture
  QTemporaryDir tmp;
  QString devices, home, oldCwd, record;
  ServerProcess srv;
  std::unique_ptr<ScriptedUi> ui;
  QStringList traces;
  std::unique_ptr<TfrmPrincipal> frm;
  std::unique_ptr<SimProcess> sim;
  std::vector<S> steps;
  int ended = 0;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    record = tmp.filePath("updater-started.txt");
    for (const auto &d : {devices, home}) QDir().mkpath(d);
    ASSERT_TRUE(srv.start());
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    qputenv("VENTRAIDE_DOWNLOAD_URL", srv.filesUrl().toUtf8());
    qputenv("VENTRAIDE_PROBE_URL", srv.probeUrl().toUtf8());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(home);
    Globais::IndiceIdioma = 0;
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });
  }

  void TearDown() override {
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
    p.start(VENTRA_DEMO_DATA_PATH, QStringList{"--out", srv.filesRoot()} + extra);
    ASSERT_TRUE(p.waitForFinished(60000)) << "demo data";
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }

  // A shell script that plays the updater: it answers --version and records its arguments.
  QString testUpdater(const QString &folder, const QString &version) {
    QDir().mkpath(folder);
    const QString path = folder + "/ventraide-updater";
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("#!/bin/sh\n"
                           "if [ \"$1\" = \"--version\" ]; then echo \"ventraide-updater %1\"; exit 0; fi\n"
                           "printf '%s\\n' \"$#\" \"$@\" > '%2.tmp' && mv '%2.tmp' '%2'\n")
                .arg(version, record)
                .toUtf8());
    f.close();
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
  }

  // Starts the scanner and the window; true once step 02 has finished one way or the other.
  bool runStep02(const QStringList &simArgs = {"--serial", "512345", "--type", "10"}) {
    sim = std::make_unique<SimProcess>(simArgs, devices);
    if (!sim->start()) return false;
    frm = std::make_unique<TfrmPrincipal>();
    QObject::connect(frm.get(), &TfrmPrincipal::EncerrarAplicacao, [this] { ++ended; });
    frm->OnAntesDoPasso = [this](S step) {
      steps.push_back(step);
      return step == S::cpLoginServidor;  // the chain stops here: this test is about step 02
    };
    frm->FormCreate();
    if (!frm->FormShow()) return false;
    if (!PumpUntil([&] { return traces.contains("02 - CheckAplicativoAtualizado"); }, 20000)) return false;
    return settle();
  }

  // Lets the step end: the login scheduled, the program ended, or nothing left to run.
  bool settle() {
    return PumpUntil([&] { return loginScheduled() || ended > 0 || !frm->StepPending(); }, 20000) &&
           (PumpFor(100), true);
  }
  bool loginScheduled() const { return std::count(steps.begin(), steps.end(), S::cpLoginServidor) > 0; }

  QStringList served(const QString &prefix = "GET /ventraide/files/exe/") {
    QStringList out;
    for (const auto &r : srv.requests())
      if (r.startsWith(prefix)) out << r;
    return out;
  }

  QStringList recorded() {
    if (!PumpUntil([&] { return QFile::exists(record); }, 10000)) return {};
    QFile f(record);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  json handOverJson() {
    QFile f(home + "autoupdate/info_autoupdate.json");
    if (!f.open(QIODevice::ReadOnly)) return json();
    return json::parse(f.readAll().toStdString(), nullptr, false);
  }
  std::vector<std::string> keysOf(const json &j) {
    std::vector<std::string> keys;
    for (const auto &[k, v] : j.items()) keys.push_back(k);
    return keys;
  }
  void writeServed(const QString &rel, const QByteArray &bytes) { srv.putFile(rel, bytes); }
};

const std::vector<std::string> kSeven = {"serverZip",      "versaoNova",  "serverLogo",  "nomeApp",
                                         "nomeExetutavel", "versaoAtual", "pathServidor"};

TEST_F(AutoUpdateTest, UpToDateProgramGoesOnToTheLoginWithoutAskingForTheUpdater) {
  demoData();
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  const QString v = BuildConfig::programVersion();
  const QStringList expected{"02 - CheckAplicativoAtualizado", "Tentando baixar arquivo: update_vtide2.json",
                             "Versão Correta: " + v + " - Versão Exe: " + v, "Versão exe Correta"};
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
  EXPECT_EQ(served(), QStringList{"GET /ventraide/files/exe/update_vtide2.json 200"});
  EXPECT_FALSE(QFile::exists(home + "autoupdate/info_autoupdate.json"));

  // the next connection of this run does not ask again
  steps.clear();
  frm->ScheduleStep(S::cpCheckApkAtualizado);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(loginScheduled());
  EXPECT_EQ(served().size(), 1);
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
  EXPECT_EQ(QString::fromStdString(h["pathServidor"].get<std::string>()),
            TClassExeAutoUpdate::Escapa(srv.filesUrl() + "exe/"));

  // the updater was fetched (none was there), unpacked with the IDS_22 text and started with
  // the hand-over file as its only argument
  EXPECT_EQ(served(), QStringList({"GET /ventraide/files/exe/update_vtide2.json 200",
                                   "GET /ventraide/files/exe/autoupdate.json 200",
                                   "GET /ventraide/files/exe/ventraide-updater_2.0.0.0.zip 200"}));
  EXPECT_TRUE(ui->texts("status").contains("Descompactando ventraide-updater_2.0.0.0.zip"));
  EXPECT_EQ(recorded(), QStringList({"1", home + "autoupdate/info_autoupdate.json"}));
  EXPECT_TRUE(QFileInfo(home + "autoupdate/ventraide-updater").isExecutable());
  const QStringList order{"DownloadAtualizacao", "Tentando baixar arquivo: autoupdate.json",
                          "Versão do atualizador: 2.0.0.0 - Local: 0",
                          "Tentando baixar arquivo: ventraide-updater_2.0.0.0.zip"};
  qsizetype at = traces.indexOf("Versão Correta: 2.0.0.1 - Versão Exe: " + BuildConfig::programVersion());
  ASSERT_GE(at, 0);
  for (const auto &line : order) {
    const qsizetype i = traces.indexOf(line, at);
    ASSERT_GE(i, 0) << "missing or out of order: " << line.toStdString() << "\n" << traces.join('\n').toStdString();
    at = i + 1;
  }
}

TEST_F(AutoUpdateTest, TheUpdaterIsDownloadedOnlyWhenTheDescriptorIsNewer) {
  struct Case {
    const char *descriptor, *local;
    bool downloaded;
  } cases[] = {
      {"1.0.0.5", "1.0.0.12", false},  // the local one is newer
      {"1.0.0.12", "1.0.0.12", false},
      {"1.0.0.13", "1.0.0.12", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.descriptor) + " over local " + c.local);
    const QString scripts = tmp.filePath(QString("scripts-") + c.descriptor);
    demoData({"--app-version", "2.0.0.1", "--updater-version", c.descriptor, "--updater",
              testUpdater(scripts, c.descriptor)});
    QDir(home + "autoupdate").removeRecursively();
    QFile::remove(record);
    testUpdater(home + "autoupdate", c.local);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(traces.contains(QString("Versão do atualizador: %1 - Local: %2").arg(c.descriptor, c.local)));
    const QString zip = QString("ventraide-updater_%1.zip").arg(c.descriptor);
    EXPECT_EQ(served().contains("GET /ventraide/files/exe/" + zip + " 200"), c.downloaded)
        << served().join('\n').toStdString();
    EXPECT_EQ(recorded().value(1), home + "autoupdate/info_autoupdate.json");
    // the updater that ran is the newer of the two
    QProcess p;
    p.start(home + "autoupdate/ventraide-updater", {"--version"});
    ASSERT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(QString::fromUtf8(p.readAll()).trimmed(),
              QString("ventraide-updater ") + (c.downloaded ? c.descriptor : c.local));
    // next case from a clean start
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
    ended = 0;
  }
}

TEST_F(AutoUpdateTest, AnUpdaterArchiveThatDoesNotMatchItsSha256IsRefused) {
  demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
  // someone on the way swaps the archive; the descriptor still names the published digest
  QFile a(exeFolder() + "ventraide-updater_" + BuildConfig::programVersion() + ".zip");
  ASSERT_TRUE(a.open(QIODevice::ReadWrite));
  QByteArray bytes = a.readAll();
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5A);
  a.seek(0);
  a.write(bytes);
  a.close();
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_EQ(ended, 0);
  EXPECT_FALSE(loginScheduled());  // the startup stops at this step
  const QString zip = "ventraide-updater_" + BuildConfig::programVersion() + ".zip";
  EXPECT_TRUE(traces.contains("SHA-256 não confere: " + zip + " recusado")) << traces.join('\n').toStdString();
  EXPECT_EQ(ui->texts("error"),
            QStringList{"O arquivo de atualização " + zip + " não confere com o publicado e foi recusado."});
  EXPECT_FALSE(QFile::exists(home + "autoupdate/" + zip));
  EXPECT_FALSE(QFile::exists(home + "autoupdate/ventraide-updater"));
  PumpFor(300);
  EXPECT_FALSE(QFile::exists(record));
}

TEST_F(AutoUpdateTest, ServersThatPublishNoSha256KeepWorking) {
  demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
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
  }
  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(keysOf(handOverJson()), kSeven);
  EXPECT_TRUE(
      traces.contains("Lista de versões sem sha256 para ventraide_2.0.0.1.zip: o atualizador instalará sem "
                      "verificar"));
  EXPECT_TRUE(traces.contains("autoupdate.json sem sha256: ventraide-updater_" + BuildConfig::programVersion() +
                              ".zip não verificado"));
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
    c.arrange(*this);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(ui->texts("error"), QStringList{c.error});
    EXPECT_FALSE(loginScheduled());
    EXPECT_FALSE(frm->FVersaoAppVerificada);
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

TEST_F(AutoUpdateTest, AListThatCannotBeUsedStopsTheStartupAtThisStep) {
  struct Case {
    const char *name;
    QByteArray list;
    const char *trace;
  } cases[] = {
      {"not JSON", "{\"appVersions\":[", "Falha ao ler update_vtide2.json: Arquivo JSON inválido"},
      {"wrong shape", R"({"appVersions":[{"serialEnabled":"all"}]})",
       "Falha ao ler update_vtide2.json: Campo inválido"},
      {"no version for this scanner",
       R"({"appVersions":[{"fileName":"a.zip","versao":"3.0.0.0","rangeEnabled":[{"rangeStart":1,"rangeEnd":2}]}]})",
       "****************** FALHA AO VERIFICAR ATUALIZAÇÃO WIN"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    demoData();
    writeServed("exe/update_vtide2.json", c.list);
    ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(loginScheduled());
    EXPECT_FALSE(frm->StepPending());
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [&](const QString &t) { return t.startsWith(c.trace); }))
        << traces.join('\n').toStdString();
    EXPECT_TRUE(ui->texts("error").isEmpty());
    EXPECT_TRUE(served("GET /ventraide/files/exe/autoupdate.json").isEmpty());
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    traces.clear();
    steps.clear();
  }
}

TEST_F(AutoUpdateTest, APackagedInstallSaysWhichVersionIsDueOnceAndGoesOn) {
  demoData({"--app-version", "2.0.0.1", "--updater", testUpdater(tmp.filePath("scripts"), "2.0.0.0")});
  const QString marker = tmp.filePath("packaged");
  QFile f(marker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  InstallKind::SetPackageMarkerForTests(marker);

  ASSERT_TRUE(runStep02()) << traces.join('\n').toStdString();
  EXPECT_TRUE(loginScheduled());
  EXPECT_EQ(ended, 0);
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
  EXPECT_EQ(ui->texts("info").size(), 1);
  PumpFor(200);
  EXPECT_FALSE(QFile::exists(record));
}

}  // namespace
