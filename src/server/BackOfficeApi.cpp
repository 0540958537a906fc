/*
 * Turns each back-office call into one function over the REST client singleton. Base addresses
 * come from the build settings, and path arguments are joined as percent-encoded segments. Most
 * support-platform calls send the session token held in one static, so HelmlinkInforTecApi_Login
 * has to run first. Calls made before a login succeeds send an empty token. Writes that go through
 * sendWithDialog show the server's own text in an error box when refused. Record reads go through
 * recordOn200, which also turns away the back office's result envelope and records without a key.
 * Log-archive calls catch every exception and answer false.
 */
#include "server/BackOfficeApi.h"

#include <QUrl>

#include "base/BuildConfig.h"
#include "base/JsonRead.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "server/RestLib.h"
#include "server/TelefoneRule.h"

namespace BackOffice {

namespace {
QString base(const char *portName) {
  QString host = BuildConfig::value("API_HOST");
  while (host.endsWith(u'/')) host.chop(1);
  return host + u':' + BuildConfig::value(portName) + u'/';
}
// A function-local static exists from its first use, whatever order statics are built in. Token
// and SetToken read and write this one copy.
QString &tokenSlot() {
  static QString token;
  return token;
}
}  // namespace

QString CoreBase() { return base("API_PORT_CORE"); }
QString LogsBase() { return base("API_PORT_LOGS"); }
QString SupportBase() { return base("API_PORT_SUPPORT"); }
QString SalesNumber() { return TelefoneRule::SoDigitos(BuildConfig::value("SALES_NUMBER")); }
QString MakerNumber() { return TelefoneRule::SoDigitos(BuildConfig::value("MAKER_NUMBER")); }

const QString &Token() { return tokenSlot(); }
void SetToken(const QString &token) { tokenSlot() = token; }

// One rejected character empties the whole token, so Login stores nothing and answers false. For
// example, "abc def" fails on its space. Trimming comes first, so a line break at either end of
// the reply does not reject it.
QString ValidToken(const QString &reply) {
  QString t = reply.trimmed();
  // the token goes into a header line: a line break in it would add headers of its own
  for (const QChar c : t)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.isSpace() || c.category() == QChar::Other_Control) return {};
  return t;
}

QString ServerText(const QString &text) {
  constexpr qsizetype kMax = 500;
  // A 500-character text comes back unchanged. A 501-character text becomes its first 500
  // characters plus "...", 503 in all.
  if (text.size() <= kMax) return text;
  return text.left(kMax) + QStringLiteral("...");
}

// QUrl::toPercentEncoding also encodes '/', so "a/b" becomes "a%2Fb" and a text can never add path
// levels. The result is plain ASCII, so reading it as Latin-1 loses nothing.
QString Segment(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }
QString Segment(qint64 number) { return QString::number(number); }

}  // namespace BackOffice

namespace {
using BackOffice::Segment;
using TJson = TClass_RestLib::TJson;

TClass_RestLib &Rest() { return TClass_RestLib::GetInstance(); }

// What an error box shows for a refused call: the server's own text (a JSON string without its
// quotes, the end of the REST client's diagnostic line), or a plain sentence when it sent none.
QString dialogText(const QString &returned, int status) {
  QString t = returned.trimmed();
  // For status 404 the marker is " - Statuscode: 404 - ". The line "Server: x - Statuscode: 404 -
  // \"Não encontrado\"" keeps only the text after the last marker, "\"Não encontrado\"".
  const QString marca = QStringLiteral(" - Statuscode: %1 - ").arg(status);
  if (t.startsWith(QLatin1String("Server: ")) && t.contains(marca))
    t = t.mid(t.lastIndexOf(marca) + marca.size()).trimmed();
  if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"')) {
    // Parsing as JSON also decodes escapes such as \" inside the string. A quoted text that is not
    // one JSON string, such as "\"a\" e \"b\"", parses to nothing and keeps its quotes.
    const auto doc = JsonRead::ParseOrdered(t.toStdString());
    if (doc && doc->is_string()) t = QString::fromStdString(doc->get<std::string>());
  }
  if (t.isEmpty()) return QStringLiteral("Resposta inesperada do servidor (status %1).").arg(status);
  return BackOffice::ServerText(t);
}

void dialog(const QString &returned, int status) {
  ShellUi::get().MessageBox(TMsgKind::Error, dialogText(returned, status));
}

// Only these two count as success, so a 204 also ends in an error box.
bool success(int status) { return status == 200 || status == 201; }

