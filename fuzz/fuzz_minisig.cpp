// A release signature (.minisig) as the self-update reads it from the download server, checked
// against a fixed file with the key built in. The seeds are real signatures of that file made by
// minisign with the demo key, so the fuzzer starts from signatures that hold.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/Minisign.h"

namespace {
const char kSigned[] = "{\"appVersions\":[]}\n";  // the seeds sign exactly these bytes
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const QString file = [] {
    const QString f = fuzz::home() + QStringLiteral("update_vtide2.json");
    fuzz::writeFile(f, reinterpret_cast<const uint8_t *>(kSigned), sizeof kSigned - 1);
    return f;
  }();
  const QString sig = file + QStringLiteral(".minisig");
  if (!fuzz::writeFile(sig, data, size)) return 0;
  const auto key = Minisign::ReleaseKey();
  if (!key) std::abort();
  const Minisign::TResult r = Minisign::VerifyFile(file, sig, *key);
  // a comment only with a signature that holds, a reason only without one
  if (r.ok && !r.error.isEmpty()) std::abort();
  if (!r.ok && (r.error.isEmpty() || !r.trustedComment.isEmpty())) std::abort();
  QString error;
  if (const auto c = Minisign::VerifiedComment(file, sig, error); c.has_value() != r.ok) std::abort();
  return 0;
}
