// Runs that fail after the logs were downloaded: whatever the cause, the logs stay on the scanner,
// the downloaded copies stay in the working folder for the next run, the record says why, and
// the account never shows in a line the run wrote.
#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>

#include "logs/LogsFixture.h"

namespace {

const QStringList kNoScanner{"00000000.LOG", "00000000.NV4", "00000001.LOG",
                             "LOG_MODE.LOG", "LOG_SW.LOG",   "LOG_SW.NV4"};
const QStringList kCopias{"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"};
const QStringList kIndices{"LOG_SW.LOG", "LOG_SW.NV4"};
const QStringList kInicio{"PREPARANDO", "INICIO_DOWNLOAD"};

struct Falha {
  const char *nome;
  QStringList ftpArgs;
  // run before DownloadLog, with the peers up and the window made
  std::function<void(LogsFixture &)> prepara;
  QString resultado;
  QStringList walk;    // after PREPARANDO and INICIO_DOWNLOAD
  QString linha;       // a workflow message that starts with this
  QStringList copias;  // the working folder afterwards
  int arquivosNoFtp;   // what the log server holds afterwards
};

void PrintTo(const Falha &f, std::ostream *os) { *os << f.nome; }

class DownloadLogFailureTest : public LogsFixture, public ::testing::WithParamInterface<Falha> {
 public:
  using LogsFixture::kSerial;
  using LogsFixture::pasta;
  using LogsFixture::view;
};

// Folders hold every archive name the run can pick in the next minutes: the archive cannot be
// created where a folder already is.
void ocupaNomesDoArquivo(LogsFixture &f) {
  auto &t = static_cast<DownloadLogFailureTest &>(f);
  const QDateTime agora = QDateTime::currentDateTime();
  for (int s = -2; s < 120; ++s) {
    const QString nome = QStringLiteral("%1_").arg(DownloadLogFailureTest::kSerial, 6, 10, QLatin1Char('0')) +
                         agora.addSecs(s).toString(QStringLiteral("yyMMddHHmmss")) + QStringLiteral(".zip");
    ASSERT_TRUE(QDir().mkpath(t.pasta + nome));
  }
}

void janelaFalhaAoMostrarABarra(LogsFixture &f) { static_cast<DownloadLogFailureTest &>(f).view->barraFalhaDesde = 1; }

const Falha kFalhas[] = {
    {"PackingFails",
     {},
     ocupaNomesDoArquivo,
     "",
     {"COMPACTANDO", "EX_COMPACTAR", "E_COMPACTAR"},
     "DownloadLog - Falha ao criar arquivo ZIP: ",
     kCopias,
     0},
    {"LoginRefusedAfterTheProbe",
     {"--refuse-logins-after", "1"},
     nullptr,
     "E_FTP",
     {"COMPACTANDO", "CONECTANDO_FTP", "E_NCONECTA_FTP"},
     "",
     kCopias,
     0},
    // the transfer goes through but the server reports another size: not sent, and what the
    // server stored under the archive's name does not stay there
    {"UploadedSizeDoesNotMatch",
     {"--size-offset", "1"},
     nullptr,
     "",
     {"COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "NAO_ENVIADO_FTP"},
     "DownloadLog - envio FTP falhou (tentativa 3): tamanho no servidor ",
     kCopias,
     0},
    // the window raises once the logs are counted: the run is aborted, only the indexes were read
    {"RunAborted",
     {},
     janelaFalhaAoMostrarABarra,
     "",
     {"ABORTADO"},
     "DownloadLog - exceção: janela de logs destruída",
     kIndices,
     0},
};

TEST_P(DownloadLogFailureTest, KeepsTheLogsOnTheScannerAndTheCopiesForTheNextRun) {
  const Falha &c = GetParam();
  startAll({"--logs", "2", "--nv4-logs", "1", "--log-sizes", "3000"}, c.ftpArgs);
  frm->SetIntervaloProgresso(1);
  if (c.prepara) c.prepara(*this);
  if (HasFatalFailure()) return;

  EXPECT_EQ(frm->DownloadLog("40", "0518"), c.resultado);

  EXPECT_EQ(statusWalk(), kInicio + c.walk);
  EXPECT_EQ(logZips().begin().value()["sTATUS"], c.walk.last().toStdString());
  EXPECT_EQ(simFiles(), kNoScanner);
  EXPECT_EQ(localFiles(), c.copias);
  EXPECT_EQ(ftpFiles().size(), c.arquivosNoFtp);
  if (!c.linha.isEmpty()) {
    bool achou = false;
    for (const QString &l : logs) achou |= l.startsWith(c.linha);
    EXPECT_TRUE(achou) << logs.join('\n').toStdString();
  }
  EXPECT_TRUE(traces.contains("Falha no download de logs - logs mantidos no equipamento"));
  EXPECT_EQ(finalizados, 1);
  EXPECT_FALSE(frm->TimerAtivo());
  expectAccountNotTraced();
}

INSTANTIATE_TEST_SUITE_P(Failures, DownloadLogFailureTest, ::testing::ValuesIn(kFalhas),
                         [](const ::testing::TestParamInfo<Falha> &i) { return std::string(i.param.nome); });

using DownloadLogWindowTest = LogsFixture;

TEST_F(DownloadLogWindowTest, ClosedByItsHostWhenTheLinkIsPulledTheRunEndsAndKeepsEverything) {
  // the main window closes the log window at the end event, which a pulled link raises in the
  // middle of a read (blocks: 4 per index, 4 per log; the 18th is the second block of log 2)
  startAll({"--logs", "3", "--nv4-logs", "2", "--log-sizes", "3000", "--pull-mid-block", "18"});
  frm->OnFinalizado = [this] {
    ++finalizados;
    frm->FormClose();
  };
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "");
  EXPECT_GE(view->fechada, 1);
  EXPECT_FALSE(frm->Ventra().Conectado());
  EXPECT_EQ(statusWalk(), (QStringList{"PREPARANDO", "INICIO_DOWNLOAD", "E_FALHA_ARQ_2", "E_CONEXAO"}));
  EXPECT_EQ(simFiles(), (QStringList{"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4", "00000002.LOG",
                                     "LOG_MODE.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));
  EXPECT_EQ(localFiles(), (QStringList{"00000000.LOG", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}));
  EXPECT_TRUE(traces.contains("Falha no download de logs - logs mantidos no equipamento"));
  EXPECT_GE(finalizados, 1);
  expectAccountNotTraced();
}

TEST_F(DownloadLogWindowTest, AProgressTickThatRaisesStaysInsideTheTimerAndTheRunGoesOn) {
  // the first bar update comes from the run, the later ones from the ticks inside the link's waits
  startAll({"--logs", "2", "--log-sizes", "20000"});
  view->barraFalhaDesde = 2;
  frm->SetIntervaloProgresso(1);
  EXPECT_EQ(frm->DownloadLog("40", "0518"), "ENVIADO");
  EXPECT_TRUE(traces.contains("TfrmLogsVentra.tmrProgress: janela de logs destruída"))
      << traces.join('\n').toStdString();
  EXPECT_EQ(statusWalk().last(), "ENVIADO");
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  EXPECT_FALSE(frm->TimerAtivo());
  expectAccountNotTraced();
}

}  // namespace
