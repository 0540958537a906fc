// Which scanners have their logs collected, and the delete-all procedure.
#include <gtest/gtest.h>

#include <QFileInfo>

#include "logs/LogsFixture.h"

namespace {

using LogsGatingTest = LogsFixture;

// One row of the gating table: a label for failure messages, the simulator options that pick the
// scanner, the value DownloadLog must return and the whole log line that shows where the run
// stopped.
struct Gate {
  const char *name;
  QStringList simArgs;  // the scanner holds no logs: a run that passes the gates ends at the count
  QString resultado;
  QString mensagem;
};

// Every row expects "OK" from DownloadLog, so rows differ only in the message: passa is the count
// line reached after every gate, and the other three each name the gate that stopped the run.
TEST_F(LogsGatingTest, ModelFirmwareSerialAndConsent) {
  // The trailing space belongs to the line; logs.contains compares whole lines, so it must match
  // exactly.
  const QString passa = "DownloadLog - vQtdArquivosTotal = 0 ";
  const QString tipo = "DownloadLog - tipo equipamento incompativel";
  const QString desabilitado = "DownloadLog - log desabilitado";
  const QString recusado = "DownloadLog - log recusado";
  const Gate gates[] = {
      {"Ventra V5", {"--type", "10"}, "OK", passa},
      {"Ventra V3", {"--type", "4"}, "OK", passa},
      {"Ventra V4", {"--type", "8"}, "OK", passa},
      {"Ventra Pad 3", {"--type", "11"}, "OK", passa},
      {"Ventra V5X", {"--type", "12"}, "OK", passa},
      {"Ventra Pad 3X", {"--type", "13"}, "OK", passa},
      {"Checkline", {"--type", "2"}, "OK", passa},
      {"Ventra V6", {"--type", "14"}, "OK", passa},
      {"Ventra V6S", {"--type", "15"}, "OK", passa},
      {"Ventralink V2", {"--type", "3"}, "OK", tipo},
      {"Omnibox 2", {"--type", "5"}, "OK", tipo},
      {"Ventra Pad 2", {"--type", "9"}, "OK", tipo},
      {"firmware 0112", {"--firmware", "0x010C"}, "OK", desabilitado},
      {"firmware 0113", {"--firmware", "0x010D"}, "OK", passa},
      {"firmware 0199", {"--firmware", "0x0163"}, "OK", passa},
      {"firmware 0200", {"--firmware", "0x0200"}, "OK", desabilitado},
      {"firmware 0310", {"--firmware", "0x030A"}, "OK", desabilitado},
      {"firmware 0311", {"--firmware", "0x030B"}, "OK", passa},
      {"log mode off", {"--log-mode", "off"}, "OK", desabilitado},
      {"serial 9", {"--serial", "9"}, "OK", desabilitado},
      {"serial 10", {"--serial", "10"}, "OK", desabilitado},
      {"no consent record", {"--serial", "300001"}, "OK", recusado},
  };
  // The back office and the FTP server are shared by all rows; only the scanner and the window are
  // built again for each row.
  startServer();
  startFtp();
  for (const Gate &g : gates) {
    QStringList args = g.simArgs;
    // With "--logs 0" the scanner holds no log files, so a row that passes every gate ends at a
    // count of zero and uploads nothing.
    args << "--logs"
         << "0";
    // The log-mode row brings its own "--log-mode off"; every other row gets it on, so only the
    // gate under test can stop the run.
    if (!args.contains("--log-mode"))
      args << "--log-mode"
           << "on";
    // startSim adds the fixture's serial only when the row gives none, which is how the serial
    // rows reach 9, 10 and 300001.
    startSim(args);
    makeWindow();
    // Cleared after makeWindow so each row's checks see only its own run's messages and
    // finalization count.
    logs.clear();
    finalizados = 0;
    EXPECT_EQ(frm->DownloadLog("40", "0518"), g.resultado) << g.name;
    EXPECT_TRUE(logs.contains(g.mensagem)) << g.name << ": " << logs.join(" | ").toStdString();
    // At least once: the run must report its end whichever gate stops it.
    EXPECT_GE(finalizados, 1) << g.name;
    // Window first, then simulator, the same order TearDown uses, so the next row starts with
    // neither.
    frm.reset();
    sim.reset();
  }
}

TEST_F(LogsGatingTest, RefusedConsentIsNotCollected) {
  startServer();
  startFtp();
  // The scanner's record is written with termo "R", which the run must treat as a refused term.
  ASSERT_TRUE(server->putRecord("scanners", QString::number(kSerial),
                                {{"serial", kSerial}, {"logEnabled", true}, {"termo", "R"}, {"confirmado", "S"}}));
  startSim({"--logs", "2"});
  makeWindow();
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "OK");
  EXPECT_TRUE(logged("DownloadLog - log recusado"));
  // No archive record is created, and the scanner keeps both logs and its two mode files.
  EXPECT_TRUE(logZips().empty());
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
}

