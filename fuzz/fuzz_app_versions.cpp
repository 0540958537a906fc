// The self-update's version list "update_vtide2.json" as step 02 downloads and reads it: the entry
// a scanner gets, its archive name and its version compared with the running one.
#include <cstdlib>

#include "FuzzSupport.h"
#include "app/JsonApp.h"
#include "base/VentraError.h"
#include "base/VersionText.h"
#include "update/UpdateIo.h"

namespace {
int sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz::home() + QStringLiteral("update_vtide2.json");
  if (!fuzz::writeFile(path, data, size)) return 0;
  TClassJsonAppManager m;
  try {
    m = TClassJsonAppManager::LoadFromFile(path);
  } catch (const VentraError &) {
    return 0;
  }
  for (int64_t serial : {int64_t(0), int64_t(150), int64_t(512345), int64_t(-1), INT64_MAX, INT64_MIN}) {
    const TClassJsonAppVersions *v = m.GetVersion(serial);
    if (!v) continue;
    (void)UpdateIo::IsPlainFileName(v->FFileName);
    const QString atual = QStringLiteral("2.0.0.1");
    if (sign(VersionText::Compare(v->FVersao, atual)) != -sign(VersionText::Compare(atual, v->FVersao))) std::abort();
    if (VersionText::Compare(v->FVersao, v->FVersao) != 0) std::abort();
    (void)VersionText::IsFourPart(v->FVersao);
  }
  return 0;
}
