// No log is lost: one table of failures against the simulated scanner, the stand-in's back office
// and a real FTP server. Each case runs the collection once with the fault, says what the scanner,
// the working folder and the uploaded archive hold afterwards, then clears the fault and runs
// again: the second run uploads what the first one kept. Across both runs every log that was on
// the scanner (or in the working folder) is still on the scanner, in the working folder or in an
// archive on the server. Every run reads the same frozen clock, so each archive after the first
// is named for the next free second.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <functional>

#include "base/BrixmontZip.h"
#include "logs/LogsFixture.h"

namespace {

const QString kLogMode = "LOG_MODE.LOG";

class LogKeepingTest;
using Passo = std::function<void(LogKeepingTest &)>;

struct Caso {
  const char *nome;
  QStringList simArgs;
  QStringList ftpArgs;
  Passo prepara;  // before the first run, the window made
  QString resultado;
  QStringList walk;      // the record's statuses, in order
  QString linha;         // a workflow message of the first run starts with this (empty: none asked)
  QStringList scanner;   // the scanner's files after the first run (besides LOG_MODE.LOG)
  QStringList copias;    // the working folder after the first run, sub-folders included
  QStringList arquivo;   // what the first run's archive holds; empty: nothing was uploaded
  Passo limpa;           // clears the fault before the second run
  QStringList arquivo2;  // what the second run's archive holds; empty: nothing was uploaded
  // after the second run; by default a clean scanner and an empty working folder
  QStringList scanner2 = {};
  QStringList copias2 = {};
};

void PrintTo(const Caso &c, std::ostream *os) { *os << c.nome; }

const QStringList kEnvio{"COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "ENVIADO"};
const QStringList kInicio{"PREPARANDO", "INICIO_DOWNLOAD"};

class LogKeepingTest : public LogsFixture, public ::testing::WithParamInterface<Caso> {
 public:
  using LogsFixture::ftp;
  using LogsFixture::home;
  using LogsFixture::pasta;
  using LogsFixture::server;
  using LogsFixture::sim;
  using LogsFixture::simFile;

  // Files under a folder, as paths relative to it; a folder of copies set aside is named "*".
  static QStringList arvore(const QString &pastaRaiz) {
    QStringList out;
    if (!QFileInfo(pastaRaiz).isDir()) return out;
    QDirIterator it(pastaRaiz, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    static const QRegularExpression lote("^Pendentes/[^/]+/");
    while (it.hasNext()) out << QDir(pastaRaiz).relativeFilePath(it.next()).replace(lote, "Pendentes/*/");
    out.sort();
    return out;
  }
  QStringList arquivosNoFtp() const {
    return QDir(ftp->root() + "/www/vtide_logs").entryList({"*.zip"}, QDir::Files, QDir::Name);
  }
  // What one archive on the server holds.
  QStringList conteudoDoArquivo(const QString &zip) const {
    QTemporaryDir out;
    TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", zip, out.path(), false);
    return arvore(out.path());
  }
  // The bytes of every log file under a folder (or in every archive on the server).
  static void bytesDosLogs(const QString &raiz, QSet<QByteArray> &out) {
    static const QRegularExpression log("^\\d{8}\\.(LOG|NV4)");
    if (!QFileInfo(raiz).isDir()) return;
    QDirIterator it(raiz, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString f = it.next();
      QFile file(f);
      if (log.match(QFileInfo(f).fileName()).hasMatch() && !QFileInfo(f).isSymLink() && file.open(QIODevice::ReadOnly))
        out << file.readAll();
    }
  }
  QSet<QByteArray> logsNoServidor() const {
    QSet<QByteArray> out;
    for (const QString &zip : arquivosNoFtp()) {
      QTemporaryDir t;
      TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", zip, t.path(), false);
      bytesDosLogs(t.path(), out);
    }
    return out;
  }
  // Every log's bytes wherever they are kept: scanner, working folder, server.
  QSet<QByteArray> logsGuardados() const {
    QSet<QByteArray> out = logsNoServidor();
    bytesDosLogs(sim->filesDir(), out);
    bytesDosLogs(home + "TempLogs", out);
    return out;
  }
  // The clock every run of a case reads: one second, never moving.
  static QDateTime relogio() { return QDateTime(QDate(2026, 10, 25), QTime(2, 30, 0)); }
  static QString nomeNoSegundo(int segundos) {
    return QString::number(kSerial) + "_" + relogio().addSecs(segundos).toString("yyMMddHHmmss") + ".zip";
  }
  QStringList naoModo(QStringList files) const {
    files.removeAll(kLogMode);
    return files;
  }
  void expectNenhumPerdido(const QSet<QByteArray> &antes, const char *quando) const {
    const QSet<QByteArray> depois = logsGuardados();
    int perdidos = 0;
    for (const QByteArray &b : antes) perdidos += depois.contains(b) ? 0 : 1;
    EXPECT_EQ(perdidos, 0) << quando;
  }
  void link(const QString &alvo, const QString &nome) {
    QDir().mkpath(pasta);
    ASSERT_TRUE(QFile::link(alvo, pasta + nome));
  }
  void escreve(const QString &caminho, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(caminho).path());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
};

void semFalhaDeArquivo(LogKeepingTest &t) { t.sim->control("refuse-file", "ok refuse-file"); }

const Caso kCasos[] = {
    {"EverythingSucceeds",
     {"--logs", "3", "--nv4-logs", "2"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "",
     {},
     {},
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4", "00000002.LOG", "LOG_SW.LOG", "LOG_SW.NV4"},
     nullptr,
     {}},
    // the logs that failed stay on the scanner with the index that lists them
    {"FirstTwoLogsRefused",
     {"--logs", "4", "--refuse-file", "00000000.LOG", "--refuse-file", "00000001.LOG"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_0", "E_FALHA_ARQ_1"} + kEnvio,
     "",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {"falhas.json"},
     {"00000002.LOG", "00000003.LOG", "LOG_SW.LOG"},
     semFalhaDeArquivo,
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    // three failures in a row that end the run: what was read is uploaded, the rest stays
    {"LastThreeLogsRefused",
     {"--logs", "4", "--refuse-file", "00000001.LOG", "--refuse-file", "00000002.LOG", "--refuse-file", "00000003.LOG"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_1", "E_FALHA_ARQ_2", "E_FALHA_ARQ_3"} + kEnvio,
     "",
     {"00000001.LOG", "00000002.LOG", "00000003.LOG", "LOG_SW.LOG"},
     {"falhas.json"},
     {"00000000.LOG", "LOG_SW.LOG"},
     semFalhaDeArquivo,
     {"00000001.LOG", "00000002.LOG", "00000003.LOG", "LOG_SW.LOG"}},
    // the first size query of the run (LOG_SW.LOG) unanswered once: asked again
    {"IndexSizeUnansweredOnce",
     {"--logs", "2", "--silent", "C0:1"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "",
     {},
     {},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     nullptr,
     {}},
    // the index's size never answered: the run ends, nothing is called absent or deleted
    {"IndexSizeNeverAnswered",
     {"--logs", "2", "--silent", "C0:3"},
     {},
     nullptr,
     "",
     {"PREPARANDO", "ABORTADO"},
     "DownloadLog - falha de comunicação ao obter qtd de logs. E: Falha ao obter arquivo",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     {},
     nullptr,
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    // log 1's size (after both indexes', the sixteen names searched beyond them and log 0's)
    // unanswered three times: log 1 failed and is kept
    {"LogSizeNeverAnswered",
     {"--logs", "3", "--silent-after", "C0:19:3"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_1"} + kEnvio,
     "",
     {"00000001.LOG", "LOG_SW.LOG"},
     {"falhas.json"},
     {"00000000.LOG", "00000002.LOG", "LOG_SW.LOG"},
     nullptr,
     {"00000001.LOG", "LOG_SW.LOG"}},
    {"LogSizeUnansweredOnce",
     {"--logs", "3", "--silent-after", "C0:19:1"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "",
     {},
     {},
     {"00000000.LOG", "00000001.LOG", "00000002.LOG", "LOG_SW.LOG"},
     nullptr,
     {}},
    // a passing refusal on an intact index is no damaged index
    {"IndexBlockRefused",
     {"--logs", "2", "--refuse-block", "3"},
     {},
     nullptr,
     "",
     {"PREPARANDO", "ABORTADO"},
     "DownloadLog - falha de comunicação ao obter qtd de logs. E: Falha ao obter arquivo",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     {},
     nullptr,
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    // a copy that cannot be written: the disk, not the log, so the run ends with all kept
    {"CopyCannotBeWritten",
     {"--logs", "3"},
     {},
     [](LogKeepingTest &t) { t.link("/dev/full", "00000001.LOG"); },
     "",
     kInicio + QStringList{"EX_FALHA_ARQ_1", "ABORTADO"},
     "DownloadLog - falha no disco local: Falha ao gravar arquivo: 00000001.LOG",
     {"00000000.LOG", "00000001.LOG", "00000002.LOG", "LOG_SW.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     [](LogKeepingTest &t) { QFile::remove(t.pasta + "00000001.LOG"); },
     {"00000000.LOG", "00000001.LOG", "00000002.LOG", "LOG_SW.LOG"}},
    {"WorkingFolderIsAFile",
     {"--logs", "2"},
     {},
     [](LogKeepingTest &t) {
       QDir(t.pasta).removeRecursively();
       t.escreve(t.pasta.chopped(1), "not a folder");
     },
     "",
     {"PREPARANDO", "ABORTADO"},
     "DownloadLog - falha no disco local ao obter qtd de logs. E: Falha ao gravar arquivo: LOG_SW.LOG",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     {},
     [](LogKeepingTest &t) { QFile::remove(t.pasta.chopped(1)); },
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    // three failures in a row: each unreadable log is skipped and kept with its index, the run
    // goes on and uploads the others; the count of failed runs per log waits beside the copies
    {"ThreeLogsInARowRefused",
     {"--logs", "6", "--log-sizes", "3000", "--refuse-file", "00000002.LOG", "--refuse-file", "00000003.LOG",
      "--refuse-file", "00000004.LOG"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_2", "E_FALHA_ARQ_3", "E_FALHA_ARQ_4", "E_FALHA_ARQ"} + kEnvio,
     "DownloadLog - 00000002.LOG mantido (falha 1 de 3)",
     {"00000002.LOG", "00000003.LOG", "00000004.LOG", "LOG_SW.LOG"},
     {"falhas.json"},
     {"00000000.LOG", "00000001.LOG", "00000005.LOG", "LOG_SW.LOG"},
     semFalhaDeArquivo,
     {"00000002.LOG", "00000003.LOG", "00000004.LOG", "LOG_SW.LOG"}},
    // the damaged index never takes the intact one: it travels as it is, and the logs it listed
    // are found by their names
    {"DamagedIndex",
     {"--logs", "2", "--nv4-logs", "2", "--damaged-index", "NV4"},
     {},
     nullptr,
     "ENVIADO",
     QStringList{"PREPARANDO", "E_INDEX", "INICIO_DOWNLOAD"} + kEnvio,
     "DownloadLog - exceção ao obter qtd de logs. E: Erro no índice principal (LOG_SW.NV4)",
     {},
     {},
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4", "LOG_SW.LOG", "LOG_SW.NV4"},
     nullptr,
     {}},
    // logs an index no longer lists (it was dropped and the scanner started a new one) are found
    // by name before a new log can take their names
    {"LogsBeyondTheIndex",
     {"--logs", "1"},
     {},
     [](LogKeepingTest &t) {
       t.escreve(t.sim->filesDir() + "/00000001.LOG", QByteArray(700, 'a'));
       t.escreve(t.sim->filesDir() + "/00000003.LOG", QByteArray(900, 'b'));
       t.escreve(t.sim->filesDir() + "/00000000.NV4", QByteArray(500, 'c'));
     },
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - 00000003.LOG não listado no índice: coletado pelo nome",
     {},
     {},
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000003.LOG", "LOG_SW.LOG"},
     nullptr,
     {}},
    // an FTP server that stores zeros of the right length: only the read-back shows it; nothing
    // is deleted, and the zeros do not stay on the server
    {"ServerStoresZeros",
     {"--logs", "2"},
     {"--stor-zeros"},
     nullptr,
     "",
     kInicio + QStringList{"COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "NAO_ENVIADO_FTP"},
     "DownloadLog - envio FTP falhou (tentativa 3): conteúdo no servidor difere do enviado",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     [](LogKeepingTest &t) { ASSERT_TRUE(t.ftp->clearFaults()); },
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    {"ServerTruncates",
     {"--logs", "2"},
     {"--stor-truncate"},
     nullptr,
     "",
     kInicio + QStringList{"COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "NAO_ENVIADO_FTP"},
     "DownloadLog - envio FTP falhou (tentativa 3): tamanho no servidor",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     [](LogKeepingTest &t) { ASSERT_TRUE(t.ftp->clearFaults()); },
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}},
    // an account that may upload but not read: the size is the proof, and the trace says so
    {"ServerRefusesReads",
     {"--logs", "2"},
     {"--refuse-retr"},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - 512345_261025023000.zip comprovado só pelo tamanho",
     {},
     {},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     nullptr,
     {}},
    // a refused (FF) delete: the size asked afterwards shows the log is still there, so it and its
    // index stay, and its copy too
    {"DeleteRefused",
     {"--logs", "2", "--refuse-delete", "00000001.LOG"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - E_APAG_ARQ_1: 00000001.LOG não apagado (ainda presente)",
     {"00000001.LOG", "LOG_SW.LOG"},
     {"00000001.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     [](LogKeepingTest &t) { t.sim->control("refuse-delete", "ok refuse-delete"); },
     {"00000001.LOG", "LOG_SW.LOG"}},
    // the back office takes no status update: the archive is delivered, the last status waits
    // beside the copies and the next run sends it
    {"RecordUpdatesRefused",
     {"--logs", "2"},
     {},
     [](LogKeepingTest &t) { ASSERT_TRUE(t.server->addFailure("PUT:Api/GER_LOG_ZIP/Put=500")); },
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - status ENVIADO do registro",
     {},
     {"status_pendente.json"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     [](LogKeepingTest &t) {
       t.server->clearFailures();
       t.sim->control("logs 1", "ok logs");
     },
     {"00000000.LOG", "LOG_SW.LOG"}},
    // what a packing killed halfway left behind (libzip's temporary file, an old archive) is no
    // log: it is removed, never packed
    {"PackingKilledBefore",
     {"--logs", "2"},
     {},
     [](LogKeepingTest &t) {
       t.escreve(t.pasta + "512345_261025022959.zip.Ab12Cd", QByteArray(794 * 1024, 'j'));
       t.escreve(t.pasta + "5123456_261025022959.zip", QByteArray(1000, 'k'));
     },
     "ENVIADO",
     kInicio + kEnvio,
     "",
     {},
     {},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     nullptr,
     {}},
    // copies an earlier version left at the top of TempLogs carry no serial: they travel once, in a
    // folder of their own; an earlier batch set aside goes to the scanner its name gives (another
    // scanner's batch: AScannersArchiveHoldsOnlyItsOwnCopies)
    {"CopiesOfTheEarlierLayout",
     {"--logs", "1"},
     {},
     [](LogKeepingTest &t) {
       t.escreve(t.home + "TempLogs/00000007.LOG", QByteArray(321, 'x'));
       t.escreve(t.home + "TempLogs/Pendentes/512345_240101120000/00000003.LOG", QByteArray(123, 'y'));
     },
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - cópia antiga 00000007.LOG movida para 512345/SemSerie/00000007.LOG",
     {},
     {},
     {"00000000.LOG", "LOG_SW.LOG", "Pendentes/*/00000003.LOG", "SemSerie/00000007.LOG"},
     nullptr,
     {}},
    // the CRC query of a kept copy unanswered: the copy stays while the log is read again, and
    // here the read fails
    {"CopyCrcUnanswered",
     {"--logs", "3", "--silent-after", "B2:1:1", "--refuse-file", "00000001.LOG"},
     {},
     [](LogKeepingTest &t) { t.escreve(t.pasta + "00000001.LOG", t.simFile("00000001.LOG")); },
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_1"} + kEnvio,
     "DownloadLog - CRC de 00000001.LOG sem resposta: lido de novo",
     {"00000001.LOG", "LOG_SW.LOG"},
     {"00000001.LOG", "falhas.json"},
     {"00000000.LOG", "00000002.LOG", "LOG_SW.LOG"},
     semFalhaDeArquivo,
     {"00000001.LOG", "LOG_SW.LOG"}},
    // an unacknowledged delete: the log and its index stay, and so does its copy
    {"DeleteNotAcknowledged",
     {"--logs", "2", "--silent-after", "BD:0:1"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + kEnvio,
     "DownloadLog - E_APAG_ARQ_0: 00000000.LOG não apagado (sem confirmação)",
     {"00000000.LOG", "LOG_SW.LOG"},
     {"00000000.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     nullptr,
     {"00000000.LOG", "LOG_SW.LOG"}},
    {"UploadNeverSucceeds",
     {"--logs", "2", "--nv4-logs", "1"},
     {"--fail-stor", "3"},
     nullptr,
     "",
     kInicio + QStringList{"COMPACTANDO", "CONECTANDO_FTP", "ENVIANDO_FTP", "NAO_ENVIADO_FTP"},
     "DownloadLog - envio FTP falhou (tentativa 3)",
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"},
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"},
     {},
     nullptr,
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "LOG_SW.LOG", "LOG_SW.NV4"}},
    // a never-uploaded copy that no longer matches cannot be moved aside: the run ends, it stays
    {"CopyCannotBeMovedAside",
     {"--logs", "2"},
     {},
     [](LogKeepingTest &t) {
       t.escreve(t.pasta + "00000001.LOG", "an older log of that name");
       t.escreve(t.pasta + "Pendentes", "not a folder");
     },
     "",
     kInicio + QStringList{"EX_FALHA_ARQ_1", "ABORTADO"},
     "DownloadLog - falha no disco local: Falha ao criar a pasta Pendentes/",
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {"00000000.LOG", "00000001.LOG", "00000001.LOG.anterior", "LOG_SW.LOG", "Pendentes"},
     {},
     [](LogKeepingTest &t) { QFile::remove(t.pasta + "Pendentes"); },
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG", "Pendentes/*/00000001.LOG", "Pendentes/*/LOG_SW.LOG"}},
};

TEST_P(LogKeepingTest, NoLogIsLostAndTheNextRunUploadsWhatWasKept) {
  const Caso &c = GetParam();
  TfrmLogsVentra::SetRelogio(&LogKeepingTest::relogio);
  startAll(c.simArgs, c.ftpArgs);
  if (c.prepara) c.prepara(*this);
  if (HasFatalFailure()) return;
  const QSet<QByteArray> antes = logsGuardados();
  ASSERT_FALSE(antes.isEmpty());

  // the run with the fault
  EXPECT_EQ(frm->DownloadLog("40", "0518"), c.resultado);
  EXPECT_EQ(statusWalk(), c.walk);
  if (!c.linha.isEmpty()) {
    bool achou = false;
    for (const QString &l : logs) achou |= l.startsWith(c.linha);
    EXPECT_TRUE(achou) << logs.join('\n').toStdString();
  }
  EXPECT_EQ(naoModo(simFiles()), c.scanner);
  EXPECT_EQ(arvore(pasta), c.copias);
  const QStringList primeiros = arquivosNoFtp();
  if (c.arquivo.isEmpty()) {
    EXPECT_TRUE(primeiros.isEmpty());
  } else {
    ASSERT_EQ(primeiros.size(), 1);
    EXPECT_EQ(primeiros.first(), nomeNoSegundo(0));
    EXPECT_EQ(conteudoDoArquivo(primeiros.first()), c.arquivo);
  }
  expectNenhumPerdido(antes, "first run");
  expectAccountNotTraced();

  // the fault cleared, a fresh window, as the program makes for each run
  if (c.limpa) c.limpa(*this);
  if (HasFatalFailure()) return;
  const QSet<QByteArray> antes2 = logsGuardados();
  makeWindow();
  logs.clear();
  frm->DownloadLog("40", "0518");
  QStringList novos = arquivosNoFtp();
  for (const QString &z : primeiros) novos.removeAll(z);
  if (c.arquivo2.isEmpty()) {
    EXPECT_TRUE(novos.isEmpty());
  } else {
    ASSERT_EQ(novos.size(), 1);
    // the same second again: the name taken on the server is never reused
    EXPECT_EQ(novos.first(), nomeNoSegundo(primeiros.isEmpty() ? 0 : 1));
    EXPECT_EQ(conteudoDoArquivo(novos.first()), c.arquivo2);
    if (!primeiros.isEmpty()) {
      EXPECT_EQ(conteudoDoArquivo(primeiros.first()), c.arquivo) << "first archive overwritten";
    }
  }
  EXPECT_EQ(naoModo(simFiles()), c.scanner2);
  EXPECT_EQ(arvore(pasta), c.copias2);
  expectNenhumPerdido(antes2, "second run");
  // what was kept anywhere is now on the server, unless the scanner still holds it on purpose
  if (c.scanner2.isEmpty()) {
    const QSet<QByteArray> servidor = logsNoServidor();
    for (const QByteArray &b : antes2) EXPECT_TRUE(servidor.contains(b)) << b.size() << " bytes not uploaded";
  }
  expectAccountNotTraced();
}

INSTANTIATE_TEST_SUITE_P(Faults, LogKeepingTest, ::testing::ValuesIn(kCasos),
                         [](const ::testing::TestParamInfo<Caso> &i) { return std::string(i.param.nome); });

// Runs that need more than one scanner or more than two runs.
class LogKeepingRunsTest : public LogsFixture {
 protected:
  void SetUp() override {
    LogsFixture::SetUp();
    TfrmLogsVentra::SetRelogio([] { return QDateTime(QDate(2026, 10, 25), QTime(2, 30, 0)); });
  }
  QString run() {
    makeWindow();
    logs.clear();
    return frm->DownloadLog("40", "0518");
  }
  QStringList archives() const {
    return QDir(ftp->root() + "/www/vtide_logs").entryList({"*.zip"}, QDir::Files, QDir::Name);
  }
  // Paths inside one archive on the server, and the bytes of one of them.
  QStringList contents(const QString &zip, QByteArray *member = nullptr, const QString &name = {}) const {
    QTemporaryDir out;
    TClassBrixmontZip().UnzipFileTo(ftp->root() + "/www/vtide_logs/", zip, out.path(), false);
    QStringList paths;
    QDirIterator it(out.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) paths << QDir(out.path()).relativeFilePath(it.next());
    paths.sort();
    if (member) {
      QFile f(out.filePath(name));
      if (f.open(QIODevice::ReadOnly)) *member = f.readAll();
    }
    return paths;
  }
};

// A log the scanner never lets be read is kept for two runs, then given up in the third: the
// manifest that names it reaches the server, and only then do the log and its index go.
TEST_F(LogKeepingRunsTest, AnUnreadableLogIsGivenUpExplicitlyInTheThirdRun) {
  startAll({"--logs", "3", "--refuse-file", "00000001.LOG"});
  const QByteArray teimoso = simFile("00000001.LOG");
  for (int execucao = 1; execucao <= 2; ++execucao) {
    SCOPED_TRACE(execucao);
    EXPECT_EQ(run(), "ENVIADO");
    EXPECT_EQ(simFiles(), (QStringList{"00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"}));
    EXPECT_EQ(frm->Resumo().mantidos, 1);
    EXPECT_EQ(frm->Resumo().desistidos, 0);
    EXPECT_TRUE(
        logged(QStringLiteral("DownloadLog - 00000001.LOG mantido (falha %1 de 3): leitura falhou").arg(execucao)))
        << logs.join('\n').toStdString();
  }
  EXPECT_EQ(run(), "ENVIADO");
  EXPECT_TRUE(logged("DownloadLog - 00000001.LOG abandonado após 3 execuções com falha: leitura falhou"));
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  EXPECT_EQ(frm->Resumo().desistidos, 1);
  EXPECT_EQ(view->status.last(), "Logs: 0 entregues, 0 mantidos para a próxima vez, 1 abandonado");
  ASSERT_EQ(archives().size(), 3);
  QByteArray manifesto;
  EXPECT_EQ(contents(archives().last(), &manifesto, "LOGS_DESISTIDOS.json"),
            (QStringList{"LOGS_DESISTIDOS.json", "LOG_SW.LOG"}));
  const auto m = nlohmann::json::parse(manifesto.toStdString(), nullptr, false);
  ASSERT_TRUE(m.is_object()) << manifesto.toStdString();
  EXPECT_EQ(m["nrSerie"], kSerial);
  ASSERT_EQ(m["abandonados"].size(), 1u);
  EXPECT_EQ(m["abandonados"][0]["nome"], "00000001.LOG");
  EXPECT_EQ(m["abandonados"][0]["tamanho"], teimoso.size());
  EXPECT_EQ(m["abandonados"][0]["execucoes"], 3);
  // the count is settled: nothing of it stays beside the copies
  EXPECT_FALSE(QFileInfo::exists(pasta + "falhas.json"));
}

// A .LOG over the 4 MiB limit is never read (its announced size is refused), so it can only be
// given up: kept and counted for two runs, given up in the third. The log and the index that lists
// it leave the scanner only once the archive holding the manifest is proven on the server: when
// the server stores the third run's archive as zeros, nothing goes, and the next run gives it up.
struct TerceiraExecucao {
  const char *nome;
  QString falhaFtp;  // a fault of the FTP server during the third run; empty: none
};

void PrintTo(const TerceiraExecucao &c, std::ostream *os) { *os << c.nome; }

class LogOverTheLimitTest : public LogKeepingRunsTest, public ::testing::WithParamInterface<TerceiraExecucao> {
 protected:
  // The failure count kept beside the scanner's copies: runs counted for the log of that size.
  int execucoesContadas(qint64 tamanho) const {
    QFile f(pasta + "falhas.json");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const auto j = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
    if (!j.is_object() || !j.contains("logs")) return -1;
    for (const auto &e : j["logs"])
      if (e.value("tamanho", qint64(0)) == tamanho) return e.value("execucoes", 0);
    return 0;
  }
};

TEST_P(LogOverTheLimitTest, IsKeptForTwoRunsAndGivenUpOnlyOnceTheManifestIsProven) {
  constexpr qint64 kGrande = 4 * 1024 * 1024 + 1;
  const QStringList comOGrande{"00000001.LOG", "LOG_MODE.LOG", "LOG_SW.LOG"};
  startAll({"--logs", "2", "--log-sizes", "1500", "--big-log", "00000001.LOG:" + QString::number(kGrande)});
  ASSERT_EQ(simFile("00000001.LOG").size(), kGrande);
  for (int execucao = 1; execucao <= 2; ++execucao) {
    SCOPED_TRACE(execucao);
    EXPECT_EQ(run(), "ENVIADO");
    EXPECT_TRUE(logged(QStringLiteral("DownloadLog - 00000001.LOG mantido (falha %1 de 3): maior que o limite de 4 MiB")
                           .arg(execucao)));
    EXPECT_EQ(simFiles(), comOGrande);
    EXPECT_EQ(frm->Resumo().entregues, execucao == 1 ? 1 : 0);
    EXPECT_EQ(frm->Resumo().mantidos, 1);
    EXPECT_EQ(frm->Resumo().desistidos, 0);
    EXPECT_EQ(execucoesContadas(kGrande), execucao);
    // no archive of these runs names it as given up
    for (const QString &zip : archives())
      EXPECT_FALSE(contents(zip).contains("LOGS_DESISTIDOS.json")) << zip.toStdString();
  }
  const QStringList antes = archives();

  const TerceiraExecucao &c = GetParam();
  if (!c.falhaFtp.isEmpty()) {
    ASSERT_TRUE(ftp->startFault(c.falhaFtp));
    EXPECT_NE(run(), "ENVIADO");
    EXPECT_TRUE(
        logged("DownloadLog - 00000001.LOG abandonado após 3 execuções com falha: maior que o limite de 4 MiB"));
    // the manifest did not reach the server: the log and its index stay, and so does the count
    EXPECT_EQ(simFiles(), comOGrande);
    EXPECT_EQ(archives(), antes);
    EXPECT_EQ(frm->Resumo().desistidos, 0);
    EXPECT_EQ(frm->Resumo().mantidos, 1);
    EXPECT_EQ(execucoesContadas(kGrande), 3);
    ASSERT_TRUE(ftp->clearFaults());
  }
  const int execucoes = c.falhaFtp.isEmpty() ? 3 : 4;
  EXPECT_EQ(run(), "ENVIADO");
  EXPECT_TRUE(logged(QStringLiteral("DownloadLog - 00000001.LOG abandonado após %1 execuções com falha: maior que o "
                                    "limite de 4 MiB")
                         .arg(execucoes)));
  EXPECT_TRUE(logged("DownloadLog - 00000001.LOG abandonado e apagado do equipamento"));
  EXPECT_EQ(simFiles(), QStringList{"LOG_MODE.LOG"});
  EXPECT_EQ(frm->Resumo().desistidos, 1);
  EXPECT_EQ(frm->Resumo().mantidos, 0);
  EXPECT_EQ(view->status.last(), "Logs: 0 entregues, 0 mantidos para a próxima vez, 1 abandonado");
  ASSERT_EQ(archives().size(), antes.size() + 1);
  QByteArray manifesto;
  EXPECT_EQ(contents(archives().last(), &manifesto, "LOGS_DESISTIDOS.json"),
            (QStringList{"LOGS_DESISTIDOS.json", "LOG_SW.LOG"}));
  const auto m = nlohmann::json::parse(manifesto.toStdString(), nullptr, false);
  ASSERT_TRUE(m.is_object()) << manifesto.toStdString();
  ASSERT_EQ(m["abandonados"].size(), 1u);
  EXPECT_EQ(m["abandonados"][0]["nome"], "00000001.LOG");
  EXPECT_EQ(m["abandonados"][0]["tamanho"], kGrande);
  EXPECT_EQ(m["abandonados"][0]["execucoes"], execucoes);
  EXPECT_EQ(m["abandonados"][0]["motivo"], "maior que o limite de 4 MiB");
  EXPECT_FALSE(QFileInfo::exists(pasta + "falhas.json"));
}

INSTANTIATE_TEST_SUITE_P(ThirdRun, LogOverTheLimitTest,
                         ::testing::Values(TerceiraExecucao{"ServerKeepsTheArchive", {}},
                                           TerceiraExecucao{"ServerStoresZeros", "zeros"}),
                         [](const ::testing::TestParamInfo<TerceiraExecucao> &i) { return std::string(i.param.nome); });

// A run that could not upload keeps scanner A's copies in A's folder; scanner B's archive, made
// next, holds only B's logs, and A's copies wait for A.
TEST_F(LogKeepingRunsTest, AScannersArchiveHoldsOnlyItsOwnCopies) {
  startServer();
  ASSERT_TRUE(server->putRecord("scanners", "512346",
                                {{"serial", 512346}, {"logEnabled", true}, {"termo", "A"}, {"confirmado", "S"}}));
  startFtp({"--fail-stor", "3"});
  startSim({"--logs", "2", "--log-sizes", "1111"});
  EXPECT_EQ(run(), "");
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files, QDir::Name),
            (QStringList{"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}));
  frm.reset();
  sim.reset();
  startSim({"--serial", "512346", "--logs", "1", "--log-sizes", "2222"});
  EXPECT_EQ(run(), "ENVIADO");
  ASSERT_EQ(archives(), QStringList{"512346_261025023000.zip"});
  EXPECT_EQ(contents(archives().first()), (QStringList{"00000000.LOG", "LOG_SW.LOG"}));
  QByteArray lido;
  contents(archives().first(), &lido, "00000000.LOG");
  EXPECT_EQ(lido.size(), 2222);
  // A's copies are where they were
  EXPECT_EQ(QDir(pasta).entryList(QDir::Files, QDir::Name),
            (QStringList{"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"}));
}

// The status the back office refused is sent again by the next run, and the record ends as it
// should have.
TEST_F(LogKeepingRunsTest, ARefusedRecordStatusIsSentAgainByTheNextRun) {
  startAll({"--logs", "1"});
  ASSERT_TRUE(server->addFailure("PUT:Api/GER_LOG_ZIP/Put=500"));
  EXPECT_EQ(run(), "ENVIADO");
  EXPECT_EQ(frm->Resumo().fim, TfrmLogsVentra::TFim::Falhou);
  ASSERT_EQ(logZips().size(), 1u);
  EXPECT_EQ(logZips().begin().value()["sTATUS"], "PREPARANDO");
  EXPECT_TRUE(QFileInfo::exists(pasta + "status_pendente.json"));
  server->clearFailures();
  EXPECT_EQ(run(), "OK");  // nothing left to collect
  EXPECT_TRUE(logged("DownloadLog - status pendente ENVIADO do registro " +
                     QString::number(logZips().begin().value()["iD"].get<qint64>()) + " reenviado ao back office"))
      << logs.join('\n').toStdString();
  EXPECT_EQ(logZips().begin().value()["sTATUS"], "ENVIADO");
  EXPECT_FALSE(QFileInfo::exists(pasta + "status_pendente.json"));
}

}  // namespace
