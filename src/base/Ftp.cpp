/*
 * Drives FTP through one libcurl easy handle held in a process-wide client, with the text of the
 * last failure in a second global. Conecta builds the client and checks the login with a request
 * that has no body. Every later operation resets the handle through prepare, sets its own options
 * and runs it, mostly through perform, which records libcurl's error text. UploadFile enters the
 * target folder, creating missing parts one by one, stores the file and compares the server's
 * size. UploadFileComprovado adds a capped read-back and deletes the remote copy when the proof
 * fails, and a progress callback lets a requested stop end a transfer.
 */
#include "base/Ftp.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <cstdio>
#include <memory>

#include "base/BuildConfig.h"
#include "base/CurlHandle.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "base/VentraError.h"

namespace {
// Holds everything a request needs after curl_easy_reset, since prepare sets the URL and account
// again on every request.
struct FtpClient {
  CurlEasy curl;
  QByteArray base;  // ftp://host:port/
  QByteArray user, password;
  QByteArray entryPath;  // the login folder; quoted commands run wherever the last request left off
  bool connected = false;
};

std::unique_ptr<FtpClient> g_client;
// Conecta and UploadFile clear it when they start; the other operations only overwrite it on
// failure.
QString g_lastError;

// Body bytes of requests that want none are accepted and dropped, so libcurl does not write them
// to stdout.
size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

// A quit or a cancel ends any transfer within a second (noexcept: this runs inside libcurl).
int stopCheck(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept { return Parada::Pedida() ? 1 : 0; }

// A read-back, capped before a byte is kept: more than the cap fails the transfer.
struct Capped {
  QByteArray data;
  qint64 limit = 0;
};
size_t keepCapped(char *p, size_t size, size_t n, void *user) noexcept {
  auto *c = static_cast<Capped *>(user);
  const size_t len = size * n;
  // Returning fewer bytes than offered makes libcurl abort with a write error. Example: for a
  // 1000-byte file the limit is 1001, so a 1001-byte copy is still kept and then fails the
  // comparison, while 1002 or more aborts the transfer.
  if (qint64(c->data.size()) + qint64(len) > c->limit) return 0;
  try {
    c->data.append(p, qsizetype(len));
  } catch (...) {
    return 0;
  }
  return len;
}

// Options common to every request: the account, passive mode, time-outs (30 s transfer).
void prepare(FtpClient &c, const QByteArray &url) {
  CURL *h = c.curl.get();
  // The reset clears options left by the previous request (upload mode, quote commands, write
  // target), so each operation starts from the same base.
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, url.constData());
  curl_easy_setopt(h, CURLOPT_USERNAME, c.user.constData());
  curl_easy_setopt(h, CURLOPT_PASSWORD, c.password.constData());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);  // EPSV, then PASV: passive either way
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, 30L);
  // Fewer than 1 byte per second for 30 seconds counts as a stall and aborts the transfer.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
  // Progress callbacks are off by default; turning them on is what lets stopCheck run.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &stopCheck);
}

bool perform(FtpClient &c) {
  const CURLcode rc = curl_easy_perform(c.curl.get());
  if (rc != CURLE_OK) g_lastError = QString::fromUtf8(curl_easy_strerror(rc));
  return rc == CURLE_OK;
}

// Each part is percent-encoded and followed by '/', e.g. {"a b","c"} gives "a%20b/c/"; an empty
// list gives an empty path, which is the login folder.
QByteArray encodedPath(const QStringList &parts) {
  QByteArray out;
  for (const QString &p : parts) out += QUrl::toPercentEncoding(p) + '/';
  return out;
}

// CWD into the folder (relative to the login folder, as a walk from there).
bool changeTo(FtpClient &c, const QStringList &parts) {
  prepare(c, c.base + encodedPath(parts));
  // With no body requested, a URL ending in '/' only walks into the folder, so failure means some
  // part could not be entered.
  curl_easy_setopt(c.curl.get(), CURLOPT_NOBODY, 1L);
  return perform(c);
}

QByteArray fileUrl(const FtpClient &c, const QString &folder, const QString &name) {
  return c.base + encodedPath(folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) + QUrl::toPercentEncoding(name);
}

bool makeFolder(FtpClient &c, const QStringList &parts) {
  prepare(c, c.base);
  curl_easy_setopt(c.curl.get(), CURLOPT_NOBODY, 1L);
  // An absolute path from the login folder makes the MKD independent of the folder the connection
  // is currently in.
  QByteArray folder = c.entryPath;
  if (!folder.endsWith('/')) folder += '/';
  const QByteArray cmd = "*MKD " + folder + parts.join('/').toUtf8();  // "*": a refusal is no error here
  CurlSlist quote(curl_slist_append(nullptr, cmd.constData()));
  curl_easy_setopt(c.curl.get(), CURLOPT_QUOTE, quote.get());
  return perform(c);
}
}  // namespace

