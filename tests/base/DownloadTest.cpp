/*
 * Runs TClassHttpLib and the download-window functions against a local HTTP server process,
 * started with scripted faults. Each test checks the files left on disk, the requests the server
 * logged, the trace lines, the error reason and the failure kind. The fixture puts a fixed random
 * payload at sp/sp7/MENU.zip before each server starts, and it resets the global stop state before
 * and after each test. Downloads land in a "dl" folder under a temporary directory, which the
 * first download creates itself. The trace sink, the stop state and the network failure record are
 * shared by the whole process, so each test resets them or restores them at its end.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "base/Download.h"
#include "base/FalhaRede.h"
#include "base/HttpLib.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"

namespace {
QByteArray randomBytes(qsizetype n) {
  QByteArray b(n, Qt::Uninitialized);
  // The fixed seed gives the same bytes on every run. The size of 300*1024+17 is not a multiple of
  // any buffer size.
  QRandomGenerator gen(1234);
  for (qsizetype i = 0; i < n; ++i) b[i] = char(gen.bounded(256));
  return b;
}

QByteArray readFile(const QString &name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

// Trace lines without their time prefix.
class TraceRecorder {
 public:
  TraceRecorder() {
    // The sink captures this, so the destructor must clear it before the recorder goes away.
    Trace::setSink([this](const QString &l) {
      // The prefix "hh:mm:ss.mmm: " is 14 characters (8 for the time, 4 for the milliseconds and
      // their dot, 2 for ": "), which is exactly what mid(14) strips.
      EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d\.\d{3}: )").match(l).hasMatch()) << l.toStdString();
      lines << l.mid(14);
    });
  }
  ~TraceRecorder() { Trace::setSink({}); }
  QStringList lines;
};

QStringList requests(ServerProcess &s, const char *method, const QString &name) {
  // The pattern is anchored at both ends and the name is escaped, so names holding '?', '#' or '%'
  // match only their own requests.
  return s.received().filter(
      QRegularExpression(QString("^%1 /ventraide/files/").arg(method) + QRegularExpression::escape(name) + "$"));
}
QStringList gets(ServerProcess &s, const QString &name) { return requests(s, "GET", name); }

// A shell whose download window, at its first progress, finds the program ending (as the signal
// handler makes it for Ctrl-C).
class EndOnProgressUi : public ScriptedUi {
 public:
  std::unique_ptr<IDownloadView> CreateDownloadView(bool) override { return std::make_unique<View>(); }

 private:
  struct View final : IDownloadView {
    void setStatus1(const QString &) override {}
    void setStatus2(const QString &) override {}
    void setProgress(int) override {}
    void onCancel(std::function<void()>) override {}
    // The download loop calls pump while it waits, so the end request arrives at the first
    // progress step.
    void pump() override { Parada::PedeEncerramento(); }
  };
};

QStringList filesIn(const QString &folder) {
  // Hidden and system files are listed too, so no leftover temporary or part file can escape the
  // checks.
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

class DownloadTest : public ::testing::Test {
 protected:
  // A cancel or end request set by one test would otherwise stop every download in the tests that
  // follow.
  void SetUp() override { Parada::Reinicia(); }
  void TearDown() override { Parada::Reinicia(); }
  void startServer(QStringList args = {}) {
    server = std::make_unique<ServerProcess>(args);
    // The file is put in place before start, so the server serves it from its first request.
    server->putFile("sp/sp7/MENU.zip", payload);
    ASSERT_TRUE(server->start());
  }
  QString local(const QString &name) const { return tmp.filePath("dl/" + name); }
  QString folder() const { return tmp.filePath("dl"); }

  QTemporaryDir tmp;
  QByteArray payload = randomBytes(300 * 1024 + 17);
  std::unique_ptr<ServerProcess> server;
};
}  // namespace

TEST(HttpLibTest, PercentRoundsHalvesToEvenAndTempNameTakesNew) {
  struct Case {
    qint64 bytes, total;
    int pct;
  };
  // Halves go to the even neighbour: 1/200 is 0.5% and gives 0, 3/200 is 1.5% and gives 2, 5/200
  // is 2.5% and gives 2, 7/200 is 3.5% and gives 4. A total of 0 gives 0, and 2/3 rounds to 67.
  for (const Case &c : {Case{0, 0, 0}, Case{5, 0, 0}, Case{1, 200, 0}, Case{3, 200, 2}, Case{5, 200, 2},
                        Case{7, 200, 4}, Case{50, 100, 50}, Case{100, 100, 100}, Case{2, 3, 67}})
    EXPECT_EQ(TClassHttpLib::Porcentagem(c.bytes, c.total), c.pct) << c.bytes << "/" << c.total;
  EXPECT_EQ(TClassHttpLib::TempFileName("MENU.zip"), "MENU_new.zip");
  // "_new" goes before the last extension only; a name with no extension gets it at the end.
  EXPECT_EQ(TClassHttpLib::TempFileName("a.tar.gz"), "a.tar_new.gz");
  EXPECT_EQ(TClassHttpLib::TempFileName("info"), "info_new");
}

TEST_F(DownloadTest, GetFileFetchesIntoTheNewFileAndTracesEachStep) {
  startServer();
  TraceRecorder trace;
  TClassHttpLib http;
  const QString url = server->filesUrl() + "sp/sp7/";
  // An empty destination name keeps the source name, as the FileNameDestino trace line shows.
  ASSERT_TRUE(http.GetFile(url, folder(), "", "MENU.zip"));
  EXPECT_EQ(readFile(local("MENU.zip")), payload);
  EXPECT_FALSE(QFile::exists(local("MENU_new.zip")));
  const QString size = QString::number(payload.size());
  // On the first run the folder does not exist yet, so the trace reports creating it before the
  // size is asked for.
  EXPECT_EQ(trace.lines,
            QStringList({"FTPFolder: " + url, "DestFolder: " + folder(), "FileNameOrigem: MENU.zip",
                         "FileNameDestino: MENU.zip", "NewFileName: MENU_new.zip", "Diretorio não existia: " + folder(),
                         "Obtendo tamanho do arquivo", "tamanho do arquivo: " + size, "baixando arquivo",
                         "arquivo baixado", "conseguiu baixar", "tamanho do arquivo confere",
                         "copiando arquivo novo com nome do velho", "copiado com sucesso"}));

  // again over an existing destination and a stale temporary file
  QFile stale(local("MENU_new.zip"));
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("old");
  stale.close();
  trace.lines.clear();
  ASSERT_TRUE(http.GetFile(url, folder(), "", "MENU.zip"));
  EXPECT_TRUE(trace.lines.contains("Diretorio ja existia: " + folder()));
  EXPECT_TRUE(trace.lines.contains("Arquivo já existia (apagando): " + local("MENU_new.zip")));
  // the old copy is never deleted first: one rename replaces it
  EXPECT_FALSE(trace.lines.contains("Apagando arquivo antigo"));
  EXPECT_EQ(readFile(local("MENU.zip")), payload);
  // Only the final file is left: no temporary "_new" copy and no part file.
  EXPECT_EQ(filesIn(folder()), QStringList{"MENU.zip"});
  EXPECT_EQ(http.GetPorcentagemBaixada(), 100);
}

TEST_F(DownloadTest, SizeByHeadWithAndWithoutLength) {
  startServer();
  TClassHttpLib http;
  EXPECT_EQ(http.GetFileSize(server->filesUrl() + "sp/sp7/", "MENU.zip"), payload.size());
  // A missing file gives size 0, the same as an unknown size.
  EXPECT_EQ(http.GetFileSize(server->filesUrl() + "sp/sp7/", "NOPE.zip"), 0);
  ServerProcess noLength({"--no-length"});
  noLength.putFile("a.bin", payload);
  ASSERT_TRUE(noLength.start());
  // Without a Content-Length header the size also comes back as 0.
  EXPECT_EQ(http.GetFileSize(noLength.filesUrl(), "a.bin"), 0);
  // without a size a non-empty file counts as complete
  TraceRecorder trace;
  EXPECT_TRUE(http.GetFile(noLength.filesUrl(), folder(), "b.bin", "a.bin"));
  EXPECT_EQ(readFile(local("b.bin")), payload);
  EXPECT_TRUE(trace.lines.contains("falha ao obter tamanho do arquivo"));
  EXPECT_TRUE(trace.lines.contains("tamanho do arquivo: 0"));
  noLength.stop();
  // A connection refused by a stopped server still gives 0, with no exception.
  EXPECT_EQ(http.GetFileSize(noLength.filesUrl(), "a.bin"), 0);  // nobody listens any more
}

TEST_F(DownloadTest, NamesWithABlankHashQuestionMarkOrPercentAreFetchedAsTheyAre) {
  startServer();
  // Blanks, '#', '?' and '%' must be escaped in the URL, or the server would look up another path
  // or read a fragment or a query.
  const char *names[] = {"SP 40.zip", "menu#2.bin", "a?b.bin", "b%20c.bin", "pasta com espaço/x#y.bin"};
  for (const char *n : names) server->putFile(QStringLiteral("sp/") + n, QByteArray("conteúdo de ") + n);
  TClassHttpLib http;
  for (const char *n : names) {
    SCOPED_TRACE(n);
    const QString name = QString::fromUtf8(n);
    // "conteúdo de " is 13 bytes in UTF-8, because ú takes two. For "SP 40.zip", with 9 bytes, the
    // size is 22.
    EXPECT_EQ(http.GetFileSize(server->filesUrl() + "sp/", name),
              qint64(QByteArray("conteúdo de ").size() + qstrlen(n)));
    // Only the base name is kept locally, so the "pasta com espaço/" part of the remote name makes
    // no local folder.
    ASSERT_TRUE(http.GetFile(server->filesUrl() + "sp/", folder(), QFileInfo(name).fileName(), name));
    EXPECT_EQ(readFile(local(QFileInfo(name).fileName())), QByteArray("conteúdo de ") + n);
  }
}

TEST_F(DownloadTest, IncompleteOrMissingFileNeverReplacesTheDestination) {
  // The server cuts the body of MENU.zip short and answers 404 for gone.bin.
  startServer({"--fault", "sp/sp7/MENU.zip=short:5000", "--fault", "gone.bin=404"});
  server->putFile("gone.bin", "x");
  QDir().mkpath(folder());
  QFile old(local("MENU.zip"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("previous good copy");
  old.close();
  TClassHttpLib http;
  EXPECT_FALSE(http.GetFile(server->filesUrl() + "sp/sp7/", folder(), "", "MENU.zip"));
  EXPECT_EQ(readFile(local("MENU.zip")), "previous good copy");
  EXPECT_FALSE(QFile::exists(local("MENU_new.zip")));
  EXPECT_FALSE(http.GetFile(server->filesUrl(), folder(), "", "gone.bin"));
  EXPECT_FALSE(QFile::exists(local("gone.bin")));
  EXPECT_FALSE(QFile::exists(local("gone_new.bin")));
}

TEST_F(DownloadTest, DownloadWithProgressOutcomes) {
  struct Case {
    const char *name;
    QStringList args;
    bool cancel;
    QString result;
    int getRequests;
    // The counts per case show the attempts: a failure that keeps coming back ends after three,
    // and a 404 or a missing size makes only HEAD requests, never a GET.
    int headRequests;  // one per attempt: the fetch takes the size the window just asked for
  };
  const QString failed = "Falha ao baixar arquivo: MENU.zip";
  const std::vector<Case> cases{
      {"plain", {}, false, "", 1, 1},
      {"abort then success", {"--fault", "sp/sp7/MENU.zip=short:1000@1"}, false, "", 2, 2},
      {"server always short", {"--fault", "sp/sp7/MENU.zip=short:1000"}, false, "Operação abortada. " + failed, 3, 3},
      {"not found", {"--fault", "sp/sp7/MENU.zip=404"}, false, "Operação abortada. " + failed, 0, 3},
      // the window needs the size: a server that gives none aborts every attempt
      {"no size", {"--no-length"}, false, "Operação abortada. " + failed, 0, 3},
      {"cancelled", {"--fault", "sp/sp7/MENU.zip=slow:100"}, true, "Operação cancelada. " + failed, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case starts its request log empty, so the counts belong to that case
    // alone.
    startServer(c.args);
    ScriptedUi ui;
    ui.cancelDownloads = c.cancel;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(DownloadWithProgress(server->filesUrl() + "sp/sp7/", folder(), "MENU.zip", true), c.result);
    // A cancelled slow transfer must end well before the server would finish sending it.
    EXPECT_LT(clock.elapsed(), 5000);  // a cancel drops the slow transfer at once
    EXPECT_EQ(gets(*server, "sp/sp7/MENU.zip").size(), c.getRequests);
    EXPECT_EQ(requests(*server, "HEAD", "sp/sp7/MENU.zip").size(), c.headRequests);
    // The destination exists only after a success, since no earlier copy was put there.
    EXPECT_EQ(QFile::exists(local("MENU.zip")), c.result.isEmpty());
    EXPECT_FALSE(QFile::exists(local("MENU_new.zip")));
    if (c.result.isEmpty()) {
      EXPECT_EQ(readFile(local("MENU.zip")), payload);
      const QStringList first = ui.texts("download1");
      EXPECT_EQ(first.first(), "Aguarde...");
      EXPECT_EQ(first.last(), "Baixando arquivo MENU.zip. Aguarde...");
      EXPECT_EQ(ui.texts("download2").last(), QString::number(payload.size()) + " bytes baixados");
    }
    // Removed so that the next case starts without a local copy.
    QFile::remove(local("MENU.zip"));
  }
}

TEST_F(DownloadTest, ProgressLinesCountBytesAgainstTheTotal) {
  // A slow server spreads the body over time, so more than one progress line is shown.
  startServer({"--fault", "sp/sp7/MENU.zip=slow:20"});
  ScriptedUi ui;
  ASSERT_EQ(DownloadWithProgress(server->filesUrl() + "sp/sp7/", folder(), "MENU.zip", false), "");
  const QStringList lines = ui.texts("download2");
  // Each line must read "<received> / <total> bytes baixados", the total being the full payload
  // size.
  const QRegularExpression progress("^(\\d+) / " + QString::number(payload.size()) + " bytes baixados$");
  int matched = 0;
  for (const QString &l : lines) matched += progress.match(l).hasMatch() ? 1 : 0;
  EXPECT_GE(matched, 2) << lines.join('|').toStdString();
}

// A local file of the server's size stands for the download only when the caller's digest check
// says it is the one wanted: a list or control file can change at the same length.
TEST_F(DownloadTest, ALocalFileOfTheSameSizeIsKeptOnlyWhenItsDigestSaysSo) {
  struct Case {
    const char *what;
    std::function<bool(const QString &)> localConfere;
    bool fetched;
  };
  // With no digest check the same size alone never keeps the local file. A check that returns true
  // keeps it, and one that returns false fetches again.
  const Case cases[] = {
      {"no digest check", {}, true},
      {"digest matches", [](const QString &) { return true; }, false},
      {"digest differs", [](const QString &) { return false; }, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    startServer();
    QDir().mkpath(folder());
    QFile f(local("MENU.zip"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file has the server's size but other bytes, so only the digest check can tell the two
    // apart.
    f.write(QByteArray(payload.size(), 'x'));  // same size, other content
    f.close();
    ScriptedUi ui;
    auto view = ui.CreateDownloadView(false);
    TDownloadOpcoes opcoes;
    opcoes.localConfere = c.localConfere;
    EXPECT_EQ(RunDownloadWindow(*view, server->filesUrl() + "sp/sp7/", folder(), "MENU.zip", false, opcoes),
              TDownloadResult::Done);
    EXPECT_EQ(gets(*server, "sp/sp7/MENU.zip").size(), c.fetched ? 1 : 0);
    EXPECT_EQ(readFile(local("MENU.zip")), c.fetched ? payload : QByteArray(payload.size(), 'x'));
    // The HEAD is made in every case, since the size comparison comes before the digest check;
    // these log lines end with the status.
    EXPECT_TRUE(server->requests().contains("HEAD /ventraide/files/sp/sp7/MENU.zip 200"));
  }
}

// One table of lying, endless, stalled and failing download servers. Each case states the error
// the caller gets and why, and that the previous copy is still there and no part of the new one
// is left beside it.
TEST_F(DownloadTest, HostileServersNeitherReplaceThePreviousCopyNorLeaveAPart) {
  // Cancel comes from the window's cancel button through ScriptedUi. End comes from
  // EndOnProgressUi, which asks the program to end.
  enum class Stop { None, Cancel, End };
  struct Case {
    const char *what;
    QString name;      // below the files folder
    qsizetype size;    // of the file the server holds
    QStringList args;  // the stand-in's fault
    Stop stop;
    TDownloadOpcoes opcoes;
    QString result;
    QString motivo;  // the start of the reason
    int gets;        // GET requests made
    // how the failure counts for the caller: the server out of reach or refusing; none for a stop
    // asked for or a failure of this side (the disk)
    FalhaRede::TTipo kind;
  };
  using K = FalhaRede::TTipo;
  // Both waits are 1000 ms, so the stalled and trickling cases fail within seconds.
  TDownloadOpcoes curtos;  // short waits, so that the cases that wait end soon
  curtos.semDadosMs = 1000;
  curtos.prazoBaseMs = 1000;
  TDownloadOpcoes pequeno;
  pequeno.maxBytes = 1000;
  TDownloadOpcoes semLimite;  // so that the disk is what refuses
  // 2^62 bytes lies far above any size limit, so the free-space check is what refuses the
  // announced 2^55 bytes.
  semLimite.maxBytes = qint64(1) << 62;
  const QString aborted = "Operação abortada. Falha ao baixar arquivo: ";
  const QString cancelled = "Operação cancelada. Falha ao baixar arquivo: ";
  // A GET count of 3 means the transfer began and was retried; 0 means the HEAD answer alone
  // refused the file. The list file's bound is 1048576 bytes and the signature's is 16384, as the
  // expected reasons show.
  const std::vector<Case> cases{
      {"endless body after a HEAD that told the size",
       "fw/oficial/info_fw.json",
       2000,
       {"--fault", "fw/oficial/info_fw.json=endless"},
       Stop::None,
       {},
       aborted + "info_fw.json",
       "recebidos mais bytes do que os 2000 anunciados",
       3,
       K::Recusada},
      {"announced length past the list's bound",
       "exe/update_vtide2.json",
       60,
       {"--fault", "exe/update_vtide2.json=length:1000000000000"},
       Stop::None,
       {},
       aborted + "update_vtide2.json",
       "tamanho anunciado de 1000000000000 bytes excede o limite de 1048576 bytes",
       0,
       K::Recusada},
      {"announced length longer than the body",
       "mkt/mkt.json",
       5000,
       {"--fault", "mkt/mkt.json=length:9000"},
       Stop::None,
       {},
       aborted + "mkt.json",
       "Transferred a partial file",
       3,
       K::Inacessivel},
      {"trickle past the deadline",
       "exe/autoupdate.json",
       4096,
       {"--fault", "exe/autoupdate.json=trickle:20"},
       Stop::None,
       curtos,
       aborted + "autoupdate.json",
       "prazo de ",
       3,
       K::Inacessivel},
      {"stalled transfer",
       "sp/sp7/FileCrcControl.json",
       100000,
       {"--fault", "sp/sp7/FileCrcControl.json=stall:1000"},
       Stop::None,
       curtos,
       aborted + "FileCrcControl.json",
       "nenhum dado por 1 s",
       3,
       K::Inacessivel},
      {"oversize signature",
       "exe/a.zip.minisig",
       qsizetype{20} * 1024,
       {},
       Stop::None,
       {},
       aborted + "a.zip.minisig",
       "tamanho anunciado de 20480 bytes excede o limite de 16384 bytes",
       0,
       K::Recusada},
      {"archive past the size its record gives",
       "sp/sp7/M1.zip",
       qsizetype{300} * 1024,
       {},
       Stop::None,
       pequeno,
       aborted + "M1.zip",
       "tamanho anunciado de 307200 bytes excede o limite de 1000 bytes",
       0,
       K::Recusada},
      {"larger than the free disk space",
       "sp/sp7/M1.zip",
       100,
       {"--fault", "sp/sp7/M1.zip=length:36028797018963968"},
       Stop::None,
       semLimite,
       aborted + "M1.zip",
       "espaço insuficiente em disco",
       0,
       K::Nenhuma},
      {"not found",
       "fw/oficial/info_fw.json",
       100,
       {"--fault", "fw/oficial/info_fw.json=404"},
       Stop::None,
       {},
       aborted + "info_fw.json",
       "o servidor respondeu HTTP 404",
       0,
       K::Recusada},
      {"server error",
       "fw/oficial/info_fw.json",
       100,
       {"--fault", "fw/oficial/info_fw.json=500"},
       Stop::None,
       {},
       aborted + "info_fw.json",
       "o servidor respondeu HTTP 500",
       0,
       K::Inacessivel},
      {"cancel from the window",
       "sp/sp7/M1.zip",
       qsizetype{300} * 1024,
       {"--fault", "sp/sp7/M1.zip=slow:100"},
       Stop::Cancel,
       {},
       cancelled + "M1.zip",
       "cancelado",
       1,
       K::Nenhuma},
      {"the program ends (Ctrl-C, close, quit)",
       "sp/sp7/M1.zip",
       qsizetype{300} * 1024,
       {"--fault", "sp/sp7/M1.zip=slow:100"},
       Stop::End,
       {},
       cancelled + "M1.zip",
       "encerramento pedido",
       1,
       K::Nenhuma},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both records are process-wide: the stop cases set Parada, and each case reads
    // FalhaRede::Ultima, which must not carry over a value from the case before.
    Parada::Reinicia();
    FalhaRede::Limpa();
    server = std::make_unique<ServerProcess>(c.args);
    server->putFile(c.name, QByteArray(c.size, 'n'));
    ASSERT_TRUE(server->start());
    const QString name = QFileInfo(c.name).fileName();
    // The folder URL is the path part of the name with a trailing slash, and the file's base name
    // is what is downloaded.
    const QString folderUrl = server->filesUrl() + QFileInfo(c.name).path() + "/";
    QTemporaryDir dir;
    // Each case writes a known previous copy into a fresh directory, so that any replacement or
    // leftover file can be seen.
    QFile old(dir.filePath(name));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous good copy");
    old.close();

    std::unique_ptr<ScriptedUi> ui =
        c.stop == Stop::End ? std::make_unique<EndOnProgressUi>() : std::make_unique<ScriptedUi>();
    ui->cancelDownloads = c.stop == Stop::Cancel;
    QString motivo;
    EXPECT_EQ(DownloadWithProgress(folderUrl, dir.path(), name, true, c.opcoes, &motivo), c.result);
    EXPECT_TRUE(motivo.startsWith(c.motivo)) << motivo.toStdString();
    EXPECT_EQ(readFile(dir.filePath(name)), "previous good copy");
    // The directory must hold only the previous copy: no "_new" file and no part file.
    EXPECT_EQ(filesIn(dir.path()), QStringList{name});
    EXPECT_EQ(gets(*server, c.name).size(), c.gets);
    EXPECT_EQ(FalhaRede::Ultima(), c.kind) << FalhaRede::UltimoMotivo().toStdString();
    // The window's cancel also sets the process-wide cancel flag; an end request does not count as
    // a cancel.
    EXPECT_EQ(Parada::Cancelamento(), c.stop == Stop::Cancel);  // the window's cancel stops the work too
  }
}

// Without any size from the server, the body is bound by the file's kind, and cut off there.
TEST_F(DownloadTest, ABodyWithoutAnySizeIsCutOffAtItsKindsBound) {
  struct Case {
    const char *name;
    qint64 bound;
  };
  // The bound comes from the file's kind, read from the extension of its name.
  for (const Case &c : {Case{"lista.json", LimitesDownload::kListaJson},
                        Case{"a.minisig", LimitesDownload::kAssinatura}, Case{"foto.png", LimitesDownload::kImagem}}) {
    SCOPED_TRACE(c.name);
    // With no length header and an endless body, only the kind's bound can stop the transfer.
    ServerProcess endless({"--no-length", "--fault", QString("%1=endless").arg(c.name)});
    endless.putFile(c.name, "x");
    ASSERT_TRUE(endless.start());
    TClassHttpLib http;
    EXPECT_FALSE(http.GetFile(endless.filesUrl(), folder(), "", c.name));
    EXPECT_EQ(http.UltimoErro(), QString("arquivo excede o limite de %1 bytes").arg(c.bound));
    // Reading stops at the bound, so no more bytes than the bound are ever counted.
    EXPECT_LE(http.BytesBaixados(), c.bound);
    EXPECT_TRUE(filesIn(folder()).isEmpty());
  }
}

// A partial file of a process that no longer runs is removed by the next download of that file;
// one of a running process is left to it.
TEST_F(DownloadTest, PartialFilesOfEndedProcessesAreRemoved) {
  startServer();
  QDir().mkpath(folder());
  // /bin/true ends at once, which leaves a process id that no longer runs.
  QProcess finished;  // a pid that no longer runs
  finished.start("/bin/true");
  ASSERT_TRUE(finished.waitForStarted());
  const qint64 pid = finished.processId();
  ASSERT_TRUE(finished.waitForFinished());
  // Part files are named "<temporary name>.<pid>-<n>.part", so the pid in the name tells whose
  // part it is.
  const QString orphan = QString("MENU_new.zip.%1-1.part").arg(pid);
  const QString alive = QString("MENU_new.zip.%1-1.part").arg(QCoreApplication::applicationPid());
  for (const QString &n : {orphan, alive}) {
    QFile f(local(n));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("part");
  }
  TClassHttpLib http;
  ASSERT_TRUE(http.GetFile(server->filesUrl() + "sp/sp7/", folder(), "", "MENU.zip"));
  // The dead process's part is gone, while the one named with this process's own pid is left in
  // place.
  EXPECT_EQ(filesIn(folder()), QStringList({"MENU.zip", alive}));
}

TEST(ConnectivityTest, VerificaInternetFollowsTheProbe) {
  ServerProcess ok;
  ASSERT_TRUE(ok.start());
  ServerProcess failing({"--probe-status", "500"});
  ASSERT_TRUE(failing.start());
  // The probe URL is read from this environment variable; it is unset at the end so that later
  // tests use the default.
  qputenv("VENTRAIDE_PROBE_URL", ok.probeUrl().toUtf8());
  EXPECT_TRUE(VerificaInternet());
  qputenv("VENTRAIDE_PROBE_URL", failing.probeUrl().toUtf8());
  EXPECT_FALSE(VerificaInternet());
  const QString closed = ok.probeUrl();
  // Once the server has stopped, its URL refuses connections, and the probe must report no
  // internet.
  ok.stop();
  qputenv("VENTRAIDE_PROBE_URL", closed.toUtf8());
  EXPECT_FALSE(VerificaInternet());
  qunsetenv("VENTRAIDE_PROBE_URL");
}
