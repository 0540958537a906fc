// "info_fw.json": the version record, and the firmware images it names for every model.
#include <cstdlib>
#include <exception>

#include "FuzzSupport.h"
#include "update/VersionManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  TVersionInfo info;
  try {
    info = TVersionInfo::FromJsonText(fuzz::bytes(data, size));
  } catch (const std::exception &) {
    return 0;  // malformed text or wrong types: refused
  }
  const QByteArray saved = info.ToJsonText();
  try {
    if (TVersionInfo::FromJsonText(saved).ToJsonText() != saved) std::abort();
  } catch (const std::exception &) {
    std::abort();  // a record written by the program must read back
  }
  for (int code = 0; code <= 16; ++code)
    for (const TFirmwareImage &img : FirmwareImagesFor(info, TipoEquipamentoFromCode(code))) (void)img.localName.size();
  return 0;
}
