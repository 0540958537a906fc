// Replies a broken or hostile back office can send, through the REST client and the back-office
// calls against the stand-in: each ends in a clear error, "none" or false, never a crash, and the
// stand-in's records stay as they were. Texts with quotes, backslashes and braces travel intact.
#include <gtest/gtest.h>

#include <functional>

#include "base/VentraError.h"
#include "server/BackOfficeApi.h"
#include "server/RestLib.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"

namespace {
using json = nlohmann::json;

constexpr int kSerial = 512345;
// nested 150000 arrays deep: about 300 KB, and far past the JSON depth limit
const char *const kDeep = "nested:150000";
// beyond the REST client's reply limit
const char *const kHuge = "big:8000000";

class HostileRepliesTest : public ::testing::Test {
 protected:
  static QString seedFile() { return QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json"); }

  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(srv.start());
    srv.exportEnv();
    BackOffice::SetToken(QString());
  }
  void TearDown() override {
    ServerProcess::clearEnv();
    BackOffice::SetToken(QString());
  }

  ServerProcess srv{{"--backoffice-seed", seedFile()}};
  ScriptedUi ui;
};

// What a call came to, in one word: its result, "none", or "error" when it raised VentraError.
template <class T>
std::string outcome(const std::optional<T> &r) {
  return r ? "record" : "none";
}
std::string outcome(bool r) { return r ? "true" : "false"; }
std::string outcome(int r) { return std::to_string(r); }

struct HostileCase {
  const char *name;
  const char *rule;  // METHOD:PATH=KIND for one request
  std::function<std::string()> call;
  const char *expected;
  int dialogs;  // error boxes the call shows
};

TEST_F(HostileRepliesTest, EachHostileReplyEndsInAClearErrorOrNone) {
  const TClassPhoneViewModel phone{"11", "912345678", "+55", "NewPhoneIDE"};
  const auto byNrSerie = [] { return outcome(HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial)); };
  const auto byCodCliente = [] { return outcome(HelmlinkInforTecApi_GetEmpresaByCodCliente(4711)); };
  const auto cliente = [] { return outcome(HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(kSerial)); };
  const auto logEnabled = [] { return outcome(SextantApi_GetGerLogEnabled(kSerial)); };
  const auto tipo = [] { return outcome(int(HelmlinkInforTecApi_GetTipoConsumidor(kSerial))); };
  const auto addPhone = [&] { return outcome(HelmlinkInforTecApi_AddNewPhone(kSerial, phone)); };
  const auto postZip = [] {
    TClassGerLogZipBase zip;
    const bool ok = SextantApi_PostGerLogZip(kSerial, "a.zip", "PREPARANDO", "40", "0518", zip);
    return outcome(ok) + "/" + std::to_string(zip.FID);
  };
  const auto putZip = [] { return outcome(SextantApi_PutGerLogZip(TClassGerLogZipBase())); };

