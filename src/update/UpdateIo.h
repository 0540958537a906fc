#pragma once
#include <QString>
#include <functional>

// The file download that the service-pack store and the version record rely on.
// Owners may replace it (a download window of their own, a test double); the default is the
// program's download with its progress window.
namespace UpdateIo {
// Fetches fileName from serverFolderUrl into localFolder; returns an error text, empty on success.
using TDownloadFn =
    std::function<QString(const QString &serverFolderUrl, const QString &localFolder, const QString &fileName)>;

TDownloadFn DefaultDownload();

// Server folders under the download server's files folder.
QString ServerFilesUrl();                            // ".../ventraide/files/"
QString ServicePackServerUrl(const QString &spIDE);  // files + "sp/sp" + number + "/"

// A file name from a server list that stays inside the folder it is joined to.
bool IsPlainFileName(const QString &name);
}  // namespace UpdateIo
