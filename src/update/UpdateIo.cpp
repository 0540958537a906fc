/*
 * Helpers for fetching update files: a default download call that shows progress, the server's
 * base URL forced to end in a slash, and a check that a name is a bare file name.
 */
#include "update/UpdateIo.h"

#include <QFileInfo>

#include "base/BuildConfig.h"
#include "base/Download.h"
#include "base/VentraError.h"

namespace UpdateIo {

TDownloadFn DefaultDownload() {
  return [](const QString &url, const QString &folder, const QString &fileName) {
    return DownloadWithProgress(url, folder, fileName, true);
  };
}

QString ServerFilesUrl() {
  QString url = BuildConfig::value("DOWNLOAD_URL");
  if (!url.endsWith('/')) url += '/';
  return url;
}

QString ServicePackServerUrl(const QString &spIDE) {
  // ServicePackServerUrl("12") yields the base URL followed by "sp/sp12/".
  return ServerFilesUrl() + QStringLiteral("sp/sp") + spIDE + QStringLiteral("/");
}

bool IsPlainFileName(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains('/') &&
         !name.contains('\\') && !name.contains(QChar(0));
}

}  // namespace UpdateIo
