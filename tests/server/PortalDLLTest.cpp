/*
 * Checks the portal client singleton against a local server process. One test reads back, from the
 * server's portal log, the exact request path each call produced; the other checks that an
 * unreachable, failing or garbled portal answers "ERRO" and returns quickly. The portal object
 * comes from GetInstance, so its URL outlives a test, and each test sets it back to empty at its
 * end.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "server/HttpClient.h"
#include "server/PortalDLL.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ServerProcess.h"

namespace {
// Fetches the server's portal log with a plain GET and splits the body into one request target per
// line, dropping empty lines.
QStringList portalLog(ServerProcess &s) {
  HttpClient::Request r;
  r.url = s.baseUrl() + "portal-log";
  return QString::fromUtf8(HttpClient::Perform(r).body).split('\n', Qt::SkipEmptyParts);
}

TEST(PortalDLL, EveryCallBuildsItsUrl) {
  EnsureQtApp();
  ServerProcess server({"--portal-dthora", "261211153045"});
  ASSERT_TRUE(server.start());
  auto &portal = TClass_PortalDLL::GetInstance();
  // The URL has no trailing slash, and the expected paths below show that the client inserts one
  // before the rest of the path.
  portal.SetPortalUrl(server.baseUrl() + "portal");  // separator added
  portal.ConfirmaLogHabilitado("300123");
  portal.GravaHistoricoAtualizacao("300123", "45");
  portal.GravaTermoUsoAceito("300123", true);
  portal.GravaTermoUsoAceito("300123", false);
  portal.GravaLogPropaganda("300123", "VentraIDE", "promo 1.png");
  // The server was started with this exact date-time text, so the call hands it back unchanged.
  EXPECT_EQ(portal.GetDataHoraServidor(), "261211153045");
  const QString h = "/portal/liberacao/cf_hist_sistema_isapi.dll/";
  // The order matches the calls above. Accepting the terms (true) sends value=A, and refusing them
  // (false) sends value=R.
  const QStringList expected = {
      h + "confirma_log_enabled?&nrserie=300123",
      h + "hist_atualizacao?nrserie=300123&sp=45",
      h + "termo_uso_ide?cmd=set&nrserie=300123&value=A",
      h + "termo_uso_ide?cmd=set&nrserie=300123&value=R",
      // parameters go in as plain text; only the blank is escaped on the wire
      "/portal/wizard/RestWizardServerISAPI.dll/datasnap/rest/TServerMethods1/GravaLogPropaganda/300123/VentraIDE/"
      "promo%201.png",
      h + "dthora",
  };
  EXPECT_EQ(portalLog(server), expected);
  // Clears the shared URL so that later tests do not reach this server.
  portal.SetPortalUrl({});
}

TEST(PortalDLL, UnreachableOrFailingPortalIsQuiet) {
  EnsureQtApp();
  auto &portal = TClass_PortalDLL::GetInstance();
  // Nothing listens on port 1, so every call fails on connect.
  portal.SetPortalUrl("http://127.0.0.1:1/");
  QElapsedTimer t;
  t.start();
  portal.ConfirmaLogHabilitado("300123");
  portal.GravaHistoricoAtualizacao("300123", "45");
  portal.GravaTermoUsoAceito("300123", false);
  portal.GravaLogPropaganda("300123", "VentraIDE", "a.png");
  EXPECT_EQ(portal.GetDataHoraServidor(), "ERRO");
  // All five calls together must give up within 5 seconds.
  EXPECT_LT(t.elapsed(), 5000);

  // This server answers status 500, so both the date-time call and the plain PortalGet answer
  // "ERRO".
  ServerProcess failing({"--portal-status", "500"});
  ASSERT_TRUE(failing.start());
  portal.SetPortalUrl(failing.baseUrl() + "portal/");
  EXPECT_EQ(portal.GetDataHoraServidor(), "ERRO");
  EXPECT_EQ(portal.PortalGet(failing.baseUrl() + "portal/x"), "ERRO");

  ServerProcess garbled({"--portal-dthora", "agora"});
  ASSERT_TRUE(garbled.start());
  portal.SetPortalUrl(garbled.baseUrl() + "portal/");
  EXPECT_EQ(portal.GetDataHoraServidor(), "ERRO");  // not twelve digits
  // The same server's plain GET still answers "OK", so only the date-time call checks the shape of
  // the reply.
  EXPECT_EQ(portal.PortalGet(garbled.baseUrl() + "portal/x"), "OK");
  portal.SetPortalUrl({});
}
}  // namespace