// PUT or POST with a token and an optional body; dialog unless 200 or 201.
bool sendWithDialog(bool post, const QString &resource, const QString &param, const TJson *body) {
  int status = 0;
  const QString &token = BackOffice::Token();
  // Both verbs take the same base, param, token and body. The body is null for calls whose data is
  // all in the path.
  const QString r = post
                        ? Rest().POSTNETObjectWithParam(BackOffice::SupportBase(), resource, param, token, body, status)
                        : Rest().PUTNETObjectWithParam(BackOffice::SupportBase(), resource, param, token, body, status);
  if (success(status)) return true;
  dialog(r, status);
  return false;
}

// A 200 reply that is the back office's result envelope instead of a record: "VAZIO" is no
// record, anything else ("ERRO") an error; an empty record must not stand in for either.
bool isEnvelope(const QString &reply, QString &first) {
  const auto parsed = JsonRead::ParseOrdered(reply.toStdString());
  if (!parsed) return false;
  const TJson &doc = *parsed;
  if (!doc.is_object() || doc.size() != 1 || !doc.contains("result") || !doc["result"].is_array()) return false;
  const TJson &list = doc["result"];
  first = list.empty()               ? QString()
          : list.front().is_string() ? QString::fromStdString(list.front().get<std::string>())
                                     : QString::fromStdString(list.front().dump());
  return true;
}

// A key of zero or below counts as absent.
bool hasKey(const TEmpresaWithTelsViewModel &r) { return r.FEMPRESA.FID > 0; }
bool hasKey(const TGerClienteWithTelsViewModel &r) { return r.FEMPRESA.FCOD_CLIENTE > 0; }

template <class T>
std::optional<T> recordOn200(const QString &resource, qint64 param, bool dialogOnFailure) {
  int status = 0;
  const QString r = Rest().GETNETRest(BackOffice::SupportBase(), resource, Segment(param), BackOffice::Token(), status);
  if (status == 200) {
    QString first;
    if (isEnvelope(r, first)) {
      if (first.isEmpty() || first.contains(QLatin1String("VAZIO"))) return std::nullopt;
      throw VentraError(QStringLiteral("Resposta do servidor: ") + BackOffice::ServerText(first));
    }
    auto record = JsonRecord::FromJsonText<T>(r);
    // a record without its key ({} included) is no record: it must not stand for customer 0
    if (record && !hasKey(*record)) return std::nullopt;
    return record;
  }
  if (dialogOnFailure) dialog(r, status);
  return std::nullopt;
}
}  // namespace

bool HelmlinkInforTecApi_Login(int serial) {
  // The token is cleared before anything else, so a failed login never leaves an earlier session's
  // token in place.
  BackOffice::SetToken(QString());
  if (serial <= 0) return false;
  try {
    const QString r =
        Rest().GetResponseAsObjStr(BackOffice::SupportBase(), QStringLiteral("Account/Login/"), Segment(serial));
    // "ERRO" and "VAZIO" are compared exactly, before any trimming. Any other reply goes through
    // ValidToken, which may store an empty token.
    if (r != QLatin1String("ERRO") && r != QLatin1String("VAZIO")) BackOffice::SetToken(BackOffice::ValidToken(r));
  } catch (...) {
    BackOffice::SetToken(QString());
  }
  return !BackOffice::Token().isEmpty();
}

