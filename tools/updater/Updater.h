#pragma once
#include <QString>
#include <QStringList>
#include <functional>

#include "base/ExeAutoUpdate.h"

// ventraide-updater's work, driven by the hand-over file the program left in its self-update
// folder: wait for the program to end, fetch the new version's archive, check it, swap the
// program's files in by rename with the old ones kept aside, and start the program again.
//
// Nothing is unpacked before the archive's minisign signature holds for its name and version. A
// failure is recorded in the self-update folder (falha_autoupdate.json) for the program.
//
// It writes only in the program's folder (its working folder ".ventraide-update" there and the
// files the archive holds, never through a link) and in the self-update folder (the archive, its
// signature, the failure record, its own log).
// A swap is recorded in a journal first; a swap that was cut short (the updater killed) is
// finished or rolled back by the next run once it holds the lock, and at every moment each program
// file is whole: either the old or the new.
class TUpdater {
 public:
  enum Result { Installed = 0, Failed = 1 };

  explicit TUpdater(QString handOverPath);
  Result Run();
  // The logo to show, a picture file taken from the archive once its signature held.
  std::function<void(const QString &path)> OnLogo;

  // Name of the working folder inside the program's folder.
  static constexpr const char *kWorkFolder = ".ventraide-update";
  // Seconds to wait for the program to end.
  static int WaitSeconds();

 private:
  bool load();
  // Tells the program that started it that its executable has been read (or, with ok false, only
  // closes the channel so that the program goes on at once).
  void answerParent(bool ok);
  bool waitForProgramEnd();
  // A swap cut short by a kill: kept when every journaled file is the new one and the new program
  // answers with the journal's version, else undone. Runs only while the lock is held.
  void finishInterruptedSwap();
  bool assignedBySignedList();
  bool download();
  bool verify();
  bool stage(QStringList &files);
  bool swapIn(const QStringList &files);
  bool newVersionStarts(const QString &version);
  void rollBack();
  void cleanWork();
  // rel (relative to the program's folder) has no link nor file among its folders: writing there
  // stays inside the program's folder.
  bool insideProgramFolder(const QString &rel) const;
  // The program's folders that hold the given files (relative paths), the program's folder first.
  QStringList touchedFolders(const QStringList &files) const;
  void startProgram();
  void showLogo(const QString &stagedFolder);
  void fail(const QString &text, bool restartProgram);
  void log(const QString &text);

  QString handOverPath_;
  QString parentExe_;         // the executable of the process that started the updater, read first
  int readyFd_ = -1;          // where that process waits for answerParent
  QString selfUpdateFolder_;  // trailing separator
  QString programFolder_;     // trailing separator
  QString programFile_;       // executable's file name
  QString workFolder_;        // programFolder_ + kWorkFolder + "/"
  QString logPath_;
  TClassExeAutoUpdate info_;
  TCopiaPrivada archive_;         // the private copy that is verified and then unpacked
  bool restartsProgram_ = false;  // past the wait: the old or the new program is started at the end
};

// Removes path without ever following a symbolic link: a link is removed itself (never what it
// points to) and a folder is emptied entry by entry. True when nothing is left.
bool RemoveWithoutFollowing(const QString &path);

// Whether another process runs the given executable (by /proc/<pid>/exe).
bool ProgramIsRunning(const QString &executablePath);
