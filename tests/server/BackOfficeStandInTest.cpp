// The stand-in back office itself: records that survive a restart, failures on request, the
// postal-code lookup and the portal reports that change its records.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "server/BackOfficeApi.h"
#include "server/HttpClient.h"
#include "server/PortalDLL.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"

namespace {
using json = nlohmann::json;

// Starts the back office server as a separate process through ServerProcess and drives it over
// HTTP and through the client API calls. Records persist in a sqlite file when a data folder is
// given and otherwise live only in memory. Failures can be injected by method and path, with an
// optional use count, and every request is logged with its service, target, authorization and
// status. The postal-code service and the portal reports work on the same store that the API
// reads.
const QString kSeed = QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json");

HttpClient::Reply get(const QString &url, int timeoutMs = 5000) {
  HttpClient::Request r;
  r.url = url;
  r.timeoutMs = timeoutMs;
  return HttpClient::Perform(r);
}

class BackOfficeStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureQtApp(); }
  // exportEnv points the client calls at the running server. Clearing the environment, the token
  // and the portal singleton stops the next test from reaching a server that is gone.
  void TearDown() override {
    ServerProcess::clearEnv();
    BackOffice::SetToken(QString());
    TClass_PortalDLL::FreeInstance();
  }
};

TEST_F(BackOfficeStandInTest, RecordsInADataFolderSurviveARestart) {
  QTemporaryDir data;
  {
    // The first process is stopped at the end of this block, before the second one opens the same
    // data folder.
    ServerProcess srv({"--backoffice-seed", kSeed, "--backoffice-data", data.path()});
    ASSERT_TRUE(srv.start());
    srv.exportEnv();
    ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
    TEmpresaWithTelsViewModel nova;
    nova.FEMPRESA.FCod_Brixmont = 4711;
    nova.FEMPRESA.FRazao_Social = QStringLiteral("Filial Exemplo");
    ASSERT_TRUE(HelmlinkInforTecApi_CriaNovaEmpresa(&nova));
    TClassGerLogZipBase zip;
    ASSERT_TRUE(SextantApi_PostGerLogZip(512345, "512345_240305140709.zip", "PREPARANDO", "40", "0518", zip));
    EXPECT_TRUE(SextantApi_UpdateGerLogZipStatus(zip, "ENVIADO"));
    srv.stop();
  }
  EXPECT_TRUE(QFile::exists(data.filePath("backoffice.sqlite")));
  // restarted without a seed: everything comes from the database
  ServerProcess again({"--backoffice-data", data.path()});
  ASSERT_TRUE(again.start());
  again.exportEnv();
  const json store = again.backOfficeStore();
  // Two companies: the one from the seed plus the one created above, which got id 11.
  ASSERT_EQ(store["companies"].size(), 2u);
  EXPECT_EQ(store["companies"]["11"]["empresa"]["razao_Social"], "Filial Exemplo");
  EXPECT_EQ(store["logZips"]["1"]["sTATUS"], "ENVIADO");
  EXPECT_EQ(store["customers"]["4711"]["cliente"]["rAZAO_SOCIAL"], "Auto Mecânica Exemplo Ltda");
  ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
  const auto empresa = HelmlinkInforTecApi_GetEmpresaByCodCliente(4711);
  ASSERT_TRUE(empresa);
  EXPECT_EQ(empresa->FEMPRESA.FID, 11);  // the newest company of the customer
  // ids go on where they stopped
  TClassGerLogZipBase zip;
  ASSERT_TRUE(SextantApi_PostGerLogZip(512345, "b.zip", "PREPARANDO", "40", "0518", zip));
  // The first log zip got id 1, so numbering resumes at 2 after the restart.
  EXPECT_EQ(zip.FID, 2);
}

TEST_F(BackOfficeStandInTest, RecordsWithoutADataFolderLiveInMemory) {
  {
    ServerProcess srv({"--backoffice-seed", kSeed});
    ASSERT_TRUE(srv.start());
    srv.exportEnv();
    TClassGerLogZipBase zip;
    ASSERT_TRUE(SextantApi_PostGerLogZip(512345, "a.zip", "PREPARANDO", "40", "0518", zip));
  }
  ServerProcess srv({"--backoffice-seed", kSeed});
  ASSERT_TRUE(srv.start());
  // With no data folder, a fresh start from the same seed has none of the previous run's log zips.
  EXPECT_TRUE(srv.backOfficeStore()["logZips"].empty());
  ServerProcess bad({"--backoffice-seed", QStringLiteral(VENTRA_SOURCE_DIR "/README.md")});
  EXPECT_FALSE(bad.start(2000));  // a seed that is not JSON stops the stand-in
}