std::optional<TEmpresaWithTelsViewModel> HelmlinkInforTecApi_GetEmpresaByNrSerie(int serial) {
  // Without a token no request is made. The catch below also turns an envelope error into none.
  if (serial <= 0 || BackOffice::Token().isEmpty()) return std::nullopt;
  try {
    return recordOn200<TEmpresaWithTelsViewModel>(QStringLiteral("Api/SA_EMPRESA/GetEmpresaByNrSerie/"), serial, false);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<TEmpresaWithTelsViewModel> HelmlinkInforTecApi_GetEmpresaByCodCliente(int codCliente) {
  if (codCliente <= 0) return std::nullopt;
  // No catch here: an envelope error or a REST client exception reaches the caller.
  return recordOn200<TEmpresaWithTelsViewModel>(QStringLiteral("Api/SA_EMPRESA/GetEmpresaByCodCliente/"), codCliente,
                                                false);
}

std::optional<TGerClienteWithTelsViewModel> HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(int serial) {
  if (serial <= 0) return std::nullopt;
  // Passing true shows an error box for any status other than 200 before answering none.
  return recordOn200<TGerClienteWithTelsViewModel>(QStringLiteral("Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/"),
                                                   serial, true);
}

bool HelmlinkInforTecApi_CreateNewRelation(int idEmpresa, int serial, const QString &uuid) {
  if (idEmpresa <= 0 || serial <= 0) return false;
  int status = 0;
  Rest().POSTNETObjectWithParam(
      BackOffice::SupportBase(), QStringLiteral("Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/"),
      Segment(idEmpresa) + u'/' + Segment(serial) + u'/' + Segment(uuid), BackOffice::Token(), nullptr, status);
  // Only 200 counts here: a 201 answers false, and nothing is shown for any status.
  return status == 200;
}

bool HelmlinkInforTecApi_AddNewPhone(int serial, const TClassPhoneViewModel &phone) {
  if (serial <= 0) return false;
  const TJson body = JsonRecord::ToJson(phone);
  // The phone is sent as a JSON body, and the serial alone forms the path.
  return sendWithDialog(true, QStringLiteral("Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/"), Segment(serial), &body);
}

bool HelmlinkInforTecApi_UpdateEmpresa(const TEmpresaWithTelsViewModel *empresa) {
  if (!empresa) return false;
  const TJson body = JsonRecord::ToJson(*empresa);
  // The whole record travels in the body. The path gets an empty param.
  return sendWithDialog(false, QStringLiteral("Api/SA_EMPRESA/v1/UpdateEmpresa/"), QString(), &body);
}

bool HelmlinkInforTecApi_InativaEmpresa(int idEmpresa, int serial) {
  if (idEmpresa <= 0) return false;
  // A PUT with no body: both ids go in the path, and only idEmpresa is checked.
  return sendWithDialog(false, QStringLiteral("Api/SA_EMPRESA/v1/InativaEmpresa/"),
                        Segment(idEmpresa) + u'/' + Segment(serial), nullptr);
}

bool HelmlinkInforTecApi_SynchTels(int idEmpresa, int codCliente) {
  if (idEmpresa <= 0 || codCliente <= 0) return false;
  return sendWithDialog(false, QStringLiteral("Api/SA_EMPRESA/v1/SynchTels/"),
                        Segment(idEmpresa) + u'/' + Segment(codCliente), nullptr);
}

bool HelmlinkInforTecApi_CriaNovaEmpresa(const TEmpresaWithTelsViewModel *empresa) {
  if (!empresa) return false;
  const TJson body = JsonRecord::ToJson(*empresa);
  return sendWithDialog(true, QStringLiteral("Api/SA_EMPRESA/v1/CriaNovaEmpresa/"), QString(), &body);
}

std::uint8_t HelmlinkInforTecApi_GetTipoConsumidor(int serial) {
  if (serial <= 0) return 0;
  int status = 0;
  const QString r = Rest().GETNETRest(BackOffice::SupportBase(),
                                      QStringLiteral("Api/GER_COMPACTFLASH/v1/GetTipoConsumidorByNrSerieReduzido/"),
                                      Segment(serial), BackOffice::Token(), status);
  // Any status other than 200 gives 0. A valid reply never gives 0, because of the +1 below.
  if (status != 200) return 0;
  bool ok = false;
  const int tipo = r.trimmed().toInt(&ok);
  // one more than 254 would wrap to 0 in eight bits and read as "no answer"
  if (!ok || tipo < 0 || tipo > 254)
    throw VentraError(QStringLiteral("'%1' não é um tipo de consumidor válido").arg(r.left(40)));
  // A reply " 2\n" trims to 2 and returns 3. A reply "0" returns 1.
  return std::uint8_t(tipo + 1);
}

bool HelmlinkInforTecApi_GetLogEnabled(int serial) {
  if (serial <= 0) return false;
  int status = 0;
  const QString r =
      Rest().GETNETRest(BackOffice::SupportBase(), QStringLiteral("Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/"),
                        Segment(serial), BackOffice::Token(), status);
  // The text must equal "true" exactly, without trimming, so "\"true\"" reads as false.
  return status == 200 && r == QLatin1String("true");
}

QString HelmlinkInforTecApi_GetStatusTermoUso(int serial) {
  if (serial <= 0) return {};
  int status = 0;
  const QString r =
      Rest().GETNETRest(BackOffice::SupportBase(), QStringLiteral("Api/GER_LOG_ENABLED/GetStatusTermoUso/"),
                        Segment(serial), BackOffice::Token(), status);
  if (status != 200) return {};
  // Every double quote is removed, not only the outer pair, so "\"A\"" gives "A".
  return QString(r).remove(u'"');
}

bool HelmlinkInforTecApi_PostLeadTelefone(int codPais, int ddd, qint64 numero, int serial) {
  if (codPais <= 0 || ddd <= 0 || numero <= 0 || serial <= 0) return false;
  int status = 0;
  // For example, 55, 11, 912345678 and serial 42 give "55/11/912345678/55/11/<sales
  // digits>/42/VentraIDE". The fixed "55/11" and "VentraIDE" segments sit between the
  // percent-encoded values.
  const QString param = Segment(codPais) + u'/' + Segment(ddd) + u'/' + Segment(numero) + QStringLiteral("/55/11/") +
                        Segment(BackOffice::SalesNumber()) + u'/' + Segment(serial) + QStringLiteral("/VentraIDE");
  Rest().POSTNETObjectWithParam(BackOffice::SupportBase(), QStringLiteral("Lead/v1/SendClientLead/"), param, QString(),
                                nullptr, status);
  // The status is never read: once the post returns, the answer is true.
  return true;
}

bool SextantApi_PostHistoricoIdeUso(int serial, int servicePack, const QString &uuid, const QString &versao) {
  if (serial <= 0 || servicePack <= 0 || uuid.isEmpty()) return false;
  int status = 0;
  // versao is not checked, so an empty one leaves the last segment empty.
  const QString param = Segment(serial) + u'/' + Segment(uuid) + u'/' + Segment(servicePack) + u'/' + Segment(versao);
  const QString r = Rest().POSTNETObjectWithParam(
      BackOffice::CoreBase(), QStringLiteral("v1/GER_CF_HIST_VTIDE_USO/v2/PostByNrSerieReduzidoAndUuid/"), param,
      QString(), nullptr, status);
  // Unlike sendWithDialog, a 201 here goes to the error box.
  if (status == 200) return true;
  dialog(r, status);
  return false;
}

std::optional<TClassGerLogEnabled> SextantApi_GetGerLogEnabled(int serial) {
  if (serial <= 0) return std::nullopt;
  try {
    const QString r =
        Rest().GetResponseAsObjStr(BackOffice::CoreBase(), QStringLiteral("v1/GER_LOG_ENABLED/"), Segment(serial));
    // These two marker texts are compared exactly. Any other reply is parsed, and an exception
    // from the call or the parse gives none.
    if (r == QLatin1String("ERRO") || r == QLatin1String("VAZIO")) return std::nullopt;
    return JsonRecord::FromJsonText<TClassGerLogEnabled>(r);
  } catch (...) {
    return std::nullopt;
  }
}

bool SextantApi_PostGerLogZip(int serial, const QString &arquivo, const QString &status, const QString &sp,
                              const QString &firmware, TClassGerLogZipBase &record) {
  record = TClassGerLogZipBase();  // counters -1 and the flag "N", as every new record
  record.FNR_SERIE = serial;
  record.FFILE_ZIP = arquivo;
  record.FSTATUS = status;
  record.FSP = sp;
  record.FFIRMWARE = firmware;
  // The date-time is taken in UTC.
  record.FDATA_HORA = QDateTime::currentDateTimeUtc();
  try {
    const TJson body = JsonRecord::ToJson(record);
    // The reply to this post is the new record's id as text.
    const QString r = Rest().POSTObject(BackOffice::LogsBase(), &body, QStringLiteral("Api/GER_LOG_ZIP/Post"));
    bool ok = false;
    const qint64 id = r.trimmed().toLongLong(&ok);
    // A reply that is not an integer answers false. The record keeps the fields set above.
    if (!ok) return false;
    record.FID = id;
    return true;
  } catch (...) {
    // After an exception the id is forced to 0, while the other fields stay as set above.
    record.FID = 0;
    return false;
  }
}

bool SextantApi_PutGerLogZip(const TClassGerLogZipBase &record) {
  try {
    const TJson body = JsonRecord::ToJson(record);
    // Success means the reply text is exactly "true".
    return Rest().PUTObject(BackOffice::LogsBase(), &body, QStringLiteral("Api/GER_LOG_ZIP/Put")) ==
           QLatin1String("true");
  } catch (...) {
    return false;
  }
}

bool SextantApi_UpdateGerLogZipStatus(TClassGerLogZipBase &record, const QString &status) {
  // The caller's record changes before the put, so it keeps the new status and time even when the
  // put fails.
  record.FSTATUS = status;
  record.FDATA_HORA = QDateTime::currentDateTimeUtc();
  return SextantApi_PutGerLogZip(record);
}

bool SextantApi_DeleteGerLogZip(qint64 id) {
  if (id <= 0) return false;
  try {
    // The id goes as a plain number, with no percent-encoding needed.
    return Rest().DELObject(BackOffice::LogsBase(), QStringLiteral("Api/GER_LOG_ZIP/Delete"), QString::number(id)) ==
           QLatin1String("true");
  } catch (...) {
    return false;
  }
}
