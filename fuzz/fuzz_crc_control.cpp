// Both CRC control files: "FileCrcControl.json" of a service pack and the scanner's "C<serial>.BIN".
// What loads must save and load again to the same text: a list the program writes is a list it
// can read back. FUZZ_VT selects the scanner's form.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/VentraError.h"
#include "update/FileCrcControl.h"

namespace {
template <class Manager>
void roundTrip(Manager &m, const QByteArray &text) {
  try {
    m.LoadFromText(text);
  } catch (const VentraError &) {
    return;  // refused with the read error: fine
  }
  const QByteArray saved = m.ToJsonText();
  for (const auto &r : m.Lista()) (void)m.GetInfoCrc(r->Fn());
  try {
    m.LoadFromText(saved);
  } catch (const VentraError &) {
    std::abort();  // the program cannot read what it wrote
  }
  if (m.ToJsonText() != saved) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString home = fuzz::home();
#ifdef FUZZ_VT
  TClassFileCrcControlManagerVT m(home + "vt/", "C", "512345");
  roundTrip(m, fuzz::bytes(data, size));
  (void)m.ExistemErros();
#else
  TClassFileCrcControlManager m(home + "vt/", "FileCrcControl.json");
  roundTrip(m, fuzz::bytes(data, size));
#endif
  return 0;
}
