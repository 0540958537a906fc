#pragma once
#include <QString>
#include <functional>

class IDownloadView;

// True when the connectivity probe answers (3000 ms read time-out).
bool VerificaInternet();

enum class TDownloadResult { Done, Aborted, Cancelled };

// How one download is bounded and when the local copy may stand for it.
struct TDownloadOpcoes {
  // The most the file may be; 0: the bound of its kind (LimitesDownload::PorNome), or the bound a
  // LimitesDownload::TEscopo in force sets.
  qint64 maxBytes = 0;
  // Says whether the local file already is the one wanted (its digest is the listed one); only
  // then is it kept without a fetch. Without it the file is always fetched: a list can change at
  // the same length.
  std::function<bool(const QString &localPath)> localConfere;
  // For tests: 0 keeps the defaults (10 s without data, 60 s plus the size's share).
  int semDadosMs = 0;
  int prazoBaseMs = 0;
};

namespace LimitesDownload {
// While it lives, downloads whose options give no bound take this one: for callers that reach
// the download through an interface that has no room for it (UpdateIo's download function).
class TEscopo {
 public:
  explicit TEscopo(qint64 maxBytes);
  ~TEscopo();
  TEscopo(const TEscopo &) = delete;
  TEscopo &operator=(const TEscopo &) = delete;

 private:
  qint64 FAnterior;
};
}  // namespace LimitesDownload

// The download window's work for one attempt, driving the given view: size by HEAD, nothing
// fetched when the options say the local file is the one wanted, else the file through
// TClassHttpLib. motivo receives why an attempt failed.
TDownloadResult RunDownloadWindow(IDownloadView &view, const QString &serverFolderUrl, const QString &localFolder,
                                  const QString &fileName, bool cancelAllowed, const TDownloadOpcoes &opcoes = {},
                                  QString *motivo = nullptr);

// Downloads serverFolderUrl + fileName into localFolder with the shell's download window, up to
// three attempts. Returns "" on success, else "Operação abortada. Falha ao baixar arquivo: <name>"
// and the like; a failure leaves the previous local copy as it was. motivo receives why the last
// attempt failed (for the trace and the tests).
QString DownloadWithProgress(const QString &serverFolderUrl, const QString &localFolder, const QString &fileName,
                             bool cancelAllowed, const TDownloadOpcoes &opcoes = {}, QString *motivo = nullptr);
