#pragma once
#include <QString>

// Where the program's files come from decides where it keeps its own files and whether it may
// replace itself: a folder the user owns is the program's to rewrite; files installed by the
// package manager (or owned by someone else) are never touched.
namespace InstallKind {
// The package's file list in dpkg's database.
inline constexpr const char *kDpkgFileList = "/var/lib/dpkg/info/ventraide.list";

// True when the program's files may be rewritten by this user: the executable's folder is
// writable, owned by the effective user, and the executable is not one of the package's files.
bool ProgramFolderIsOwn(const QString &executablePath);
// Per-user data folder for a packaged install: $XDG_DATA_HOME/ventraide/ (default
// ~/.local/share/ventraide/), with a trailing separator; created when missing.
QString UserDataFolder();
// Single-instance lock of the program, shared with the updater, which takes it while it swaps
// the program's files.
QString InstanceLockPath();

// Test hook: another dpkg file list (empty restores the real one).
void SetDpkgFileListForTests(const QString &path);
}  // namespace InstallKind
