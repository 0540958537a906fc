/*
 * Runs the update tests against the real main window: a simulated scanner process on a device
 * folder, a local HTTP server holding demo service pack 41 and firmware, and a scripted UI that
 * answers the window's questions. SetUp points the program's environment at temporary folders and
 * collects every trace line. The helpers then start the server, the simulator and the window. The
 * checks read the scripted UI's texts, the collected traces, the server's portal log and the
 * simulator's file folder. TearDown clears the trace callback before the window and simulator go,
 * and frees the program state before the UI.
 */
#pragma once
// The fixture of the scanner update's tests: the main window with the real device session against
// ventra-sim on a pty, the stand-in serving the demo service pack and firmware, the scripted UI
// answering.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/HttpClient.h"
#include "server/PortalDLL.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "support/TraceWait.h"
#include "update/FileCrcControl.h"
#include "update/MnuManager.h"
#include "update/UpdateDriver.h"

namespace {
using S = TTimerControlPrincipalEnum;
using AR = TAfterReconnectionEnum;

// Used for the simulator's serial; kCrcFile and the "512345" in expectScannerHolds spell the same
// number, so all three must change together.
constexpr int kSerial = 512345;
const QString kCrcFile = QStringLiteral("C512345.BIN");
const QString kFinalOk = QStringLiteral("Atualização terminada!");
const QString kInterrompida = QStringLiteral("Atenção, atualização interrompida!   ");

// A missing file and an empty one both give an empty array, which is why expectScannerHolds treats
// an empty expected file as a failure.
QByteArray readAll(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class UpdateTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, content, oldCwd;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<ScriptedUi> ui;
  QStringList traces;
  std::function<void(const QString &)> onTrace;  // runs inside the step that traced
  std::unique_ptr<TfrmPrincipal> frm;
  std::unique_ptr<SimProcess> sim;

  // The environment variables and the working directory are set here, before any program object
  // exists.
  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    content = tmp.filePath("content") + "/";
    for (const auto &d : {devices, home, content}) QDir().mkpath(d);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    oldCwd = QDir::currentPath();
    QDir::setCurrent(home);
    Globais::IndiceIdioma = 0;
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    // Each stored line drops its first 14 characters, so entries begin with the message text that
    // loopFiles matches with startsWith("Index: ").
    Trace::setSink([this](const QString &line) {
      traces << line.mid(14);
      // The callback receives the entry just appended, while the traced step is still running.
      if (onTrace) onTrace(traces.back());
    });
  }

  void TearDown() override {
    // Cleared first, so traces written while the window and simulator shut down no longer reach a
    // test's callback.
    onTrace = nullptr;
    frm.reset();
    sim.reset();
    FreeProgramState();
    ui.reset();
    QDir::setCurrent(oldCwd);
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "VENTRAIDE_PROBE_URL",
                          "VENTRAIDE_PORTAL_URL"})
      qunsetenv(v);
  }

  // The demo pack (service pack 41) and firmware folders on the stand-in.
  void startServer(QStringList demoArgs = {}, QStringList serverArgs = {}) {
    server = std::make_unique<ServerProcess>(serverArgs);
    QStringList args{"--out", server->filesRoot(), "--sp", "41", "--content", content};
    args << demoArgs;
    // QProcess::execute returns the exit code, and a negative value when the tool cannot start. A
    // failed ASSERT here returns only from this helper, so the calling test keeps running unless
    // it checks HasFatalFailure.
    ASSERT_EQ(QProcess::execute(VENTRA_DEMO_DATA_PATH, args), 0);
    ASSERT_TRUE(server->start());
    qputenv("VENTRAIDE_DOWNLOAD_URL", server->filesUrl().toLocal8Bit());
    qputenv("VENTRAIDE_PROBE_URL", server->probeUrl().toLocal8Bit());
    qputenv("VENTRAIDE_PORTAL_URL", (server->baseUrl() + "portal/").toLocal8Bit());
    server->exportEnv();  // the log step asks the stand-in's back office
  }

  void startSim(QStringList args) {
    args << "--serial" << QString::number(kSerial) << "--fs"
         << "1"
         << "--reset-delay-ms"
         << "300";
    sim = std::make_unique<SimProcess>(args, devices);
    ASSERT_TRUE(sim->start());
  }

  // Main window up to the enabled buttons.
  void showWindow() {
    frm = std::make_unique<TfrmPrincipal>();
    frm->FormCreate();
    ASSERT_TRUE(frm->FormShow());
    // Waits up to 60 s for the trace that enables the buttons, and prints all traces when it does
    // not come.
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 60000)) << dump();
    ASSERT_TRUE(frm->Tela().bitAtualizarVisible);
  }

  // Pumps Qt events until any "info" text shown by the scripted UI starts with prefix, or the time
  // runs out.
  bool waitInfo(const QString &prefix, int timeoutMs = 120000) {
    return PumpUntil(
        [&] {
          for (const auto &t : ui->texts("info"))
            if (t.startsWith(prefix)) return true;
          return false;
        },
        timeoutMs);
  }
  std::string dump() const { return traces.join('\n').toStdString(); }
  // Gives -99 when the key is absent from the ATUALIZACAO section, so a test can tell unset from
  // zero.
  int conf(const char *key) { return TClassConfLocal::GetInstance().ConfLocal_ReadInteger("ATUALIZACAO", key, -99); }

  // File names the service-pack loop handled, in list order.
  QStringList loopFiles() const {
    QStringList names;
    for (const auto &t : traces)
      if (t.startsWith("Index: ") && t.contains(" - Arq: ")) {
        // A line "Index: 3 - Arq: M000.MNU" gives "M000.MNU". A file logged twice is listed once,
        // at its first place.
        const QString n = t.section(" - Arq: ", 1);
        if (!names.contains(n)) names << n;
      }
    return names;
  }
  QStringList portalLog() {
    HttpClient::Request r;
    r.url = server->baseUrl() + "portal-log";
    // Empty lines are dropped, so an empty body gives an empty list.
    return QString::fromUtf8(HttpClient::Perform(r).body).split('\n', Qt::SkipEmptyParts);
  }
  // Every listed file on the scanner equals the service pack's, and the scanner's control file
  // records each one with its CRC.
  void expectScannerHolds(const QStringList &names) {
    TClassFileCrcControlManagerVT vt(sim->filesDir() + "/", "C", "512345");
    ASSERT_TRUE(QFile::exists(sim->filesDir() + "/" + kCrcFile));
    vt.LoadCrcFileContent();
    for (const QString &n : names) {
      const QByteArray want = readAll(content + n);
      // This ASSERT stops the loop at the first name whose expected content is missing or empty.
      ASSERT_FALSE(want.isEmpty()) << n.toStdString();
      EXPECT_EQ(readAll(sim->filesDir() + "/" + n), want) << n.toStdString();
      const auto *rec = vt.GetInfoCrc(n);
      ASSERT_TRUE(rec) << n.toStdString();
      // The control file keeps the CRC as a decimal string, so the computed value is turned into
      // one for the comparison.
      EXPECT_EQ(rec->Crc(), QString::number(CalcCRC64Bytes(want))) << n.toStdString();
      EXPECT_EQ(rec->Sz(), uint32_t(want.size()));
    }
  }
};
}  // namespace
