/*
 * Folder and archive chores built on Qt's file classes and libzip: emptying a folder, reading a
 * file's size with a thrown error when it is absent, and packing files into a ZIP. Both packing
 * entry points funnel into Compacta, which opens the archive truncated, adds each file with
 * deflate and puts libzip's reason into a VentraError. CompactarPasta lists the folder first and
 * tolerates files that vanish afterwards; CompactarArquivos takes the caller's names and requires
 * each to exist.
 */
#include "base/ArchiveHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/VentraError.h"
#include "base/ZipHandle.h"

namespace {
// Avoids a doubled separator: pasta "a/" and pasta "a" both give "a/b" for name "b".
QString joined(const QString &pasta, const QString &name) {
  return pasta.endsWith(QLatin1Char('/')) ? pasta + name : pasta + QLatin1Char('/') + name;
}

// Declared ahead so the public functions below can call it; it is defined after them.
void Compacta(const QString &pasta, const QString &nomeArquivo, const QStringList &files, bool ignoraSumidos);

// A folder at path counts as missing; shownName only feeds the message.
qint64 sizeOf(const QString &path, const QString &shownName) {
  const QFileInfo info(path);
  if (!info.exists() || info.isDir()) throw VentraError(QStringLiteral("Arquivo não encontrado: ") + shownName);
  return info.size();
}
}  // namespace

void ApagarArquivosPasta(const QString &pasta) {
  if (pasta.isEmpty())
    throw VentraError(QStringLiteral("Pasta não passada como parâmetro.\rSystem.FilesLib.ApagarArquivosPasta"));
  QDir dir(pasta);
  if (!QFileInfo(pasta).isDir()) throw VentraError(QStringLiteral("Diretório não existe: \r") + pasta);
  // NoSymLinks keeps links to folders out of this list, so removeRecursively never walks through
  // one.
  const QFileInfoList subFolders =
      dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
  if (!subFolders.isEmpty()) {
    for (const QFileInfo &sub : subFolders) QDir(sub.absoluteFilePath()).removeRecursively();
    // With sub-folders present, the folder's own files and links are left in place.
    return;
  }
  // files, and links of any kind (a link to a folder is removed, its target left alone)
  for (const QFileInfo &f : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
    // A link to a folder is a symlink and so is removed here; real folders were handled by the
    // early return above.
    if (f.isSymLink() || !f.isDir()) QFile::remove(f.absoluteFilePath());
  }
}

qint64 TamanhoArquivoPasta(const QString &pasta, const QString &fileName) {
  return sizeOf(joined(pasta, fileName), fileName);
}

qint64 TamanhoArquivo(const QString &fileName) { return sizeOf(fileName, fileName); }

void CompactarPasta(const QString &pasta, const QString &nomeArquivo) {
  // Empty arguments return without packing or raising.
  if (pasta.isEmpty() || nomeArquivo.isEmpty()) return;
  // the list comes first, so the new archive never packs itself
  QStringList files;
  // Sorted by name for a stable entry order; links are left out of the listing.
  for (const QFileInfo &f : QDir(pasta).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name)) {
    if (f.fileName() != nomeArquivo) files << f.fileName();
  }
  // true: a listed file that disappears before packing is skipped rather than raising.
  Compacta(pasta, nomeArquivo, files, true);
}

void CompactarArquivos(const QString &pasta, const QString &nomeArquivo, const QStringList &arquivos) {
  if (pasta.isEmpty() || nomeArquivo.isEmpty()) return;
  // false: every named file must exist and be a regular file.
  Compacta(pasta, nomeArquivo, arquivos, false);
}

namespace {
void Compacta(const QString &pasta, const QString &nomeArquivo, const QStringList &files, bool ignoraSumidos) {
  const QString archive = joined(pasta, nomeArquivo);
  int err = 0;
  // ZIP_TRUNCATE makes an existing archive at this path start empty instead of being added to.
  ZipArchive zip(zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err));
  if (!zip) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    // zip_open reports only an error code; it is turned into libzip's text for the message.
    const QString why = QString::fromUtf8(zip_error_strerror(&ze));
    zip_error_fini(&ze);
    throw VentraError(QStringLiteral("Falha ao criar arquivo ZIP: ") + archive + " (" + why + ")");
  }
  auto fail = [&](const QString &what) {
    throw VentraError(QStringLiteral("Falha ao compactar ") + what + ": " + QString::fromUtf8(zip_strerror(zip.get())));
  };
  for (const QString &name : files) {
    const QString path = joined(pasta, name);
    const QFileInfo info(path);
    if (ignoraSumidos && !info.exists()) continue;  // vanished since the listing
    // a link or a device is never read into an archive (a link to /dev/zero never ends)
    if (info.isSymLink() || !info.isFile()) {
      throw VentraError(QStringLiteral("Falha ao compactar ") + path + QStringLiteral(": não é um arquivo comum"));
    }
    zip_source_t *src = zip_source_file(zip.get(), QFile::encodeName(path).constData(), 0, 0);
    if (!src) fail(path);
    const QByteArray utf8 = name.toUtf8();
    // ZIP_FL_OVERWRITE: a name given twice replaces the earlier entry instead of failing the add.
    const zip_int64_t idx = zip_file_add(zip.get(), utf8.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    // When the add fails the archive does not take the source, so it is freed here before raising.
    if (idx < 0) {
      zip_source_free(src);
      fail(path);
    }
    // Flags 0 asks libzip for its default deflate level.
    if (zip_set_file_compression(zip.get(), zip_uint64_t(idx), ZIP_CM_DEFLATE, 0) != 0) fail(path);
  }
  // libzip reads the sources and writes the archive on close, so a file that cannot be read fails
  // at this point.
  if (zip_close(zip.get()) != 0) fail(archive);
  (void)zip.release();  // zip_close freed it
}
}  // namespace
