#pragma once
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "base/VentraError.h"

// The signed list of a download folder whose files reach the scanner (a service pack "sp<N>", a
// firmware folder "fw/oficial" or "fw/homolog"): "manifest.json" with its minisign signature
// "manifest.json.minisig" beside it. The signature's trusted comment binds the list to its folder
// ("file:<place>/manifest.json timestamp:<unix seconds>"), so a list cannot be played back under
// another service pack or channel. The list names every file of the folder with its size and the
// SHA-256 of its bytes as downloaded and, for an archive, of each file it unpacks to:
//   {"place":"sp41","files":[{"fn":"FileCrcControl.json","sz":120,"sha256":"..."},
//     {"fn":"OBD.zip","sz":900,"sha256":"...","unpacked":[{"fn":"OBD.V6","sz":700,"sha256":"..."}]}]}
struct TManifestoArquivo {
  QString fn;
  qint64 sz = 0;
  QString sha256;  // 64 lower-case hexadecimal digits
  std::vector<TManifestoArquivo> unpacked;
};

class TClassManifesto {
 public:
  static constexpr qint64 kMaxBytes = qint64(4) << 20;      // a list of a few thousand files
  static constexpr qint64 kMaxArquivo = qint64(256) << 20;  // no file of a folder is larger
  static QString NomeArquivo() { return QStringLiteral("manifest.json"); }
  static QString NomeAssinatura() { return QStringLiteral("manifest.json.minisig"); }
  // "file:<place>/manifest.json timestamp:<seconds>"
  static QString Comentario(const QString &place, qint64 timestamp);

  // Reads folder + "manifest.json" once, checks its signature (folder + "manifest.json.minisig")
  // with the built-in release key over exactly those bytes, requires the trusted comment to bind it
  // to place, then parses those bytes. nullopt with a message naming the file when any of it fails.
  static std::optional<TClassManifesto> Carrega(const QString &folder, const QString &place, QString &error);
  // Keeps lists from being played back: the newest timestamp accepted for each place is kept in
  // stateFile, and a list older than it is refused (error names the list). Accepting a newer one
  // raises the mark. A state file that cannot be read is traced by the caller and starts afresh.
  bool AceitaData(const QString &stateFile, QString &error) const;
  static QString NomeEstado() { return QStringLiteral("manifest-aceito.json"); }
  // Parses a list's text (no signature check); throws std::exception when it is malformed.
  static TClassManifesto FromJsonText(const QByteArray &text);
  QByteArray ToJsonText() const;

  // Builds the list of a folder as published: every regular file but the list and its signature,
  // and for each ".zip" its regular entries. nullopt with error when a file cannot be read.
  static std::optional<TClassManifesto> DaPasta(const QString &folder, const QString &place, QString &error);

  const QString &Place() const { return FPlace; }
  qint64 Timestamp() const { return FTimestamp; }
  const std::vector<TManifestoArquivo> &Arquivos() const { return FArquivos; }
  // The file of the folder named exactly fn, or nullptr.
  const TManifestoArquivo *Arquivo(const QString &fn) const;
  // The unpacked file fn of archive, or nullptr.
  const TManifestoArquivo *Conteudo(const QString &archive, const QString &fn) const;

  // Whether bytes are exactly what entry describes (size and SHA-256).
  static bool Confere(const TManifestoArquivo &entry, const QByteArray &bytes);
  // Reads a file whole when its size is exactly entry's; nullopt otherwise (or unreadable).
  static std::optional<QByteArray> LeArquivo(const QString &path, const TManifestoArquivo &entry);
  // Unpacks from zipBytes (an archive already checked against archive) each file that archive lists
  // into folder, reading no more than its listed size and writing it only when its bytes match;
  // the archive's other entries are left alone. False with a message naming the file otherwise.
  static bool Extrai(const QByteArray &zipBytes, const TManifestoArquivo &archive, const QString &folder,
                     QString &error);

 private:
  QString FPlace;
  qint64 FTimestamp = 0;
  std::vector<TManifestoArquivo> FArquivos;
};

// A file refused because the signed list does not vouch for it (absent from the list, other
// bytes, a list signed for another place or not at all): its text names the file.
class TRecusaAssinatura : public VentraError {
 public:
  using VentraError::VentraError;
};

// Lower-case hexadecimal SHA-256 of bytes.
QString Sha256DeBytes(const QByteArray &bytes);