bool TFTP::Conecta(const QString &AHostName, const QString &AUserName, const QString &APassword, int APort) {
  // The old client is dropped first, so a failed attempt leaves Conectado false instead of keeping
  // the previous connection.
  g_client.reset();
  g_lastError.clear();
  try {
    auto c = std::make_unique<FtpClient>();
    c->curl = makeCurlEasy();
    c->base = "ftp://" + QUrl::toPercentEncoding(AHostName, ":[]") + ':' + QByteArray::number(APort) + '/';
    c->user = AUserName.toUtf8();
    c->password = APassword.toUtf8();
    g_client = std::move(c);
    prepare(*g_client, g_client->base);
    curl_easy_setopt(g_client->curl.get(), CURLOPT_NOBODY, 1L);
    // connected records only whether this login request succeeded.
    g_client->connected = perform(*g_client);
    if (g_client->connected) {
      const char *entry = nullptr;
      curl_easy_getinfo(g_client->curl.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
      // When no entry path is reported the root is taken, so the MKD and DELE paths still begin
      // with '/'.
      g_client->entryPath = entry ? QByteArray(entry) : QByteArray("/");
    }
    return g_client->connected;
  } catch (const std::exception &e) {
    g_lastError = QString::fromLocal8Bit(e.what());
    return false;
  }
}

bool TFTP::Desconecta() {
  if (!g_client) return true;
  g_client.reset();  // the handle's cleanup sends QUIT and closes the connection
  return true;
}

bool TFTP::Conectado() { return g_client && g_client->connected; }

QString TFTP::UltimoErro() { return g_lastError; }

bool TFTP::UploadFile(const QString &AFTPFolder, const QString &AFileNameFull) {
  // Without a live client the operation fails at once and no libcurl call is made.
  if (!Conectado()) return false;
  FtpClient &c = *g_client;
  g_lastError.clear();
  try {
    const QStringList parts = AFTPFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The whole path is tried first; only when it cannot be entered is it walked part by part from
    // the login folder, making each part that is missing.
    if (!changeTo(c, parts)) {
      QStringList walked;
      for (const QString &part : parts) {
        walked << part;
        if (changeTo(c, walked)) continue;
        // Its result is ignored and the changeTo that follows decides, so a folder that already
        // exists by the time MKD runs still passes.
        makeFolder(c, walked);
        if (!changeTo(c, walked)) throw VentraError(QStringLiteral("Erro ao criar diretório ") + part);
      }
    }

    const QFileInfo info(AFileNameFull);
    // libcurl's default read callback reads from the FILE* given as READDATA; the deleter closes
    // the file on every exit path, including the throws below.
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(QFile::encodeName(AFileNameFull).constData(), "rb"),
                                                &std::fclose);
    if (!file) throw VentraError(QStringLiteral("Arquivo não encontrado: ") + AFileNameFull);
    const QByteArray fileUrl = c.base + encodedPath(parts) + QUrl::toPercentEncoding(info.fileName());
    prepare(c, fileUrl);
    curl_easy_setopt(c.curl.get(), CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c.curl.get(), CURLOPT_READDATA, file.get());
    curl_easy_setopt(c.curl.get(), CURLOPT_INFILESIZE_LARGE, curl_off_t(info.size()));
    if (!perform(c)) return false;

    prepare(c, fileUrl);
    curl_easy_setopt(c.curl.get(), CURLOPT_NOBODY, 1L);
    if (!perform(c)) return false;
    curl_off_t remote = -1;
    curl_easy_getinfo(c.curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remote);
    // A missing size leaves remote at -1 and fails as well; e.g. 1000 bytes locally against 998 on
    // the server gives "tamanho no servidor 998, local 1000".
    if (qint64(remote) != info.size()) {
      g_lastError = QStringLiteral("tamanho no servidor %1, local %2").arg(qint64(remote)).arg(info.size());
      return false;
    }
    return true;
  } catch (const VentraError &e) {
    g_lastError = e.text();
    return false;
  } catch (const std::exception &e) {
    g_lastError = QString::fromLocal8Bit(e.what());
    return false;
  }
}

int TFTP::TamanhoRemoto(const QString &AFTPFolder, const QString &AFileName, qint64 &tamanho) {
  tamanho = -1;
  if (!Conectado()) return -1;
  FtpClient &c = *g_client;
  // This request does not go through perform, so the two not-found codes below are not recorded as
  // an error text.
  prepare(c, fileUrl(c, AFTPFolder, AFileName));
  curl_easy_setopt(c.curl.get(), CURLOPT_NOBODY, 1L);
  const CURLcode rc = curl_easy_perform(c.curl.get());
  // a folder that cannot be entered does not exist yet (the upload makes it): nothing is in it
  if (rc == CURLE_REMOTE_FILE_NOT_FOUND || rc == CURLE_REMOTE_ACCESS_DENIED) return 0;
  if (rc != CURLE_OK) {
    g_lastError = QString::fromUtf8(curl_easy_strerror(rc));
    return -1;
  }
  curl_off_t remote = -1;
  curl_easy_getinfo(c.curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remote);
  // A success that reports no size is treated as no answer.
  if (remote < 0) return -1;
  tamanho = qint64(remote);
  return 1;
}

