// The update chain's log step: the log window takes the scanner, uploads its logs, and the chain
// goes on once the scanner is opened again.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Ftp.h"
#include "base/Log.h"
#include "logs/FrmLogsVentra.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "support/FtpServerProcess.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "update/UpdateDriver.h"

namespace {
using S = TTimerControlPrincipalEnum;

class UpdateLogsTest : public ::testing::Test {
 protected:
  QTemporaryDir tmp;
  QString devices, home, content, oldCwd;
  std::unique_ptr<ServerProcess> server;
  std::unique_ptr<FtpServerProcess> ftp;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScriptedUi> ui;
  std::unique_ptr<TfrmPrincipal> frm;
  QStringList traces;
  int verificaEquip = 0;  // times the chain reached the step after the logs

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
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });

    server = std::make_unique<ServerProcess>(
        QStringList{"--backoffice-seed", QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json")});
    ASSERT_EQ(QProcess::execute(VENTRA_DEMO_DATA_PATH, {"--out", server->filesRoot(), "--sp", "41", "--content",
                                                        content, "--fw-version", "500"}),
              0);
    ASSERT_TRUE(server->start());
    server->exportEnv();
    qputenv("VENTRAIDE_DOWNLOAD_URL", server->filesUrl().toLocal8Bit());
    ftp = std::make_unique<FtpServerProcess>();
    ASSERT_TRUE(ftp->start());
    ftp->exportEnv();
  }

  void TearDown() override {
    frm.reset();
    sim.reset();
    FreeProgramState();
    TFTP::Desconecta();
    ui.reset();
    QDir::setCurrent(oldCwd);
    FtpServerProcess::clearEnv();
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL"}) qunsetenv(v);
  }

  // A V5 at service pack 40, the main window up to its enabled buttons, signed in to the back
  // office; the chain is watched up to the step after the logs, which is not run.
  void prepara(QStringList simArgs) {
    simArgs << "--type"
            << "10"
            << "--sp"
            << "40"
            << "--serial"
            << "512345"
            << "--fs"
            << "1"
            << "--reset-delay-ms"
            << "300";
    sim = std::make_unique<SimProcess>(simArgs, devices);
    ASSERT_TRUE(sim->start());
    frm = std::make_unique<TfrmPrincipal>();
    frm->FormCreate();
    ASSERT_TRUE(frm->FormShow());
    ASSERT_TRUE(PumpUntil([&] { return traces.contains("11 - LiberaBotoes"); }, 60000)) << dump();
    ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
    frm->OnAntesDoPasso = [this](TTimerControlPrincipalEnum step) {
      if (step != S::cpVerificaEquipAtualizado) return false;
      ++verificaEquip;
      return true;
    };
  }
  std::string dump() const { return traces.join('\n').toStdString(); }
  QStringList simFiles() const { return QDir(sim->filesDir()).entryList({"*.LOG", "*.NV4"}, QDir::Files, QDir::Name); }
  QStringList ftpFiles() const { return QDir(ftp->root() + "/www/vtide_logs").entryList(QDir::Files); }
};

TEST_F(UpdateLogsTest, V5UpdateUploadsTheLogsReconnectsAndGoesOn) {
  prepara({"--logs", "3", "--nv4-logs", "1"});
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 120000)) << dump();
  PumpFor(500);
  EXPECT_EQ(verificaEquip, 1);
  const qsizetype logsAt = traces.indexOf("Scanner Update 04 - BaixarLogs");
  ASSERT_GE(logsAt, 0) << dump();
  // after the log window's run the session opened the scanner again
  bool reaberto = false;
  for (qsizetype i = logsAt; i < traces.size(); ++i) reaberto |= traces[i].startsWith("DeviceOpened");
  EXPECT_TRUE(reaberto) << dump();
  EXPECT_EQ(frm->FAfterReconnection, TAfterReconnectionEnum::arNone);
  EXPECT_FALSE(Globais::BaixandoLogs);
  EXPECT_TRUE(TClass_VentraLib::GetInstance()->Connected());
  EXPECT_EQ(ftpFiles().size(), 1);
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  ASSERT_NE(frm->JanelaLogs(), nullptr);
  EXPECT_EQ(frm->JanelaLogs()->Registro().FSTATUS, "ENVIADO");
}

