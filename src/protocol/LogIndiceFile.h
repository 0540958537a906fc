#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <cstdint>
#include <vector>

#include "base/HexaString.h"
#include "protocol/MemoryStreamBytes.h"

// Byte layout of a log index record (both indexes; integers little-endian).
namespace LogIndice {
inline constexpr uint32_t kRegistroDotLog = 92;
inline constexpr uint32_t kRegistroDotNV4 = 112;
inline constexpr int kIndice = 0;     // 4 bytes: the record's own position
inline constexpr int kModeloId = 4;   // 2 bytes
inline constexpr int kSistemaId = 6;  // 2 bytes
inline constexpr int kMontadora = 8;  // 21 bytes each, text up to a 00 byte
inline constexpr int kGrupoModelo = 29;
inline constexpr int kModelo = 50;
inline constexpr int kSistema = 71;
inline constexpr int kTamanhoNome = 21;
inline constexpr const char *kErroIndice = "Erro no índice principal";
// "00000007.LOG" for record 7 of the .LOG index.
QString NomeLog(uint32_t n, const QString &extensao);
// Record size for ".LOG" or ".NV4".
uint32_t TamanhoRegistro(const QString &extensao);
}  // namespace LogIndice

// One log listed by an index.
struct TClassLogFile {
  QString GRUPO_MODELO_STR;
  QTime HORA;
  QString MONTADORA_STR;
  uint32_t INDICE = 0;
  QString SISTEMA_STR;
  QString MODELO_STR;
  QString ID;
  int32_t SISTEMA_ID = 0;
  int32_t MODELO_ID = 0;
  int32_t NR_SERIE = 0;
  QDate DATA;
};
using TClassListaLogFile = std::vector<TClassLogFile>;

// A downloaded index parsed into its logs, last record first.
class TClassLogIndiceFile {
 public:
  // Raises "Erro no índice principal" when a record's number is not its position. agora is the
  // time stamped on every entry (the current time when not given).
  TClassLogIndiceFile(const HexaString &dados, int32_t nrSerie, const QString &logExtension,
                      const QDateTime &agora = QDateTime());

  int32_t NR_SERIE() const { return FNR_SERIE; }
  const TClassListaLogFile &ListaLogs() const { return FListaLogs; }
  const HexaString &Dados() const { return FDados; }

  // A 21-byte name field: the characters up to its first 00 byte; empty without one.
  static QString NomeDoCampo(const QByteArray &campo);

 private:
  HexaString FDados;
  int32_t FNR_SERIE = 0;
  TMemoryStreamBytes FBin;
  TClassListaLogFile FListaLogs;
};
