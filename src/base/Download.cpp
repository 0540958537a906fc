/*
 * Checks connectivity with a short probe and downloads one file per attempt through TClassHttpLib,
 * driving an IDownloadView for status, progress and cancelling. DownloadWithProgress opens a fresh
 * view for each of up to three attempts and calls RunDownloadWindow for each. RunDownloadWindow
 * asks the server for the size, may keep a local copy that the caller's check accepts, and
 * otherwise fetches within a byte bound. That bound comes from the options, else from the most
 * recent live LimitesDownload::TEscopo through a file-wide value, else from the file's name. Each
 * stage consults Parada, so a stop request ends the probe, the attempt and the retry loop.
 */
#include "base/Download.h"

#include <QFile>
#include <QFileInfo>

#include "base/BuildConfig.h"
#include "base/CurlHandle.h"
#include "base/FalhaRede.h"
#include "base/HttpLib.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "base/ShellUi.h"

namespace {
// Returning the full byte count tells libcurl every byte was consumed; anything less would end the
// probe as a write error.
size_t discard(char *, size_t size, size_t n, void *) { return size * n; }

// A nonzero return makes libcurl abort the transfer, so a stop request ends the probe before its
// 3000 ms time-out.
int probeProgress(void *, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept { return Parada::Pedida() ? 1 : 0; }

// Joins with one slash unless the folder is empty or already ends in one: "dl" and "dl/" both give
// "dl/a.zip", "" gives "a.zip".
QString localPath(const QString &folder, const QString &fileName) {
  return folder.isEmpty() || folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + '/' + fileName;
}

// the bound a TEscopo sets; main thread only, as every download
qint64 g_limiteEscopo = 0;
}  // namespace

namespace LimitesDownload {
// Saves the bound in force and replaces it; the destructor puts the saved one back, so nested
// scopes unwind in reverse order.
TEscopo::TEscopo(qint64 maxBytes) : FAnterior(g_limiteEscopo) { g_limiteEscopo = maxBytes; }
TEscopo::~TEscopo() { g_limiteEscopo = FAnterior; }
}  // namespace LimitesDownload

bool VerificaInternet() {
  if (Parada::Pedida()) return false;
  CurlEasy c = makeCurlEasy();
  const QByteArray url = BuildConfig::value("PROBE_URL").toUtf8();
  curl_easy_setopt(c.get(), CURLOPT_URL, url.constData());
  // Makes an HTTP status of 400 or more a failed perform, so only a real success counts as
  // reachable.
  curl_easy_setopt(c.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, 3000L);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &discard);
  // Progress callbacks are off by default in libcurl; without this probeProgress would never run.
  curl_easy_setopt(c.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.get(), CURLOPT_XFERINFOFUNCTION, &probeProgress);
  const CURLcode rc = curl_easy_perform(c.get());
  // A failure caused by a stop request is not recorded as a network fault; a response code of 0
  // means the server never answered, so no HTTP status is added.
  if (rc != CURLE_OK && !Parada::Pedida()) {
    long code = 0;
    curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &code);
    // whatever the probe's answer, a failed probe means the maker cannot be reached from here
    FalhaRede::Registra(FalhaRede::TTipo::Inacessivel,
                        QStringLiteral("sonda: ") + QString::fromUtf8(curl_easy_strerror(rc)) +
                            (code > 0 ? QStringLiteral(" (HTTP %1)").arg(code) : QString()));
  }
  return rc == CURLE_OK;
}

