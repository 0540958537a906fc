// Entry points that Qt calls (buttons, keys, service actions, device events) never hand an
// exception to the event loop, and the service actions and the carousel click do their work.
#include <QRegularExpression>
#include <functional>

#include "MainWindowFixture.h"
#include "base/HttpLib.h"
#include "server/HttpClient.h"

namespace {
using S = TTimerControlPrincipalEnum;

class EntryPointsTest : public MainWindowFixture {
 public:
  SimProcess *sim = nullptr;

  // A Ventra V5 that is already up to date, identified and waiting for the user.
  void identify() {
    sim = startSim({"--serial", "512345", "--type", "10", "--sp", "40", "--firmware", "0x0512"});
    ASSERT_TRUE(sim);
    ASSERT_TRUE(createAndShow());
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes)) << allTraces().toStdString();
  }

  QStringList portalLog() {
    HttpClient::Request r;
    r.url = srv.baseUrl() + "portal-log";
    return QString::fromUtf8(HttpClient::Perform(r).body).split('\n', Qt::SkipEmptyParts);
  }
};

struct GuardCase {
  const char *entry;  // the name traced with the failure
  std::function<void(EntryPointsTest &)> arrange;
  std::function<void(EntryPointsTest &)> act;
  std::function<void(EntryPointsTest &)> check;
};

TEST_F(EntryPointsTest, AFailureInsideAnEntryPointIsTracedShownAndContained) {
  const GuardCase cases[] = {
      {"ObtemArquivoCRC",
       [](EntryPointsTest &t) { t.writeFile(t.sim->filesDir() + "/C512345.BIN", "[{\"sz\":12,\"fn\":"); },
       [](EntryPointsTest &t) {
         QStringList linhas{"old"};
         const QString r = t.frm->ObtemArquivoCRC(t.tmp.filePath("crc/"), linhas);
         EXPECT_TRUE(r.startsWith("Falha ao ler json: C512345.BIN")) << r.toStdString();
         EXPECT_TRUE(linhas.isEmpty());
       },
       [](EntryPointsTest &t) {
         // the service window shows the returned text itself: no second box
         EXPECT_TRUE(t.ui->texts("error").isEmpty());
       }},
      {"WMDeviceChange",  // the removal's save of DESCONECTADO fails
       [](EntryPointsTest &t) { t.breakConfigurationSaves(); },
       [](EntryPointsTest &t) {
         ASSERT_TRUE(t.sim->pull());
         ASSERT_TRUE(WaitTrace(t.traces, "FAfterReconnection: nulo", 5000)) << t.allTraces().toStdString();
       },
       [](EntryPointsTest &t) {
         EXPECT_EQ(t.tela().ActivePage, TPaginaPrincipal::tbsConectar);  // the removal still went through
         ASSERT_EQ(t.ui->texts("error").size(), 1);
         EXPECT_TRUE(t.ui->texts("error")[0].startsWith("Falha ao gravar arquivo: "))
             << t.ui->texts("error")[0].toStdString();
         // the window keeps working: the scanner comes back and is identified again
         t.mendConfigurationSaves();
         ASSERT_TRUE(t.sim->plug());
         ASSERT_TRUE(WaitTrace(t.traces, TraceTexto::LiberaBotoes)) << t.allTraces().toStdString();
       }},
      {"acCancelaAtualizacao",
       [](EntryPointsTest &t) {
         TClassConfLocal::GetInstance().ConfLocal_AddBoolean("ATUALIZACAO", "CANCELADO", false);
         t.frm->Tela().bitCancelaAtualizacaoVisible = true;
         t.breakConfigurationSaves();
       },
       [](EntryPointsTest &t) { t.frm->acCancelaAtualizacao(); },
       [](EntryPointsTest &t) {
         EXPECT_EQ(t.ui->texts("error").size(), 1);
         EXPECT_TRUE(t.frm->AtualizacaoCancelada());  // a running loop still sees the cancel
       }},
      {"acBtnAtualizar", [](EntryPointsTest &t) { t.breakConfigurationSaves(); },
       [](EntryPointsTest &t) { t.frm->acBtnAtualizar(); },
       [](EntryPointsTest &t) {
         EXPECT_EQ(t.ui->texts("error").size(), 1);
         // nothing started: the update button is back and no step runs
         EXPECT_TRUE(t.tela().bitAtualizarVisible);
         EXPECT_FALSE(t.tela().bitCancelaAtualizacaoVisible);
         EXPECT_FALSE(t.frm->StepPending());
       }},
  };
  identify();
  for (const GuardCase &c : cases) {
    SCOPED_TRACE(c.entry);
    traces.clear();
    ui->shown.clear();
    c.arrange(*this);
    EXPECT_NO_THROW(c.act(*this));
    const QString prefix = QStringLiteral("Exceção em %1. Ex: ").arg(c.entry);
    EXPECT_TRUE(hasTracePrefix(prefix)) << allTraces().toStdString();
    c.check(*this);
    mendConfigurationSaves();
  }
}

