// The back-office calls against the stand-in: every call's method, path and token as the
// stand-in's request log saw them, and how each reply becomes a result.
#include <gtest/gtest.h>

#include <functional>

#include "base/VentraError.h"
#include "server/BackOfficeApi.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"

namespace {
using json = nlohmann::json;

// Used verbatim as a path segment, and the company fetched by serial must carry the same text back
// as FUUID.
const char *const kUuid = "18446744073709551615";
constexpr int kSerial = 512345;

class BackOfficeApiTest : public ::testing::Test {
 protected:
  static QString seedFile() { return QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json"); }

  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(srv.start());
    srv.exportEnv();
    // PostLeadTelefone puts this number into its path, keeping its digits only, so "3040-5060"
    // shows up as 30405060.
    qputenv("VENTRAIDE_SALES_NUMBER", "3040-5060");
    // The token lives outside the fixture, so it is cleared on both sides so that no test begins
    // with a token left by another.
    BackOffice::SetToken(QString());
  }
  void TearDown() override {
    ServerProcess::clearEnv();
    qunsetenv("VENTRAIDE_SALES_NUMBER");
    BackOffice::SetToken(QString());
  }
  json lastRequest() {
    const json log = srv.backOfficeLog();
    return log.empty() ? json() : log.back();
  }

