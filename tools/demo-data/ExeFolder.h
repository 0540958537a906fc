#pragma once
#include <QString>

// The self-update folder of the download server ("exe/"): the version list, the updater
// descriptor and their archives, each signed with minisign (a .minisig beside it, its trusted
// comment naming the file and its version, and for the list and the descriptor their timestamp)
// and pinned by its SHA-256.
struct ExeFolderOptions {
  QString appVersion;        // version the list names for the demo serials
  QString updaterVersion;    // version of "autoupdate.json"
  QString program;           // file packed as the program ("ventraide"); empty: a small stand-in
  QString updater;           // file packed as the updater; empty: a small stand-in
  QString logo;              // "logo_ide.png" in the program's archive and served beside it; empty: none
  QString signKey;           // minisign secret key; empty: the demo key
  qint64 listTimestamp = 0;  // the list's and the descriptor's signed timestamp; 0: now
};

// Writes FILES_DIR/exe/; returns 0 or prints why it failed and returns 1.
int buildExeFolder(const QString &filesDir, const ExeFolderOptions &o);

// Signs file into file + ".minisig" with the real minisign and the trusted comment.
bool SignWithMinisign(const QString &key, const QString &file, const QString &trustedComment, QString &error);
// The secret key given, or the demo key; the timestamp given, or when the build was configured.
QString DemoSignKey(const QString &given);
qint64 DemoTimestamp(qint64 given);