bool TFTP::ApagaRemoto(const QString &AFTPFolder, const QString &AFileName) {
  if (!Conectado()) return false;
  FtpClient &c = *g_client;
  prepare(c, c.base);
  curl_easy_setopt(c.curl.get(), CURLOPT_NOBODY, 1L);
  // A quoted command is sent to the server as written, so DELE gets a raw path from the login
  // folder instead of the percent-encoded URL form used for transfers.
  QByteArray path = c.entryPath;
  if (!path.endsWith('/')) path += '/';
  for (const QString &p : AFTPFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) path += p.toUtf8() + '/';
  const QByteArray cmd = "DELE " + path + AFileName.toUtf8();
  CurlSlist quote(curl_slist_append(nullptr, cmd.constData()));
  curl_easy_setopt(c.curl.get(), CURLOPT_QUOTE, quote.get());
  return perform(c);
}

TFTP::TProva TFTP::UploadFileComprovado(const QString &AFTPFolder, const QString &AFileNameFull) {
  const QString nome = QFileInfo(AFileNameFull).fileName();
  // the caller chose a name that was free: whatever stands under it now is this upload's
  auto descarta = [&] {
    // The failure text of the upload or proof is saved and put back, because a failing ApagaRemoto
    // would overwrite it with the DELE's error.
    const QString erro = g_lastError;
    if (Conectado() && !ApagaRemoto(AFTPFolder, nome))
      EscreveTrace(QStringLiteral("FTP - cópia inválida de ") + nome + QStringLiteral(" não apagada do servidor"));
    g_lastError = erro;
  };
  // A failed upload may still have left a partial copy under the name, so it is deleted too.
  if (!UploadFile(AFTPFolder, AFileNameFull)) {
    descarta();
    return TProva::Nenhuma;
  }
  // UploadFile succeeded, so the client exists and is connected here.
  FtpClient &c = *g_client;
  try {
    QFile local(AFileNameFull);
    if (!local.open(QIODevice::ReadOnly)) throw VentraError(QStringLiteral("Arquivo não encontrado: ") + AFileNameFull);
    const QByteArray enviado = local.readAll();
    Capped lido;
    // One byte beyond the local size lets a longer remote copy show up as a mismatch of a
    // completed read.
    lido.limit = qint64(enviado.size()) + 1;
    prepare(c, fileUrl(c, AFTPFolder, nome));
    curl_easy_setopt(c.curl.get(), CURLOPT_WRITEFUNCTION, &keepCapped);
    curl_easy_setopt(c.curl.get(), CURLOPT_WRITEDATA, &lido);
    // perform is bypassed so a 550 on the read leads to the size-only proof instead of being
    // recorded as a failure.
    const CURLcode rc = curl_easy_perform(c.curl.get());
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND) {
      // the size was just confirmed: the file is there, the account may not read it
      EscreveTrace(QStringLiteral("FTP - leitura de ") + nome +
                   QStringLiteral(" recusada pelo servidor: envio comprovado só pelo tamanho"));
      return TProva::Tamanho;
    }
    // Only a completed read that equals the sent bytes exactly proves the content; a read stopped
    // by the cap ends with a write error and reaches the failure text below.
    if (rc == CURLE_OK && lido.data == enviado) return TProva::Conteudo;
    g_lastError = rc == CURLE_OK
                      ? QStringLiteral("conteúdo no servidor difere do enviado (%1 de %2 bytes lidos)")
                            .arg(lido.data.size())
                            .arg(enviado.size())
                      : QStringLiteral("leitura de volta falhou: ") + QString::fromUtf8(curl_easy_strerror(rc));
  } catch (const std::exception &e) {
    g_lastError = QString::fromLocal8Bit(e.what());
  }
  // what the server holds is not what was sent: it must not stand for this archive
  descarta();
  return TProva::Nenhuma;
}

bool TBrixmontFTP::Conecta() {
  // A missing or non-positive port in the build configuration falls back to 21.
  const int port = BuildConfig::value("FTP_PORT").toInt();
  return TFTP::Conecta(BuildConfig::value("FTP_HOST"), BuildConfig::value("FTP_USER"),
                       BuildConfig::value("FTP_PASSWORD"), port > 0 ? port : 21);
}