TEST_F(UpdateLogsTest, EndOfLogsRaisedTwiceLeadsOnOnce) {
  // log mode off: an early end raises the end of the run, and the final step raises it again.
  // The startup turned the switch on as the back office has it; it is turned off afterwards.
  prepara({"--logs", "2"});
  ASSERT_FALSE(sim->control("log-mode off", "ok log-mode").isEmpty());
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 120000)) << dump();
  PumpFor(1000);
  EXPECT_EQ(verificaEquip, 1);
  EXPECT_TRUE(traces.contains("DownloadLog - log desabilitado")) << dump();
  EXPECT_EQ(traces.count("TfrmLogsVentra.FormClose"), 2) << dump();
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}));
  EXPECT_TRUE(ftpFiles().isEmpty());
}

TEST_F(UpdateLogsTest, RefusedTermsDeleteTheLogsWithoutUploading) {
  ASSERT_TRUE(server->putRecord("scanners", "512345",
                                {{"serial", 512345}, {"logEnabled", true}, {"termo", "R"}, {"confirmado", "S"}}));
  prepara({"--logs", "2"});
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 120000)) << dump();
  EXPECT_TRUE(traces.contains("Logs recusados para nr de série: 512345")) << dump();
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  EXPECT_TRUE(ftpFiles().isEmpty());
}

TEST_F(UpdateLogsTest, AnErrorInTheLogStepIsShownAndTheUpdateGoesOnWithTheScannerBack) {
  // the firmware text cannot be read (the fourth identification request goes unanswered): the
  // log step fails before its run proper
  prepara({"--logs", "2"});
  sim->control("reset-stats", "stats reset");
  bool logsStarted = false;
  frm->OnAntesDoPasso = [&](TTimerControlPrincipalEnum step) {
    if (step == S::cpBaixarLogs && !logsStarted) {
      logsStarted = true;
      sim->control("silent-after 72:3", "ok silent-after");
    }
    if (step != S::cpVerificaEquipAtualizado) return false;
    ++verificaEquip;
    return true;
  };
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return !ui->texts("error").isEmpty(); }, 120000)) << dump();
  EXPECT_EQ(ui->texts("error").first(), "'' is not a valid integer value");
  sim->control("silent-after 72:1000", "ok silent-after");
  // the logs are a side step: the session takes the scanner back as a new connection and the
  // update goes on where the logs would have led it
  ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 60000)) << dump();
  PumpFor(300);
  EXPECT_EQ(verificaEquip, 1);
  EXPECT_EQ(frm->FAfterReconnection, TAfterReconnectionEnum::arNone);
  EXPECT_TRUE(TClass_VentraLib::GetInstance()->Connected());
  EXPECT_FALSE(traces.contains("Scanner Update 0X - InterrompeAtualizacao")) << dump();
  EXPECT_EQ(frm->UpdateDriver().Desfecho().Resultado, TResultadoAtualizacao::EmAndamento);
  EXPECT_EQ(frm->FimColetaLogs(), TfrmPrincipal::TFimLogs::Falhou);
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
}