  ServerProcess srv{{"--backoffice-seed", seedFile()}};
  ScriptedUi ui;
};

struct CallCase {
  const char *name;
  std::function<void()> call;
  const char *service, *method, *target;
  bool token;
};
// calls that send a JSON body, and calls whose result is a plain true on success
const QStringList kWithBody{"AddNewPhone",   "UpdateEmpresa", "CriaNovaEmpresa",
                            "PostGerLogZip", "PutGerLogZip",  "UpdateGerLogZipStatus"};
// The names here are excused from the ok check: their lambdas store a record, number or text, so
// ok stays false. GetLogEnabled writes ok and is therefore not listed.
const QStringList kRecordOrValue{"GetEmpresaByNrSerie", "GetEmpresaByCodCliente", "GetCliWithTelBySerialReduzido",
                                 "GetTipoConsumidor",   "GetStatusTermoUso",      "GetGerLogEnabled"};

TEST_F(BackOfficeApiTest, EveryCallUsesItsMethodPathAndToken) {
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  const QString token = BackOffice::Token();
  ASSERT_FALSE(token.isEmpty());
  json login = lastRequest();
  EXPECT_EQ(login["service"], "support");
  EXPECT_EQ(login["target"], "/Account/Login/512345");
  // The login itself is sent without any authorization header.
  EXPECT_TRUE(login["authorization"].is_null());

  std::optional<TEmpresaWithTelsViewModel> porSerie, porCliente;
  std::optional<TGerClienteWithTelsViewModel> cliente;
  std::optional<TClassGerLogEnabled> logEnabled;
  TClassGerLogZipBase zip;
  bool ok = false;
  int tipo = -1;
  QString termo;
  // The four fields reappear in the request body as dDD, nUMBER, dDI and oRIGEM.
  const TClassPhoneViewModel phone{"11", "912345678", "+55", "NewPhoneIDE"};
  TEmpresaWithTelsViewModel nova;
  nova.FEMPRESA.FCod_Brixmont = 4712;
  nova.FSERIE_REDUZIDO = kSerial;

  // The cases run in this order and later ones use earlier results: UpdateEmpresa dereferences the
  // company fetched by the first case, and the Put, status and Delete calls use the zip record
  // that PostGerLogZip filled with id 1.
  const CallCase cases[] = {
      {"GetEmpresaByNrSerie", [&] { porSerie = HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial); }, "support", "GET",
       "/Api/SA_EMPRESA/GetEmpresaByNrSerie/512345", true},
      {"GetEmpresaByCodCliente", [&] { porCliente = HelmlinkInforTecApi_GetEmpresaByCodCliente(4711); }, "support",
       "GET", "/Api/SA_EMPRESA/GetEmpresaByCodCliente/4711", true},
      {"GetCliWithTelBySerialReduzido", [&] { cliente = HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(kSerial); },
       "support", "GET", "/Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345", true},
      {"CreateNewRelation", [&] { ok = HelmlinkInforTecApi_CreateNewRelation(10, kSerial, kUuid); }, "support", "POST",
       "/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/10/512345/18446744073709551615", true},
      {"AddNewPhone", [&] { ok = HelmlinkInforTecApi_AddNewPhone(kSerial, phone); }, "support", "POST",
       "/Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/512345", true},
      {"UpdateEmpresa", [&] { ok = HelmlinkInforTecApi_UpdateEmpresa(&*porSerie); }, "support", "PUT",
       "/Api/SA_EMPRESA/v1/UpdateEmpresa/", true},
      {"SynchTels", [&] { ok = HelmlinkInforTecApi_SynchTels(10, 4711); }, "support", "PUT",
       "/Api/SA_EMPRESA/v1/SynchTels/10/4711", true},
      {"InativaEmpresa", [&] { ok = HelmlinkInforTecApi_InativaEmpresa(10, kSerial); }, "support", "PUT",
       "/Api/SA_EMPRESA/v1/InativaEmpresa/10/512345", true},
      {"CriaNovaEmpresa", [&] { ok = HelmlinkInforTecApi_CriaNovaEmpresa(&nova); }, "support", "POST",
       "/Api/SA_EMPRESA/v1/CriaNovaEmpresa/", true},
      {"GetTipoConsumidor", [&] { tipo = HelmlinkInforTecApi_GetTipoConsumidor(kSerial); }, "support", "GET",
       "/Api/GER_COMPACTFLASH/v1/GetTipoConsumidorByNrSerieReduzido/512345", true},
      {"GetLogEnabled", [&] { ok = HelmlinkInforTecApi_GetLogEnabled(kSerial); }, "support", "GET",
       "/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345", true},
      {"GetStatusTermoUso", [&] { termo = HelmlinkInforTecApi_GetStatusTermoUso(kSerial); }, "support", "GET",
       "/Api/GER_LOG_ENABLED/GetStatusTermoUso/512345", true},
      {"PostLeadTelefone", [&] { ok = HelmlinkInforTecApi_PostLeadTelefone(55, 11, 987654321, kSerial); }, "support",
       "POST", "/Lead/v1/SendClientLead/55/11/987654321/55/11/30405060/512345/VentraIDE", false},
      {"PostHistoricoIdeUso", [&] { ok = SextantApi_PostHistoricoIdeUso(kSerial, 40, kUuid, "2.0.0.0"); }, "core",
       "POST", "/v1/GER_CF_HIST_VTIDE_USO/v2/PostByNrSerieReduzidoAndUuid/512345/18446744073709551615/40/2.0.0.0",
       false},
      {"GetGerLogEnabled", [&] { logEnabled = SextantApi_GetGerLogEnabled(kSerial); }, "core", "GET",
       "/v1/GER_LOG_ENABLED/512345", false},
      {"PostGerLogZip",
       [&] { ok = SextantApi_PostGerLogZip(kSerial, "512345_240305140709.zip", "PREPARANDO", "40", "0518", zip); },
       "logs", "POST", "/Api/GER_LOG_ZIP/Post", false},
      {"PutGerLogZip", [&] { ok = SextantApi_PutGerLogZip(zip); }, "logs", "PUT", "/Api/GER_LOG_ZIP/Put", false},
      {"UpdateGerLogZipStatus", [&] { ok = SextantApi_UpdateGerLogZipStatus(zip, "ENVIADO"); }, "logs", "PUT",
       "/Api/GER_LOG_ZIP/Put", false},
      {"DeleteGerLogZip", [&] { ok = SextantApi_DeleteGerLogZip(zip.FID); }, "logs", "DELETE",
       "/Api/GER_LOG_ZIP/Delete/1", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = srv.backOfficeLog().size();
    // Resetting ok before each call means that every case outside kRecordOrValue must set true
    // itself, instead of inheriting a true from the case before.
    ok = false;
    c.call();
    const json log = srv.backOfficeLog();
    // Each call must make exactly one request, so neither a retry nor a silent re-login can pass.
    ASSERT_EQ(log.size(), before + 1);
    const json &r = log.back();
    EXPECT_EQ(r["service"], c.service);
    EXPECT_EQ(r["method"], c.method);
    EXPECT_EQ(r["target"], c.target);
    if (c.token) {
      EXPECT_EQ(r["authorization"], ("Bearer " + token).toStdString());
    } else {
      EXPECT_TRUE(r["authorization"].is_null());
    }
    EXPECT_GE(int(r["status"]), 200);
    EXPECT_LT(int(r["status"]), 300) << r.dump();
    // The body-sending calls must declare JSON, and every other call must send an empty body.
    if (kWithBody.contains(c.name)) {
      EXPECT_EQ(r["contentType"], "application/json");
    } else {
      EXPECT_EQ(r["body"], "");
    }
    if (!kRecordOrValue.contains(c.name)) {
      EXPECT_TRUE(ok);
    }
  }
  EXPECT_TRUE(ui.shown.empty());

  // All four optionals are checked before being dereferenced below.
  ASSERT_TRUE(porSerie && porCliente && cliente && logEnabled);
  EXPECT_EQ(porSerie->FEMPRESA.FID, 10);
  EXPECT_EQ(porSerie->FUUID, kUuid);
  EXPECT_EQ(porCliente->FEMPRESA.FCod_Brixmont, 4711);
  EXPECT_EQ(cliente->FEMPRESA.FCOD_CLIENTE, 4711);
  EXPECT_EQ(cliente->FTELEFONES.size(), 2u);
  EXPECT_EQ(tipo, 1);  // the reply 0 plus one
  EXPECT_EQ(termo, "A");
  EXPECT_EQ(logEnabled->FSTATUS_TERMOIDE, "A");
  EXPECT_EQ(logEnabled->FNR_SERIE, kSerial);
  EXPECT_EQ(zip.FID, 1);

  // bodies: the phone as typed, the company envelope, the archive record with its last status
  const json store = srv.backOfficeStore();
  const json log = srv.backOfficeLog();
  auto bodyOf = [&](const char *target) {
    for (const auto &r : log)
      if (r["target"] == target) return json::parse(std::string(r["body"]));
    return json();
  };
  EXPECT_EQ(bodyOf("/Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/512345"),
            json::parse(R"({"dDD":"11","nUMBER":"912345678","dDI":"+55","oRIGEM":"NewPhoneIDE"})"));
  EXPECT_EQ(bodyOf("/Api/SA_EMPRESA/v1/CriaNovaEmpresa/")["eMPRESA"]["cod_Brixmont"], 4712);
  // The status update and the plain Put share one target, so the check looks for any Put whose
  // body carries ENVIADO.
  bool putEnviado = false;
  for (const auto &r : log)
    if (r["target"] == "/Api/GER_LOG_ZIP/Put" && json::parse(std::string(r["body"]))["sTATUS"] == "ENVIADO")
      putEnviado = true;
  EXPECT_TRUE(putEnviado);
  const json posted = bodyOf("/Api/GER_LOG_ZIP/Post");
  // A new archive record is posted with id 0, and the id 1 checked above comes from the reply.
  EXPECT_EQ(posted["iD"], 0);
  EXPECT_EQ(posted["nR_SERIE"], kSerial);
  EXPECT_EQ(posted["fILE_ZIP"], "512345_240305140709.zip");
  EXPECT_EQ(posted["sTATUS"], "PREPARANDO");
  EXPECT_TRUE(posted["dATA_HORA"].is_string());
  // the stand-in now holds the new phone, the new company, and no archive record
  EXPECT_EQ(store["customers"]["4711"]["telefones"].size(), 3u);
  EXPECT_EQ(store["companies"].size(), 2u);
  // The record posted with id 1 was deleted by the last case.
  EXPECT_TRUE(store["logZips"].empty());
  EXPECT_EQ(store["scanners"]["512345"]["company"], 0);  // InativaEmpresa dropped the link
}

TEST_F(BackOfficeApiTest, NonPositiveArgumentsMakeNoCall) {
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  const size_t before = srv.backOfficeLog().size();
  TClassGerLogZipBase zip;
  // Login(0) makes no request: the log grows only by the re-login that follows.
  EXPECT_FALSE(HelmlinkInforTecApi_Login(0));
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));  // the token back for the calls below
  const size_t afterLogin = srv.backOfficeLog().size();
  EXPECT_EQ(afterLogin, before + 1);
  EXPECT_FALSE(HelmlinkInforTecApi_GetEmpresaByNrSerie(0));
  EXPECT_FALSE(HelmlinkInforTecApi_GetEmpresaByCodCliente(-1));
  EXPECT_FALSE(HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(0));
  EXPECT_FALSE(HelmlinkInforTecApi_CreateNewRelation(0, kSerial, kUuid));
  EXPECT_FALSE(HelmlinkInforTecApi_CreateNewRelation(10, 0, kUuid));
  EXPECT_FALSE(HelmlinkInforTecApi_AddNewPhone(0, {}));
  EXPECT_FALSE(HelmlinkInforTecApi_UpdateEmpresa(nullptr));
  EXPECT_FALSE(HelmlinkInforTecApi_InativaEmpresa(0, kSerial));
  EXPECT_FALSE(HelmlinkInforTecApi_SynchTels(10, 0));
  EXPECT_FALSE(HelmlinkInforTecApi_CriaNovaEmpresa(nullptr));
  // A serial of 0 gives the same 0 as a 404 reply, with no request.
  EXPECT_EQ(HelmlinkInforTecApi_GetTipoConsumidor(0), 0);
  EXPECT_FALSE(HelmlinkInforTecApi_GetLogEnabled(-5));
  EXPECT_EQ(HelmlinkInforTecApi_GetStatusTermoUso(0), "");
  EXPECT_FALSE(HelmlinkInforTecApi_PostLeadTelefone(55, 0, 987654321, kSerial));
  EXPECT_FALSE(HelmlinkInforTecApi_PostLeadTelefone(55, 11, 0, kSerial));
  EXPECT_FALSE(HelmlinkInforTecApi_PostLeadTelefone(0, 11, 987654321, kSerial));
  EXPECT_FALSE(SextantApi_PostHistoricoIdeUso(kSerial, 0, kUuid, "2.0.0.0"));
  EXPECT_FALSE(SextantApi_PostHistoricoIdeUso(kSerial, 40, "", "2.0.0.0"));
  EXPECT_FALSE(SextantApi_GetGerLogEnabled(0));
  EXPECT_FALSE(SextantApi_DeleteGerLogZip(0));
  EXPECT_EQ(srv.backOfficeLog().size(), afterLogin);
  // only the company id of InativaEmpresa must be positive
  EXPECT_TRUE(HelmlinkInforTecApi_InativaEmpresa(10, 0));
  EXPECT_EQ(srv.backOfficeLog().back()["target"], "/Api/SA_EMPRESA/v1/InativaEmpresa/10/0");
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(BackOfficeApiTest, FailedLoginLeavesNoTokenAndProtectedCallsGoWithoutOne) {
  // Each rule matches a path prefix and serves its reply to one request only, as the later calls
  // that succeed after a rule show; here the login gets a VAZIO marker, a 500, an ERRO marker and
  // a 404.
  const char *const failures[] = {"GET:Account/Login/=vazio@1", "GET:Account/Login/=500@1", "GET:Account/Login/=erro@1",
                                  "GET:Account/Login/=404@1"};
  for (const char *rule : failures) {
    // A token is planted before each failed login, so the check proves that the failure clears it
    // and does not merely leave it unset.
    BackOffice::SetToken("antigo");
    ASSERT_TRUE(srv.addFailure(rule));
    EXPECT_FALSE(HelmlinkInforTecApi_Login(kSerial)) << rule;
    EXPECT_TRUE(BackOffice::Token().isEmpty()) << rule;
  }
  EXPECT_FALSE(HelmlinkInforTecApi_Login(999999));  // unknown scanner: {"result":["VAZIO"]}
  EXPECT_TRUE(BackOffice::Token().isEmpty());

  const size_t before = srv.backOfficeLog().size();
  EXPECT_FALSE(HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial));
  // This call needs a token and sends nothing without one, while GetLogEnabled below goes out
  // without a header and gets 401.
  EXPECT_EQ(srv.backOfficeLog().size(), before);  // no call at all without a token
  EXPECT_FALSE(HelmlinkInforTecApi_GetLogEnabled(kSerial));
  const json r = lastRequest();
  EXPECT_EQ(r["target"], "/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345");
  EXPECT_TRUE(r["authorization"].is_null());
  EXPECT_EQ(r["status"], 401);
  // a refused protected call shows the server's text
  EXPECT_FALSE(HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(kSerial));
  // Only the refusal of GetCli opens an error dialog, and it shows the text the server sent.
  ASSERT_EQ(ui.texts("error").size(), 1);
  EXPECT_EQ(ui.texts("error")[0], "Acesso negado: token ausente ou inválido");
  EXPECT_TRUE(lastRequest()["authorization"].is_null());

  // nothing listening: no token either
  qputenv("VENTRAIDE_API_PORT_SUPPORT", "1");
  EXPECT_FALSE(HelmlinkInforTecApi_Login(kSerial));
}

