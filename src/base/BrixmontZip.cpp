/*
 * Unpacks a ZIP into a destination folder under strict checks, and separately vets a package's
 * entries against an expected list of names and sizes. UnzipFileTo validates every entry before
 * writing anything: name shape, NUL bytes in the raw central directory, Unix symlinks,
 * case-insensitive clashes, declared sizes against FMaxUnpackedBytes and free disk space, and
 * links already standing in the destination. Each file is then inflated into a per-process .part
 * file, held to its declared size, and renamed over the target. The progress callbacks bracket the
 * run, and the end callback fires from a scope guard even when a check throws.
 */
#include "base/BrixmontZip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStorageInfo>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "base/ArchiveHelpers.h"
#include "base/VentraError.h"
#include "base/ZipHandle.h"

namespace {
// Little-endian readers over raw bytes, as ZIP records store their fields; the caller keeps p
// within the buffer.
quint32 le16(const uchar *p) { return quint32(p[0]) | quint32(p[1]) << 8; }
quint32 le32(const uchar *p) { return le16(p) | le16(p + 2) << 16; }
quint64 le64(const uchar *p) { return quint64(le32(p)) | quint64(le32(p + 4)) << 32; }

// True when a raw name in the central directory holds a NUL byte. libzip hands names out as C
// strings, which would silently cut such a name short. nullopt: the directory could not be read
// here (libzip then has the last word on the archive's shape).
std::optional<bool> centralDirectoryHasNul(QFile &f) {
  const qint64 size = f.size();
  // The end record is 22 bytes and may be followed by a comment of up to 65535, so it lies within
  // this tail.
  const qint64 tailLen = std::min<qint64>(size, 22 + 65535);
  if (tailLen < 22 || !f.seek(size - tailLen)) return std::nullopt;
  const QByteArray tail = f.read(tailLen);
  const auto *t = reinterpret_cast<const uchar *>(tail.constData());
  qint64 eocd = -1;
  // Scanned backwards from the last position where a whole 22-byte record fits.
  for (qint64 i = tail.size() - 22; i >= 0; --i) {
    if (le32(t + i) == 0x06054b50u) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return std::nullopt;
  // Entry count, directory size and directory offset, read from the end record.
  quint64 count = le16(t + eocd + 10), cdSize = le32(t + eocd + 12), cdOffset = le32(t + eocd + 16);
  // All-ones values mean the real ones live in the ZIP64 end record, reached through the locator
  // 20 bytes before the end record.
  if (count == 0xFFFF || cdSize == 0xFFFFFFFFu || cdOffset == 0xFFFFFFFFu) {
    if (eocd < 20 || le32(t + eocd - 20) != 0x07064b50u) return std::nullopt;
    // The locator's 8-byte field at offset 8 gives where the ZIP64 end record starts.
    if (!f.seek(qint64(le64(t + eocd - 20 + 8)))) return std::nullopt;
    const QByteArray z = f.read(56);
    const auto *zp = reinterpret_cast<const uchar *>(z.constData());
    if (z.size() < 56 || le32(zp) != 0x06064b50u) return std::nullopt;
    count = le64(zp + 32);
    cdSize = le64(zp + 40);
    cdOffset = le64(zp + 48);
  }
  // A directory larger than the file is not read here; nullopt leaves the judgment to libzip.
  if (cdSize > quint64(size) || !f.seek(qint64(cdOffset))) return std::nullopt;
  const QByteArray cd = f.read(qint64(cdSize));
  const auto *p = reinterpret_cast<const uchar *>(cd.constData());
  qsizetype pos = 0;
  for (quint64 i = 0; i < count; ++i) {
    // Each central header is 46 fixed bytes followed by the name, extra field and comment, whose
    // lengths sit at offsets 28, 30 and 32.
    if (pos + 46 > cd.size() || le32(p + pos) != 0x02014b50u) return std::nullopt;
    const qsizetype nameLen = qsizetype(le16(p + pos + 28));
    const qsizetype extra = qsizetype(le16(p + pos + 30)), comment = qsizetype(le16(p + pos + 32));
    if (pos + 46 + nameLen > cd.size()) return std::nullopt;
    // The first name holding a NUL ends the walk with true.
    if (std::memchr(p + pos + 46, 0, size_t(nameLen))) return true;
    pos += 46 + nameLen + extra + comment;
  }
  return false;
}

// The entry's path below the destination with "/" separators, or nullopt when it must be refused.
std::optional<QString> safeEntryPath(const QString &name) {
  // Absolute paths in either separator style and a leading drive letter such as "C:" are refused.
  if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\'))) return std::nullopt;
  if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter()) return std::nullopt;
  if (name.contains(QChar(0))) return std::nullopt;
  QString path = name;
  path.replace(QLatin1Char('\\'), QLatin1Char('/'));  // archives made on Windows may use either
  // Any ".." component is refused: "a\..\b" becomes "a/../b" and fails here, while "a/..b" passes.
  for (const QString &part : path.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return std::nullopt;
  }
  return path;
}

bool isSymlinkEntry(zip_t *zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return false;
  // Unix entries keep the file mode in the high 16 bits of the external attributes; entries from
  // other systems never count as links.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

bool isExecutableEntry(zip_t *zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return false;
  // Any one of the three execute bits is enough.
  return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
}

bool inside(const QString &canonicalPath, const QString &canonicalRoot) {
  // The added separator stops a sibling with a longer name from passing: "/d/x" is inside "/d",
  // "/dx" is not.
  return canonicalPath == canonicalRoot || canonicalPath.startsWith(canonicalRoot + QLatin1Char('/'));
}

// True when what already stands on the entry's way below root stays inside root once links are
// resolved. Only the existing part is looked at: what is missing will be made by us, as folders.
bool wayStaysInside(const QString &root, const QString &rel) {
  QString at = root;
  const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  for (const QString &part : parts) {
    at += QLatin1Char('/') + part;
    struct stat st {};
    if (::lstat(QFile::encodeName(at).constData(), &st) != 0) return true;  // the rest is ours to make
    if (!S_ISLNK(st.st_mode)) continue;
    const QString real = QFileInfo(at).canonicalFilePath();  // empty for a dangling link
    if (real.isEmpty() || !inside(real, root)) return false;
  }
  return true;
}

enum class FolderResult { Ok, Outside, Failed };

// Creates the folders of rel below root one at a time; a link met on the way must stay inside.
// failedAt: the folder that could not be made.
FolderResult makeFoldersInside(const QString &root, const QString &rel, QString &failedAt) {
  QString at = root;
  for (const QString &part : rel.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    // "." is skipped: QFileInfo("a.bin").path() gives "." for an entry at the top, which then
    // makes no folder.
    if (part == QLatin1String(".")) continue;
    at += QLatin1Char('/') + part;
    // Set before each attempt, so on failure it names the folder being made.
    failedAt = at;
    const QByteArray path = QFile::encodeName(at);
    if (::mkdir(path.constData(), 0755) == 0) continue;
    // EEXIST means something already stands there; it is inspected rather than accepted.
    if (errno != EEXIST) return FolderResult::Failed;
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return FolderResult::Failed;
    if (S_ISDIR(st.st_mode)) continue;
    // A file or other non-folder in the way fails; a link is followed only when it resolves inside
    // root to a folder.
    if (!S_ISLNK(st.st_mode)) return FolderResult::Failed;
    const QString real = QFileInfo(at).canonicalFilePath();
    if (real.isEmpty() || !inside(real, root)) return FolderResult::Outside;
    if (!QFileInfo(real).isDir()) return FolderResult::Failed;
  }
  return FolderResult::Ok;
}

// Closes the descriptor when an error throws out of the write; release hands it over for a close
// whose result is checked.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};
}  // namespace

TClassBrixmontZip::~TClassBrixmontZip() {
  FEvent_OnStartProgress = nullptr;
  FEvent_OnProgress = nullptr;
  FEvent_OnEndProgress = nullptr;
}

// Reports by return value rather than by throwing: empty when the archive is acceptable, otherwise
// a message naming the first problem met.
QString TClassBrixmontZip::ConfereArquivoDoPacote(const QString &archivePath, const QString &fileName,
                                                  const QHash<QString, qint64> &listados) {
  const QString nome = QFileInfo(archivePath).fileName();
  int err = 0;
  // ZIP_CHECKCONS asks libzip for extra consistency checks on open.
  ZipArchive zip(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) return QStringLiteral("Arquivo ZIP inválido: ") + nome;
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  bool achou = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !(st.valid & ZIP_STAT_SIZE))
      return QStringLiteral("Arquivo ZIP inválido: ") + nome;
    const QString entry = QString::fromUtf8(st.name);
    const auto it = listados.constFind(entry);
    // Every entry must appear in listados; an unknown name is cut to 200 characters for the
    // message.
    if (it == listados.constEnd())
      return QStringLiteral("O arquivo ZIP %1 contém %2, que não é arquivo dele").arg(nome, entry.left(200));
    // A size beyond qint64 is refused before the cast, then the entry's size must equal the listed
    // one exactly.
    if (st.size > quint64(std::numeric_limits<qint64>::max()) || qint64(st.size) != *it)
      return QStringLiteral("O arquivo ZIP %1 anuncia %2 com %3 bytes; esperado %4")
          .arg(nome, entry)
          .arg(quint64(st.size))
          .arg(*it);
    // fileName must be among the entries, which is judged only after every entry has passed.
    achou = achou || entry == fileName;
  }
  if (!achou) return QStringLiteral("O arquivo ZIP %1 não contém %2").arg(nome, fileName);
  return {};
}