// The back office goes away after the startup: the log step cannot ask whether logs are enabled or
// how the terms were answered. The logs are not the update: they stay on the scanner for the next
// run and the update runs to its end.
class LogStepWithoutBackOffice : public UpdateLogsTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(LogStepWithoutBackOffice, TheUpdateGoesOnAndTheLogsStayOnTheScanner) {
  prepara({"--logs", "2"});
  const QString falha = GetParam();
  // one case pays for the whole update; the others stop at the step after the logs
  const bool ateOFim = falha == "transport";
  if (ateOFim) {
    frm->OnAntesDoPasso = nullptr;
    qputenv("VENTRAIDE_API_PORT_SUPPORT", "1");  // nothing listens there
  } else {
    ASSERT_TRUE(server->addFailure(falha));
  }
  frm->acBtnAtualizar();
  if (ateOFim) {
    ASSERT_TRUE(PumpUntil([&] { return traces.contains("Scanner Update 0X - FinalizaMnu"); }, 300000)) << dump();
    PumpFor(300);
    EXPECT_TRUE(frm->Tela().ServicePack.endsWith("(atualizado)")) << frm->Tela().ServicePack.toStdString();
    EXPECT_TRUE(frm->Tela().bitAtualizarVisible && !frm->Tela().bitCancelaAtualizacaoVisible);
  } else {
    ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 120000)) << dump();
    PumpFor(300);
    EXPECT_EQ(verificaEquip, 1);
    // the back office the log step could not reach is the log step's own: an update that now
    // fails on the scanner failed on the scanner, not on a server out of reach (1, not 4)
    frm->UpdateDriver().RegistraFalha(QStringLiteral("bloco recusado"));
    EXPECT_EQ(frm->UpdateDriver().Desfecho().Resultado, TResultadoAtualizacao::Falhou);
    EXPECT_FALSE(frm->UpdateDriver().Desfecho().ServidorInacessivel);
  }
  bool contornado = false;
  for (const auto &t : traces)
    contornado |= t.startsWith("BaixarLogs - servidor inacessível, logs mantidos no equipamento. Ex: ");
  EXPECT_TRUE(contornado) << dump();
  EXPECT_FALSE(traces.contains("Scanner Update 0X - InterrompeAtualizacao")) << dump();
  EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('\n').toStdString();
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  EXPECT_TRUE(ftpFiles().isEmpty());
  EXPECT_EQ(frm->JanelaLogs(), nullptr);  // the log window never took the scanner
}

INSTANTIATE_TEST_SUITE_P(BackOfficeGone, LogStepWithoutBackOffice,
                         ::testing::Values("transport", "GET:Api/GER_LOG_ENABLED/IsStatus=500",
                                           "GET:Api/GER_LOG_ENABLED/GetStatusTermoUso=500"));

// The main window's log line once the update's log step is over: the log window closed at once,
// and the line in the window that stays tells what the run came to.
struct LinhaLogs {
  const char *nome;
  QStringList simArgs;
  bool ftpFora;  // nothing listens where the log server should be
  QString linha;
  QStringList ficam;  // what stays on the scanner
};

void PrintTo(const LinhaLogs &c, std::ostream *os) { *os << c.nome; }

class MainWindowLogLine : public UpdateLogsTest, public ::testing::WithParamInterface<LinhaLogs> {};

TEST_P(MainWindowLogLine, SaysWhatTheRunDeliveredKeptAndGaveUp) {
  const LinhaLogs &c = GetParam();
  if (c.ftpFora) qputenv("VENTRAIDE_FTP_PORT", "1");
  prepara(c.simArgs);
  EXPECT_TRUE(frm->Tela().lblLogs.isEmpty());
  frm->acBtnAtualizar();
  ASSERT_TRUE(PumpUntil([&] { return verificaEquip > 0; }, 120000)) << dump();
  // the scanner came back and the update goes on: the line stands
  EXPECT_EQ(frm->Tela().lblLogs, c.linha) << dump();
  EXPECT_EQ(simFiles(), c.ficam);
  EXPECT_EQ(ftpFiles().size(), c.ftpFora ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MainWindowLogLine,
                         ::testing::Values(LinhaLogs{"AllDelivered",
                                                     {"--logs", "3", "--nv4-logs", "1"},
                                                     false,
                                                     "Logs: 4 entregues, 0 mantidos para a próxima vez, 0 abandonados",
                                                     {"LOG_MODE.LOG"}},
                                           LinhaLogs{"OneUnreadableLogKept",
                                                     {"--logs", "3", "--refuse-file", "00000001.LOG"},
                                                     false,
                                                     "Logs: 2 entregues, 1 mantido para a próxima vez, 0 abandonados",
                                                     {"00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}},
                                           LinhaLogs{"LogServerDown",
                                                     {"--logs", "2"},
                                                     true,
                                                     "Logs: nenhum entregue, todos mantidos para a próxima vez",
                                                     {"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}}),
                         [](const ::testing::TestParamInfo<LinhaLogs> &i) { return std::string(i.param.nome); });

}  // namespace