TDownloadResult RunDownloadWindow(IDownloadView &view, const QString &serverFolderUrl, const QString &localFolder,
                                  const QString &fileName, bool cancelAllowed, const TDownloadOpcoes &opcoes,
                                  QString *motivo) {
  TClassHttpLib http;
  if (opcoes.semDadosMs > 0) http.SetTimeouts(10000, opcoes.semDadosMs);
  if (opcoes.prazoBaseMs > 0) http.SetPrazoBase(opcoes.prazoBaseMs);
  // Precedence is explicit option, then a TEscopo in force, then the name's default: maxBytes 0
  // under a scope of 5000000 gives 5000000.
  const qint64 limite = opcoes.maxBytes > 0  ? opcoes.maxBytes
                        : g_limiteEscopo > 0 ? g_limiteEscopo
                                             : LimitesDownload::PorNome(fileName);
  bool cancelled = false;
  view.setStatus1(QStringLiteral("Aguarde..."));
  view.setStatus2(QString());
  if (cancelAllowed) {
    // The handler captures this frame's locals by reference, which is why it is replaced with an
    // empty one before the function returns.
    view.onCancel([&] {
      cancelled = true;
      http.Cancelar();
      // the work the download belongs to stops too (the update, a startup step)
      Parada::PedeCancelamento();
    });
  }
  http.OnStartWork = [&](qint64) {
    view.setProgress(0);
    view.setStatus1(QStringLiteral("Baixando arquivo ") + fileName + QStringLiteral(". Aguarde..."));
  };
  // pump lets the view handle its events between chunks; this is how a click on cancel reaches the
  // handler while the fetch runs.
  http.OnWork = [&](qint64 received) {
    view.setProgress(TClassHttpLib::Porcentagem(received, http.TotalBytes()));
    view.setStatus2(QString::number(received) + QStringLiteral(" / ") + QString::number(http.TotalBytes()) +
                    QStringLiteral(" bytes baixados"));
    view.pump();
  };
  http.OnEndWork = [&] {
    view.setProgress(100);
    view.setStatus2(QString::number(http.TotalBytes()) + QStringLiteral(" bytes baixados"));
  };

  QString why;
  // Cancellation is checked after each network call because a cancel makes that call fail, and
  // that failure must not read as Aborted.
  const TDownloadResult outcome = [&] {
    const qint64 size = http.GetFileSize(serverFolderUrl, fileName);
    if (cancelled || Parada::Pedida()) return TDownloadResult::Cancelled;
    // A size of zero or less is a failure; the library's own error is preferred as the reason.
    if (size <= 0) {
      why = !http.UltimoErro().isEmpty() ? http.UltimoErro()
                                         : QStringLiteral("o servidor não informou o tamanho de ") + fileName;
      return TDownloadResult::Aborted;
    }
    const QString local = localPath(localFolder, fileName);
    // The local file is offered to the caller's check only when it is a plain file of exactly the
    // server's size.
    if (opcoes.localConfere && QFileInfo(local).isFile() && QFileInfo(local).size() == size &&
        opcoes.localConfere(local))
      return TDownloadResult::Done;
    const bool ok = http.GetFile(serverFolderUrl, localFolder, fileName, fileName, size, limite);
    why = http.UltimoErro();
    if (ok) return TDownloadResult::Done;
    if (cancelled || Parada::Pedida()) return TDownloadResult::Cancelled;
    return TDownloadResult::Aborted;
  }();
  view.onCancel({});  // the handler refers to this frame
  // Gives a cancelled attempt a reason when nothing set one, telling a shutdown apart from a
  // user's cancel.
  if (outcome == TDownloadResult::Cancelled && why.isEmpty())
    why = Parada::Encerramento() ? QStringLiteral("encerramento pedido") : QStringLiteral("cancelado");
  if (motivo) *motivo = why;
  return outcome;
}

QString DownloadWithProgress(const QString &serverFolderUrl, const QString &localFolder, const QString &fileName,
                             bool cancelAllowed, const TDownloadOpcoes &opcoes, QString *motivo) {
  // The previous copy stays until a whole new one replaces it: a failed download keeps it.
  QString error;
  QString why;
  bool done = false;
  // Only an Aborted result leads to another attempt; Done and Cancelled leave the loop, and a stop
  // found before an attempt ends it without opening a window.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (Parada::Pedida()) {
      error = QStringLiteral("Operação cancelada.");
      if (why.isEmpty())
        why = Parada::Encerramento() ? QStringLiteral("encerramento pedido") : QStringLiteral("cancelado");
      break;
    }
    // A fresh view per attempt, released at the end of the iteration.
    const auto view = ShellUi::get().CreateDownloadView(cancelAllowed);
    const TDownloadResult r =
        RunDownloadWindow(*view, serverFolderUrl, localFolder, fileName, cancelAllowed, opcoes, &why);
    if (r == TDownloadResult::Done) {
      done = true;
      break;
    }
    if (r == TDownloadResult::Cancelled) {
      error = QStringLiteral("Operação cancelada.");
      break;  // the person asked to stop: no further attempt
    }
    error = QStringLiteral("Operação abortada.");
  }
  // motivo is emptied on success, so no earlier attempt's reason survives.
  if (motivo) *motivo = done ? QString() : why;
  if (done) return QString();
  const QString failed = QStringLiteral("Falha ao baixar arquivo: ") + fileName;
  EscreveTrace(failed + QStringLiteral(" (") + why + QStringLiteral(")"));
  // After three aborted attempts on "a.zip" this gives "Operação abortada. Falha ao baixar
  // arquivo: a.zip".
  return error.isEmpty() ? failed : error + QLatin1Char(' ') + failed;
}
