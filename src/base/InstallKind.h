#pragma once
#include <QString>

// Where the program's files come from decides where it keeps its own files and whether it may
// replace itself: a folder the user owns is the program's to rewrite; files installed by the
// package manager (or owned by someone else) are never touched.
namespace InstallKind {
// The package installs this file beside its program (<prefix>/bin/ventraide gives
// <prefix>/share/ventraide/packaged): a program with it belongs to the package manager.
inline constexpr const char *kPackageMarker = "../share/ventraide/packaged";

// True when the program's files may be rewritten by this user: the executable's folder is
// writable, owned by the effective user, and the package's marker is not beside the program.
bool ProgramFolderIsOwn(const QString &executablePath);
// The marker file for the program at executablePath.
QString PackageMarkerFor(const QString &executablePath);
// Per-user data folder for a packaged install: $XDG_DATA_HOME/ventraide/ (default
// ~/.local/share/ventraide/), with a trailing separator; created when missing.
QString UserDataFolder();
// The lock that makes one program the owner of a base folder: the window, the terminal shell and
// the updater (while it swaps the program's files) take it. It lives in the base folder itself,
// so two processes with different runtime folders never share TempLogs/ or the configuration.
QString InstanceLockPath(const QString &baseFolder);
// The lock of BuildConfig::baseFolder().
QString InstanceLockPath();
// Appends the holder's kind and pid as a last line of a lock file just taken (QLockFile reads
// only the lines it wrote before it), for whoever finds the base folder held.
void RecordLockHolder(const QString &lockPath, const QString &kind);
// The pid of the holder line of a lock file; 0 when it names none.
qint64 LockHolderPid(const QString &lockPath);
// Who holds a lock file, from its holder line ("a janela (pid 1234)"); empty when it says nothing.
QString LockHolder(const QString &lockPath);

// Test hook: the marker to look for whatever the program's path (empty restores the real one).
void SetPackageMarkerForTests(const QString &path);
}  // namespace InstallKind
