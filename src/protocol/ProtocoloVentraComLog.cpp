/*
 * Counts the .LOG or .NV4 logs the scanner holds: both queries pass their index name and extension
 * to QtdLogs, which checks the serial, downloads the index, reads the saved copy back and keeps it
 * parsed.
 */
#include "protocol/ProtocoloVentraComLog.h"

#include "base/VentraError.h"

uint32_t TClassProtocoloVentraComLog::GetQtdLogsDotLog() {
  return QtdLogs(QString::fromLatin1(ProtocoloVentra::kIndiceDotLog), QStringLiteral(".LOG"));
}

uint32_t TClassProtocoloVentraComLog::GetQtdLogsDotNV4() {
  return QtdLogs(QString::fromLatin1(ProtocoloVentra::kIndiceDotNV4), QStringLiteral(".NV4"));
}

uint32_t TClassProtocoloVentraComLog::QtdLogs(const QString &indice, const QString &extensao) {
  const int32_t serie = GetNrSerie();
  // the index is filed under this serial: another scanner's, or none, must never be read as it
  if (serie <= 0) throw ErroSerieScanner(QString::fromUtf8(ErroSerieScanner::kSemResposta));
  // An expected serial of 0 skips this comparison.
  if (FSerieEsperada > 0 && serie != FSerieEsperada)
    throw ErroSerieScanner(QString::fromUtf8(ErroSerieScanner::kMudou) + QString::number(FSerieEsperada) +
                           QStringLiteral(" -> ") + QString::number(serie));
  bool naoExiste = false;
  if (!GetArquivoNovoComando(indice, naoExiste)) throw VentraError(QString::fromLatin1(kFalhaArquivo));
  // An absent index counts as zero logs and leaves the kept index as it was.
  if (naoExiste) return 0;
  TMemoryStreamBytes stream(LogIndice::TamanhoRegistro(extensao));
  if (!stream.LoadFromFile(FolderArquivos() + indice))
    throw ErroDiscoLocal(QStringLiteral("Falha ao ler a cópia local de ") + indice);
  const uint32_t qtd = stream.LinesCount();
  // Reset first, so a damaged index that throws while parsing leaves null rather than the old
  // index.
  FIndiceLogs.reset();
  FIndiceLogs = std::make_unique<TClassLogIndiceFile>(stream.GetHexaString(), serie, extensao);
  return qtd;
}
