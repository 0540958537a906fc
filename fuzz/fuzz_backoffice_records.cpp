// The back office's records as its replies carry them: every record type read from the same
// text; what reads must write and read back to the same text.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/VentraError.h"
#include "server/ClienteRecords.h"
#include "server/EmpresaRecords.h"
#include "server/GerLogRecords.h"
#include "server/JsonRecord.h"

namespace {
template <class T>
void roundTrip(const QString &text) {
  std::optional<T> rec;
  try {
    rec = JsonRecord::FromJsonText<T>(text);
  } catch (const VentraError &) {
    return;  // not this record: the conversion error
  }
  if (!rec) return;
  const QString saved = JsonRecord::ToJsonText(*rec);
  try {
    const auto again = JsonRecord::FromJsonText<T>(saved);
    if (!again || JsonRecord::ToJsonText(*again) != saved) std::abort();
  } catch (const VentraError &) {
    std::abort();  // a record the program wrote cannot be read back
  }
}

template <class... T>
void all(const QString &text) {
  (roundTrip<T>(text), ...);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  all<TClassGerLogEnabled, TClassGerLogZipBase, TClassSaPais, TClassSaEstado, TClassSaCidade, TClassSAEndereco,
      TClassSAEmpresa, TClassSATelefone, TEmpresaWithTelsViewModel, TGerCliente, TClassClienteTel, TClassPhoneViewModel,
      TGerClienteWithTelsViewModel>(QString::fromUtf8(fuzz::bytes(data, size)));
  return 0;
}
