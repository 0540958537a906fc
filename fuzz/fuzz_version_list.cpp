// The firmware folder's image list ("FileCrcControl.json" beside "info_fw.json") as the version
// manager downloads and reads it, then looks each image up and checks its local copy.
#include <QFileInfo>

#include "FuzzSupport.h"
#include "update/VersionManager.h"

namespace {
const char kInfo[] =
    R"({"servicePack":42,"fw_checkline":"0100","fw_v2":"0200","fw_v3":"0300","fw_v4":"0400","fw_v5":"0518",)"
    R"("fw_v6":"0600","fw_v6s":"0601","fw_sniffer":"0001","mlo_v3":"03","mlo_v4":"04","mlo_v5":"05",)"
    R"("mlo_v6":"06","mlo_v6s":"07"})";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString home = fuzz::home();
  TClassVersionManager vm(home);
  // the "server": writes the fixed record and the fuzzed list; any other file is missing
  vm.SetDownloader([&](const QString &, const QString &localFolder, const QString &fileName) -> QString {
    QDir().mkpath(localFolder);
    if (fileName == QLatin1String("info_fw.json"))
      return fuzz::writeFile(localFolder + fileName, reinterpret_cast<const uint8_t *>(kInfo), sizeof kInfo - 1)
                 ? QString()
                 : QStringLiteral("write");
    if (fileName == QLatin1String("FileCrcControl.json"))
      return fuzz::writeFile(localFolder + fileName, data, size) ? QString() : QStringLiteral("write");
    return QStringLiteral("404");
  });
  vm.CarregaInfo();
  int checked = 0;
  for (const TFileCrcInfo &f : vm.FwFiles()) {
    (void)vm.GetFwFile(f.Fn());
    if (checked++ < 4) (void)vm.DownloadFw(f);
  }
  return 0;
}
