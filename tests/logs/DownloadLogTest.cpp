// The log collection against real peers: the simulated scanner, the stand-in back office and a
// real FTP server. Logs that did not reach the server stay on the scanner.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

#include "base/BrixmontZip.h"
#include "logs/LogsFixture.h"

namespace {

using DownloadLogTest = LogsFixture;

const QStringList kLogsSim{"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4",
                           "00000002.LOG", "LOG_MODE.LOG", "LOG_SW.LOG",   "LOG_SW.NV4"};

// The files of a folder with their bytes.
QMap<QString, QByteArray> conteudo(const QString &folder) {
  QMap<QString, QByteArray> out;
  for (const QString &f : QDir(folder).entryList(QDir::Files)) {
    QFile file(folder + "/" + f);
    if (file.open(QIODevice::ReadOnly)) out[f] = file.readAll();
  }
  return out;
}

TEST_F(DownloadLogTest, WholeRunUploadsTheLogsTracksTheRecordAndCleansTheScanner) {
  startAll({"--logs", "3", "--nv4-logs", "2", "--log-sizes", "1000,5000,20000"});
  frm->SetIntervaloProgresso(1);
  ASSERT_EQ(simFiles(), kLogsSim);
  QMap<QString, QByteArray> antes = conteudo(sim->filesDir());
  antes.remove("LOG_MODE.LOG");

  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");

  // the archive: serial, time stamp, on the log server's folder
  ASSERT_EQ(ftpFiles().size(), 1);
  const QString zip = ftpFiles().first();
  EXPECT_TRUE(QRegularExpression("^512345_\\d{12}\\.zip$").match(zip).hasMatch()) << zip.toStdString();
  EXPECT_EQ(frm->Registro().FFILE_ZIP, zip);
  // its content: the logs and both indexes, byte for byte
  QTemporaryDir out;
  TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", zip, out.path(), false);
  EXPECT_EQ(conteudo(out.path()), antes);

  // the record's walk and its last state
  EXPECT_EQ(statusWalk(),
            (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "ENVIADO"}));
  const auto zips = logZips();
  ASSERT_EQ(zips.size(), 1u);
  const auto &r = zips.begin().value();
  EXPECT_EQ(r["sTATUS"], "ENVIADO");
  EXPECT_EQ(r["fILE_ZIP"], zip.toStdString());
  EXPECT_EQ(r["nR_SERIE"], kSerial);
  EXPECT_EQ(r["sP"], "40");
  EXPECT_EQ(r["fIRMWARE"], "0518");
  EXPECT_EQ(r["qTD_LOGS"], 5);
  EXPECT_EQ(r["qTD_LOGS_OK"], 5);
  EXPECT_EQ(r["qTD_LOGS_ZERO"], 0);
  EXPECT_EQ(r["nV4"], "S");
  EXPECT_EQ(r["sTATUS_TERMOIDE"], "A");
  EXPECT_EQ(r["bRIXMONT"], "N");

