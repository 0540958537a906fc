#pragma once
#include <QHash>
#include <QString>
#include <functional>

// Unpacks a ZIP archive into a folder with progress events. Entries that could write outside the
// folder (a ".." part, a leading "/" or "\", a drive name, a NUL in the name, a symbolic link) or
// whose names differ only in case refuse the whole archive before anything is written; so does an
// archive that would not fit on the disk. Inflating stops at a byte cap counted on the real data
// and at each entry's announced size; each file is written beside its place and renamed when whole.
class TClassBrixmontZip {
 public:
  static constexpr qint64 kDefaultMaxUnpackedBytes = qint64(4) << 30;

  TClassBrixmontZip() = default;
  ~TClassBrixmontZip();

  // Raises "O arquivo ZIP não foi encontrado: " + file name, "Não foi possível criar o diretório
  // de destino: " + folder, or a VentraError naming the refused entry or the failure.
  void UnzipFileTo(const QString &originFolder, const QString &fileName, const QString &destinationFolder,
                   bool deleteFilesBefore);
  // Empty when the archive holds the file fileName and nothing but the files of `listados` (name
  // -> size, fileName among them), each by its exact name and announcing exactly its listed size;
  // else why not. A service-pack archive is for the files named by its stem: any other entry could
  // overwrite the folder's control file or another archive's file.
  static QString ConfereArquivoDoPacote(const QString &archivePath, const QString &fileName,
                                        const QHash<QString, qint64> &listados);
  // FOriginFolder + FFileName, with a separator between them when needed.
  QString FolderPlusFileName() const;
  void SetMaxUnpackedBytes(qint64 bytes) { FMaxUnpackedBytes = bytes; }
  // Entries recorded on Unix with an execute bit are written as 0755 (programs in an update
  // archive); every other file is 0644. Off by default.
  void SetKeepExecutableBits(bool keep) { FKeepExecutableBits = keep; }

  std::function<void(qint32 total, const QString &fileName)> FEvent_OnStartProgress;
  std::function<void(qint32 value)> FEvent_OnProgress;  // entries extracted so far
  std::function<void()> FEvent_OnEndProgress;

  QString FFileName;
  QString FOriginFolder;
  QString FDestinationFolder;

 private:
  qint64 FMaxUnpackedBytes = kDefaultMaxUnpackedBytes;
  bool FKeepExecutableBits = false;
};
