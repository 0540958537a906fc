// The firmware folder's image list ("FileCrcControl.json" beside "info_fw.json"), parsed as the
// version manager parses the bytes that the folder's signed list vouches for; then each image is
// looked up by name as the firmware update does.
#include <QHash>
#include <exception>

#include "FuzzSupport.h"
#include "update/VersionManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<TFileCrcInfo> files;
  try {
    files = ParseFwImageList(fuzz::bytes(data, size));
  } catch (const std::exception &) {
    return 0;  // malformed text or wrong types: refused
  }
  QHash<QString, qsizetype> index;
  for (qsizetype i = 0; i < qsizetype(files.size()); ++i)
    if (!index.contains(files[size_t(i)].Fn())) index.insert(files[size_t(i)].Fn(), i);
  for (const TFileCrcInfo &f : files) (void)index.value(f.Fn());
  return 0;
}
