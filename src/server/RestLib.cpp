/*
 * Lazily created singleton REST client over HttpClient::Perform, with two families of calls.
 * GetResponseAsString and GetResponseAsObjStr make a standalone request and fold failures into the
 * texts "ERRO" and "VAZIO", unwrapping {"result":[...]} envelopes. The GETNET, POST, PUT and DEL
 * calls share the members FRequest and FResponse, which PrepareRequest resets first. Their Execute
 * throws TServidorInacessivel on transport failure or status 500, and other statuses come back as
 * text. Because request and reply live in members, calls on one instance must not overlap.
 */
#include "server/RestLib.h"

#include <QUrl>
#include <memory>

#include "base/JsonRead.h"
#include "base/VentraError.h"
#include "server/ServidorInacessivel.h"

namespace {
std::unique_ptr<TClass_RestLib> &instanceSlot() {
  static std::unique_ptr<TClass_RestLib> instance;
  return instance;
}

// A reply that is exactly {"result":["S"]}, or the same envelope around one of these other words,
// is reduced to the bare word by GetResponseAsString.
const char *const kSingleAnswers[] = {"S", "N", "OK", "TRUE", "FALSE"};

QString resultEnvelope(const char *answer) {
  return QStringLiteral("{\"result\":[\"%1\"]}").arg(QLatin1String(answer));
}

// The JSON text of the first element of the first member's array; nullopt when there is none.
std::optional<QString> firstElementText(const TClass_RestLib::TJson &doc) {
  // Takes whichever member comes first in document order, which relies on ordered_json. For
  // example, {"result":[{"a":1}],"x":2} gives {"a":1}.
  if (!doc.is_object() || doc.empty()) return std::nullopt;
  const auto &first = doc.begin().value();
  if (!first.is_array() || first.empty()) return std::nullopt;
  return QString::fromStdString(first.front().dump());
}

std::optional<TClass_RestLib::TJson> parse(const QString &text, bool *tooDeep = nullptr) {
  return JsonRead::ParseOrdered(text.toStdString(), nullptr, tooDeep);
}
}  // namespace

TClass_RestLib &TClass_RestLib::GetInstance() {
  auto &slot = instanceSlot();
  // Created on first use and destroyed by FreeInstance. A later GetInstance builds a fresh one, so
  // references taken before FreeInstance must not be used after it.
  if (!slot) slot.reset(new TClass_RestLib());
  return *slot;
}

void TClass_RestLib::FreeInstance() { instanceSlot().reset(); }

QString TClass_RestLib::MaskToken(const QString &token) {
  // Any non-empty token becomes the same four asterisks whatever its length. An empty token stays
  // empty, so the line shows that none was sent.
  if (token.isEmpty()) return {};
  return QStringLiteral("****");
}

QString TClass_RestLib::UnescapeJsonText(const QString &text) {
  // only a reply that is one JSON string is a candidate: a record holding a quote or a brace in
  // a member must pass untouched
  const QString t = text.trimmed();
  if (!t.startsWith(u'"')) return text;
  const auto outer = parse(t);
  if (!outer || !outer->is_string()) return text;
  const std::string &inner = outer->get_ref<const std::string &>();
  const auto doc = JsonRead::ParseOrdered(inner);
  // a string holding a plain value ("true", "3") is kept as it came, quotes and all
  if (!doc || !(doc->is_object() || doc->is_array())) return text;
  // For example, the reply "[1,2]" with escaped quotes inside a JSON string is returned as the
  // bare array [1,2].
  return QString::fromStdString(inner);
}

QString TClass_RestLib::FirstResultText(const QString &text) {
  const auto doc = parse(text);
  if (!doc) return {};
  return firstElementText(*doc).value_or(QString());
}

QString TClass_RestLib::GetResponseAsString(const QString &Servidor, const QString &Resource, const QString &ParamValue,
                                            const QString &Token) {
  HttpClient::Request req;
  req.url = Servidor + Resource + ParamValue;
  req.connectTimeoutMs = 10000;
  req.timeoutMs = 20000;  // 10 s to connect plus 10 s to read
  if (!Token.isEmpty()) req.headers << QStringLiteral("Authorization:Bearer ") + Token;
  const HttpClient::Reply reply = HttpClient::Perform(req);
  // A transport failure, or any status of 400 or above, collapses to "ERRO" and the body is
  // dropped.
  if (!reply.transportOk || reply.status >= 400) return QStringLiteral("ERRO");
  QString content = HttpClient::DecodeBody(reply);
  const QString trimmed = content.trimmed();
  for (const char *answer : kSingleAnswers)
    if (trimmed == resultEnvelope(answer)) return QLatin1String(answer);
  return content;
}

