#pragma once
#include <QString>

// The self-update folder of the download server ("exe/"): the version list, the updater
// descriptor and their archives, each pinned by its SHA-256.
struct ExeFolderOptions {
  QString appVersion;      // version the list names for the demo serials
  QString updaterVersion;  // version of "autoupdate.json"
  QString program;         // file packed as the program ("ventraide"); empty: a small stand-in
  QString updater;         // file packed as the updater; empty: a small stand-in
  QString logo;            // picture served as "logo_ide.png"; empty: none
};

// Writes FILES_DIR/exe/; returns 0 or prints why it failed and returns 1.
int buildExeFolder(const QString &filesDir, const ExeFolderOptions &o);