// Cases by decimal firmware number: 112 is off, 113 and 199 are on, 200 and 310 are off, 311 and
// 518 are on.
TEST_F(LogsGatingTest, FirmwareThresholds) {
  struct {
    int v;
    bool on;
  } cases[] = {{112, false}, {113, true}, {199, true}, {200, false}, {310, false}, {311, true}, {518, true}};
  for (const auto &c : cases) EXPECT_EQ(TfrmLogsVentra::FirmwareComLogs(c.v), c.on) << c.v;
  // The ratio comes out as a percentage with two decimals: 3 of 6 is 50.00%, 1 of 3 is 33.33%, and
  // a zero total gives 0.00%.
  EXPECT_EQ(TfrmLogsVentra::TextoProgresso(3, 6), "Preparando atualização... 50.00%");
  EXPECT_EQ(TfrmLogsVentra::TextoProgresso(1, 3), "Preparando atualização... 33.33%");
  EXPECT_EQ(TfrmLogsVentra::TextoProgresso(0, 0), "Preparando atualização... 0.00%");
}

// The outcome line the windows and the terminal show: counts with their number, or what happened
// when the run ended before counting.
TEST(TfrmLogsVentraResumo, SaysTheCountsOrWhyThereAreNone) {
  using F = TfrmLogsVentra::TFim;
  // Uncounted Falhou and ServidorInacessivel share one text; NaoHabilitado and Nenhum give an
  // empty line; counts of 1 take the singular words.
  struct {
    F fim;
    bool contado;
    int entregues, mantidos, desistidos;
    QString texto;
  } cases[] = {
      {F::Entregue, true, 3, 1, 0, "Logs: 3 entregues, 1 mantido para a próxima vez, 0 abandonados"},
      {F::Entregue, true, 1, 0, 1, "Logs: 1 entregue, 0 mantidos para a próxima vez, 1 abandonado"},
      {F::Falhou, true, 0, 5, 0, "Logs: 0 entregues, 5 mantidos para a próxima vez, 0 abandonados"},
      {F::ServidorInacessivel, true, 0, 2, 0, "Logs: 0 entregues, 2 mantidos para a próxima vez, 0 abandonados"},
      {F::ServidorInacessivel, false, 0, 0, 0, "Logs: nenhum entregue, todos mantidos para a próxima vez"},
      {F::Falhou, false, 0, 0, 0, "Logs: nenhum entregue, todos mantidos para a próxima vez"},
      {F::NadaAColetar, false, 0, 0, 0, "Logs: nenhum log a coletar"},
      {F::ConsentimentoRecusado, false, 0, 0, 0, "Logs: apagados, a oficina recusou o termo de uso"},
      {F::NaoHabilitado, false, 0, 0, 0, ""},
      {F::Nenhum, false, 0, 0, 0, ""},
  };
  for (const auto &c : cases) {
    TfrmLogsVentra::TResumo r;
    r.fim = c.fim;
    r.contado = c.contado;
    r.entregues = c.entregues;
    r.mantidos = c.mantidos;
    r.desistidos = c.desistidos;
    // The end state cast to int labels a failing row.
    EXPECT_EQ(TfrmLogsVentra::TextoResumo(r), c.texto) << int(c.fim);
  }
}