  // the scanner keeps only its log-mode switch; the working folder is empty
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  EXPECT_TRUE(localFiles().isEmpty());
  EXPECT_EQ(frm->BarraMaximo(), 10);
  EXPECT_EQ(frm->Position(), 10u);
  EXPECT_FALSE(frm->TimerAtivo());
  EXPECT_GE(finalizados, 1);
  EXPECT_GE(view->mostrada, 1);
  EXPECT_TRUE(view->status.contains("Preparando para atualização. Aguarde..."));
  // the live percentage
  bool percentual = false;
  for (const QString &s : view->status)
    percentual |= QRegularExpression("^Preparando atualização\\.\\.\\. \\d+\\.\\d\\d%$").match(s).hasMatch();
  EXPECT_TRUE(percentual) << view->status.join('\n').toStdString();
  // the account never shows in a trace
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, AbsentAndTooLargeLogsAreCountedNotPacked) {
  startAll({"--logs", "4", "--missing-log", "00000001.LOG", "--big-log", "00000002.LOG", "--log-sizes", "700"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  const auto r = logZips().begin().value();
  EXPECT_EQ(r["qTD_LOGS"], 4);
  EXPECT_EQ(r["qTD_LOGS_OK"], 2);
  EXPECT_EQ(r["qTD_LOGS_ZERO"], 2);
  EXPECT_EQ(r["nV4"], "N");
  QTemporaryDir out;
  TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", ftpFiles().first(), out.path(), false);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{"00000000.LOG", "00000003.LOG", "LOG_SW.LOG"}));
}

TEST_F(DownloadLogTest, NothingToCollectDeletesTheRecord) {
  startAll({"--logs", "0", "--log-mode", "on"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "OK");
  EXPECT_TRUE(logged("DownloadLog - vQtdArquivosTotal = 0 "));
  EXPECT_EQ(statusWalk(), QStringList{"PREPARANDO"});
  EXPECT_TRUE(logZips().empty());
  EXPECT_TRUE(ftpFiles().isEmpty());
}

// ---- failures: what stays where

TEST_F(DownloadLogTest, FtpDownKeepsTheLogsOnTheScanner) {
  startServer();
  ftpDown();
  startSim({"--logs", "3", "--nv4-logs", "2"});
  makeWindow();
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_TRUE(logged("DownloadLog - Falha ao localizar equipamento"));
  EXPECT_GE(finalizados, 1);
  EXPECT_TRUE(statusWalk().isEmpty());
  EXPECT_EQ(simFiles(), kLogsSim);
  EXPECT_TRUE(traces.contains("Falha no download de logs - logs mantidos no equipamento"));
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, ScannerNotFoundKeepsItsLogs) {
  startServer();
  startFtp();
  startSim({"--logs", "2", "--unplugged"});
  makeWindow();
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_TRUE(logged("DownloadLog - Falha ao localizar equipamento"));
  ASSERT_TRUE(sim->plug());
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, LinkPulledInTheMiddleOfALogKeepsEverythingAndTheNextRunReusesTheCopies) {
  // blocks: 4 per index, 4 per log; the 18th is the second block of log 2
  startAll({"--logs", "3", "--nv4-logs", "2", "--log-sizes", "3000", "--pull-mid-block", "18"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_TRUE(logged("UsbOut - Ventra desconectado"));
  EXPECT_GE(finalizados, 1);
  EXPECT_EQ(statusWalk(), (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "E_FALHA_ARQ_2", "E_CONEXAO"}));
  EXPECT_TRUE(ftpFiles().isEmpty());
  EXPECT_EQ(simFiles(), kLogsSim);  // nothing deleted
  // the logs read before the pull stay in the working folder
  EXPECT_EQ(localFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));

  // plugged again: the next run reads only what it does not hold yet
  ASSERT_TRUE(sim->plug());
  sim->control("reset-stats", "stats reset");
  makeWindow();
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(sim->stats()["BF"], 4u * 2 + 4u * 3);  // two indexes, log 2 and the two .NV4 logs
  EXPECT_EQ(logZips().size(), 2u);
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  int enviados = 0;
  for (const auto &r : logZips()) {
    if (r["sTATUS"] != "ENVIADO") continue;
    ++enviados;
    EXPECT_EQ(r["qTD_LOGS_OK"], 5);
  }
  EXPECT_EQ(enviados, 1);
  expectAccountNotTraced();
}

// Unreadable logs are skipped and kept with their index; the run reads the rest and uploads it.
TEST_F(DownloadLogTest, ThreeUnreadableLogsInARowAreSkippedAndKept) {
  startAll({"--logs", "5", "--refuse-file", "00000000.LOG", "--refuse-file", "00000001.LOG", "--refuse-file",
            "00000002.LOG"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_TRUE(logged("DownloadLog - Falhas consecutivas"));
  EXPECT_EQ(statusWalk(),
            (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "E_FALHA_ARQ_0", "E_FALHA_ARQ_1", "E_FALHA_ARQ_2",
                         "E_FALHA_ARQ", "COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "ENVIADO"}));
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "00000002.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  EXPECT_EQ(ftpFiles().size(), 1);
  EXPECT_EQ(frm->Resumo().entregues, 2);
  EXPECT_EQ(frm->Resumo().mantidos, 3);
  EXPECT_EQ(frm->Resumo().desistidos, 0);
  EXPECT_EQ(view->status.last(), "Logs: 2 entregues, 3 mantidos para a próxima vez, 0 abandonados");
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, TwoFailuresThenASuccessGoOn) {
  startAll({"--logs", "4", "--refuse-file", "00000000.LOG", "--refuse-file", "00000001.LOG"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(statusWalk(), (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "E_FALHA_ARQ_0", "E_FALHA_ARQ_1", "COMPACTANDO",
                                       "CONECTANDO_FTP", "ENVIANDO_FTP", "ENVIADO"}));
  EXPECT_EQ(logZips().begin().value()["qTD_LOGS_OK"], 2);
}

TEST_F(DownloadLogTest, AFailingNv4LogIsNamedByItsNumber) {
  startAll({"--logs", "1", "--nv4-logs", "5", "--refuse-file", "00000004.NV4"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_TRUE(statusWalk().contains("E_FALHA_ARQ_4"));
}

// A damaged index: the intact one and its logs go as usual; the damaged one travels raw and goes
// only after the logs found by their names.
TEST_F(DownloadLogTest, DamagedIndexKeepsTheIntactOneAndFindsItsLogsByName) {
  startAll({"--logs", "2", "--nv4-logs", "2", "--damaged-index", "NV4"});
  const QByteArray danificado = simFile("LOG_SW.NV4");
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(statusWalk(), (QStringList{"PREPARANDO", "E_INDEX", "INICIO_DOWNLOAD", "COMPACTANDO", "CONECTANDO_FTP",
                                       "ENVIANDO_FTP", "ENVIADO"}));
  EXPECT_TRUE(logged("DownloadLog - exceção ao obter qtd de logs. E: Erro no índice principal (LOG_SW.NV4)"));
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  ASSERT_EQ(ftpFiles().size(), 1);
  QTemporaryDir out;
  TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", ftpFiles().first(), out.path(), false);
  QFile raw(out.filePath("LOG_SW.NV4"));
  ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
  EXPECT_EQ(raw.readAll(), danificado);
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, RecordNotCreatedKeepsTheLogs) {
  startAll({"--logs", "2"});
  ASSERT_TRUE(server->addFailure("POST:Api/GER_LOG_ZIP/Post=500"));
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_TRUE(logZips().empty());
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
  EXPECT_GE(finalizados, 1);
  EXPECT_TRUE(traces.contains("Falha no download de logs - logs mantidos no equipamento"));
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, UploadRefusedTwiceThenAcceptedIsSent) {
  startAll({"--logs", "2"}, {"--fail-stor", "2"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(statusWalk(),
            (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "ENVIADO"}));
  EXPECT_EQ(ftpFiles().size(), 1);
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, UploadThatNeverSucceedsKeepsEverythingForTheNextRun) {
  startAll({"--logs", "2", "--nv4-logs", "1"}, {"--fail-stor", "3"});
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_EQ(statusWalk().last(), "NAO_ENVIADO_FTP");
  EXPECT_EQ(simFiles(),
            (QStringList{"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));
  // the copies stay, the archive that did not go does not
  EXPECT_EQ(localFiles(), (QStringList{"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));
  // next run: the server takes it, no log is read again, and the archive holds no older archive
  sim->control("reset-stats", "stats reset");
  makeWindow();
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(sim->stats()["BF"], 4u * 2);
  ASSERT_EQ(ftpFiles().size(), 1);
  QTemporaryDir out;
  TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", ftpFiles().first(), out.path(), false);
  EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name),
            (QStringList{"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  expectAccountNotTraced();
}

TEST_F(DownloadLogTest, ACopyInTheWorkingFolderIsReusedOnlyWhenItsCrcMatches) {
  startAll({"--logs", "3", "--log-sizes", "2000"});
  QDir().mkpath(pasta);
  QFile::copy(sim->filesDir() + "/00000000.LOG", pasta + "00000000.LOG");  // intact
  QFile stale(pasta + "00000001.LOG");                                     // another content
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("old bytes");
  stale.close();
  QFile other(pasta + "99999999.LOG");  // a log this scanner does not list
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("x");
  other.close();
  const QByteArray log1 = simFile("00000001.LOG");
  sim->control("reset-stats", "stats reset");
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_EQ(sim->stats()["BF"], 4u + 4u * 2);  // the index, logs 1 and 2
  QTemporaryDir out;
  TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", ftpFiles().first(), out.path(), false);
  QFile f(out.filePath("00000001.LOG"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), log1);
  EXPECT_FALSE(QFile::exists(out.filePath("99999999.LOG")));
}

}  // namespace
