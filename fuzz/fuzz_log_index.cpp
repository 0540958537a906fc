// A log index ("LOG.IDX" or its .NV4 twin) as the log link reads it from the scanner: a byte file
// cut into fixed records, each checked against its position and its names cut at their 00 byte.
// The first byte picks the index kind; the rest is the file.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/VentraError.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/MemoryStreamBytes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const QString extensao = (data[0] & 1) ? QStringLiteral(".NV4") : QStringLiteral(".LOG");
  const QString path = fuzz::home() + QStringLiteral("indice.idx");
  if (!fuzz::writeFile(path, data + 1, size - 1)) return 0;

  TMemoryStreamBytes stream(LogIndice::TamanhoRegistro(extensao));
  if (!stream.LoadFromFile(path)) return 0;
  const uint32_t linhas = stream.LinesCount();
  if (uint64_t(linhas) * stream.LinesSize() > size - 1) std::abort();
  for (uint32_t i = 0; i < linhas && i < 4; ++i)
    if (stream.ReadLine(i).size() != qsizetype(stream.LinesSize())) std::abort();
  if (!stream.ReadLine(linhas).isEmpty()) std::abort();
  (void)stream.ReadLineHexString(0);

  const QDateTime agora(QDate(2026, 1, 2), QTime(3, 4, 5));
  try {
    const TClassLogIndiceFile indice(stream.GetHexaString(), 512345, extensao, agora);
    const TClassListaLogFile &logs = indice.ListaLogs();
    if (logs.size() != linhas) std::abort();
    for (size_t k = 0; k < logs.size(); ++k) {
      const TClassLogFile &l = logs[k];
      if (l.INDICE != linhas - 1 - k) std::abort();  // last record first
      for (const QString *nome : {&l.MONTADORA_STR, &l.GRUPO_MODELO_STR, &l.MODELO_STR, &l.SISTEMA_STR})
        if (nome->size() >= LogIndice::kTamanhoNome || nome->contains(QChar(0))) std::abort();
      (void)LogIndice::NomeLog(l.INDICE, extensao);
    }
  } catch (const VentraError &) {
    // a record out of place: the damaged-index error
  }
  return 0;
}
