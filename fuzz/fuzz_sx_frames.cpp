// The second stack's frame cutting: received chunks (well-formed hex text cut anywhere, or any
// text) are accumulated and cut into frames, resynchronising on damage.
#include "FuzzSupport.h"
#include "base/HexaString.h"
#include "protocol/FrameVentra.h"
#include "protocol/ProtocoloVentra.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  fuzz::ensureApp();
  TClassProtocoloVentra p(QString{});
  int frames = 0;
  p.OnFrameRecebido = [&](const TClassFrameVentra &f) {
    ++frames;
    (void)f.FrameToString();
    (void)f.ComandoDados();
  };
  const uint8_t mode = data[0];
  const QByteArray rest = fuzz::bytes(data + 1, size - 1);
  if (mode & 1) {
    // any text, as a broken link might hand over
    p.BufferRecebido(QString::fromLatin1(rest));
    const TClassFrameVentra f = TClassFrameVentra::HexaToFrame(QString::fromLatin1(rest));
    (void)f.ChecksumValido();
  } else {
    // the bytes as the reader delivers them, in chunks of 1 to 16 bytes
    const int step = 1 + (mode >> 4);
    for (qsizetype at = 0; at < rest.size(); at += step) p.BufferRecebido(BytesToHexa(rest.mid(at, step)));
  }
  (void)frames;
  return 0;
}
