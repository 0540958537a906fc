#include "base/InstallKind.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {
QString g_dpkgList;

bool listedByPackage(const QString &executablePath) {
  QFile list(g_dpkgList.isEmpty() ? QString::fromLatin1(InstallKind::kDpkgFileList) : g_dpkgList);
  if (!list.open(QIODevice::ReadOnly)) return false;
  const QString canonical = QFileInfo(executablePath).canonicalFilePath();
  while (!list.atEnd()) {
    const QString line = QString::fromUtf8(list.readLine()).trimmed();
    if (line.isEmpty()) continue;
    if (line == executablePath || (!canonical.isEmpty() && QFileInfo(line).canonicalFilePath() == canonical))
      return true;
  }
  return false;
}
}  // namespace

namespace InstallKind {

bool ProgramFolderIsOwn(const QString &executablePath) {
  const QString folder = QFileInfo(executablePath).absolutePath();
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  if (st.st_uid != ::geteuid()) return false;
  if (::access(path.constData(), W_OK) != 0) return false;
  return !listedByPackage(executablePath);
}

QString UserDataFolder() {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  QString folder = QDir::cleanPath(data + QStringLiteral("/ventraide")) + QLatin1Char('/');
  QDir().mkpath(folder);
  return folder;
}

QString InstanceLockPath() {
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  QDir().mkpath(runtime);
  return QDir(runtime).filePath(QStringLiteral("VentraIDE_AppMutexName.lock"));
}

void SetDpkgFileListForTests(const QString &path) { g_dpkgList = path; }

}  // namespace InstallKind
