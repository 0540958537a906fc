// No log is lost: one table of failures against the simulated scanner, the stand-in's back office
// and a real FTP server. Each case runs the collection once with the fault, says what the scanner,
// the working folder and the uploaded archive hold afterwards, then clears the fault and runs
// again: the second run uploads what the first one kept. Across both runs every log that was on
// the scanner (or in the working folder) is still on the scanner, in the working folder or in an
// archive on the server.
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
  using LogsFixture::pasta;
  using LogsFixture::sim;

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
    bytesDosLogs(pasta, out);
    return out;
  }
  void esperaNovoSegundo() {
    // two runs in one second would give their archives the same name
    const QString agora = QDateTime::currentDateTime().toString("yyMMddHHmmss");
    while (QDateTime::currentDateTime().toString("yyMMddHHmmss") == agora) QThread::msleep(20);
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
     {},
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
     {},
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
    // log 1's size (after both indexes' and log 0's) unanswered three times: log 1 failed
    {"LogSizeNeverAnswered",
     {"--logs", "3", "--silent-after", "C0:3:3"},
     {},
     nullptr,
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_1"} + kEnvio,
     "",
     {"00000001.LOG", "LOG_SW.LOG"},
     {},
     {"00000000.LOG", "00000002.LOG", "LOG_SW.LOG"},
     nullptr,
     {"00000001.LOG", "LOG_SW.LOG"}},
    {"LogSizeUnansweredOnce",
     {"--logs", "3", "--silent-after", "C0:3:1"},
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
    // an index that fails its own check: the indexes alone are dropped, as meant
    {"DamagedIndex",
     {"--logs", "2", "--nv4-logs", "2", "--damaged-index", "NV4"},
     {},
     nullptr,
     "OK",
     {"PREPARANDO", "E_INDEX"},
     "DownloadLog - exceção ao obter qtd de logs. E: Erro no índice principal",
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4"},
     {"LOG_SW.LOG", "LOG_SW.NV4"},
     {},
     nullptr,
     {},
     {"00000000.LOG", "00000000.NV4", "00000001.LOG", "00000001.NV4"},
     {}},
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
    // three failures in a row before a next log drop the indexes (as meant); the scanner then
    // starts a new index whose names meet the old copies: they travel aside in the next archive
    {"NewIndexAfterConsecutiveFailures",
     {"--logs", "6", "--log-sizes", "3000", "--refuse-file", "00000002.LOG", "--refuse-file", "00000003.LOG",
      "--refuse-file", "00000004.LOG"},
     {},
     nullptr,
     "OK",
     kInicio + QStringList{"E_FALHA_ARQ_2", "E_FALHA_ARQ_3", "E_FALHA_ARQ_4", "E_FALHA_ARQ"},
     "DownloadLog - Falhas consecutivas",
     {"00000000.LOG", "00000001.LOG", "00000002.LOG", "00000003.LOG", "00000004.LOG", "00000005.LOG"},
     {"00000000.LOG", "00000001.LOG", "LOG_SW.LOG"},
     {},
     [](LogKeepingTest &t) {
       semFalhaDeArquivo(t);
       t.sim->control("log-sizes 1000", "ok log-sizes");
       t.sim->control("logs 1", "ok logs");
     },
     {"00000000.LOG", "LOG_SW.LOG", "Pendentes/*/00000000.LOG", "Pendentes/*/00000001.LOG", "Pendentes/*/LOG_SW.LOG"}},
    // the CRC query of a kept copy unanswered: the copy stays while the log is read again, and
    // here the read fails
    {"CopyCrcUnanswered",
     {"--logs", "3", "--silent-after", "B2:1:1", "--refuse-file", "00000001.LOG"},
     {},
     [](LogKeepingTest &t) { ASSERT_TRUE(QFile::copy(t.sim->filesDir() + "/00000001.LOG", t.pasta + "00000001.LOG")); },
     "ENVIADO",
     kInicio + QStringList{"E_FALHA_ARQ_1"} + kEnvio,
     "DownloadLog - CRC de 00000001.LOG sem resposta: lido de novo",
     {"00000001.LOG", "LOG_SW.LOG"},
     {"00000001.LOG"},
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
    EXPECT_EQ(conteudoDoArquivo(primeiros.first()), c.arquivo);
  }
  expectNenhumPerdido(antes, "first run");
  expectAccountNotTraced();

  // the fault cleared, a fresh window, as the program makes for each run
  if (c.limpa) c.limpa(*this);
  if (HasFatalFailure()) return;
  const QSet<QByteArray> antes2 = logsGuardados();
  esperaNovoSegundo();
  makeWindow();
  logs.clear();
  frm->DownloadLog("40", "0518");
  QStringList novos = arquivosNoFtp();
  for (const QString &z : primeiros) novos.removeAll(z);
  if (c.arquivo2.isEmpty()) {
    EXPECT_TRUE(novos.isEmpty());
  } else {
    ASSERT_EQ(novos.size(), 1);
    EXPECT_EQ(conteudoDoArquivo(novos.first()), c.arquivo2);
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

}  // namespace
