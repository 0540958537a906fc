// The hand-over file "info_autoupdate.json" as ventraide-updater reads it. What loads must write
// and read back to the same values: the program writes this file and the updater reads it.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/ExeAutoUpdate.h"
#include "base/VentraError.h"

namespace {
bool same(const TClassExeAutoUpdate &a, const TClassExeAutoUpdate &b) {
  return a.FServerZip == b.FServerZip && a.FVersaoNova == b.FVersaoNova && a.FServerLogo == b.FServerLogo &&
         a.FNomeApp == b.FNomeApp && a.FNomeExetutavel == b.FNomeExetutavel && a.FVersaoAtual == b.FVersaoAtual &&
         a.FPathServidor == b.FPathServidor && a.FSha256 == b.FSha256;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz::home() + QStringLiteral("info_autoupdate.json");
  if (!fuzz::writeFile(path, data, size)) return 0;
  TClassExeAutoUpdate h;
  try {
    h = TClassExeAutoUpdate::LoadFromFile(path);
  } catch (const VentraError &) {
    return 0;
  }
  try {
    h.SaveToFile(path);
    if (!same(TClassExeAutoUpdate::LoadFromFile(path), h)) std::abort();
  } catch (const VentraError &) {
    std::abort();  // the updater cannot read what the program wrote
  }
  // any text survives the escaping
  const QString raw = QString::fromUtf8(fuzz::bytes(data, size));
  if (TClassExeAutoUpdate::TrocaCharEspecFromJson(TClassExeAutoUpdate::Escapa(raw)) != raw) std::abort();
  return 0;
}