// A Checkline scanner uploads, but the last status the back office receives is ENVIADO_CKL;
// afterwards only LOG_MODE.LOG is left on the scanner.
TEST_F(LogsGatingTest, CheckLineUploadsWithItsOwnStatus) {
  startAll({"--type", "2", "--logs", "2"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(statusWalk().last(), "ENVIADO_CKL");
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
}

// Consent refused: every local copy of this scanner goes, on every path (its folder, the batches
// set aside, an earlier layout's batch named for it); another scanner's copies stay.
TEST_F(LogsGatingTest, DeleteAllEmptiesTheScannerAndEveryCopyOfIt) {
  startAll({"--logs", "3", "--nv4-logs", "1"});
  // Parent folders are made first so the nested Pendentes paths can be written; the ASSERT inside
  // the lambda ends only the lambda.
  auto escreve = [](const QString &caminho) {
    QDir().mkpath(QFileInfo(caminho).path());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("left by an earlier run");
  };
  escreve(pasta + "00000000.LOG");
  // A batch set aside inside the scanner's own folder, named serial_timestamp.
  escreve(pasta + "Pendentes/512345_240101120000/00000001.LOG");
  // A batch set aside directly under TempLogs, still named for this serial.
  escreve(home + "TempLogs/Pendentes/512345_230101120000/00000002.LOG");
  // Another serial's folder, which must survive.
  escreve(home + "TempLogs/512346/00000000.LOG");
  // ApagarLogs returns 4 here, the same value the progress bar's maximum ends at.
  EXPECT_EQ(frm->ApagarLogs(), 4u);
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  // Hidden entries count too, so a leftover dot file would fail the check.
  EXPECT_TRUE(QDir(pasta).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
  // The whole batch folder goes, not only its file.
  EXPECT_FALSE(QFileInfo::exists(home + "TempLogs/Pendentes/512345_230101120000"));
  EXPECT_TRUE(QFileInfo::exists(home + "TempLogs/512346/00000000.LOG"));
  EXPECT_EQ(finalizados, 1);
  EXPECT_EQ(frm->BarraMaximo(), 4);
  EXPECT_EQ(view->barras.last(), (QPair<int, int>(4, 4)));
  EXPECT_TRUE(ftpFiles().isEmpty());
}

// Four scanners in turn, each with its own window; no FTP server is started.
TEST_F(LogsGatingTest, DeleteAllRefusesCheckLineAndSparesSerialNine) {
  startServer();
  startSim({"--type", "2", "--logs", "2"});
  makeWindow();
  EXPECT_EQ(frm->ApagarLogs(), 0u);
  EXPECT_TRUE(logged("ApagarLogs - tipo equipamento incompativel"));
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  frm.reset();
  sim.reset();

  // A scanner with serial 9 keeps all its files, and the call returns 0.
  startSim({"--serial", "9", "--logs", "2"});
  makeWindow();
  EXPECT_EQ(frm->ApagarLogs(), 0u);
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  frm.reset();
  sim.reset();

  // A scanner without logs returns 0 and writes the "nenhum arquivo de log" line.
  startSim({"--logs", "0"});
  makeWindow();
  EXPECT_EQ(frm->ApagarLogs(), 0u);
  EXPECT_TRUE(logged("DownloadLog - nenhum arquivo de log"));

  frm.reset();
  sim.reset();
  // An unplugged simulator cannot be found, which ApagarLogs reports in its own line.
  startSim({"--unplugged"});
  makeWindow();
  EXPECT_EQ(frm->ApagarLogs(), 0u);
  EXPECT_TRUE(logged("ApagarLogs - Falha ao localizar equipamento"));
}

}  // namespace
