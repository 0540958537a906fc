/*
 * Parses a downloaded log index into log entries. The hex text is loaded into a fixed-record
 * stream sized by the extension (92 bytes for .LOG, 112 for .NV4). Each record is decoded from
 * little-endian integers and zero-terminated name fields. Records are walked from the last to the
 * first, and every entry gets the same time and an ID built from that time, the serial number and
 * the record's index.
 */
#include "protocol/LogIndiceFile.h"

#include "base/VentraError.h"

namespace {
// Delphi-style "000000": at least width digits, more when the number is larger.
QString comZeros(int64_t v, int width) {
  // The sign goes before the padding: -5 with width 3 gives "-005".
  const QString digits = QString::number(v < 0 ? -v : v).rightJustified(width, QLatin1Char('0'));
  return v < 0 ? QStringLiteral("-") + digits : digits;
}

uint32_t le(const QByteArray &r, int at, int size) {
  uint32_t v = 0;
  // Byte i goes into bits 8i: bytes 07 00 00 00 give 7.
  for (int i = 0; i < size; ++i) v |= uint32_t(uint8_t(r[at + i])) << (8 * i);
  return v;
}
}  // namespace

namespace LogIndice {
QString NomeLog(uint32_t n, const QString &extensao) { return comZeros(n, 8) + extensao; }

uint32_t TamanhoRegistro(const QString &extensao) {
  return extensao.compare(QLatin1String(".NV4"), Qt::CaseInsensitive) == 0 ? kRegistroDotNV4 : kRegistroDotLog;
}
}  // namespace LogIndice

QString TClassLogIndiceFile::NomeDoCampo(const QByteArray &campo) {
  const qsizetype fim = campo.indexOf('\0');
  if (fim < 0) return {};
  return QString::fromLatin1(campo.left(fim));
}

TClassLogIndiceFile::TClassLogIndiceFile(const HexaString &dados, int32_t nrSerie, const QString &logExtension,
                                         const QDateTime &agora)
    : FDados(dados), FNR_SERIE(nrSerie), FBin(LogIndice::TamanhoRegistro(logExtension)) {
  using namespace LogIndice;
  FBin.LoadFromHexa(dados);
  const QDateTime quando = agora.isValid() ? agora : QDateTime::currentDateTime();
  const QString prefixo = quando.toString(QStringLiteral("yyMMddHHmmss"));
  // Only whole records count, so a partial record at the end is never parsed.
  const uint32_t n = FBin.LinesCount();
  FListaLogs.reserve(n);
  // Counts i from n-1 down to 0, which puts the last record first in the list; when n is 0 the
  // loop does not run.
  for (uint32_t i = n; i-- > 0;) {
    const QByteArray r = FBin.ReadLine(i);
    TClassLogFile log;
    log.INDICE = le(r, kIndice, 4);
    // One record out of place aborts the whole parse, and no partial list is kept.
    if (log.INDICE != i) throw VentraError(QString::fromUtf8(kErroIndice));
    log.MODELO_ID = int32_t(le(r, kModeloId, 2));
    log.SISTEMA_ID = int32_t(le(r, kSistemaId, 2));
    log.MONTADORA_STR = NomeDoCampo(r.mid(kMontadora, kTamanhoNome));
    log.GRUPO_MODELO_STR = NomeDoCampo(r.mid(kGrupoModelo, kTamanhoNome));
    log.MODELO_STR = NomeDoCampo(r.mid(kModelo, kTamanhoNome));
    log.SISTEMA_STR = NomeDoCampo(r.mid(kSistema, kTamanhoNome));
    log.NR_SERIE = nrSerie;
    log.DATA = quando.date();
    log.HORA = quando.time();
    // Twelve time digits, then the serial padded to six digits and the index to at least three:
    // serial 1234 with record 7 ends in "001234007".
    log.ID = prefixo + comZeros(nrSerie, 6) + comZeros(log.INDICE, 3);
    FListaLogs.push_back(std::move(log));
  }
}
