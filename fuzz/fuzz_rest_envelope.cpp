// A back-office reply body as the REST client reads it: the charset of the Content-Type header,
// the unescaping of quoted objects and the first element of the {"result":[...]} envelope.
// Input: the Content-Type header up to the first newline, then the body.
#include "FuzzSupport.h"
#include "server/HttpClient.h"
#include "server/RestLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray input = fuzz::bytes(data, size);
  const qsizetype nl = input.indexOf('\n');
  HttpClient::Reply reply;
  reply.transportOk = true;
  reply.status = 200;
  reply.contentType = nl < 0 ? QString() : QString::fromLatin1(input.left(nl));
  reply.body = nl < 0 ? input : input.mid(nl + 1);
  const QString content = HttpClient::DecodeBody(reply);
  (void)TClass_RestLib::FirstResultText(content);
  (void)TClass_RestLib::FirstResultText(TClass_RestLib::UnescapeJsonText(content));
  (void)TClass_RestLib::MaskToken(content);
  return 0;
}
