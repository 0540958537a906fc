// The main stack's frame codec on any reply bytes, with and without the checksum check.
#include "FuzzSupport.h"
#include "protocol/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (bool valida : {false, true}) {
    TFrame f;
    f.ValidaFrame = valida;
    if (f.Parse(data, size)) {
      (void)f.VersaoFirmwareS();
      (void)f.TipoEquipamentoStr();
    }
    f.StringToFrame(fuzz::bytes(data, size));
    f.Parse();
    (void)f.FrameToString();
    (void)f.FrameToHex();
  }
  return 0;
}
