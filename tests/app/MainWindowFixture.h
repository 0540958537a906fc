#pragma once
// The main window's logic under QCoreApplication with real peers: ventra-sim on a pty, the
// maker-server stand-in for downloads and the portal, the scripted UI answering the dialogs.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/PortalDLL.h"
#include "server/RestLib.h"
#include "support/ExeFolder.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "support/TraceWait.h"

class MainWindowFixture : public ::testing::Test {
 public:
  QTemporaryDir tmp;
  QString devices, home, oldCwd;
  ServerProcess srv;
  std::unique_ptr<ScriptedUi> ui;
  QStringList traces;
  std::unique_ptr<TfrmPrincipal> frm;
  std::vector<std::unique_ptr<SimProcess>> sims;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    for (const auto &d : {devices, home}) QDir().mkpath(d);
    ASSERT_TRUE(srv.start());
    srv.exportEnv();  // probe, portal and back office on the stand-in
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    qputenv("VENTRAIDE_DOWNLOAD_URL", srv.filesUrl().toUtf8());
    if (UsesPortal()) qputenv("VENTRAIDE_PORTAL_URL", (srv.baseUrl() + "portal/").toUtf8());
    qputenv("VENTRAIDE_PROBE_URL", srv.probeUrl().toUtf8());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(home);  // the application log opens relative to the current folder
    ServeFiles();
    // the maker signs every service-pack and firmware folder it publishes
    ASSERT_TRUE(SignServedFolders(srv));
    Globais::IndiceIdioma = 0;
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });  // drop "hh:mm:ss.zzz: "
  }

  void TearDown() override {
    frm.reset();
    sims.clear();
    FreeProgramState();
    TClass_RestLib::GetInstance().SetOnDebug(nullptr);
    ui.reset();
    QDir::setCurrent(oldCwd);
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "VENTRAIDE_PORTAL_URL",
                          "VENTRAIDE_PROBE_URL"})
      qunsetenv(v);
  }

  // The hooks a suite overrides: what the download server holds at start (by default a current
  // version list, a version record and empty file lists), and whether the portal is pointed at
  // the stand-in.
  virtual void ServeFiles() {
    ServeSignedVersionList(srv, UpToDateVersionList());
    srv.putFile("fw/oficial/info_fw.json", R"({"servicePack":40,"fw_v5":"518"})");
    srv.putFile("fw/oficial/FileCrcControl.json", "[]");
    srv.putFile("sp/sp40/FileCrcControl.json", "[]");
  }
  virtual bool UsesPortal() const { return true; }

  SimProcess *startSim(QStringList args) {
    auto sim = std::make_unique<SimProcess>(args, devices);
    if (!sim->start()) return nullptr;
    sims.push_back(std::move(sim));
    return sims.back().get();
  }

  bool createAndShow() {
    frm = std::make_unique<TfrmPrincipal>();
    frm->FormCreate();
    return frm->FormShow();
  }

  bool hasTracePrefix(const QString &prefix) const {
    for (const auto &t : traces)
      if (t.startsWith(prefix)) return true;
    return false;
  }
  const TMainScreen &tela() const { return frm->Tela(); }
  QString allTraces() const { return traces.join('\n'); }

  // Every later save of the local configuration fails: its temporary file's name is taken.
  void breakConfigurationSaves() { ASSERT_TRUE(QDir().mkpath(home + "conf_local.jsn.tmp")); }
  void mendConfigurationSaves() { QDir(home + "conf_local.jsn.tmp").removeRecursively(); }

  static void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
  }
  static QByteArray readFile(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};
