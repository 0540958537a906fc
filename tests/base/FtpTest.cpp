/*
 * Drives the static TFTP client against a local FTP server process started per test, checking
 * uploads, connection failures, remote size queries and deletion. Each test starts a
 * FtpServerProcess and connects with TFTP::Conecta using that server's host, user, password and
 * port. It then calls the upload or query functions and compares the bytes under server.root()
 * with what was sent. TFTP keeps its connection in static state shared by every test, so the
 * fixture disconnects after each one. UltimoErro holds the text of the last failure and is
 * streamed into assertion messages.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "base/Ftp.h"
#include "support/FtpServerProcess.h"

namespace {
// Writes data to a file named name inside tmp and returns its full path, so each upload gets a
// real local file.
QString makeLocal(QTemporaryDir &tmp, const QString &name, const QByteArray &data) {
  const QString path = tmp.filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(data);
  return path;
}

// A loopback port that was free a moment ago and has no listener now.
int closedPort() {
  // Binding to port 0 lets the system pick a free loopback port. getsockname reads that choice
  // back, and closing the socket leaves nothing listening there, so a connect to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order, and ntohs turns it into the host number that Conecta
  // takes.
  return ntohs(a.sin_port);
}

// Returns an empty array when the file cannot be opened, so a missing upload compares unequal to
// any non-empty data.
QByteArray readFile(const QString &name) {
  QFile f(name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

class FtpTest : public ::testing::Test {
 protected:
  // Disconnecting here keeps one test's session from carrying into the next, because the
  // connection lives in TFTP's static state.
  void TearDown() override { TFTP::Desconecta(); }
  QTemporaryDir tmp;
};
}  // namespace

TEST_F(FtpTest, UploadIntoAMissingFolderCreatesItPartByPart) {
  FtpServerProcess server;
  ASSERT_TRUE(server.start());
  // The size is not a round number of kilobytes, so a truncated or padded transfer shows up in the
  // byte comparison.
  const QByteArray data(200 * 1024 + 3, 'z');
  const QString local = makeLocal(tmp, "300123_240307140509.zip", data);
  ASSERT_TRUE(TFTP::Conecta(server.host(), server.user(), server.password(), server.port()))
      << TFTP::UltimoErro().toStdString();
  // Neither folder part exists on the server yet, so the upload must create each part in turn
  // before it stores the file.
  EXPECT_TRUE(TFTP::UploadFile("/www/vtide_logs/", local)) << TFTP::UltimoErro().toStdString();
  EXPECT_EQ(readFile(server.root() + "/www/vtide_logs/300123_240307140509.zip"), data);
  // the folder exists now; a second archive goes straight in, over the same connection
  const QString second = makeLocal(tmp, "a.zip", "small");
  // This is the same folder without the trailing slash, on the still open connection; both
  // spellings must reach the same place.
  EXPECT_TRUE(TFTP::UploadFile("/www/vtide_logs", second));
  EXPECT_EQ(readFile(server.root() + "/www/vtide_logs/a.zip"), "small");
  EXPECT_TRUE(TFTP::Desconecta());
  EXPECT_FALSE(TFTP::Conectado());
  EXPECT_FALSE(TFTP::UploadFile("/www/vtide_logs/", second));  // no client: false, no exception
}

TEST_F(FtpTest, ServerSizeDifferentFromTheLocalFileFailsTheUpload) {
  // --size-offset makes the server report a size one byte off from what it stored.
  FtpServerProcess server({"--size-offset", "1"});
  ASSERT_TRUE(server.start());
  const QString local = makeLocal(tmp, "a.zip", QByteArray(5000, 'a'));
  ASSERT_TRUE(TFTP::Conecta(server.host(), server.user(), server.password(), server.port()));
  // The upload is judged by the size reported after the transfer, so a wrong reported size alone
  // makes it false, even though the file arrived.
  EXPECT_FALSE(TFTP::UploadFile("/www/vtide_logs/", local));
  EXPECT_TRUE(QFile::exists(server.root() + "/www/vtide_logs/a.zip"));  // the transfer itself completed
}

TEST_F(FtpTest, ConnectFailuresAndAFolderThatCannotBeMadeGiveFalse) {
  // Nothing listens on closedPort(), so the connection is refused before any login takes place.
  EXPECT_FALSE(TFTP::Conecta("127.0.0.1", "ventralogs", "logs2024", closedPort()));
  EXPECT_FALSE(TFTP::Conectado());

  FtpServerProcess server;
  ASSERT_TRUE(server.start());
  // The server accepts the connection but rejects the login, and Conecta must report that as
  // false.
  EXPECT_FALSE(TFTP::Conecta(server.host(), server.user(), "wrong-password", server.port()));
  ASSERT_TRUE(TFTP::Conecta(server.host(), server.user(), server.password(), server.port()));
  // a file where a folder part should be: the part cannot be entered after "creating" it
  QFile blocker(server.root() + "/www");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString local = makeLocal(tmp, "a.zip", "data");
  EXPECT_FALSE(TFTP::UploadFile("/www/vtide_logs/", local));
  // The error names the folder part that failed, not the whole remote path.
  EXPECT_EQ(TFTP::UltimoErro(), "Erro ao criar diretório www");
  // A local file that does not exist also gives false.
  EXPECT_FALSE(TFTP::UploadFile("/logs/", tmp.filePath("missing.zip")));
}

TEST_F(FtpTest, BuiltInAccountComesFromTheBuildConstants) {
  FtpServerProcess server;
  ASSERT_TRUE(server.start());
  // These variables point the parameterless Conecta at the local test server. They are cleared at
  // the end so later tests do not see them.
  qputenv("VENTRAIDE_FTP_HOST", "127.0.0.1");
  qputenv("VENTRAIDE_FTP_PORT", QByteArray::number(server.port()));
  qputenv("VENTRAIDE_FTP_USER", server.user().toUtf8());
  qputenv("VENTRAIDE_FTP_PASSWORD", server.password().toUtf8());
  EXPECT_TRUE(TBrixmontFTP::Conecta());
  const QString local = makeLocal(tmp, "b.zip", "bb");
  // UploadFile uses the connection opened by the parameterless Conecta, since both share TFTP's
  // state.
  EXPECT_TRUE(TFTP::UploadFile("/www/vtide_logs/", local));
  for (const char *v : {"VENTRAIDE_FTP_HOST", "VENTRAIDE_FTP_PORT", "VENTRAIDE_FTP_USER", "VENTRAIDE_FTP_PASSWORD"})
    qunsetenv(v);
}

// Only the bytes read back prove an upload; an account that may not read leaves the size as the
// proof; what fails its proof does not stay on the server.
TEST_F(FtpTest, AnUploadIsProvenByReadingItBack) {
  // Each case pairs server switches with the proof UploadFileComprovado should return and whether
  // the file should remain on the server afterwards.
  struct Case {
    const char *name;
    QStringList serverArgs;
    TFTP::TProva prova;
    bool stays;
  };
  const Case cases[] = {
      {"honest server", {}, TFTP::TProva::Conteudo, true},
      {"reads refused (550)", {"--refuse-retr"}, TFTP::TProva::Tamanho, true},
      {"zeros of the right length", {"--stor-zeros"}, TFTP::TProva::Nenhuma, false},
      {"truncated", {"--stor-truncate"}, TFTP::TProva::Nenhuma, false},
  };
  // The data is 40 KiB of one byte followed by "end", so a file of the right length but the wrong
  // content, or one cut short, differs from it.
  const QByteArray data = QByteArray::fromStdString(std::string(40 * 1024, 'q')) + "end";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FtpServerProcess server(c.serverArgs);
    ASSERT_TRUE(server.start());
    const QString local = makeLocal(tmp, "512345_261025023000.zip", data);
    ASSERT_TRUE(TFTP::Conecta(server.host(), server.user(), server.password(), server.port()));
    // Conteudo means the bytes read back matched. Tamanho means reading was refused and only the
    // size matched. Nenhuma means neither proof held.
    EXPECT_EQ(TFTP::UploadFileComprovado("/www/vtide_logs/", local), c.prova) << TFTP::UltimoErro().toStdString();
    // A failed proof must leave no file behind, while both proven outcomes keep it.
    EXPECT_EQ(QFile::exists(server.root() + "/www/vtide_logs/512345_261025023000.zip"), c.stays);
    // Each case has its own server, so the connection is closed before the next one is opened.
    TFTP::Desconecta();
  }
}

TEST_F(FtpTest, RemoteSizeTellsPresentFromAbsent) {
  FtpServerProcess server;
  ASSERT_TRUE(server.start());
  qint64 size = 0;
  // TamanhoRemoto returns -1 without a connection and 0 when the file or its folder is absent. It
  // returns 1 when the file is found, and then fills size.
  EXPECT_EQ(TFTP::TamanhoRemoto("/www/vtide_logs/", "a.zip", size), -1);  // not connected
  ASSERT_TRUE(TFTP::Conecta(server.host(), server.user(), server.password(), server.port()));
  EXPECT_EQ(TFTP::TamanhoRemoto("/www/vtide_logs/", "a.zip", size), 0);  // not even the folder yet
  EXPECT_TRUE(TFTP::UploadFile("/www/vtide_logs/", makeLocal(tmp, "a.zip", "12345")));
  EXPECT_EQ(TFTP::TamanhoRemoto("/www/vtide_logs/", "a.zip", size), 1);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(TFTP::TamanhoRemoto("/www/vtide_logs/", "b.zip", size), 0);
  EXPECT_TRUE(TFTP::ApagaRemoto("/www/vtide_logs/", "a.zip"));
  // After ApagaRemoto the same name reads as absent again.
  EXPECT_EQ(TFTP::TamanhoRemoto("/www/vtide_logs/", "a.zip", size), 0);
}