QString TClassBrixmontZip::FolderPlusFileName() const {
  // An empty origin yields the bare file name; a trailing '/' is not doubled.
  if (FOriginFolder.isEmpty() || FOriginFolder.endsWith(QLatin1Char('/'))) return FOriginFolder + FFileName;
  return FOriginFolder + QLatin1Char('/') + FFileName;
}

void TClassBrixmontZip::UnzipFileTo(const QString &originFolder, const QString &fileName,
                                    const QString &destinationFolder, bool deleteFilesBefore) {
  // Stored first because FolderPlusFileName reads them.
  FOriginFolder = originFolder;
  FFileName = fileName;
  FDestinationFolder = destinationFolder;
  const QString archive = FolderPlusFileName();
  if (!QFileInfo(archive).isFile()) throw VentraError(QStringLiteral("O arquivo ZIP não foi encontrado: ") + FFileName);
  if (!QFileInfo(FDestinationFolder).isDir()) {
    QDir().mkpath(FDestinationFolder);
    if (!QFileInfo(FDestinationFolder).isDir())
      throw VentraError(QStringLiteral("Não foi possível criar o diretório de destino: ") + FDestinationFolder);
  }
  // The destination is emptied before the archive is opened or checked.
  if (deleteFilesBefore) ApagarArquivosPasta(FDestinationFolder);

  // From here on OnEndProgress runs on every exit, including each throw below; the checks above
  // throw without it.
  struct EndProgress {
    TClassBrixmontZip &self;
    ~EndProgress() {
      if (self.FEvent_OnEndProgress) self.FEvent_OnEndProgress();
    }
  } endProgress{*this};

  int err = 0;
  ZipArchive zip(zip_open(QFile::encodeName(archive).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &err));
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    const QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw VentraError(QStringLiteral("Arquivo ZIP inválido: ") + FFileName + " (" + why + ")");
  }
  {
    QFile raw(archive);
    // If the raw file cannot be opened or its directory cannot be parsed here, the entry checks
    // below decide alone.
    if (raw.open(QIODevice::ReadOnly) && centralDirectoryHasNul(raw).value_or(false))
      throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": nome com NUL");
  }

  // every entry is checked before anything is written
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  std::vector<QString> paths;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char *rawName = zip_get_name(zip.get(), zip_uint64_t(i), 0);
    // A missing name becomes empty, which safeEntryPath refuses.
    const QString name = rawName ? QString::fromUtf8(rawName) : QString();
    const auto path = safeEntryPath(name);
    if (!path) throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + name);
    if (isSymlinkEntry(zip.get(), zip_uint64_t(i)))
      throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + name +
                        " (link simbólico)");
    paths.push_back(*path);
  }
  // the scanner's file system does not tell "a.bin" from "A.BIN": two such names would write
  // one file twice, each prefix is compared so folders that differ only in case count as well
  QHash<QString, QString> folded;
  // Example: "Docs/a.bin" records key "docs" with text "Docs"; a later "docs/b.bin" meets that key
  // with different text and is refused. A folder entry "docs/" followed by "docs/a.bin" passes,
  // while two entries "a.bin" clash because the last part is whole.
  for (const QString &rel : paths) {
    const QStringList parts = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString prefix;
    for (qsizetype k = 0; k < parts.size(); ++k) {
      prefix += (k ? QStringLiteral("/") : QString()) + parts[k];
      const bool whole = k == parts.size() - 1 && !rel.endsWith(QLatin1Char('/'));
      const QString key = prefix.toCaseFolded();
      const auto it = folded.constFind(key);
      if (it == folded.constEnd()) {
        folded.insert(key, prefix);
      } else if (*it != prefix || whole) {
        throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + rel +
                          " (nome repetido, sem distinção de maiúsculas: " + *it + ")");
      }
    }
  }
  // what the entries announce decides what may be written: more is refused while inflating, and
  // what does not fit on the disk is refused before anything is written
  std::vector<qint64> declared;
  qint64 totalDeclared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + paths[size_t(i)] +
                        " (tamanho)");
    // Each size is compared with the cap on its own first, so a huge value is refused before it is
    // cast and summed.
    if (st.size > quint64(FMaxUnpackedBytes) || totalDeclared + qint64(st.size) > FMaxUnpackedBytes)
      throw VentraError(
          QStringLiteral("Arquivo ZIP excede o limite de %1 bytes descompactados: ").arg(FMaxUnpackedBytes) +
          FFileName);
    declared.push_back(qint64(st.size));
    totalDeclared += qint64(st.size);
  }
  // A negative bytesAvailable means the free space is unknown, which skips this check.
  if (const qint64 livre = QStorageInfo(FDestinationFolder).bytesAvailable(); livre >= 0 && totalDeclared > livre)
    throw VentraError(QStringLiteral("Espaço insuficiente em disco para descompactar ") + FFileName +
                      QStringLiteral(": %1 bytes livres, %2 necessários").arg(livre).arg(totalDeclared));
  // a link already standing in the destination must not lead any entry elsewhere: checked for
  // every entry before the first folder or file is made
  const QString root = QFileInfo(FDestinationFolder).canonicalFilePath();
  for (const QString &rel : paths) {
    if (!wayStaysInside(root, rel))
      throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + rel +
                        " (fora do destino)");
  }

  // Progress counts entries, folders included, from 1 to count.
  if (FEvent_OnStartProgress) FEvent_OnStartProgress(qint32(count), FFileName);
  qint64 unpacked = 0;
  // One 256 KiB read buffer serves every entry.
  std::vector<char> buffer(size_t{256} * 1024);
  for (zip_int64_t i = 0; i < count; ++i) {
    const QString &rel = paths[size_t(i)];
    const QString target = root + QLatin1Char('/') + rel;
    const bool isDir = rel.endsWith(QLatin1Char('/'));
    // A folder entry is itself the parent to make; a file's parent is its folder, "." at the top.
    const QString parent = isDir ? target : QFileInfo(target).path();
    const QString parentRel = isDir ? rel : QFileInfo(rel).path();
    // folders are made one by one, so nothing is made through a link that appeared meanwhile
    QString failedAt;
    const FolderResult made = makeFoldersInside(root, parentRel, failedAt);
    if (made == FolderResult::Failed)
      throw VentraError(QStringLiteral("Não foi possível criar o diretório: ") + failedAt);
    // The parent is resolved again after the folders are made, in case a link appeared since the
    // earlier check.
    if (made == FolderResult::Outside || !inside(QFileInfo(parent).canonicalFilePath(), root))
      throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + rel +
                        " (fora do destino)");
    if (!isDir) {
      // written under a name of its own beside the target and renamed when whole: a failure
      // leaves the file that was there
      const QByteArray finalPath = QFile::encodeName(target);
      const QByteArray targetPath = QFile::encodeName(target + QStringLiteral(".%1.part").arg(qint64(::getpid())));
      ::unlink(targetPath.constData());
      // Example: with pid 4242, "a.bin" is written as "a.bin.4242.part" after any leftover of that
      // name is removed. O_EXCL with O_NOFOLLOW makes the open fail rather than write through a
      // link or a file that appeared after the unlink.
      const int fd =
          ::open(targetPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) throw VentraError(QStringLiteral("Falha ao criar arquivo: ") + target + " (" + strerror(errno) + ")");
      FdCloser closer(fd);
      ZipEntryReader entry(zip_fopen_index(zip.get(), zip_uint64_t(i), 0));
      if (!entry) {
        ::unlink(targetPath.constData());
        throw VentraError(QStringLiteral("Falha ao ler ") + rel + " em " + FFileName + ": " +
                          QString::fromUtf8(zip_strerror(zip.get())));
      }
      // Counted per entry and for the whole archive, so inflation stops as soon as either limit is
      // passed, before the excess is written.
      qint64 entryBytes = 0;
      for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (n < 0) {
          const QString why = QString::fromUtf8(zip_file_strerror(entry.get()));
          ::unlink(targetPath.constData());
          throw VentraError(QStringLiteral("Falha ao ler ") + rel + " em " + FFileName + ": " + why);
        }
        if (n == 0) break;
        unpacked += n;
        entryBytes += n;
        if (entryBytes > declared[size_t(i)]) {
          ::unlink(targetPath.constData());
          throw VentraError(QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + rel +
                            QStringLiteral(" (maior que os %1 bytes anunciados)").arg(declared[size_t(i)]));
        }
        if (unpacked > FMaxUnpackedBytes) {
          ::unlink(targetPath.constData());
          throw VentraError(
              QStringLiteral("Arquivo ZIP excede o limite de %1 bytes descompactados: ").arg(FMaxUnpackedBytes) +
              FFileName);
        }
        // Loops over short writes: a write of 100000 of 262144 bytes advances done and the rest is
        // written next; EINTR retries.
        for (zip_int64_t done = 0; done < n;) {
          const ssize_t w = ::write(fd, buffer.data() + done, size_t(n - done));
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            const QString why = QString::fromLocal8Bit(strerror(errno));
            ::unlink(targetPath.constData());
            throw VentraError(QStringLiteral("Falha ao gravar ") + target + " (" + why + ")");
          }
          done += w;
        }
      }
      // Execute bits are set only when FKeepExecutableBits is on and the entry carries one;
      // otherwise the file keeps the 0644 it was opened with, less the umask.
      if (FKeepExecutableBits && isExecutableEntry(zip.get(), zip_uint64_t(i)) && ::fchmod(fd, 0755) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        ::unlink(targetPath.constData());
        throw VentraError(QStringLiteral("Falha ao gravar ") + target + " (" + why + ")");
      }
      // Fewer bytes than announced are refused as well, so each entry must match its size exactly.
      if (entryBytes != declared[size_t(i)]) {
        ::unlink(targetPath.constData());
        throw VentraError(
            QStringLiteral("Entrada inválida no arquivo ZIP ") + FFileName + ": " + rel +
            QStringLiteral(" (%1 bytes em vez dos %2 anunciados)").arg(entryBytes).arg(declared[size_t(i)]));
      }
      // close is checked because a delayed write error can show up only there; release keeps
      // FdCloser from closing the descriptor again.
      if (::close(closer.release()) != 0) {
        ::unlink(targetPath.constData());
        throw VentraError(QStringLiteral("Falha ao gravar ") + target);
      }
      // rename replaces the target in one step, so the old file stays until the new one is whole.
      if (::rename(targetPath.constData(), finalPath.constData()) != 0) {
        const QString why = QString::fromLocal8Bit(strerror(errno));
        ::unlink(targetPath.constData());
        throw VentraError(QStringLiteral("Falha ao gravar ") + target + " (" + why + ")");
      }
    }
    if (FEvent_OnProgress) FEvent_OnProgress(qint32(i + 1));
  }
}
