#pragma once
#include <cstdint>
#include <memory>

#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentra.h"

// The command protocol with the two queries the log workflow starts from: how many .LOG and
// .NV4 logs the scanner holds, each read from its index file (saved in the working folder).
class TClassProtocoloVentraComLog : public TClassProtocoloVentra {
 public:
  using TClassProtocoloVentra::TClassProtocoloVentra;

  // The serial number the session's work belongs to; each query checks the scanner still answers
  // it. 0 (the default) checks only that it answers.
  void DefineSerieEsperada(int32_t serie) { FSerieEsperada = serie; }
  int32_t SerieEsperada() const { return FSerieEsperada; }

  // 0 when the scanner has no such index. Raises ErroSerieScanner when the scanner does not
  // answer its serial number or answers another than the expected one. Raises "Falha ao obter arquivo" when the index
  // exists but could not be read (or its size was not answered), ErroDiscoLocal when its copy cannot be written or read
  // back, and "Erro no índice principal" for a damaged index.
  uint32_t GetQtdLogsDotLog();
  uint32_t GetQtdLogsDotNV4();

  // The index of the last successful query (null before one, or after a damaged index).
  const TClassLogIndiceFile *IndiceLogs() const { return FIndiceLogs.get(); }

  static constexpr const char *kFalhaArquivo = "Falha ao obter arquivo";

 private:
  uint32_t QtdLogs(const QString &indice, const QString &extensao);
  std::unique_ptr<TClassLogIndiceFile> FIndiceLogs;
  int32_t FSerieEsperada = 0;
};
