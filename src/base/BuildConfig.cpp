/*
 * Resolves build constants and the program's folders, letting environment variables win over
 * compiled-in values. value looks in VENTRAIDE_<name> first and then in a table of build defaults.
 * baseFolder and devicesFolder each take the first of three choices: an explicit override, a
 * folder tied to the executable or the session, or a per-user fallback.
 */
#include "BuildConfig.h"

#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QHash>

#include "BuildConfigValues.h"
#include "base/InstallKind.h"

namespace BuildConfig {

QString value(const char *name) {
  // The table is built once, on the first call. A name missing from it gives an empty string when
  // no variable is set.
  static const QHash<QString, QString> defaults{
      {"DOWNLOAD_URL", VENTRA_DEFAULT_DOWNLOAD_URL},
      {"PROBE_URL", VENTRA_DEFAULT_PROBE_URL},
      {"PORTAL_URL", VENTRA_DEFAULT_PORTAL_URL},
      {"API_HOST", VENTRA_DEFAULT_API_HOST},
      {"API_PORT_CORE", VENTRA_DEFAULT_API_PORT_CORE},
      {"API_PORT_LOGS", VENTRA_DEFAULT_API_PORT_LOGS},
      {"API_PORT_SUPPORT", VENTRA_DEFAULT_API_PORT_SUPPORT},
      {"CEP_URL", VENTRA_DEFAULT_CEP_URL},
      {"FTP_HOST", VENTRA_DEFAULT_FTP_HOST},
      {"FTP_PORT", VENTRA_DEFAULT_FTP_PORT},
      {"FTP_USER", VENTRA_DEFAULT_FTP_USER},
      {"FTP_PASSWORD", VENTRA_DEFAULT_FTP_PASSWORD},
      {"SALES_NUMBER", VENTRA_DEFAULT_SALES_NUMBER},
      {"MAKER_NUMBER", VENTRA_DEFAULT_MAKER_NUMBER},
      {"HOME_PAGE", VENTRA_DEFAULT_HOME_PAGE},
  };
  // A variable that is set but empty counts as unset; for example, VENTRAIDE_API_HOST="" still
  // yields the build default.
  const QByteArray env = qgetenv((QByteArray("VENTRAIDE_") + name).constData());
  if (!env.isEmpty()) return QString::fromUtf8(env);
  return defaults.value(QString::fromLatin1(name));
}

QString programVersion() { return QStringLiteral(VENTRA_VERSION_TEXT); }

QString baseFolder() {
  QString dir = qEnvironmentVariable("VENTRAIDE_HOME");
  if (dir.isEmpty()) {
    // Without an application object the executable's path is unknown, so the current directory
    // serves as the base.
    if (!QCoreApplication::instance()) {
      dir = QDir::currentPath();
    } else if (InstallKind::ProgramFolderIsOwn(QCoreApplication::applicationFilePath())) {
      dir = QCoreApplication::applicationDirPath();
    } else {
      // the package's folder is not ours to write: keep this user's files in their data folder
      return InstallKind::UserDataFolder();
    }
  }
  // The path is made absolute and cleaned, with exactly one trailing '/' so callers can append
  // file names. The user-data branch returns before reaching this step.
  dir = QDir::cleanPath(QDir(dir).absolutePath());
  if (!dir.endsWith('/')) dir += '/';
  return dir;
}

QString devicesFolder() {
  QString dir = qEnvironmentVariable("VENTRAIDE_DEVICES");
  if (!dir.isEmpty()) return dir;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty()) return runtime + "/ventraide/devices";
  // The last fallback is set apart by user id, for example /tmp/ventraide-devices-1000 for uid
  // 1000. Unlike baseFolder, no trailing separator is added.
  return QStringLiteral("/tmp/ventraide-devices-%1").arg(getuid());
}

}  // namespace BuildConfig