TEST_F(BackOfficeStandInTest, FailuresOnRequestAndTheRequestLog) {
  // A failure is written as method, path prefix, "=", kind and optional "@count". "notjson"
  // answers 200 with an HTML body, and "@1" makes it apply to one request only.
  ServerProcess srv({"--backoffice-seed", kSeed, "--api-fail", "GET:v1/GER_LOG_ENABLED/=notjson@1"});
  ASSERT_TRUE(srv.start());
  const QString core = srv.backOfficeBase("core");
  auto reply = get(core + "v1/GER_LOG_ENABLED/512345");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.startsWith("<html>"));
  reply = get(core + "v1/GER_LOG_ENABLED/512345");  // used up: the record again
  EXPECT_TRUE(reply.body.contains("\"sTATUS_TERMOIDE\":\"A\"")) << reply.body.toStdString();
  ASSERT_TRUE(srv.addFailure("*:v1/=500@2"));
  // "*" matches any method. The count of 2 covers this request and the next, so the third gets the
  // normal 404 for an unknown path.
  EXPECT_EQ(get(core + "v1/GER_LOG_ENABLED/512345").status, 500);
  EXPECT_EQ(get(core + "v1/qualquer").status, 500);
  EXPECT_EQ(get(core + "v1/qualquer").status, 404);
  // Without a count, the failure stays until clearFailures is called.
  ASSERT_TRUE(srv.addFailure("GET:v1/=vazio"));
  EXPECT_EQ(get(core + "v1/GER_LOG_ENABLED/512345").body, R"({"result":["VAZIO"]})");
  srv.clearFailures();
  // An unknown kind is refused when it is added.
  EXPECT_FALSE(srv.addFailure("GET:v1/=explode"));

  // a reply that never comes
  ASSERT_TRUE(srv.addFailure("GET:v1/=hang@1"));
  QElapsedTimer t;
  t.start();
  // The client gives up after 700 ms, so the elapsed time must be at least close to that and the
  // transport must fail. The hung request does not block the next one.
  reply = get(core + "v1/GER_LOG_ENABLED/512345", 700);
  EXPECT_FALSE(reply.transportOk);
  EXPECT_GE(t.elapsed(), 600);
  EXPECT_TRUE(get(core + "v1/GER_LOG_ENABLED/512345").transportOk);  // the other threads still serve

  const json log = srv.backOfficeLog();
  ASSERT_GE(log.size(), 8u);
  EXPECT_EQ(log[0]["service"], "core");
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], "/v1/GER_LOG_ENABLED/512345");
  // No login has happened in this test, so the first request carries no authorization.
  EXPECT_TRUE(log[0]["authorization"].is_null());
  EXPECT_EQ(log[0]["status"], 200);
  srv.clearBackOfficeLog();
  EXPECT_TRUE(srv.backOfficeLog().empty());
}

TEST_F(BackOfficeStandInTest, PostalCodeLookup) {
  ServerProcess srv({"--backoffice-seed", kSeed});
  ASSERT_TRUE(srv.start());
  // The lookup takes eight digits. An unknown code still answers 200 but with an "erro" member,
  // and a code with a letter gets 400.
  auto reply = get(srv.cepUrl() + "01310100/json/");
  ASSERT_EQ(reply.status, 200);
  const json doc = json::parse(reply.body.toStdString());
  EXPECT_EQ(doc["cep"], "01310-100");
  EXPECT_EQ(doc["logradouro"], "Avenida Paulista");
  EXPECT_EQ(doc["localidade"], "São Paulo");
  EXPECT_EQ(doc["uf"], "SP");
  reply = get(srv.cepUrl() + "99999999/json/");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.contains("\"erro\""));
  EXPECT_EQ(get(srv.cepUrl() + "0131A100/json/").status, 400);
  EXPECT_EQ(srv.backOfficeLog().back()["service"], "cep");
}

TEST_F(BackOfficeStandInTest, PortalReportsChangeTheRecords) {
  ServerProcess srv({"--backoffice-seed", kSeed});
  ASSERT_TRUE(srv.start());
  srv.exportEnv();
  auto &portal = TClass_PortalDLL::GetInstance();
  portal.SetPortalUrl(srv.portalUrl());
  // Refusing the terms stores "R" with a date text for the scanner. Accepting them later changes
  // the status the API reports to "A".
  portal.GravaTermoUsoAceito("512345", false);
  json store = srv.backOfficeStore();
  EXPECT_EQ(store["scanners"]["512345"]["termo"], "R");
  EXPECT_TRUE(store["scanners"]["512345"]["termoData"].is_string());
  ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
  EXPECT_EQ(HelmlinkInforTecApi_GetStatusTermoUso(512345), "R");
  portal.GravaTermoUsoAceito("512345", true);
  EXPECT_EQ(HelmlinkInforTecApi_GetStatusTermoUso(512345), "A");
  // a scanner the back office does not know is left alone
  portal.GravaTermoUsoAceito("300001", true);
  EXPECT_FALSE(srv.backOfficeStore()["scanners"].contains("300001"));
}

}  // namespace
