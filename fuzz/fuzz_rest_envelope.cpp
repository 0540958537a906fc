// A back-office reply body as the REST client reads it: the charset of the Content-Type header,
// the unescaping of quoted objects (only ever into the object or array the string holds), the
// depth limit and the first element of the {"result":[...]} envelope.
// Input: the Content-Type header up to the first newline, then the body.
#include <cstdlib>

#include "FuzzSupport.h"
#include "base/JsonRead.h"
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
  // a reply is only ever replaced by the object or array its JSON string holds
  const QString unescaped = TClass_RestLib::UnescapeJsonText(content);
  if (unescaped != content) {
    const auto doc = JsonRead::ParseOrdered(unescaped.toStdString());
    if (!doc || !(doc->is_object() || doc->is_array())) std::abort();
  }
  (void)TClass_RestLib::FirstResultText(unescaped);
  (void)TClass_RestLib::MaskToken(content);
  return 0;
}
