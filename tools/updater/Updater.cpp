/*
 * Replaces the program's files with a new, signed version and starts the program again. Run drives
 * it: load checks the hand-over file against the executable that started the updater, and the
 * updater then waits until the program has let go of its instance lock and has exited. It checks
 * the signed version list and the archive's signature, unpacks the archive into the work folder's
 * new/ subfolder, writes a journal and renames file after file into place, keeping the old ones
 * under old/. If the new executable then fails to answer --version, the swap is undone. A journal
 * left behind by a cut run is settled by finishInterruptedSwap at the next start, before anything
 * else in the program folder is touched. The members filled by load (info_, programFolder_,
 * programFile_, workFolder_) are used by every later step, so load must come first.
 */
#include "Updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/BrixmontZip.h"
#include "base/CarimboLista.h"
#include "base/Download.h"
#include "base/FileHash.h"
#include "base/HttpLib.h"
#include "base/InstallKind.h"
#include "base/JsonLib.h"
#include "base/Minisign.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "base/VersionText.h"

namespace {
// The journal sits in the work folder. While it exists, a swap has been neither confirmed nor
// undone, and cleanWork leaves the work folder alone.
constexpr const char *kJournal = "journal.json";
// The limit applies to starting and to finishing separately. A hanging --version run can therefore
// take up to 20 s, plus 1 s after the kill.
constexpr int kVersionTimeoutMs = 10000;

// Reads errno at the moment of the call. It must come right after the failing system call, before
// anything else can overwrite errno.
QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Accepts a single path component only. "a/b.zip", "..", "a\\b" and names holding a NUL are all
// refused, so the archive name and logo name cannot lead out of the folder they are joined to.
bool plainFileName(const QString &name) {
  return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains('/') &&
         !name.contains('\\') && !name.contains(QChar(0));
}

// Later paths are built by plain concatenation, so every folder member ends in '/'. For example,
// "/opt/x" becomes "/opt/x/".
QString withSlash(const QString &folder) { return folder.endsWith('/') ? folder : folder + '/'; }

// Flushes a file or a folder (its entries) to the disk; false when that failed.
bool syncPath(const QString &path, bool folder) {
  // With folder set, the open uses O_DIRECTORY. The fsync then commits the folder's entries, that
  // is the renames made in it, not file contents.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
// Its result is ignored. Callers use it where a failed sync is not a reason to stop.
void syncFolder(const QString &folder) { syncPath(folder, true); }

#ifdef VENTRA_UPDATER_TEST_HOOKS
// Test hook, only in the tests' build of the updater: it kills itself after this many renames of
// the swap, as a power cut or a crash would stop it.
int killAfterRenames() { return qEnvironmentVariableIntValue("VENTRAIDE_UPDATER_KILL_AFTER_RENAMES"); }
#else
// Zero turns the hook off, because the rename counter starts at 1 and so never equals 0.
constexpr int killAfterRenames() { return 0; }
#endif

// Keeps a second name for the old file: a hard link, or a copy when the folder cannot hold one.
bool keepOld(const QString &target, const QString &backup) {
  // The backup mirrors the target's relative path under old/, so its folder may need to be
  // created. A stale backup is removed first because link() fails on an existing name.
  QDir().mkpath(QFileInfo(backup).path());
  QFile::remove(backup);
  const QByteArray t = QFile::encodeName(target), b = QFile::encodeName(backup);
  // A hard link keeps the old inode reachable under the backup name once the new file is renamed
  // over the target, without copying any bytes. Any failure of link() falls back to a copy, which
  // is fsynced so its bytes are on disk before the swap replaces the original.
  if (::link(t.constData(), b.constData()) == 0) return true;
  if (!QFile::copy(target, backup)) return false;
  const int fd = ::open(b.constData(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return true;
}
// Removes a name relative to an open folder, recursing into real folders and never following
// links. A link is unlinked as itself, and a name that is already gone counts as removed (ENOENT).
bool removeAt(int folder, const char *name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
  const int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR *d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  while (const dirent *e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The recursive call comes first in the expression, so every entry is still tried after an
    // earlier failure. Any failure leaves ok false.
    ok = removeAt(::dirfd(d), e->d_name) && ok;
  }
  ::closedir(d);
  // AT_REMOVEDIR fails when some entry could not be removed, so one failure anywhere below makes
  // the whole call false.
  return ::unlinkat(folder, name, AT_REMOVEDIR) == 0 && ok;
}

// lstat looks at the name itself, so a link to a folder counts as a link here.
bool isLink(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}
}  // namespace

// Trailing slashes are chopped because a path ending in '/' makes the kernel resolve a final link.
// For example, "work/" becomes "work", while "/" stays as it is.
bool RemoveWithoutFollowing(const QString &path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return removeAt(AT_FDCWD, QFile::encodeName(p).constData());
}

// Compares the canonical executable path with the /proc/<pid>/exe target of every numeric /proc
// entry except the updater's own. A path that does not exist has an empty canonical form and
// yields false at once.
bool ProgramIsRunning(const QString &executablePath) {
  const QString wanted = QFileInfo(executablePath).canonicalFilePath();
  if (wanted.isEmpty()) return false;
  const QString self = QString::number(QCoreApplication::applicationPid());
  const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &pid : pids) {
    bool numeric = false;
    pid.toLongLong(&numeric);
    if (!numeric || pid == self) continue;
    const QString exe = QFileInfo(QStringLiteral("/proc/") + pid + QStringLiteral("/exe")).symLinkTarget();
    if (exe == wanted) return true;
  }
  return false;
}

TUpdater::TUpdater(QString handOverPath) : handOverPath_(std::move(handOverPath)) {
  // first of all, while the process that started the updater still waits for it: which program
  // that is (the hand-over file cannot name another one)
  const QString parent = QStringLiteral("/proc/") + QString::number(::getppid()) + QStringLiteral("/exe");
  // An unreadable link gives an empty path, which load later reports as "desconhecido" and
  // refuses.
  parentExe_ = QFileInfo(QFileInfo(parent).symLinkTarget()).canonicalFilePath();
  bool numeric = false;
  // The ready descriptor is accepted only when the variable is a number above 2, so never stdin,
  // stdout or stderr, and when it refers to a pipe or FIFO. Marking it close-on-exec keeps it out
  // of the --version run and the restarted program.
  const int fd = qEnvironmentVariable(kUpdaterReadyFdVariable).toInt(&numeric);
  qunsetenv(kUpdaterReadyFdVariable);  // not for the programs it starts
  struct stat st {};
  if (numeric && fd > 2 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    readyFd_ = fd;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

// This is a one-shot answer. Success writes the byte '1', while failure only closes the
// descriptor, so the waiting program sees end-of-file with no byte. Setting readyFd_ to -1 makes
// later calls do nothing.
void TUpdater::answerParent(bool ok) {
  if (readyFd_ < 0) return;
  if (ok) {
    const char yes = '1';
    if (::write(readyFd_, &yes, 1) != 1) log(QStringLiteral("O programa não esperou pelo atualizador"));
  }
  ::close(readyFd_);
  readyFd_ = -1;
}

// The default is 60 s when the variable is unset, zero, negative or not a number, since the Qt
// call returns 0 in those cases.
int TUpdater::WaitSeconds() {
  const int s = qEnvironmentVariableIntValue("VENTRAIDE_UPDATER_WAIT_SECONDS");
  return s > 0 ? s : 60;
}

// Every line goes to stderr. Only after Run has set logPath_ does it also go to the file, which is
// opened in append mode for each line.
void TUpdater::log(const QString &text) {
  const QString line =
      QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QStringLiteral(": ") + text;
  std::fprintf(stderr, "%s\n", qPrintable(line));
  if (logPath_.isEmpty()) return;
  QFile f(logPath_);
  if (f.open(QIODevice::Append | QIODevice::Text)) f.write(line.toUtf8() + '\n');
}

void TUpdater::fail(const QString &text, bool restartProgram) {
  // a program still waiting for the answer goes on and tells the user itself
  const bool programTells = readyFd_ >= 0;
  answerParent(false);
  log(QStringLiteral("Falha: ") + text);
  ShellUi::get().StatusClose();
  // the program reads this when it starts again: it tells the user once and does not hand the
  // same version over again before a later start
  if (!info_.FVersaoNova.isEmpty() && !selfUpdateFolder_.isEmpty()) {
    TClassFalhaAutoUpdate falha;
    falha.FVersao = info_.FVersaoNova;
    falha.FQuando = QDateTime::currentSecsSinceEpoch();
    falha.FMotivo = text;
    try {
      falha.SaveToFile(selfUpdateFolder_ + kFailureFileName);
    } catch (const VentraError &e) {
      log(e.text());
    }
  }
  // once the old program is to start again, it is the one that tells: one message, not two
  if (!restartsProgram_ && !programTells)
    ShellUi::get().MessageBox(TMsgKind::Error,
                              QStringLiteral("A atualização do Ventra IDE não foi concluída.\r") + text);
  if (restartProgram) startProgram();
}

// Each step reports its own failure through fail. Once the program has ended, the program is
// started again whatever the outcome.
TUpdater::Result TUpdater::Run() {
  const QFileInfo handOver(handOverPath_);
  selfUpdateFolder_ = withSlash(handOver.absolutePath());
  logPath_ = selfUpdateFolder_ + QStringLiteral("ventraide-updater.log");
  log(QStringLiteral("ventraide-updater ") + QCoreApplication::applicationVersion() + QStringLiteral(": ") +
      handOver.absoluteFilePath());
  // load has already called fail. The program folder is still unknown at this point, so nothing
  // gets restarted.
  if (!load()) return Failed;

  // nothing of the program's folder is touched, not even a leftover swap, before the program has
  // ended and its lock is ours
  QLockFile instance(InstallKind::InstanceLockPath(QFileInfo(handOver.absolutePath()).absolutePath()));
  ShellUi::get().StatusShowMsg(QStringLiteral("Aguardando o encerramento do Ventra IDE..."));
  // A non-blocking try comes first, so "waiting" is logged only when there really is a wait. The
  // retries then poll in 100 ms steps and give up after WaitSeconds.
  if (!instance.tryLock(0)) {
    log(QStringLiteral("Aguardando o encerramento do programa"));
    QElapsedTimer t;
    t.start();
    while (!instance.tryLock(100)) {
      QCoreApplication::processEvents();
      if (t.elapsed() > qint64(WaitSeconds()) * 1000) {
        fail(QStringLiteral("O Ventra IDE continua em execução. Feche-o e tente novamente."), false);
        return Failed;
      }
    }
  }
  // Holding the lock is not taken as proof that the program has exited. A process still running
  // the executable gets its own WaitSeconds period.
  if (!waitForProgramEnd()) {
    fail(QStringLiteral("O Ventra IDE continua em execução. Feche-o e tente novamente."), false);
    return Failed;
  }
  // From here on the program is restarted at the end, and it is the one that tells the user about
  // a failure. fail therefore no longer shows its own message box.
  restartsProgram_ = true;
  // Must run before cleanWork, which keeps the work folder while a journal exists. Both of its
  // outcomes, confirming or rolling back, remove the journal, except when the work folder is a
  // link.
  finishInterruptedSwap();
  cleanWork();

  QStringList files;
  const bool installed = [&] {
    if (!assignedBySignedList() || !download() || !verify() || !stage(files)) return false;
    showLogo(workFolder_ + QStringLiteral("new/"));
    // swapIn has already called fail. rollBack reads the journal that swapIn wrote before its
    // first rename.
    if (!swapIn(files)) {
      rollBack();
      return false;
    }
    if (!newVersionStarts(info_.FVersaoNova)) {
      rollBack();
      fail(QStringLiteral("A versão ") + info_.FVersaoNova + QStringLiteral(" não iniciou; a versão ") +
               info_.FVersaoAtual + QStringLiteral(" foi mantida."),
           false);
      return false;
    }
    // the new files' names must be on the disk before the journal and the old copies go
    for (const QString &folder : touchedFolders(files)) syncFolder(folder);
    // Once the journal is gone, the cleanWork below removes the staging folder and the old copies
    // as well.
    QFile::remove(workFolder_ + kJournal);  // the new version stands: nothing left to undo
    syncFolder(workFolder_);
    // Clears a failure record left by an earlier attempt, so the program no longer reports it.
    QFile::remove(selfUpdateFolder_ + kFailureFileName);
    return true;
  }();
  // On success and after a rollback no journal is left, so the whole work folder goes. A journal
  // still present at this point is kept, together with the folder.
  cleanWork();
  instance.unlock();  // the program takes it again when it starts
  ShellUi::get().StatusClose();
  if (installed) log(QStringLiteral("Versão ") + info_.FVersaoNova + QStringLiteral(" instalada"));
  startProgram();
  return installed ? Installed : Failed;
}

void TUpdater::finishInterruptedSwap() {
  // chopped(1) drops the trailing slash, so lstat examines the work folder's name itself rather
  // than what a link points to.
  if (isLink(workFolder_.chopped(1))) {
    // never read a journal through a link: only the link goes (cleanWork)
    log(QStringLiteral("A pasta de trabalho ") + workFolder_ + QStringLiteral(" é um link: removido só o link"));
    return;
  }
  const QString journalPath = workFolder_ + kJournal;
  if (!QFileInfo::exists(journalPath)) return;
  log(QStringLiteral("Troca anterior interrompida"));
  std::optional<nlohmann::ordered_json> journal;
  try {
    journal = TJsonLib::LoadFileToJson(journalPath);
  } catch (const VentraError &) {
  }
  // kept only when every journaled file is the new one and the new program answers with its version
  bool complete = journal && journal->contains("files") && (*journal)["files"].is_array() &&
                  !(*journal)["files"].empty() && journal->contains("versaoNova") &&
                  (*journal)["versaoNova"].is_string();
  // For example, a run cut after two of five renames leaves the third target still holding the old
  // bytes. Its digest differs, complete turns false and the old copies are renamed back. An
  // unreadable or malformed journal also ends in rollBack, which then only removes it.
  for (const auto &f : complete ? (*journal)["files"] : nlohmann::ordered_json::array()) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("sha256") ||
        !f["sha256"].is_string()) {
      complete = false;
      break;
    }
    const QString rel = QString::fromStdString(f["path"].get<std::string>());
    const QString target = programFolder_ + rel;
    if (!insideProgramFolder(rel) || isLink(target) || !QFileInfo(target).isFile() ||
        !Sha256Matches(target, QString::fromStdString(f["sha256"].get<std::string>()))) {
      complete = false;
      break;
    }
  }
  const QString version = complete ? QString::fromStdString((*journal)["versaoNova"].get<std::string>()) : QString();
  // Even with every digest matching, the new executable must still answer with the journaled
  // version, or the swap is undone.
  if (complete && newVersionStarts(version)) {
    QStringList paths;
    for (const auto &f : (*journal)["files"]) paths << QString::fromStdString(f["path"].get<std::string>());
    for (const QString &folder : touchedFolders(paths)) syncFolder(folder);
    QFile::remove(journalPath);
    syncFolder(workFolder_);
    log(QStringLiteral("Troca anterior concluída: mantida a versão ") + version);
    return;
  }
  log(QStringLiteral("Troca anterior incompleta: desfazendo"));
  rollBack();
}

bool TUpdater::assignedBySignedList() {
  // the version installed is exactly one the maker's current list assigns, under its archive's name
  const QString listName = QStringLiteral("update_vtide2.json");
  TCopiaPrivada list;
  QString error;
  if (!list.Faz(selfUpdateFolder_ + listName, error)) {
    fail(QStringLiteral("Lista de versões ausente: ") + error, false);
    return false;
  }
  const auto comment =
      Minisign::VerifiedComment(list.Caminho(), selfUpdateFolder_ + Minisign::SignatureName(listName), error);
  if (!comment) {
    fail(error, false);
    return false;
  }
  // The list's time stamp comes from the verified signature comment. It must not fall below the
  // floor that CarimboLista::Piso finds from the self-update folder's parent. A comment without a
  // stamp fails with the comment itself quoted, cut to 200 characters.
  const auto stamp = Minisign::ListTimestamp(*comment, listName);
  const qint64 floor = CarimboLista::Piso(QFileInfo(selfUpdateFolder_.chopped(1)).absolutePath() + '/',
                                          CarimboLista::kMembroLista, [this](const QString &t) { log(t); });
  const auto verdict = stamp ? CarimboLista::Avalia(*stamp, floor, QDateTime::currentSecsSinceEpoch())
                             : CarimboLista::TVeredito::AbaixoDoPiso;
  if (!stamp || verdict != CarimboLista::TVeredito::Aceito) {
    fail(stamp ? CarimboLista::Motivo(verdict, listName, *stamp, floor)
               : QStringLiteral("Assinatura de ") + listName + QStringLiteral(" recusada: ela vale para \"") +
                     comment->left(200) + QStringLiteral("\""),
         false);
    return false;
  }
  bool assigned = false;
  // Any appVersions entry whose fileName and versao both match the hand-over assigns the version.
  // Entries that are not objects, or whose fields are missing or not strings, are skipped, and a
  // list that cannot be parsed is logged and counts as no assignment.
  try {
    const auto json = TJsonLib::LoadFileToJson(list.Caminho());
    const auto versions = json ? json->find("appVersions") : nlohmann::ordered_json::const_iterator();
    if (json && versions != json->end() && versions->is_array()) {
      for (const auto &v : *versions) {
        if (!v.is_object()) continue;
        const auto file = v.find("fileName"), version = v.find("versao");
        if (file != v.end() && file->is_string() && version != v.end() && version->is_string() &&
            QString::fromStdString(file->get<std::string>()) == info_.FServerZip &&
            QString::fromStdString(version->get<std::string>()) == info_.FVersaoNova)
          assigned = true;
      }
    }
  } catch (const VentraError &e) {
    log(e.text());
  }
  if (!assigned) {
    fail(QStringLiteral("A lista de versões não indica a versão ") + info_.FVersaoNova + QStringLiteral(" (") +
             info_.FServerZip + QStringLiteral(")"),
         false);
    return false;
  }
  return true;
}

// The checks run in order, and the first one that fails calls fail, which closes the ready pipe
// without the '1'. The program folder and file name are taken from the parent's executable path,
// not from the hand-over file, and only after the two have been compared.
bool TUpdater::load() {
  try {
    info_ = TClassExeAutoUpdate::LoadFromFile(handOverPath_);
  } catch (const VentraError &e) {
    fail(e.text(), false);
    return false;
  }
  const QFileInfo exe(info_.FNomeExetutavel);
  if (!exe.isAbsolute() || !exe.isFile()) {
    fail(QStringLiteral("Programa não encontrado: ") + info_.FNomeExetutavel, false);
    return false;
  }
  // the folder rewritten is the one of the program that started the updater, and only when the
  // hand-over file names that very program
  if (parentExe_.isEmpty() || exe.canonicalFilePath() != parentExe_) {
    fail(QStringLiteral("O arquivo de passagem indica outro programa (") + info_.FNomeExetutavel +
             QStringLiteral(") que o que iniciou o atualizador (") +
             (parentExe_.isEmpty() ? QStringLiteral("desconhecido") : parentExe_) + QStringLiteral(")"),
         false);
    return false;
  }
  const QFileInfo trusted(parentExe_);
  if (!plainFileName(info_.FServerZip)) {
    fail(QStringLiteral("Nome de arquivo inválido: ") + info_.FServerZip, false);
    return false;
  }
  if (info_.FVersaoNova.isEmpty()) {
    fail(QStringLiteral("Versão nova não informada"), false);
    return false;
  }
  programFolder_ = withSlash(trusted.absolutePath());
  programFile_ = trusted.fileName();
  // stage rejects any archive entry whose first component is this folder's name, so the swap never
  // writes into its own work folder.
  workFolder_ = programFolder_ + kWorkFolder + QLatin1Char('/');
  log(QStringLiteral("Programa: ") + info_.FNomeExetutavel + QStringLiteral(" ") + info_.FVersaoAtual +
      QStringLiteral(" -> ") + info_.FVersaoNova);
  // The parent is told to go ahead only after this last check. Every earlier refusal leaves it to
  // report the failure itself.
  if (!InstallKind::ProgramFolderIsOwn(parentExe_)) {
    fail(QStringLiteral("A pasta do programa pertence ao sistema e não é alterada: ") + programFolder_, false);
    return false;
  }
  answerParent(true);
  return true;
}

// Polls every 100 ms and keeps the event loop running in between. It returns false once
// WaitSeconds has passed with the executable still running.
bool TUpdater::waitForProgramEnd() {
  QElapsedTimer t;
  t.start();
  while (ProgramIsRunning(programFolder_ + programFile_)) {
    if (t.elapsed() > qint64(WaitSeconds()) * 1000) return false;
    QCoreApplication::processEvents();
    QThread::msleep(100);
  }
  return true;
}

void TUpdater::showLogo(const QString &stagedFolder) {
  // only decoration, and only a picture from the archive whose signature held: never one fetched
  // on its own (an unverified picture is never decoded, and nothing waits on the network for it)
  if (!plainFileName(info_.FServerLogo)) return;
  const QString logo = stagedFolder + info_.FServerLogo;
  // The logo must be a regular file and not a link inside the staging folder. OnLogo is optional.
  if (!QFileInfo(logo).isFile() || isLink(logo)) return;
  log(QStringLiteral("Logo do arquivo verificado: ") + info_.FServerLogo);
  if (OnLogo) OnLogo(logo);
}

bool TUpdater::download() {
  log(QStringLiteral("Baixando ") + info_.FPathServidor + info_.FServerZip);
  const QString signature = Minisign::SignatureName(info_.FServerZip);
  // Both the archive and its signature file land in the self-update folder. A missing signature
  // replaces the download error with a message that names the expected signature file.
  QString error = DownloadWithProgress(info_.FPathServidor, selfUpdateFolder_, info_.FServerZip, true);
  if (error.isEmpty()) {
    if (!DownloadWithProgress(info_.FPathServidor, selfUpdateFolder_, signature, true).isEmpty())
      error = QStringLiteral("Assinatura de ") + info_.FServerZip + QStringLiteral(" ausente no servidor (") +
              signature + QStringLiteral(")");
  }
  if (!error.isEmpty()) {
    fail(error, false);
    return false;
  }
  return true;
}

bool TUpdater::verify() {
  const QString downloaded = selfUpdateFolder_ + info_.FServerZip;
  // nothing of the archive is unpacked before the maker's signature holds for this file and
  // version, and what is unpacked is the private copy that was checked
  QString error;
  // archive_ supplies the path that is both verified and later unpacked through archive_.Pasta().
  if (!archive_.Faz(downloaded, error)) {
    fail(error, false);
    return false;
  }
  const QString archive = archive_.Caminho();
  // The expected comment is built from the archive name and the new version, so a valid signature
  // made for another file or version is refused. The download is then removed.
  if (!Minisign::VerifyRelease(archive, selfUpdateFolder_ + Minisign::SignatureName(info_.FServerZip),
                               Minisign::FileVersionComment(info_.FServerZip, info_.FVersaoNova), error)) {
    QFile::remove(downloaded);
    fail(error, false);
    return false;
  }
  log(QStringLiteral("Assinatura confere: ") + info_.FServerZip + QStringLiteral(" ") + info_.FVersaoNova);
  if (info_.FSha256.isEmpty()) return true;  // the signature decides; a published SHA-256 must agree too
  // The digest computed here is only used for the log. Sha256Matches makes the decision.
  const QString actual = Sha256OfFile(archive);
  if (!Sha256Matches(archive, info_.FSha256)) {
    log(QStringLiteral("SHA-256 esperado ") + info_.FSha256 + QStringLiteral(", recebido ") + actual);
    QFile::remove(downloaded);
    fail(QStringLiteral("O arquivo ") + info_.FServerZip + QStringLiteral(" não confere com o publicado (SHA-256)."),
         false);
    return false;
  }
  log(QStringLiteral("SHA-256 confere: ") + actual);
  return true;
}

bool TUpdater::stage(QStringList &files) {
  const QString staged = workFolder_ + QStringLiteral("new/");
  ShellUi::get().StatusShowMsg(QStringLiteral("Descompactando ") + info_.FServerZip);
  try {
    TClassBrixmontZip zip;
    zip.SetKeepExecutableBits(true);
    // The executable bits are kept so the program and its helpers can still run after the swap.
    zip.UnzipFileTo(archive_.Pasta(), info_.FServerZip, staged, false);
  } catch (const VentraError &e) {
    fail(e.text(), false);
    return false;
  }
  QDirIterator it(staged, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next().mid(staged.size());
  files.sort();
  // The program has to be at the archive's top level under exactly the running executable's name;
  // "bin/<name>" does not count.
  if (!files.contains(programFile_)) {
    fail(QStringLiteral("O arquivo ") + info_.FServerZip + QStringLiteral(" não contém o programa ") + programFile_,
         false);
    return false;
  }
  for (const QString &rel : files) {
    if (rel.section('/', 0, 0) == QLatin1String(kWorkFolder)) {
      fail(QStringLiteral("Entrada inválida no arquivo ") + info_.FServerZip + QStringLiteral(": ") + rel, false);
      return false;
    }
  }
  // the program itself goes last: until then it is the old one, whole
  files.removeAll(programFile_);
  // For example, ["a", "prog", "z"] becomes ["a", "z", "prog"].
  files << programFile_;
  return true;
}

bool TUpdater::swapIn(const QStringList &files) {
  ShellUi::get().StatusShowMsg(QStringLiteral("Instalando a versão ") + info_.FVersaoNova);
  nlohmann::ordered_json journal;
  journal["versaoNova"] = info_.FVersaoNova.toStdString();
  journal["files"] = nlohmann::ordered_json::array();
  // folders the swap creates, deepest first, so that a rollback can take them away again
  QStringList created;
  for (const QString &rel : files) {
    // Walks each file's parent chain up to ".", so "share/icons/x.png" adds "share/icons" and then
    // "share" when they are missing. Sorting by slash count puts the deeper folders first, so
    // rmdir during a rollback empties children before their parents.
    for (QString dir = QFileInfo(rel).path(); dir != QLatin1String("."); dir = QFileInfo(dir).path())
      if (!QFileInfo::exists(programFolder_ + dir) && !created.contains(dir)) created << dir;
  }
  std::sort(created.begin(), created.end(),
            [](const QString &a, const QString &b) { return a.count('/') > b.count('/'); });
  journal["newFolders"] = nlohmann::ordered_json::array();
  for (const QString &dir : created) journal["newFolders"].push_back(dir.toStdString());
  for (const QString &rel : files) {
    const QFileInfo target(programFolder_ + rel);
    if (!insideProgramFolder(rel)) {
      fail(QStringLiteral("Um link ou arquivo ocupa uma pasta de ") + rel, false);
      return false;
    }
    // A real folder in the target's place would make the rename fail. A link in that place is
    // replaced like a file.
    if (target.isDir() && !target.isSymLink()) {
      fail(QStringLiteral("Uma pasta ocupa o lugar de ") + rel, false);
      return false;
    }
    // the new file's digest: a later run tells a finished swap from a cut one by it
    const QString sha = Sha256OfFile(workFolder_ + QStringLiteral("new/") + rel);
    // hadOld also counts a dangling link, which exists() reports as absent, so rollBack puts that
    // link back.
    journal["files"].push_back({{"path", rel.toStdString()},
                                {"hadOld", target.exists() || target.isSymLink()},
                                {"sha256", sha.toStdString()}});
  }
  try {
    // The journal is complete on disk before the first rename, so every cut from here on can be
    // settled by a later run.
    TJsonLib::SaveJsonToFile(journal, workFolder_ + kJournal);
  } catch (const VentraError &e) {
    fail(e.text(), false);
    return false;
  }
  log(QStringLiteral("Trocando %1 arquivo(s)").arg(files.size()));
  int renames = 0;
  const int killAfter = killAfterRenames();
  for (const QString &rel : files) {
    const QString target = programFolder_ + rel;
    const QString staged = workFolder_ + QStringLiteral("new/") + rel;
    const QFileInfo old(target);
    // The backup is made before the rename. A target without a backup in old/ therefore still
    // holds its old bytes.
    if ((old.exists() || old.isSymLink()) && !keepOld(target, workFolder_ + QStringLiteral("old/") + rel)) {
      fail(QStringLiteral("Não foi possível guardar ") + target, false);
      return false;
    }
    QDir().mkpath(old.absolutePath());
    // the new bytes reach the disk before their name does: a power cut never leaves an empty file
    if (!syncPath(staged, false) || !syncPath(QFileInfo(staged).absolutePath(), true)) {
      fail(QStringLiteral("Não foi possível gravar ") + staged + QStringLiteral(" (") + errnoText() + ')', false);
      return false;
    }
    // rename replaces the target's name in a single step, so the target always names either the
    // old file or the new one.
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
      fail(QStringLiteral("Não foi possível substituir ") + target + QStringLiteral(" (") + errnoText() + ')', false);
      return false;
    }
    // Commits the new name in the target's folder before the next file is moved.
    syncFolder(old.absolutePath());
    if (++renames == killAfter) ::raise(SIGKILL);
  }
  return true;
}

bool TUpdater::newVersionStarts(const QString &expected) {
  const QString exe = programFolder_ + programFile_;
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(exe, {QStringLiteral("--version")});
  // Both waits are bounded. A program that cannot be started fails the waitForStarted call and is
  // treated like one that hangs.
  const bool finished = p.waitForStarted(kVersionTimeoutMs) && p.waitForFinished(kVersionTimeoutMs);
  if (!finished) {
    p.kill();
    p.waitForFinished(1000);
    log(QStringLiteral("A nova versão não respondeu a --version"));
    return false;
  }
  const QString out = QString::fromLocal8Bit(p.readAll()).trimmed();
  const QString version = VersionText::FromVersionOutput(out);
  log(QStringLiteral("Nova versão responde: ") + out);
  // A normal exit with status 0 is required, and the version read from the output must equal the
  // expected text exactly.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && version == expected;
}

void TUpdater::rollBack() {
  const QString journalPath = workFolder_ + kJournal;
  std::optional<nlohmann::ordered_json> journal;
  try {
    journal = TJsonLib::LoadFileToJson(journalPath);
  } catch (const VentraError &) {
  }
  // Without a readable file list there is nothing to undo. The journal is still removed, so
  // cleanWork can take the work folder away.
  if (!journal || !journal->contains("files") || !(*journal)["files"].is_array()) {
    log(QStringLiteral("Diário da troca ilegível: nada a desfazer"));
    QFile::remove(journalPath);
    return;
  }
  int restored = 0, removed = 0;
  QStringList paths;
  for (const auto &f : (*journal)["files"]) {
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) continue;
    const QString rel = QString::fromStdString(f["path"].get<std::string>());
    // Journal paths that are absolute or contain ".." are ignored, so a restore never renames
    // anything outside the program folder.
    if (rel.isEmpty() || rel.startsWith('/') || rel.split('/').contains(QStringLiteral(".."))) continue;
    if (!insideProgramFolder(rel)) {
      log(QStringLiteral("Link no caminho de ") + rel + QStringLiteral(": não restaurado"));
      continue;
    }
    paths << rel;
    const QString target = programFolder_ + rel;
    const QString backup = workFolder_ + QStringLiteral("old/") + rel;
    // A missing hadOld is read as true, so the entry is restored from old/ rather than deleted.
    const bool hadOld = f.value("hadOld", true);
    if (hadOld) {
      const QFileInfo b(backup);
      if (b.exists() || b.isSymLink()) {
        if (::rename(QFile::encodeName(backup).constData(), QFile::encodeName(target).constData()) == 0)
          ++restored;
        else
          log(QStringLiteral("Não foi possível restaurar ") + target + QStringLiteral(" (") + errnoText() + ')');
      }
    } else if (QFileInfo::exists(target) && !QFileInfo::exists(workFolder_ + QStringLiteral("new/") + rel)) {
      // a file the swap added: it left the staging folder for the program's folder
      if (QFile::remove(target)) ++removed;
    }
  }
  const auto folders = journal->value("newFolders", nlohmann::ordered_json::array());
  for (const auto &d : folders.is_array() ? folders : nlohmann::ordered_json::array()) {
    if (!d.is_string()) continue;
    const QString rel = QString::fromStdString(d.get<std::string>());
    if (rel.isEmpty() || rel.startsWith('/') || rel.split('/').contains(QStringLiteral(".."))) continue;
    // rmdir fails on a folder that is not empty. Skipped entries and failures are not reported.
    QDir(programFolder_).rmdir(rel);  // only when empty: whatever else is there stays
  }
  for (const QString &folder : touchedFolders(paths)) syncFolder(folder);
  // The journal goes last, after the restored names have been synced, so a cut before this point
  // repeats the rollback at the next start.
  QFile::remove(journalPath);
  log(QStringLiteral("Troca desfeita: %1 arquivo(s) restaurado(s), %2 removido(s)").arg(restored).arg(removed));
}

QStringList TUpdater::touchedFolders(const QStringList &files) const {
  // programFolder_ ends with '/', while absolutePath() does not. The second contains() check stops
  // the program folder itself, for example for the entry "prog", from being listed twice.
  QStringList folders{programFolder_};
  for (const QString &rel : files) {
    const QString folder = QFileInfo(programFolder_ + rel).absolutePath();
    if (QFileInfo(folder).isDir() && !folders.contains(folder) && !folders.contains(folder + '/')) folders << folder;
  }
  return folders;
}

void TUpdater::cleanWork() {
  // Empty when load failed before deriving the folders. In that case no work folder is known.
  if (workFolder_.isEmpty()) return;
  const QString work = workFolder_.chopped(1);
  // a link in the work folder's place is removed itself, never what it points to
  if (isLink(work)) {
    if (::unlink(QFile::encodeName(work).constData()) != 0)
      log(QStringLiteral("Não foi possível remover o link ") + work + QStringLiteral(" (") + errnoText() + ')');
    return;
  }
  // A journal means a swap that is neither confirmed nor undone, and the old copies it relies on
  // must stay for the next run.
  if (QFileInfo::exists(workFolder_ + kJournal)) return;
  if (!RemoveWithoutFollowing(work))
    log(QStringLiteral("Não foi possível remover ") + work + QStringLiteral(" (") + errnoText() + ')');
}

// Every component except the last is checked with lstat. One that exists but is not a real folder
// (a link or a file) returns false. Missing components pass, since swapIn creates them, so
// "lib/x.so" with "lib" a link is refused. Empty parts are skipped, so "a//b" is treated like
// "a/b".
bool TUpdater::insideProgramFolder(const QString &rel) const {
  const QStringList parts = rel.split('/', Qt::SkipEmptyParts);
  QString path = programFolder_;
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    path += parts[i];
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    path += '/';
  }
  return true;
}

void TUpdater::startProgram() {
  // programFile_ is set only after load's checks have tied it to the parent's executable.
  if (programFile_.isEmpty()) return;  // the program was never known for sure
  const QString exe = programFolder_ + programFile_;
  // Detached, so the program outlives the updater. It starts without arguments in the updater's
  // current directory.
  if (QProcess::startDetached(exe, {}, QDir::currentPath()))
    log(QStringLiteral("Programa iniciado: ") + exe);
  else
    log(QStringLiteral("Não foi possível iniciar ") + exe);
}
