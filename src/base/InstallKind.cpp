/*
 * Works out whether the executable's folder belongs to this user, where per-user data and the
 * instance lock file live, and who holds that lock. ProgramFolderIsOwn depends on
 * PackageMarkerFor, whose path SetPackageMarkerForTests can replace through g_marker.
 * RecordLockHolder appends "holder <kind> <pid>" lines to the lock file. linhaDoDono reads back
 * the newest of those lines for LockHolderPid and LockHolder.
 */
#include "base/InstallKind.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <utility>

#include "base/BuildConfig.h"

namespace {
// Empty: the marker sits beside the executable. Any other value is returned as the marker path for
// every executable.
QString g_marker;
}  // namespace

namespace InstallKind {

// All the checks must pass: the folder can be stat'ed, it is owned by the effective user, it is
// writable, and no marker file exists. Any failure returns false.
bool ProgramFolderIsOwn(const QString &executablePath) {
  const QString folder = QFileInfo(executablePath).absolutePath();
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  if (::stat(path.constData(), &st) != 0) return false;
  if (st.st_uid != ::geteuid()) return false;
  if (::access(path.constData(), W_OK) != 0) return false;
  return !QFileInfo::exists(PackageMarkerFor(executablePath));
}

QString PackageMarkerFor(const QString &executablePath) {
  if (!g_marker.isEmpty()) return g_marker;
  return QDir::cleanPath(QFileInfo(executablePath).absolutePath() + QLatin1Char('/') + QLatin1String(kPackageMarker));
}

// With no generic data location this falls back to ~/.local/share. The result always ends in
// "/ventraide/", and a failure of mkpath is not reported.
QString UserDataFolder() {
  QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
  QString folder = QDir::cleanPath(data + QStringLiteral("/ventraide")) + QLatin1Char('/');
  QDir().mkpath(folder);
  return folder;
}

QString InstanceLockPath(const QString &baseFolder) {
  QDir().mkpath(baseFolder);
  return QDir(baseFolder).filePath(QStringLiteral("ventraide.lock"));
}

QString InstanceLockPath() { return InstanceLockPath(BuildConfig::baseFolder()); }

void RecordLockHolder(const QString &lockPath, const QString &kind) {
  QFile f(lockPath);
  // A symlink is never written through. Append keeps earlier lines, so the newest holder is the
  // last line.
  if (QFileInfo(lockPath).isSymLink() || !f.open(QIODevice::Append)) return;
  f.write(QStringLiteral("holder %1 %2\n").arg(kind).arg(QCoreApplication::applicationPid()).toUtf8());
}

namespace {
// The last "holder <kind> <pid>" line of a lock file: its kind and pid (pid 0 when there is none).
std::pair<QByteArray, qint64> linhaDoDono(const QString &lockPath) {
  QFile f(lockPath);
  if (QFileInfo(lockPath).isSymLink() || !f.open(QIODevice::ReadOnly)) return {};
  // a lock file is a few short lines: anything longer is not one of ours
  const QList<QByteArray> linhas = f.read(4096).split('\n');
  for (auto it = linhas.crbegin(); it != linhas.crend(); ++it) {
    const QList<QByteArray> partes = it->trimmed().split(' ');
    if (partes.size() != 3 || partes[0] != "holder") continue;
    bool ok = false;
    const qint64 pid = partes[2].toLongLong(&ok);
    // The newest "holder" line decides. If its pid is bad, for example "holder x abc", the result
    // is empty and earlier lines are not tried.
    if (!ok || pid <= 0) return {};
    return {partes[1], pid};
  }
  return {};
}
}  // namespace

qint64 LockHolderPid(const QString &lockPath) { return linhaDoDono(lockPath).second; }

QString LockHolder(const QString &lockPath) {
  const auto [tipo, pid] = linhaDoDono(lockPath);
  if (pid <= 0) return {};
  // Kinds that are not recognised are shown as their first 40 bytes. For example, "holder
  // ventraide-cli 42" gives "o comando ventraide-cli (pid 42)".
  const QString quem = tipo == "ventraide"           ? QStringLiteral("a janela do Ventra IDE")
                       : tipo == "ventraide-cli"     ? QStringLiteral("o comando ventraide-cli")
                       : tipo == "ventraide-updater" ? QStringLiteral("o atualizador do Ventra IDE")
                                                     : QString::fromLatin1(tipo.left(40));
  return QStringLiteral("%1 (pid %2)").arg(quem).arg(pid);
}

void SetPackageMarkerForTests(const QString &path) { g_marker = path; }

}  // namespace InstallKind
