// ZIP extraction into a scratch folder: whatever the archive holds, nothing is written outside
// the destination, and no link is made.
#include <QDirIterator>
#include <QFileInfo>
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/BrixmontZip.h"
#include "base/VentraError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString root = fuzz::scratch().path() + QStringLiteral("/zip");
  const QString out = root + QStringLiteral("/out");
  QDir(root).removeRecursively();
  QDir().mkpath(root);
  if (!fuzz::writeFile(root + QStringLiteral("/in.zip"), data, size)) return 0;
  // the service pack's one-file check reads the same bytes first; it only answers
  (void)TClassBrixmontZip::ConfereArquivoDoPacote(root + QStringLiteral("/in.zip"), QStringLiteral("A.BIN"),
                                                  {{QStringLiteral("A.BIN"), 10}, {QStringLiteral("A.V6"), 20}});
  TClassBrixmontZip zip;
  zip.SetMaxUnpackedBytes(1 << 20);
  try {
    zip.UnzipFileTo(root, QStringLiteral("in.zip"), out, true);
  } catch (const VentraError &) {
    // refused or failed with its reason
  }
  QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    if (info.isSymLink()) std::abort();
    if (path == root + QStringLiteral("/in.zip") || path == out) continue;
    if (!path.startsWith(out + QLatin1Char('/'))) std::abort();
  }
  // the scratch folder itself holds only what the targets made
  for (const QString &name :
       QDir(fuzz::scratch().path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    if (name != QStringLiteral("zip") && name != QStringLiteral("home")) std::abort();
  return 0;
}