  const HostileCase cases[] = {
      // nested past the depth limit, as a 200 reply and as an error reply
      {"empresa deep", "GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=nested:150000", byNrSerie, "none", 0},
      {"empresa deep 404", "GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=404/nested:150000", byNrSerie, "none", 0},
      {"cliente code deep", "GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=nested:150000", byCodCliente, "error", 0},
      {"cliente deep", "GET:Api/GER_CLIENTE/=nested:150000", cliente, "error", 0},
      {"cliente deep 404", "GET:Api/GER_CLIENTE/=404/nested:150000", cliente, "none", 1},
      {"log enabled deep", "GET:v1/GER_LOG_ENABLED/=nested:150000", logEnabled, "none", 0},
      {"tipo deep", "GET:Api/GER_COMPACTFLASH/=nested:150000", tipo, "error", 0},
      {"phone deep 404", "POST:Api/GER_CLIENTE_TEL/=404/nested:150000", addPhone, "false", 1},
      {"zip post deep", "POST:Api/GER_LOG_ZIP/Post=nested:150000", postZip, "false/0", 0},
      {"zip put deep", "PUT:Api/GER_LOG_ZIP/Put=nested:150000", putZip, "false", 0},
      // beyond the size limit
      {"empresa huge", "GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=big:8000000", byNrSerie, "none", 0},
      {"cliente code huge", "GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=big:8000000", byCodCliente, "error", 0},
      {"cliente huge 404", "GET:Api/GER_CLIENTE/=404/big:8000000", cliente, "error", 0},
      {"log enabled huge", "GET:v1/GER_LOG_ENABLED/=big:8000000", logEnabled, "none", 0},
      {"phone huge", "POST:Api/GER_CLIENTE_TEL/=big:8000000", addPhone, "error", 0},
      {"zip post huge", "POST:Api/GER_LOG_ZIP/Post=big:8000000", postZip, "false/0", 0},
      // a long text under the limit reaches the error box cut
      {"cliente long text 404", "GET:Api/GER_CLIENTE/=404/big:300000", cliente, "none", 1},
      // records without their key are no record
      {"empresa {}", "GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=text:{}", byNrSerie, "none", 0},
      {"empresa id 0", R"(GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=text:{"eMPRESA":{"iD":0,"razao_Social":"X"}})",
       byNrSerie, "none", 0},
      {"cliente code {}", "GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=text:{}", byCodCliente, "none", 0},
      {"cliente code id -4", R"(GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=text:{"eMPRESA":{"iD":-4}})", byCodCliente,
       "none", 0},
      {"cliente {}", "GET:Api/GER_CLIENTE/=text:{}", cliente, "none", 0},
      {"cliente code 0", R"(GET:Api/GER_CLIENTE/=text:{"eMPRESA":{"cOD_CLIENTE":0,"iD":5},"tELEFONES":[]})", cliente,
       "none", 0},
      // numbers no integer type holds
      {"empresa id 3.3e66", R"(GET:Api/SA_EMPRESA/GetEmpresaByNrSerie/=text:{"eMPRESA":{"iD":3.3e66}})", byNrSerie,
       "none", 0},
      {"cliente code id 3.3e66", R"(GET:Api/SA_EMPRESA/GetEmpresaByCodCliente/=text:{"eMPRESA":{"iD":3.3e66}})",
       byCodCliente, "error", 0},
      {"log enabled serial 2^63", R"(GET:v1/GER_LOG_ENABLED/=text:{"result":[{"nR_SERIE":9223372036854775808.0}]})",
       logEnabled, "none", 0},
      {"tipo 3.3e66", "GET:Api/GER_COMPACTFLASH/=text:3.3e66", tipo, "error", 0},
      {"zip id 2^63", "POST:Api/GER_LOG_ZIP/Post=text:9223372036854775808", postZip, "false/0", 0},
  };

  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  const json storeBefore = srv.backOfficeStore();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const qsizetype dialogsBefore = ui.texts("error").size();
    ASSERT_TRUE(srv.addFailure(QString::fromUtf8(c.rule) + "@1"));
    std::string got;
    try {
      got = c.call();
    } catch (const VentraError &e) {
      got = "error";
      EXPECT_FALSE(e.text().isEmpty());
      EXPECT_LE(e.text().size(), 1000) << "an error text carries the whole reply";
    }
    EXPECT_EQ(got, c.expected);
    const QStringList errors = ui.texts("error");
    EXPECT_EQ(errors.size() - dialogsBefore, c.dialogs);
    for (qsizetype i = dialogsBefore; i < errors.size(); ++i)
      EXPECT_LE(errors[i].size(), 503) << errors[i].left(80).toStdString();
    // the rule was used up by this call and the stand-in answers as before
    EXPECT_EQ(HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial).value_or(TEmpresaWithTelsViewModel()).FEMPRESA.FID, 10);
  }
  EXPECT_EQ(srv.backOfficeStore(), storeBefore);
}

