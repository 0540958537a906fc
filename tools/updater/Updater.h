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
// files the archive holds), in the self-update folder (the archive, its signature, the logo, the
// failure record) and in its own log.
// A swap is recorded in a journal first; a swap that was cut short (the updater killed) is rolled
// back by the next run, and at every moment each program file is whole: either the old or the new.
class TUpdater {
 public:
  enum Result { Installed = 0, Failed = 1 };

  explicit TUpdater(QString handOverPath);
  Result Run();
  // The server's logo arrived (a local picture file).
  std::function<void(const QString &path)> OnLogo;

  // Name of the working folder inside the program's folder.
  static constexpr const char *kWorkFolder = ".ventraide-update";
  // Seconds to wait for the program to end.
  static int WaitSeconds();

 private:
  bool load();
  bool waitForProgramEnd();
  bool download();
  bool verify();
  bool stage(QStringList &files);
  bool swapIn(const QStringList &files);
  bool newVersionStarts();
  void rollBack();
  void cleanWork();
  // The program's folders that hold the given files (relative paths), the program's folder first.
  QStringList touchedFolders(const QStringList &files) const;
  void startProgram();
  void fetchLogo();
  void fail(const QString &text, bool restartProgram);
  void log(const QString &text);

  QString handOverPath_;
  QString selfUpdateFolder_;  // trailing separator
  QString programFolder_;     // trailing separator
  QString programFile_;       // executable's file name
  QString workFolder_;        // programFolder_ + kWorkFolder + "/"
  QString logPath_;
  TClassExeAutoUpdate info_;
  bool restartsProgram_ = false;  // past the wait: the old or the new program is started at the end
};

// Whether another process runs the given executable (by /proc/<pid>/exe).
bool ProgramIsRunning(const QString &executablePath);
