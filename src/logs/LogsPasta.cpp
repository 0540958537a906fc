/*
 * Tells which files in the working folder are logs, indexes or archives, and makes its writes last
 * across a power cut. NomeDeLog and NomeDeArquivoCompactado are anchored regex tests.
 * RemoveArquivosDeCompactacao uses the archive test to delete leftovers, one folder deep only.
 * GravaSincronizado writes through QSaveFile and then calls SincronizaPasta on the parent folder.
 * LeLimitado reads a file only up to a size cap.
 */
#include "logs/LogsPasta.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include "base/VentraError.h"
#include "protocol/ProtocoloVentra.h"

namespace LogsPasta {

bool NomeDeLog(const QString &nome) {
  // "00000003.NV4" and "LOG_SW.LOG.2" match, but "0000003.LOG" (seven digits) and lowercase
  // "00000003.log" do not.
  static const QRegularExpression log(QStringLiteral("^(\\d{8}\\.(LOG|NV4)|LOG_SW\\.(LOG|NV4))(\\.\\d+)?$"));
  return log.match(nome).hasMatch();
}

bool NomeDeArquivoCompactado(const QString &nome) {
  // the serial is whatever the scanner said, not always six digits; libzip writes "<name>.XXXXXX"
  static const QRegularExpression zip(QStringLiteral("^-?\\d+_\\d{12}\\.zip(\\.[A-Za-z0-9]{6})?$"));
  return zip.match(nome).hasMatch();
}

void RemoveArquivosDeCompactacao(const QString &pasta) {
  const QDir d(pasta);
  for (const QString &f : d.entryList(QDir::Files | QDir::Hidden | QDir::System))
    if (NomeDeArquivoCompactado(f)) QFile::remove(d.filePath(f));
}

void SincronizaPasta(const QString &pasta) {
  const int fd = ::open(QFile::encodeName(pasta).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is left unsynced and nothing is reported; fsync's result is not
  // checked.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void GravaSincronizado(const QString &caminho, const QByteArray &conteudo) {
  QSaveFile f(caminho);  // commit() syncs the file before the rename
  if (!f.open(QIODevice::WriteOnly) || f.write(conteudo) != conteudo.size() || !f.commit())
    throw ErroDiscoLocal(QStringLiteral("Falha ao gravar arquivo: ") + QFileInfo(caminho).fileName());
  SincronizaPasta(QFileInfo(caminho).absolutePath());
}

QByteArray LeLimitado(const QString &caminho, qint64 maximo) {
  QFile f(caminho);
  // A link or an unreadable file gives an empty array, but a file over the cap throws instead of
  // being cut short.
  if (QFileInfo(caminho).isSymLink() || !f.open(QIODevice::ReadOnly)) return {};
  if (f.size() > maximo) throw VentraError(QStringLiteral("Arquivo grande demais: ") + QFileInfo(caminho).fileName());
  return f.read(maximo);
}

}  // namespace LogsPasta
