// The updater descriptor "autoupdate.json" as step 02 reads it: the updater's archive name, which
// must stay a plain name in the self-update folder, and its version against the local one, which
// may be anything the local updater printed for --version.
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
  const QString path = fuzz::home() + QStringLiteral("autoupdate.json");
  if (!fuzz::writeFile(path, data, size)) return 0;
  // the same bytes as the local updater's answer to --version
  const QString local = VersionText::FromVersionOutput(QString::fromLocal8Bit(fuzz::bytes(data, size)));
  if (!local.isEmpty() && !local.at(0).isDigit()) std::abort();
  TClassJsonApp app;
  try {
    app = TClassJsonApp::LoadFromFile(path);
  } catch (const VentraError &) {
    return 0;
  }
  if (UpdateIo::IsPlainFileName(app.FFileName) &&
      (app.FFileName.contains(QLatin1Char('/')) || app.FFileName == QLatin1String("..")))
    std::abort();
  for (const QString &other : {local, QStringLiteral("0"), QStringLiteral("1.0.0.5")})
    if (sign(VersionText::Compare(app.FVersao, other)) != -sign(VersionText::Compare(other, app.FVersao))) std::abort();
  return 0;
}