QString TClass_RestLib::GetResponseAsObjStr(const QString &Servidor, const QString &Resource, const QString &ParamValue,
                                            const QString &Token) {
  QString r = GetResponseAsString(Servidor, Resource, ParamValue, Token);
  // This is a substring test: the "ERRO" from GetResponseAsString, or any text containing it,
  // gives "ERRO".
  if (r.contains(QLatin1String("ERRO"))) return QStringLiteral("ERRO");
  const qsizetype nullAt = r.toUpper().indexOf(QLatin1String("NULL"));
  // NULL counts only within the first five characters, in any case. So "null" and "[null]" give
  // "VAZIO", while {"a":null}, with NULL at index 5, does not.
  if (r.contains(QLatin1String("VAZIO")) || (nullAt >= 0 && nullAt < 5)) return QStringLiteral("VAZIO");
  const QString t = r.trimmed();
  QString envelope;
  // A bare array of objects is wrapped in a result envelope, so both shapes go through one
  // extraction. Any other text is returned unchanged below.
  if (t.startsWith(QLatin1String("{\"result\":[")))
    envelope = t;
  else if (t.startsWith(QLatin1String("[{")))
    envelope = QStringLiteral("{\"result\":") + t + u'}';
  if (envelope.isEmpty()) return r;
  bool tooDeep = false;
  const auto doc = parse(envelope, &tooDeep);
  // Depth overflow is the only parse failure here that throws. Other malformed text is handed back
  // as it came.
  if (tooDeep)
    throw VentraError(
        QStringLiteral("Resposta do servidor recusada: JSON aninhado além de %1 níveis").arg(JsonRead::kMaxDepth));
  if (!doc) return r;  // not JSON after all: hand the text back as it came
  const auto first = firstElementText(*doc);
  // an empty result list carries no data
  return first ? *first : QStringLiteral("VAZIO");
}

// Resets both members so no headers, body or status from a previous call carry over. The 30 s
// limits apply to connecting and to the whole exchange.
void TClass_RestLib::PrepareRequest(const QString &Servidor) {
  FRequest = HttpClient::Request();
  FResponse = HttpClient::Reply();
  FClient = Servidor;
  FRequest.connectTimeoutMs = 30000;
  FRequest.timeoutMs = 30000;
  FRequest.followRedirects = true;
  FRequest.headers << QStringLiteral("Accept: application/json, text/plain; q=0.9, text/html;q=0.8,")
                   << QStringLiteral("Accept-Charset: utf-8, *;q=0.8");
}

QString TClass_RestLib::Execute() {
  FResponse = HttpClient::Perform(FRequest);
  // Only a transport failure and status 500 throw. Other statuses, 404 included, return their
  // decoded body, and the caller judges them by FResponse.status.
  if (!FResponse.transportOk)
    throw TServidorInacessivel(QStringLiteral("Falha de comunicação com o servidor: ") + FResponse.error);
  if (FResponse.status == 500)
    throw TServidorInacessivel(QStringLiteral("Erro interno do servidor (500): ") + FRequest.method + u' ' +
                               FRequest.url);
  return HttpClient::DecodeBody(FResponse);
}

QString TClass_RestLib::GETNETRest(const QString &Servidor, const QString &Resource, const QString &ParamValue,
                                   const QString &Token, int &StatusCode) {
  PrepareRequest(Servidor);
  FRequest.method = QStringLiteral("GET");
  FRequest.url = FClient + Resource + ParamValue;
  if (!Token.isEmpty()) FRequest.headers << QStringLiteral("Authorization: Bearer ") + Token;
  QString content = Execute();
  // Set only when Execute returns. If it throws, the caller's variable keeps its old value.
  StatusCode = int(FResponse.status);
  QString unescaped = UnescapeJsonText(content);
  // Any status but 200 returns a diagnostic line instead of the body, so callers must check
  // StatusCode rather than the text.
  if (StatusCode == 200) return unescaped;
  // the token never goes into a diagnostic line in clear
  QString line = QStringLiteral("Server: ") + Servidor + QStringLiteral(" - Resource: ") + Resource +
                 QStringLiteral(" - ParamValue: ") + ParamValue + QStringLiteral(" - Token: ") + MaskToken(Token) +
                 QStringLiteral(" - Statuscode: ") + QString::number(StatusCode) + QStringLiteral(" - ") +
                 FirstResultText(unescaped);
  if (FOnDebug) FOnDebug(line);
  return line;
}