TEST_F(HostileRepliesTest, LoginRefusesHostileTokens) {
  struct TokenCase {
    const char *kind;
    bool accepted;
  };
  const TokenCase cases[] = {
      {kDeep, false},
      {"404/nested:150000", false},
      {kHuge, false},
      {"text:tk123\r\nX-Injected: yes", false},
      {"text:tk123\nX-Injected: yes", false},
      {"text:tk 123", false},
      {"text:tk\x01"
       "123",
       false},
      {"text:\t tk-abc.123 \r\n", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    BackOffice::SetToken("antigo");
    ASSERT_TRUE(srv.addFailure(QStringLiteral("GET:Account/Login/=%1@1").arg(QString::fromUtf8(c.kind))));
    EXPECT_EQ(HelmlinkInforTecApi_Login(kSerial), c.accepted);
    EXPECT_EQ(BackOffice::Token(), c.accepted ? QStringLiteral("tk-abc.123") : QString());
  }
  // the token as the next call sends it: trimmed, one header line
  HelmlinkInforTecApi_GetLogEnabled(kSerial);
  EXPECT_EQ(srv.backOfficeLog().back()["authorization"], "Bearer tk-abc.123");
  for (const auto &r : srv.backOfficeLog()) EXPECT_EQ(r.dump().find("X-Injected"), std::string::npos) << r.dump();
  // the real login still works afterwards
  EXPECT_TRUE(HelmlinkInforTecApi_Login(kSerial));
  EXPECT_TRUE(BackOffice::Token().startsWith("tk"));
}

TEST_F(HostileRepliesTest, TextsWithQuotesBackslashesAndBracesTravelThroughEveryRecordCall) {
  const QString razao = QStringLiteral("Oficina \"Bom\" Ltda \\ Ação");
  const QString fantasia = QStringLiteral("Bloco {A} } \"{ São João");
  const QString complemento = QStringLiteral("{\"x\":1} \\\" ü");
  ASSERT_TRUE(HelmlinkInforTecApi_Login(kSerial));

  // the company: saved, then read by serial and by customer code
  auto empresa = HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial);
  ASSERT_TRUE(empresa);
  empresa->FEMPRESA.FRazao_Social = razao;
  empresa->FEMPRESA.FNome_Fantasia = fantasia;
  empresa->FEMPRESA.FComplemento = complemento;
  ASSERT_TRUE(HelmlinkInforTecApi_UpdateEmpresa(&*empresa));
  for (const auto &back : {HelmlinkInforTecApi_GetEmpresaByNrSerie(kSerial),
                           HelmlinkInforTecApi_GetEmpresaByCodCliente(empresa->FEMPRESA.FCod_Brixmont)}) {
    ASSERT_TRUE(back);
    EXPECT_EQ(back->FEMPRESA.FRazao_Social, razao);
    EXPECT_EQ(back->FEMPRESA.FNome_Fantasia, fantasia);
    EXPECT_EQ(back->FEMPRESA.FComplemento, complemento);
  }

  // a new company
  TEmpresaWithTelsViewModel nova;
  nova.FEMPRESA.FCod_Brixmont = 4712;
  nova.FEMPRESA.FAtivo = "S";
  nova.FEMPRESA.FRazao_Social = fantasia;
  nova.FSERIE_REDUZIDO = kSerial;
  ASSERT_TRUE(HelmlinkInforTecApi_CriaNovaEmpresa(&nova));
  const auto criada = HelmlinkInforTecApi_GetEmpresaByCodCliente(4712);
  ASSERT_TRUE(criada);
  EXPECT_EQ(criada->FEMPRESA.FRazao_Social, fantasia);

  // the customer: its name as the back office holds it, and a phone added by the program
  json store = srv.backOfficeStore();
  json customer = store["customers"]["4711"];
  customer["cliente"]["rAZAO_SOCIAL"] = razao.toStdString();
  ASSERT_TRUE(srv.putRecord("customers", "4711", customer));
  ASSERT_TRUE(HelmlinkInforTecApi_AddNewPhone(kSerial, {"11", "912345678", "+55", complemento}));
  const auto cliente = HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(kSerial);
  ASSERT_TRUE(cliente);
  EXPECT_EQ(cliente->FEMPRESA.FRAZAO_SOCIAL, razao);
  ASSERT_FALSE(cliente->FTELEFONES.empty());
  EXPECT_EQ(cliente->FTELEFONES.back().FORIGEM, complemento);

  // the log consent record, read through the plain GET
  json scanner = store["scanners"][std::to_string(kSerial)];
  scanner["termo"] = fantasia.toStdString();
  ASSERT_TRUE(srv.putRecord("scanners", QString::number(kSerial), scanner));
  const auto consent = SextantApi_GetGerLogEnabled(kSerial);
  ASSERT_TRUE(consent);
  EXPECT_EQ(consent->FSTATUS_TERMOIDE, fantasia);

  // the log-archive record, posted and put
  TClassGerLogZipBase zip;
  ASSERT_TRUE(SextantApi_PostGerLogZip(kSerial, "512345_1.zip", razao, "40", complemento, zip));
  ASSERT_TRUE(SextantApi_UpdateGerLogZipStatus(zip, fantasia));
  store = srv.backOfficeStore();
  const json &saved = store["logZips"][std::to_string(zip.FID)];
  EXPECT_EQ(saved["fIRMWARE"], complemento.toStdString());
  EXPECT_EQ(saved["sTATUS"], fantasia.toStdString());
  EXPECT_TRUE(ui.texts("error").isEmpty()) << ui.texts("error").join('\n').toStdString();
}

}  // namespace