TEST_F(BackOfficeApiTest, RepliesBecomeResultsExactly) {
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  struct LogEnabledCase {
    const char *rule;
    bool expected;
  };
  // Only the bare text true counts as enabled: a different case, a quoted JSON string or a 404 all
  // give false.
  const LogEnabledCase logCases[] = {{"text:true", true},  {"text:True", false}, {"text:\"true\"", false},
                                     {"text:TRUE", false}, {"404", false},       {"text:false", false}};
  for (const auto &c : logCases) {
    ASSERT_TRUE(srv.addFailure(QStringLiteral("GET:Api/GER_LOG_ENABLED/IsStatus=%1@1").arg(c.rule)));
    EXPECT_EQ(HelmlinkInforTecApi_GetLogEnabled(kSerial), c.expected) << c.rule;
  }

  ASSERT_TRUE(srv.addFailure("GET:Api/GER_COMPACTFLASH/=text:3@1"));
  // The reply 3 gives 4, one above the value received.
  EXPECT_EQ(HelmlinkInforTecApi_GetTipoConsumidor(kSerial), 4);
  ASSERT_TRUE(srv.addFailure("GET:Api/GER_COMPACTFLASH/=404@1"));
  EXPECT_EQ(HelmlinkInforTecApi_GetTipoConsumidor(kSerial), 0);
  for (const char *bad : {"text:tres", "text:255", "text:-1"}) {
    ASSERT_TRUE(srv.addFailure(QStringLiteral("GET:Api/GER_COMPACTFLASH/=%1@1").arg(bad)));
    // A non-number, 255 and -1 are each thrown as errors instead of being read as a type.
    EXPECT_THROW(HelmlinkInforTecApi_GetTipoConsumidor(kSerial), VentraError) << bad;
  }

  ASSERT_TRUE(srv.addFailure("GET:Api/GER_LOG_ENABLED/GetStatusTermoUso=text:\"V\"@1"));
  EXPECT_EQ(HelmlinkInforTecApi_GetStatusTermoUso(kSerial), "V");
  ASSERT_TRUE(srv.addFailure("GET:Api/GER_LOG_ENABLED/GetStatusTermoUso=404@1"));
  EXPECT_EQ(HelmlinkInforTecApi_GetStatusTermoUso(kSerial), "");

  // log-archive records: "OK" is no id, and every failure answers false
  TClassGerLogZipBase zip;
  ASSERT_TRUE(srv.addFailure(R"(POST:Api/GER_LOG_ZIP/Post=text:{"result":["OK"]}@1)"));
  EXPECT_FALSE(SextantApi_PostGerLogZip(kSerial, "a.zip", "PREPARANDO", "40", "0518", zip));
  EXPECT_EQ(zip.FID, 0);
  // A failed post leaves FID at 0 but keeps the fields that the call wrote into the record.
  EXPECT_EQ(zip.FFILE_ZIP, "a.zip");  // the caller keeps the record whatever happens
  ASSERT_TRUE(srv.addFailure("POST:Api/GER_LOG_ZIP/Post=500@1"));
  EXPECT_FALSE(SextantApi_PostGerLogZip(kSerial, "a.zip", "PREPARANDO", "40", "0518", zip));
  EXPECT_EQ(zip.FID, 0);
  // The first unruled post sets the id that the Put and Delete calls below use.
  ASSERT_TRUE(SextantApi_PostGerLogZip(kSerial, "a.zip", "PREPARANDO", "40", "0518", zip));
  for (const char *rule : {"PUT:Api/GER_LOG_ZIP/Put=text:false@1", "PUT:Api/GER_LOG_ZIP/Put=erro@1",
                           "PUT:Api/GER_LOG_ZIP/Put=500@1", "PUT:Api/GER_LOG_ZIP/Put=notjson@1"}) {
    ASSERT_TRUE(srv.addFailure(rule));
    EXPECT_FALSE(SextantApi_UpdateGerLogZipStatus(zip, "COMPACTANDO")) << rule;
  }
  EXPECT_FALSE(SextantApi_DeleteGerLogZip(zip.FID + 100));  // the stand-in answers false
  ASSERT_TRUE(srv.addFailure("DELETE:Api/GER_LOG_ZIP/=500@1"));
  EXPECT_FALSE(SextantApi_DeleteGerLogZip(zip.FID));
  EXPECT_TRUE(SextantApi_DeleteGerLogZip(zip.FID));

  // the log-enabled record: markers and broken replies give none
  for (const char *rule : {"vazio", "erro", "notjson", "500"}) {
    // The prefix v1/GER_LOG_ENABLED/ hits only the core call, never the support paths under Api/.
    ASSERT_TRUE(srv.addFailure(QStringLiteral("GET:v1/GER_LOG_ENABLED/=%1@1").arg(rule)));
    EXPECT_FALSE(SextantApi_GetGerLogEnabled(kSerial)) << rule;
  }
  EXPECT_FALSE(SextantApi_GetGerLogEnabled(999999));

  // the lead is sent whatever the answer
  ASSERT_TRUE(srv.addFailure("POST:Lead/=404@1"));
  EXPECT_TRUE(HelmlinkInforTecApi_PostLeadTelefone(55, 11, 987654321, kSerial));
  EXPECT_EQ(lastRequest()["status"], 404);
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(BackOfficeApiTest, FailuresDialogOrReachTheCallerAsListed) {
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  // dialog, then none or false
  EXPECT_FALSE(HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(300001));
  ASSERT_TRUE(srv.addFailure("POST:Api/GER_CLIENTE_TEL/=404@1"));
  EXPECT_FALSE(HelmlinkInforTecApi_AddNewPhone(kSerial, {"11", "912345678", "+55", "NewPhoneIDE"}));
  TEmpresaWithTelsViewModel semEmpresa;
  // An empty company record is refused with "Empresa não encontrada".
  EXPECT_FALSE(HelmlinkInforTecApi_UpdateEmpresa(&semEmpresa));
  ASSERT_TRUE(srv.addFailure("POST:v1/GER_CF_HIST=404@1"));
  EXPECT_FALSE(SextantApi_PostHistoricoIdeUso(kSerial, 40, kUuid, "2.0.0.0"));
  const QStringList errors = ui.texts("error");
  ASSERT_EQ(errors.size(), 4) << errors.join('\n').toStdString();
  EXPECT_EQ(errors[0], "Cliente não encontrado para o nr de série 300001");
  EXPECT_EQ(errors[1], "Falha simulada");  // a JSON string shown without its quotes
  EXPECT_EQ(errors[2], "Empresa não encontrada");
  EXPECT_EQ(errors[3], "Falha simulada");
  // No dialog text may contain the bearer token.
  for (const auto &e : errors) EXPECT_FALSE(e.contains(BackOffice::Token())) << e.toStdString();

  // errors that reach the caller
  ASSERT_TRUE(srv.addFailure("GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=500@1"));
  EXPECT_THROW(HelmlinkInforTecApi_GetEmpresaByCodCliente(4711), VentraError);
  ASSERT_TRUE(srv.addFailure("GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=notjson@1"));
  EXPECT_THROW(HelmlinkInforTecApi_GetEmpresaByCodCliente(4711), VentraError);
  // a result envelope is no record: "ERRO" is an error, "VAZIO" nothing
  ASSERT_TRUE(srv.addFailure("GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=erro@1"));
  // An ERRO envelope is thrown as an error, while a VAZIO envelope below gives an empty result.
  EXPECT_THROW(HelmlinkInforTecApi_GetEmpresaByCodCliente(4711), VentraError);
  ASSERT_TRUE(srv.addFailure("GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=vazio@1"));
  EXPECT_FALSE(HelmlinkInforTecApi_GetEmpresaByCodCliente(4711));
  ASSERT_TRUE(srv.addFailure("GET:Api/GER_CLIENTE/=500@1"));
  EXPECT_THROW(HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(kSerial), VentraError);
  // and the one that catches them
  for (const char *rule : {"500", "notjson", "erro"}) {
    ASSERT_TRUE(srv.addFailure(QStringLiteral("GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=%1@1").arg(rule)));
    EXPECT_FALSE(HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial)) << rule;
  }
  // Every rule has been used up, so the same call succeeds again.
  EXPECT_TRUE(HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial));
}

TEST_F(BackOfficeApiTest, PathSegmentsAreEscaped) {
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  HelmlinkInforTecApi_CreateNewRelation(10, kSerial, "a b/c?d");
  // Space, slash and question mark become %20, %2F and %3F, so the text stays in one path segment.
  EXPECT_EQ(lastRequest()["target"], "/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/10/512345/a%20b%2Fc%3Fd");
  SextantApi_PostHistoricoIdeUso(kSerial, 40, "1 2", "2.0 beta/1");
  EXPECT_EQ(lastRequest()["target"],
            "/v1/GER_CF_HIST_VTIDE_USO/v2/PostByNrSerieReduzidoAndUuid/512345/1%202/40/2.0%20beta%2F1");
  // the sales number keeps its digits only
  qputenv("VENTRAIDE_SALES_NUMBER", "11/3040?5060");
  HelmlinkInforTecApi_PostLeadTelefone(55, 11, 987654321, kSerial);
  // "11/3040?5060" keeps its digits only and becomes 1130405060.
  EXPECT_EQ(lastRequest()["target"], "/Lead/v1/SendClientLead/55/11/987654321/55/11/1130405060/512345/VentraIDE");
}

}  // namespace