TEST_F(EntryPointsTest, CrcErrorsReportUsesItsOwnFolderAndLeavesTheUpdateCopyAlone) {
  identify();
  const QByteArray scannerFile =
      R"([{"sz":4,"fn":"A.MNU","crc":"1","lastSz":0,"lastCrc":"","dT_Check":"","dT_Write":"","erro":"Falha de gravação"},)"
      R"({"sz":5,"fn":"B.MNU","crc":"2","lastSz":0,"lastCrc":"","dT_Check":"","dT_Write":"2024-03-05T13:20:14.007Z","erro":""}])";
  writeFile(sim->filesDir() + "/C512345.BIN", scannerFile);
  writeFile(home + "vt/C512345.BIN", "the update's copy");
  frm->acnObterErrosCRC();
  EXPECT_EQ(ui->texts("info"), QStringList{"Arquivo de erros gerado com sucesso!"});
  const QByteArray report = readFile(home + "vt/erros/E_C512345.BIN");
  EXPECT_TRUE(report.contains("A.MNU")) << report.toStdString();
  EXPECT_FALSE(report.contains("B.MNU"));
  EXPECT_FALSE(QFile::exists(home + "vt/erros/C512345.BIN"));  // the report's own copy is gone
  EXPECT_EQ(readFile(home + "vt/C512345.BIN"), "the update's copy");
  EXPECT_TRUE(hasTracePrefix("Arquivo de erros: ")) << allTraces().toStdString();
}

TEST_F(EntryPointsTest, RestClientDebugLinesReachTheTrace) {
  ASSERT_TRUE(createAndShow());
  int status = 0;
  TClass_RestLib::GetInstance().GETNETRest(srv.baseUrl() + "rest/", "nada", "/1", "segredo", status);
  EXPECT_EQ(status, 404);
  EXPECT_TRUE(hasTracePrefix("Server: " + srv.baseUrl() + "rest/ - Resource: nada")) << allTraces().toStdString();
  EXPECT_FALSE(allTraces().contains("segredo"));
}

TEST_F(EntryPointsTest, CarouselPicturesWithAwkwardNamesAreFetchedAndTheirClickIsReported) {
  // a blank, '#' and '?' stand in the server's names as they do in the list
  srv.putFile("mkt/mkt.json", R"({"groups":[{"iD":2,"items":[{"time":2000,"img":"promo 1#a?.png","url":"http://x/a"},)"
                              R"({"time":2000,"img":"b%20c.png","url":"http://x/b"}]}]})");
  srv.putFile("mkt/promo 1#a?.png", "first picture");
  srv.putFile("mkt/b%20c.png", "second picture");
  identify();
  EXPECT_EQ(tela().imgPropaganda, home + "img/promo 1#a?.png");
  EXPECT_EQ(readFile(home + "img/promo 1#a?.png"), "first picture");
  frm->imgNextClick();
  EXPECT_EQ(tela().imgPropaganda, home + "img/b%20c.png");
  EXPECT_EQ(readFile(home + "img/b%20c.png"), "second picture");
  frm->imgBackClick();
  frm->imgPropagandaClick();
  const QString base = "/portal/wizard/RestWizardServerISAPI.dll/datasnap/rest/TServerMethods1/GravaLogPropaganda/";
  EXPECT_EQ(portalLog(), QStringList{base + "512345/VentraIDE/promo%201%23a%3F.png"});
}
}  // namespace