QString TClass_RestLib::SendWithBody(const char *method, const QString &Servidor, const QString &Resource,
                                     const QString &ParamValue, const QString &Token, const QByteArray *body,
                                     int &StatusCode) {
  PrepareRequest(Servidor);
  FRequest.method = QLatin1String(method);
  FRequest.url = FClient + Resource + ParamValue;
  if (!Token.isEmpty()) FRequest.headers << QStringLiteral("Authorization: Bearer ") + Token;
  if (body) {
    FRequest.headers << QStringLiteral("Content-Type: application/json");
    FRequest.body = *body;
    FRequest.hasBody = true;
  }
  QString content = Execute();
  StatusCode = int(FResponse.status);
  // 201 also counts as success here. Otherwise only the first element of the reply's first array
  // member is returned, or empty text when there is none.
  if (StatusCode == 200 || StatusCode == 201) return content;
  return FirstResultText(content);
}

QString TClass_RestLib::POSTNETObjectWithParam(const QString &Servidor, const QString &Resource,
                                               const QString &ParamValue, const QString &Token, const TJson *body,
                                               int &StatusCode) {
  // A null body sends no Content-Type and leaves hasBody false. HttpClient still sends a zero
  // length for POST and PUT.
  const QByteArray text = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
  return SendWithBody("POST", Servidor, Resource, ParamValue, Token, body ? &text : nullptr, StatusCode);
}

QString TClass_RestLib::PUTNETObjectWithParam(const QString &Servidor, const QString &Resource,
                                              const QString &ParamValue, const QString &Token, const TJson *body,
                                              int &StatusCode) {
  const QByteArray text = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
  return SendWithBody("PUT", Servidor, Resource, ParamValue, Token, body ? &text : nullptr, StatusCode);
}

QString TClass_RestLib::PUTNETObjectStrWithParam(const QString &Servidor, const QString &Resource,
                                                 const QString &ParamValue, const QString &Token,
                                                 const QString &bodyJson, int &StatusCode) {
  const QByteArray text = bodyJson.toUtf8();
  // An empty string means no body, like a null pointer in the TJson variants.
  return SendWithBody("PUT", Servidor, Resource, ParamValue, Token, bodyJson.isEmpty() ? nullptr : &text, StatusCode);
}

QString TClass_RestLib::OkOrJsonText(const QString &content, bool acceptPlainOk) {
  const auto doc = parse(content);
  if (!doc) return content;
  // Compared as parsed JSON, so spacing in the reply does not matter: { "result" : [ "OK" ] }
  // gives "OK".
  if (*doc == TJson::parse(R"({"result":["OK"]})")) return QStringLiteral("OK");
  // A bare JSON string "OK" is accepted only when acceptPlainOk is set. POSTObject sets it;
  // PUTObject and DELObject do not.
  if (acceptPlainOk && doc->is_string() && doc->get<std::string>() == "OK") return QStringLiteral("OK");
  // Other valid JSON is re-serialised compactly, so its spacing can differ from what arrived.
  return QString::fromStdString(doc->dump());
}

QString TClass_RestLib::POSTObject(const QString &Servidor, const TJson *body, const QString &Resource) {
  // No token is sent and no status is reported. Statuses other than 500 come back only as the body
  // text.
  const QByteArray text = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
  PrepareRequest(Servidor);
  FRequest.method = QStringLiteral("POST");
  FRequest.url = FClient + Resource;
  if (body) {
    FRequest.headers << QStringLiteral("Content-Type: application/json");
    FRequest.body = text;
    FRequest.hasBody = true;
  }
  return OkOrJsonText(Execute(), true);
}

QString TClass_RestLib::PUTObject(const QString &Servidor, const TJson *body, const QString &Resource) {
  const QByteArray text = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
  PrepareRequest(Servidor);
  FRequest.method = QStringLiteral("PUT");
  FRequest.url = FClient + Resource;
  if (body) {
    FRequest.headers << QStringLiteral("Content-Type: application/json");
    FRequest.body = text;
    FRequest.hasBody = true;
  }
  return OkOrJsonText(Execute(), false);
}

QString TClass_RestLib::DELObject(const QString &Servidor, const QString &Resource, const QString &ParamValue) {
  PrepareRequest(Servidor);
  FRequest.method = QStringLiteral("DELETE");
  // ParamValue is percent-encoded as one path segment, so "a/b" becomes "a%2Fb", while the other
  // calls append it raw.
  FRequest.url = FClient + Resource + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(ParamValue));
  return OkOrJsonText(Execute(), false);
}
