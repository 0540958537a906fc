// The startup's server steps end to end: the main window's logic under QCoreApplication against
// the simulator and the stand-in back office, the scripted UI answering the message boxes and a
// scripted view answering the terms window and the new-telephone dialog.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <memory>

#include "app/Carrossel.h"
#include "app/FrmPrincipal.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/HttpClient.h"
#include "server/PortalDLL.h"
#include "support/ExeFolder.h"
#include "support/ProgramState.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"
#include "support/TraceWait.h"

namespace {
using json = nlohmann::json;
using S = TTimerControlPrincipalEnum;

// The simulator is started with this uuid, and it reappears verbatim in the back-office targets
// PostByNrSerieReduzidoAndUuid and CreateNewRelation.
const char *const kUuid = "18446744073709551615";
// Exported as VENTRAIDE_MAKER_NUMBER. The scripted telephone dialog confirms this number when its
// script runs out, and NoLeadForTheMakersOwnNumber expects that number to save nothing and send no
// lead.
const char *const kMakerNumber = "33445566";
// The information boxes are compared as whole strings, so these texts must match the program's
// own, character for character.
const char *const kMsgSemComunicacao = "Atenção: Sem comunicação com servidor de dados.";
const char *const kMsgLogin =
    "Atenção, cadastro do equipamento inconsistente ou não foi possível acessar o servidor de "
    "dados.\r\rVerifique com o suporte técnico se existe alguma inconsistência em seu "
    "cadastro ou \r\rse algo está bloqueando sua conexão com a internet (firewall, "
    "anti-virus, provedor).";
// Shown after kMsgLogin when the login fails, and alone when the internet probe fails before the
// login.
const char *const kMsgServidor = "Atenção: não foi possível acessao o servidor.";

// The windows of the server steps, answered from a script.
class ScriptedMainView : public IMainView {
 public:
  // One scripted answer to the new-telephone dialog. With mrOk the numbers are passed to
  // Confirmar; any other result ends that showing with the same result.
  struct Telefone {
    TModalResult botao;  // mrOk: "Confirmar" with the numbers; mrCancel: "F2 - Recusar"
    QString ddd, numero;
  };
  std::deque<TTypeResposta> termos;  // default "F3 - Aceitar"
  std::deque<Telefone> telefones;    // run out: the maker's own number ends the dialog, or
  bool recusaAoFim = false;          // a user who never gives up goes on refusing
  // At this pass the program is asked to end while the dialog shows (SIGTERM, the end of the
  // session, a close of the main window); the dialog then goes, as the real one does.
  int encerraNaJanela = 0;
  // Set by run(), so that ScriptedTelefone can call PedeEncerramento on the live window.
  TfrmPrincipal *frm = nullptr;
  // How many times each window was shown in the current run; the tests assert on these counts.
  int janelasTermo = 0, janelasTelefone = 0;
  // Set once the telephone script is used up, by either the maker's-number fallback or
  // recusaAoFim.
  bool telefonesAcabaram = false;
  // The last terms window's title and text length, kept so a test can check the text without
  // comparing it.
  QString tituloTermo;
  qsizetype tamanhoTermo = 0;

  // The screen state is read from frm->Tela() directly, so rendering does nothing here.
  void Render(const TMainScreen &) override {}
  std::unique_ptr<IPrivacidadeView> CriaPrivacidade() override;
  std::unique_ptr<INewPhoneView> CriaNewPhone() override;
};

class ScriptedTermo : public IPrivacidadeView {
 public:
  // Holds a reference to the view, so counters stay on the one view object. restart() reassigns
  // that object in place, so the reference stays on the same object.
  explicit ScriptedTermo(ScriptedMainView &v) : v_(v) {}
  // Records the showing, then answers from the termos queue, falling back to F3 once the queue is
  // empty.
  TTypeResposta ShowModal(const QString &titulo, const QString &texto) override {
    ++v_.janelasTermo;
    v_.tituloTermo = titulo;
    v_.tamanhoTermo = texto.size();
    if (v_.termos.empty()) return TTypeResposta::trF3;
    const auto r = v_.termos.front();
    v_.termos.pop_front();
    return r;
  }

 private:
  ScriptedMainView &v_;
};

class ScriptedTelefone : public INewPhoneView {
 public:
  explicit ScriptedTelefone(ScriptedMainView &v) : v_(v) {}
  // Each call is one showing of the dialog. The loop lets a single showing use several scripted
  // entries when Confirmar refuses the numbers, as a user would retype into the still-open dialog.
  TModalResult ShowModal(TfrmNewPhone &dlg) override {
    ++v_.janelasTelefone;
    // Checked after the increment, so the count is 1-based: encerraNaJanela 40 ends the fortieth
    // showing, and the default 0 never matches.
    if (v_.encerraNaJanela == v_.janelasTelefone && v_.frm) {
      v_.frm->PedeEncerramento();
      return TModalResult::mrCancel;
    }
    for (;;) {
      // Checked before the maker's-number fallback, so a test can model a user who refuses for
      // ever.
      if (v_.telefones.empty() && v_.recusaAoFim) {
        v_.telefonesAcabaram = true;
        return TModalResult::mrCancel;
      }
      if (v_.telefones.empty()) {
        v_.telefonesAcabaram = true;
        // Ends the showing with mrOk whatever Confirmar returns for the maker's number.
        dlg.Confirmar("11", kMakerNumber);
        return TModalResult::mrOk;
      }
      const auto t = v_.telefones.front();
      v_.telefones.pop_front();
      // Cancel and mrNone (the close button or Esc) end the showing without passing any numbers.
      if (t.botao != TModalResult::mrOk) return t.botao;
      // In ACustomerWithoutTelephonesIsAskedUntilOneIsSaved, "3456789" is refused here and
      // "912345678" is then tried in the same showing. That is how four entries give three
      // windows.
      if (dlg.Confirmar(t.ddd, t.numero)) return TModalResult::mrOk;  // else the dialog stays open
    }
  }

 private:
  ScriptedMainView &v_;
};

// A new adapter is made for each window, but all of them write into this view, so the counters add
// up across a run.
std::unique_ptr<IPrivacidadeView> ScriptedMainView::CriaPrivacidade() { return std::make_unique<ScriptedTermo>(*this); }
std::unique_ptr<INewPhoneView> ScriptedMainView::CriaNewPhone() { return std::make_unique<ScriptedTelefone>(*this); }

// One customer telephone record with the back office's field names, active ("A") by default. The
// status, date and call count are the inputs TheLeadIsChosenFromSeveralTelephones varies.
json clienteTel(const char *ddd, const char *numero, const char *data, int ligacoes, const char *status = "A") {
  return {{"tELEFONE_FORMATADO", ""}, {"iNFO_EXTRA", ""}, {"nUM_LIG_OK", ligacoes},  {"dDD", ddd},
          {"cOD_PAIS", "+55"},        {"cAD_DATA", data}, {"sTATUS", status},        {"cOD_CLIENTE", 4711},
          {"cAD_HORA", ""},           {"tIPO", ""},       {"oRIGEM", "Gerenciador"}, {"tELEFONE", numero}};
}

class ServerStepsTest : public ::testing::Test {
 public:
  QTemporaryDir tmp;
  QString devices, home, oldCwd;
  // Parsed once from the default seed in SetUp. scanner() and cliente() edit it in place, and
  // startServer writes it out as it stands at that moment.
  json seed;
  // Held by pointer so startServer can replace the server between runs of one test.
  std::unique_ptr<ServerProcess> srv;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScriptedUi> ui;
  // A plain member whose address run() hands to TfrmPrincipal. restart() frees the window before
  // it resets this object.
  ScriptedMainView view;
  QStringList traces;
  std::unique_ptr<TfrmPrincipal> frm;

  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    home = tmp.filePath("home") + "/";
    for (const auto &d : {devices, home}) QDir().mkpath(d);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
    // The sales number exported here is the second telephone of every SendClientLead target, for
    // example ".../55/11/30405060/...".
    qputenv("VENTRAIDE_MAKER_NUMBER", kMakerNumber);
    qputenv("VENTRAIDE_SALES_NUMBER", "30405060");
    oldCwd = QDir::currentPath();
    // The home folder becomes the current folder before any window exists.
    QDir::setCurrent(home);
    QFile f(ServerProcess::defaultSeed());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    seed = json::parse(f.readAll().toStdString());
    Globais::IndiceIdioma = 0;
    Globais::ServicePackIDE.clear();
    ui = std::make_unique<ScriptedUi>();
    // mid(14) strips the time stamp from each line, so lines can be matched exactly with contains
    // and indexOf.
    Trace::setSink([this](const QString &line) { traces << line.mid(14); });
  }

  // Torn down in reverse of the order the objects were built: the window first, then the
  // simulator, then the shared program state.
  void TearDown() override {
    frm.reset();
    sim.reset();
    FreeProgramState();
    ui.reset();
    QDir::setCurrent(oldCwd);
    for (const char *v : {"VENTRAIDE_DEVICES", "VENTRAIDE_HOME", "VENTRAIDE_DOWNLOAD_URL", "VENTRAIDE_MAKER_NUMBER",
                          "VENTRAIDE_SALES_NUMBER"})
      qunsetenv(v);
  }

  // References into seed, so an edit takes effect at the next startServer.
  json &scanner() { return seed["scanners"][0]; }
  json &cliente() { return seed["customers"][0]; }

  // The stand-in with the seed as it stands now.
  void startServer(QStringList extra = {}) {
    // The seed is written out again on every start, so edits made between runs reach the new
    // server.
    const QString file = tmp.filePath("seed.json");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(seed.dump()));
    f.close();
    // extra carries each case's flags, such as "--api-fail" rules, after the seed flag.
    srv = std::make_unique<ServerProcess>(QStringList{"--backoffice-seed", file} + extra);
    // The same served files as the window fixture's default: a version record, empty CRC lists,
    // the signed folders and a current version list, all set up before start().
    srv->putFile("fw/oficial/info_fw.json", R"({"servicePack":40,"fw_v5":"518"})");
    srv->putFile("fw/oficial/FileCrcControl.json", "[]");
    srv->putFile("sp/sp40/FileCrcControl.json", "[]");
    ASSERT_TRUE(SignServedFolders(*srv));
    ServeSignedVersionList(*srv, UpToDateVersionList());
    ASSERT_TRUE(srv->start());
    srv->exportEnv();
    // The download URL depends on this instance's filesUrl, so it is exported again on every
    // start.
    qputenv("VENTRAIDE_DOWNLOAD_URL", srv->filesUrl().toUtf8());
  }

  // A program run: the scanner plugged, the main window up.
  void run(QStringList simArgs = {}) {
    // Serial 512345 and type 10 are the scanner the seed and the expected targets use; simArgs
    // adds per-test flags such as "--log-mode".
    sim = std::make_unique<SimProcess>(QStringList{"--serial", "512345", "--type", "10", "--uuid", kUuid} + simArgs,
                                       devices);
    ASSERT_TRUE(sim->start());
    // The view gets a pointer back to the window, which the telephone script needs in order to ask
    // for the end.
    frm = std::make_unique<TfrmPrincipal>(&view);
    view.frm = frm.get();
    frm->FormCreate();
    ASSERT_TRUE(frm->FormShow());
  }
  // The next program run in the same test.
  void restart() {
    // Frees by hand the singletons that outlive a window: the scanner library, the local
    // configuration, the carousel and the login token. The next run therefore starts as a new
    // program, while the test keeps its temporary folders.
    frm.reset();
    sim.reset();
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    TClass_Carrossel::FreeInstance();
    // With a token kept, a connection traces "03 - Já estava logado" instead of logging in, as
    // FirstConnectionThenASecondOneInTheSameRun shows.
    BackOffice::SetToken(QString());
    traces.clear();
    ui.reset();
    ui = std::make_unique<ScriptedUi>();
    view = ScriptedMainView();
  }

  // Waits for the end of the startup: the buttons, or the message that stopped it.
  bool waitEnd(int timeoutMs = 20000) {
    // Either trace ends the wait: LiberaBotoes when the sequence finished, ShowMessageToUser when
    // a message stopped it. The caller checks which one came.
    return PumpUntil(
        [&] { return traces.contains(TraceTexto::LiberaBotoes) || traces.contains(TraceTexto::ShowMessageToUser); },
        timeoutMs);
  }
  QString dump() const { return traces.join('\n'); }
  // Targets the back office received, in order.
  QStringList targets() const {
    QStringList out;
    for (const auto &r : srv->backOfficeLog()) out << QString::fromStdString(r["target"]);
    return out;
  }
  // Counts by prefix, so a whole family of calls such as "/Lead/" is counted whatever its
  // parameters.
  int count(const QString &prefix) const {
    int n = 0;
    for (const auto &t : targets()) n += t.startsWith(prefix) ? 1 : 0;
    return n;
  }
  QStringList portalLog() const {
    HttpClient::Request r;
    r.url = srv->baseUrl() + "portal-log";
    return QString::fromUtf8(HttpClient::Perform(r).body).split('\n', Qt::SkipEmptyParts);
  }
  // The tests treat LOG_MODE.LOG in the simulator's files folder as the scanner's log switch:
  // present means on.
  bool logModeOnScanner() const { return QFile::exists(sim->filesDir() + "/LOG_MODE.LOG"); }
  // Checks that the traces hold the lines in this order.
  void expectInOrder(const QStringList &lines) const {
    // Each line must appear after the previous match, while other lines may come in between. For
    // example, for {"a","b"} in traces [b, a, b], "a" is found at 1 and "b" is then searched from
    // 2 and found at 2.
    qsizetype at = 0;
    for (const auto &l : lines) {
      const qsizetype i = traces.indexOf(l, at);
      ASSERT_GE(i, 0) << "missing or out of order: " << l.toStdString() << "\n" << dump().toStdString();
      at = i + 1;
    }
  }
};

// The portal's history path; the tests add a query string to it and look for the whole line in
// portalLog().
const QString kPortal = QStringLiteral("/portal/liberacao/cf_hist_sistema_isapi.dll/");

// Walks the full sequence once, then reconnects the same scanner in the same run to show which
// steps a second connection skips.
TEST_F(ServerStepsTest, FirstConnectionThenASecondOneInTheSameRun) {
  startServer();
  run({"--log-mode", "off"});
  ASSERT_TRUE(waitEnd()) << dump().toStdString();
  ASSERT_TRUE(traces.contains("11 - LiberaBotoes")) << dump().toStdString();
  // "Token: ****" is the masked form; the loop below checks that the real value never reaches a
  // trace.
  expectInOrder({"03 - LoginServidor", "Login - NrSerie: 512345", "Token: ****", "04 - GetInfoVentra",
                 "06 - ConfereLogAtivado", "HelmlinkInforTecApi_GetLogEnabled", "ConferePoliticaDeUso",
                 "07 - EnviaIdeOnline", "VerificaCadastroSmart", "10 - CarregaCarrossel", "11 - LiberaBotoes"});
  const QString token = BackOffice::Token();
  ASSERT_FALSE(token.isEmpty());
  // neither the token nor the customer's password reaches a trace
  const QString senha = QString::fromStdString(seed["customers"][0]["cliente"]["sENHA"].get<std::string>());
  // An empty senha would make contains true for every trace, so it must be non-empty for the check
  // to mean anything.
  ASSERT_FALSE(senha.isEmpty());
  for (const auto &t : traces) {
    EXPECT_FALSE(t.contains(token)) << t.toStdString();
    EXPECT_FALSE(t.contains(senha)) << t.toStdString();
  }

  // the back office saw the whole conversation, in this order
  EXPECT_EQ(targets(), (QStringList{
                           "/Account/Login/512345",
                           "/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345",
                           "/Api/GER_LOG_ENABLED/GetStatusTermoUso/512345",
                           "/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345",
                           "/Api/GER_LOG_ENABLED/GetStatusTermoUso/512345",
                           "/v1/GER_CF_HIST_VTIDE_USO/v2/PostByNrSerieReduzidoAndUuid/512345/18446744073709551615/40/"
                           "2.0.0.0",
                           "/Api/GER_COMPACTFLASH/v1/GetTipoConsumidorByNrSerieReduzido/512345",
                           "/Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345",
                           // the later of the two telephones is the lead
                           "/Lead/v1/SendClientLead/55/11/34567890/55/11/30405060/512345/VentraIDE",
                           "/Api/SA_EMPRESA/GetEmpresaByNrSerie/512345",
                           "/Api/SA_EMPRESA/v1/SynchTels/10/4711",
                       }));
  // logs enabled: the scanner's switch turned on and confirmed; terms "A": no window
  EXPECT_TRUE(logModeOnScanner());
  // With logs enabled on the server, the program confirms through the portal as well as switching
  // the scanner on.
  EXPECT_TRUE(portalLog().contains(kPortal + "confirma_log_enabled?&nrserie=512345"))
      << portalLog().join('\n').toStdString();
  // Terms status "A" opens no terms window, and a customer with telephones sees no telephone
  // dialog.
  EXPECT_EQ(view.janelasTermo, 0);
  EXPECT_EQ(view.janelasTelefone, 0);
  EXPECT_TRUE(ui->texts("info").isEmpty() && ui->texts("error").isEmpty() && ui->texts("warning").isEmpty())
      << ui->shown.size();
  EXPECT_FALSE(frm->Tela().bitTermoUsoVisible);
  EXPECT_TRUE(frm->Tela().bitMeuVentraVisible);
  EXPECT_TRUE(frm->FVerificouEmpresa);
  ASSERT_TRUE(frm->FEmpresaComTels && frm->FClienteComTels);
  EXPECT_EQ(frm->FEmpresaComTels->FEMPRESA.FID, 10);
  EXPECT_EQ(frm->FClienteComTels->FEMPRESA.FCOD_CLIENTE, 4711);
  EXPECT_TRUE(ui->texts("status").contains("Conferindo informações. Aguarde..."));

  // F8 shows the terms although their button is hidden
  frm->KeyDown(Qt::Key_F8);
  // F8 opens the terms window even though its button is hidden. The script answers F3 by default,
  // so the portal records an acceptance.
  EXPECT_EQ(view.janelasTermo, 1);
  EXPECT_EQ(view.tituloTermo, "POLÍTICA DE USO E PRIVACIDADE DO SOFTWARE VENTRA IDE");
  // A length above 8000 shows that the full terms text was loaded, without comparing it.
  EXPECT_GT(view.tamanhoTermo, 8000);
  EXPECT_TRUE(portalLog().contains(kPortal + "termo_uso_ide?cmd=set&nrserie=512345&value=A"));

  // the same scanner again: no login, no report, no registration check; the log check and the
  // terms status run again
  srv->clearBackOfficeLog();
  traces.clear();
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  // The second connection keeps this run's token and its IDE-online flag, so the login and the
  // report are skipped while the log check runs again.
  expectInOrder({"03 - LoginServidor", "03 - Já estava logado", "06 - ConfereLogAtivado", "07 - EnviaIdeOnline",
                 "Já enviou IDE Online antes.", "11 - LiberaBotoes"});
  EXPECT_FALSE(traces.contains("Login - NrSerie: 512345"));
  // The two log-check calls come twice per connection, as the first connection's list also shows.
  EXPECT_EQ(targets(), (QStringList{"/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345",
                                    "/Api/GER_LOG_ENABLED/GetStatusTermoUso/512345",
                                    "/Api/GER_LOG_ENABLED/IsStatusGerLogEnabledAtivo/512345",
                                    "/Api/GER_LOG_ENABLED/GetStatusTermoUso/512345"}));
}

// The server says logs are off and the simulator starts with its switch on. The program turns the
// switch off and sends no portal confirmation.
TEST_F(ServerStepsTest, LogsDisabledTurnTheScannerSwitchOff) {
  scanner()["logEnabled"] = false;
  startServer();
  run({"--log-mode", "on"});
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_FALSE(logModeOnScanner());
  for (const auto &p : portalLog()) EXPECT_FALSE(p.contains("confirma_log_enabled")) << p.toStdString();
  EXPECT_TRUE(frm->Tela().bitTermoUsoVisible);  // logs off: the terms button stays
  EXPECT_FALSE(frm->Tela().bitMeuVentraVisible);
  EXPECT_EQ(view.janelasTermo, 0);
}

struct TermsCase {
  const char *status;
  bool window;
  bool button;  // bitTermoUso after the startup
};

TEST_F(ServerStepsTest, TermsStatusDecidesTheWindowAndTheButton) {
  // Statuses "V" and empty open the window and leave no button. "A" opens neither. "R" opens no
  // window but leaves the terms button visible.
  const TermsCase cases[] = {{"V", true, false}, {"", true, false}, {"A", false, false}, {"R", false, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("status ") + c.status);
    // Each status gets its own server and program run; restart() at the end of the loop frees the
    // window and singletons before the next one.
    scanner()["termo"] = c.status;
    startServer();
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
    EXPECT_EQ(view.janelasTermo, c.window ? 1 : 0);
    EXPECT_EQ(frm->Tela().bitTermoUsoVisible, c.button);
    const bool aceito = portalLog().contains(kPortal + "termo_uso_ide?cmd=set&nrserie=512345&value=A");
    EXPECT_EQ(aceito, c.window);  // the window answered "F3 - Aceitar"
    if (c.window) {
      // An accepted window also stores "A" in the back office.
      EXPECT_EQ(srv->backOfficeStore()["scanners"]["512345"]["termo"], "A");
    }
    restart();
  }
}

// The first window is refused with F2, and a confirmation form follows. F3 on that form accepts
// after one form. F2 leads to a second form and records "R".
TEST_F(ServerStepsTest, ARefusalIsAskedAgainOnce) {
  struct Caso {
    TTypeResposta segunda;
    const char *valor;
    int formularios;
  };
  const Caso casos[] = {{TTypeResposta::trF3, "A", 1}, {TTypeResposta::trF2, "R", 2}};
  scanner()["termo"] = "V";
  for (const auto &c : casos) {
    SCOPED_TRACE(c.valor);
    startServer();
    // termos answers the terms window, and formAnswers answers the forms shown through ScriptedUi.
    view.termos = {TTypeResposta::trF2};
    ui->formAnswers = {c.segunda};
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
    const QStringList forms = ui->texts("form");
    ASSERT_EQ(forms.size(), c.formularios);
    EXPECT_TRUE(forms[0].startsWith("O não aceite impedirá o acesso a futuras estatísticas"));
    if (c.formularios == 2) {
      EXPECT_TRUE(forms[1].startsWith("Certo. Respeitamos a sua opinião e privacidade."));
    }
    EXPECT_TRUE(portalLog().contains(kPortal + "termo_uso_ide?cmd=set&nrserie=512345&value=" + c.valor));
    EXPECT_EQ(srv->backOfficeStore()["scanners"]["512345"]["termo"], c.valor);
    // Only a final refusal leaves the terms button visible.
    EXPECT_EQ(frm->Tela().bitTermoUsoVisible, QString(c.valor) == "R");
    restart();
  }
}

struct FailureCase {
  const char *name;
  QStringList serverArgs;
  // Runs after run(), so it can install hooks on the window just created.
  std::function<void(ServerStepsTest &)> arrange;
  QStringList messages;       // information boxes, in order
  const char *lastStepTrace;  // the last step that ran
  const char *firstMissing;   // a step that must not run
};

// Each case makes one step fail. The checks are that the boxes appear in order, the expected trace
// is there, a later step never runs, and the update button stays hidden.
TEST_F(ServerStepsTest, FailuresStopTheSequenceWithAMessage) {
  const FailureCase cases[] = {
      {"login refused",
       {"--api-fail", "GET:Account/Login/=500"},
       nullptr,
       {kMsgLogin, kMsgServidor},
       "Não foi possível acessar o servidor de login.",
       "04 - GetInfoVentra"},
      {"login error reply nested 100000 deep",
       {"--api-fail", "GET:Account/Login/=404/nested:100000"},
       nullptr,
       {kMsgLogin, kMsgServidor},
       "Não foi possível acessar o servidor de login.",
       "04 - GetInfoVentra"},
      {"empty token",
       {"--api-fail", "GET:Account/Login/=text:"},
       nullptr,
       {kMsgLogin, kMsgServidor},
       "Não foi possível acessar o servidor de login.",
       "04 - GetInfoVentra"},
      {"internet gone after the self-update check",
       {},
       [](ServerStepsTest &t) {
         // OnAntesDoPasso is called before each step; returning false lets the step run. Here the
         // probe URL is switched just before the login so that the internet check fails.
         t.frm->OnAntesDoPasso = [](S step) {
           if (step == S::cpLoginServidor) qputenv("VENTRAIDE_PROBE_URL", "http://127.0.0.1:1/generate_204");
           return false;
         };
       },
       {kMsgServidor},
       "LoginServidor - Sem internet",
       "04 - GetInfoVentra"},
      {"token lost before the log check",
       {},
       [](ServerStepsTest &t) {
         t.frm->OnAntesDoPasso = [](S step) {
           // Clearing the token just before step 06 makes the log check stop with "Sem Token"
           // before 07.
           if (step == S::cpConfereLogAtivado) BackOffice::SetToken(QString());
           return false;
         };
       },
       {kMsgSemComunicacao},
       "Sem Token",
       "07 - EnviaIdeOnline"},
      {"exception in the log check",
       {"--api-fail", "GET:Api/GER_LOG_ENABLED/IsStatus=500"},
       nullptr,
       {kMsgSemComunicacao},
       "HelmlinkInforTecApi_GetLogEnabled",
       "07 - EnviaIdeOnline"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    startServer(c.serverArgs);
    run();
    // The hooks still take effect, since the login and later steps run after FormShow returns.
    if (c.arrange) c.arrange(*this);
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 20000)) << dump().toStdString();
    // Keeps pumping after ShowMessageToUser so a second box, such as kMsgServidor after kMsgLogin,
    // is recorded before the comparison.
    PumpFor(200);
    EXPECT_EQ(ui->texts("info"), c.messages);
    EXPECT_TRUE(traces.contains(c.lastStepTrace)) << dump().toStdString();
    EXPECT_FALSE(traces.contains(c.firstMissing)) << dump().toStdString();
    EXPECT_FALSE(traces.contains("11 - LiberaBotoes"));
    EXPECT_FALSE(frm->Tela().bitAtualizarVisible);
    restart();
  }
}

// The deep reply is served only once ("@1"). It counts as a failed login and leaves the token
// empty, and the next connection logs in normally.
TEST_F(ServerStepsTest, ALoginReplyNestedTooDeepIsALoginFailureAndTheRunnerGoesOn) {
  // {"result":[[[...]]]} 150000 arrays deep, about 300 KB: once, then the real login
  startServer({"--api-fail", "GET:Account/Login/=nested:150000@1"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 20000)) << dump().toStdString();
  PumpFor(200);
  EXPECT_EQ(ui->texts("info"), (QStringList{kMsgLogin, kMsgServidor}));
  EXPECT_TRUE(traces.contains("Não foi possível acessar o servidor de login.")) << dump().toStdString();
  EXPECT_FALSE(traces.contains("04 - GetInfoVentra"));
  EXPECT_TRUE(BackOffice::Token().isEmpty());
  // the runner is still alive: the next connection logs in and reaches the buttons
  traces.clear();
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_TRUE(traces.contains("Token: ****")) << dump().toStdString();
  EXPECT_FALSE(BackOffice::Token().isEmpty());
}

// Two cancels bring two warnings. The third showing takes the refused number (one error) and then
// the good one, so the result is three windows and one saved telephone.
TEST_F(ServerStepsTest, ACustomerWithoutTelephonesIsAskedUntilOneIsSaved) {
  cliente()["telefones"] = json::array();
  startServer();
  view.telefones = {{TModalResult::mrCancel, "", ""},
                    {TModalResult::mrCancel, "", ""},
                    {TModalResult::mrOk, "11", "3456789"},  // refused by the dialog itself
                    {TModalResult::mrOk, "11", "912345678"}};
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 30000)) << dump().toStdString();
  EXPECT_EQ(view.janelasTelefone, 3);
  EXPECT_FALSE(view.telefonesAcabaram);
  EXPECT_EQ(ui->texts("warning"), (QStringList{"É muito importante ter um telefone válido para contato!",
                                               "É muito importante ter um telefone válido para contato!"}));
  EXPECT_EQ(ui->texts("error"), QStringList{"Digite um telefone válido!"});
  const QStringList t = targets();
  // Only the accepted number is posted, and only once.
  EXPECT_EQ(count("/Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/512345"), 1);
  EXPECT_TRUE(t.contains("/Lead/v1/SendClientLead/55/11/912345678/55/11/30405060/512345/VentraIDE"))
      << t.join('\n').toStdString();
  bool salvo = false;
  const json store = srv->backOfficeStore();
  for (const auto &tel : store["customers"]["4711"]["telefones"])
    salvo = salvo || (tel["tELEFONE"] == "912345678" && tel["oRIGEM"] == "NewPhoneIDE");
  EXPECT_TRUE(salvo);
  // The program's copy of the customer now holds just the new telephone, active.
  ASSERT_EQ(frm->FClienteComTels->FTELEFONES.size(), 1u);
  EXPECT_EQ(frm->FClienteComTels->FTELEFONES[0].FTELEFONE, "912345678");
  EXPECT_EQ(frm->FClienteComTels->FTELEFONES[0].FSTATUS, "A");
}

TEST_F(ServerStepsTest, NoLeadForTheMakersOwnNumberOrTheListedCustomers) {
  // the maker's own number ends the dialog: nothing saved, no lead
  cliente()["telefones"] = json::array();
  startServer();
  view.telefones = {{TModalResult::mrOk, "11", kMakerNumber}};
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_EQ(view.janelasTelefone, 1);
  EXPECT_EQ(count("/Api/GER_CLIENTE_TEL/"), 0);
  EXPECT_EQ(count("/Lead/"), 0);
  EXPECT_EQ(count("/Api/SA_EMPRESA/v1/SynchTels/10/4711"), 1);  // the registration check goes on
  restart();

  // Each code starts from the unedited default seed, so the customer has its telephones again in
  // this loop.
  QFile f(ServerProcess::defaultSeed());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const json original = json::parse(f.readAll().toStdString());
  // The lead is expected only for code 4711, the seed's own customer; the other three codes send
  // none, though SynchTels runs for all.
  for (int codigo : {51315, 672582, 683016, 4711}) {
    SCOPED_TRACE(codigo);
    seed = original;
    // The code is set on the customer, on the scanner's owner and on the company, so the
    // registration still matches and SynchTels runs once.
    cliente()["cliente"]["cOD_CLIENTE"] = codigo;
    scanner()["customer"] = codigo;
    seed["companies"][0]["empresa"]["cod_Brixmont"] = codigo;
    startServer();
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
    EXPECT_EQ(count("/Lead/"), codigo == 4711 ? 1 : 0);
    EXPECT_EQ(count("/Api/SA_EMPRESA/v1/SynchTels/10/"), 1);
    restart();
  }
}

struct CompanyCase {
  const char *name;
  std::function<void(json &seed)> arrange;
  QStringList calls;  // the registration's calls after the company lookup by serial
  int linkedCompany;  // the scanner's company afterwards
};

TEST_F(ServerStepsTest, TheScannersCompanyFollowsItsCustomer) {
  QFile f(ServerProcess::defaultSeed());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const json original = json::parse(f.readAll().toStdString());
  // Copies customer 4711 as 4712 and moves the scanner to 4712, while the scanner's company 10
  // still belongs to 4711.
  auto outroCliente = [](json &s) {
    // the scanner now belongs to customer 4712, who has no company yet
    json c = s["customers"][0];
    c["cliente"]["cOD_CLIENTE"] = 4712;
    c["cliente"]["rAZAO_SOCIAL"] = "Nova Oficina Ltda";
    for (auto &t : c["telefones"]) t["cOD_CLIENTE"] = 4712;
    s["customers"].push_back(c);
    s["scanners"][0]["customer"] = 4712;
  };
  const CompanyCase cases[] = {
      {"registered to another customer's company: deactivate, create, link",
       outroCliente,
       {"/Api/SA_EMPRESA/v1/InativaEmpresa/10/512345", "/Api/SA_EMPRESA/v1/CriaNovaEmpresa/",
        "/Api/SA_EMPRESA/GetEmpresaByCodCliente/4712",
        "/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/11/512345/18446744073709551615"},
       11},
      {"same customer: telephones synchronised", [](json &) {}, {"/Api/SA_EMPRESA/v1/SynchTels/10/4711"}, 10},
      {"no company for the scanner, one for the customer: link and synchronise",
       [](json &s) { s["scanners"][0]["company"] = 0; },
       {"/Api/SA_EMPRESA/GetEmpresaByCodCliente/4711",
        "/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/10/512345/18446744073709551615",
        "/Api/SA_EMPRESA/v1/SynchTels/10/4711"},
       10},
      {"no company at all: create and link",
       [&](json &s) {
         outroCliente(s);
         s["scanners"][0]["company"] = 0;
       },
       {"/Api/SA_EMPRESA/GetEmpresaByCodCliente/4712", "/Api/SA_EMPRESA/v1/CriaNovaEmpresa/",
        "/Api/SA_EMPRESA/GetEmpresaByCodCliente/4712",
        "/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/11/512345/18446744073709551615"},
       11},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    seed = original;
    c.arrange(seed);
    startServer();
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
    const QStringList t = targets();
    const qsizetype at = t.indexOf("/Api/SA_EMPRESA/GetEmpresaByNrSerie/512345");
    ASSERT_GE(at, 0) << t.join('\n').toStdString();
    // mid(at + 1) takes every call after the lookup, so the list must also end where calls ends.
    // For example, the first case has no SynchTels after CreateNewRelation.
    EXPECT_EQ(t.mid(at + 1), c.calls);
    EXPECT_TRUE(ui->texts("error").isEmpty()) << ui->texts("error").join('\n').toStdString();
    const json store = srv->backOfficeStore();
    EXPECT_EQ(store["scanners"]["512345"]["company"], c.linkedCompany);
    ASSERT_TRUE(frm->FEmpresaComTels);
    EXPECT_EQ(frm->FEmpresaComTels->FEMPRESA.FID, c.linkedCompany);
    // A created company's fields come from customer 4712's record in the seed.
    if (c.linkedCompany == 11) {
      // the new company is built from the customer
      const json e = store["companies"]["11"]["empresa"];
      EXPECT_EQ(e["cod_Brixmont"], 4712);
      EXPECT_EQ(e["cNPJ"], "11222333000181");
      EXPECT_EQ(e["insc_Estadual"], "110042490114");
      EXPECT_EQ(e["razao_Social"], "Nova Oficina Ltda");
      EXPECT_EQ(e["data_Cadastro"], "2019-06-03");
      EXPECT_EQ(e["ativo"], "S");
      EXPECT_EQ(e["eNDERECO"]["cIDADE"]["dDD"], "11");
      EXPECT_EQ(e["eNDERECO"]["cIDADE"]["eSTADO"]["sIGLA"], "SP");
      EXPECT_EQ(e["eNDERECO"]["cIDADE"]["eSTADO"]["pAIS"]["nOME"], "BRASIL");
      EXPECT_EQ(store["companies"]["11"]["telefones"].size(), 2u);
    }
    restart();
  }
}

TEST_F(ServerStepsTest, TheLeadIsChosenFromSeveralTelephones) {
  // The expected lead is 21/933333334, the latest date among the active numbers with zero or more
  // calls, although 922222223 has more calls.
  cliente()["telefones"] = json::array({
      clienteTel("11", "911111112", "2022-01-01", 1),
      clienteTel("11", "922222223", "2021-01-01", 5),       // more calls: the candidate
      clienteTel("31", "977777778", "2025-01-01", 9, "I"),  // inactive
      clienteTel("41", "966666667", "2025-02-01", -1),      // calls below zero
      clienteTel("21", "933333334", "2023-06-01", 0),       // later: the candidate
      clienteTel("51", "944444445", "2020-01-01", 0),       // neither
  });
  startServer();
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_EQ(count("/Lead/"), 1);
  EXPECT_TRUE(targets().contains("/Lead/v1/SendClientLead/55/21/933333334/55/11/30405060/512345/VentraIDE"))
      << targets().join('\n').toStdString();
}

// First, SynchTels (404) and the history POST (500) fail: two error boxes and a trace, yet the
// buttons still come. Then, after restart, the customer read and the terms-status read fail.
TEST_F(ServerStepsTest, RegistrationFailuresNeverStopTheSequence) {
  // the customer record cannot be read, the company calls fail: messages, then the buttons
  startServer({"--api-fail", "PUT:Api/SA_EMPRESA/v1/SynchTels=404", "--api-fail", "POST:v1/GER_CF_HIST=500"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_EQ(ui->texts("error"), (QStringList{"Falha simulada", "Falha ao sincronizar telefone entre empresas."}));
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(),
                          [](const QString &t) { return t.startsWith("SextantApi_PostHistoricoIdeUso. Ex: "); }));
  restart();

  startServer({"--api-fail", "GET:Api/GER_CLIENTE/=500", "--api-fail", "GET:Api/GER_LOG_ENABLED/GetStatus=500"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const QString &t) {
    return t.startsWith("VerificaCadastro. Ex: ");
  })) << dump().toStdString();
  EXPECT_FALSE(frm->FVerificouEmpresa);
  // a terms status that cannot be read counts as not answered: the window opened
  EXPECT_EQ(view.janelasTermo, 1);
  // and the buttons it decides are hidden when it cannot be read afterwards either
  EXPECT_FALSE(frm->Tela().bitTermoUsoVisible);
  // the check runs again at the next connection, although the online report was sent
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  // The last argument waits for the second LiberaBotoes, since traces are not cleared between
  // these connections.
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, 2)) << dump().toStdString();
  // The online report is sent once per run, while the two registration reads run again on the new
  // connection.
  EXPECT_EQ(traces.count("Já enviou IDE Online antes."), 1);
  EXPECT_EQ(count("/v1/GER_CF_HIST_VTIDE_USO/"), 1);
  EXPECT_EQ(count("/Api/GER_COMPACTFLASH/v1/GetTipoConsumidorByNrSerieReduzido/512345"), 2);
  EXPECT_EQ(count("/Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345"), 2);
  EXPECT_FALSE(frm->FVerificouEmpresa);
}

TEST_F(ServerStepsTest, AFailedRegistrationCheckRunsAgainUntilItCompletesAndSaysSoOnce) {
  // the customer cannot be read (a refusal with the server's text), twice; then it can
  startServer({"--api-fail", "GET:Api/GER_CLIENTE/=404"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  EXPECT_FALSE(frm->FVerificouEmpresa);
  EXPECT_FALSE(frm->FEmpresaComTels);
  auto reconecta = [&](int vez) {
    ASSERT_TRUE(sim->pull());
    ASSERT_TRUE(sim->plug());
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, vez)) << dump().toStdString();
  };
  reconecta(2);
  EXPECT_EQ(count("/Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345"), 2);
  EXPECT_EQ(ui->texts("error"), QStringList{"Falha simulada"});  // shown once in the run
  EXPECT_TRUE(traces.contains("Mensagem já exibida nesta execução: Falha simulada")) << dump().toStdString();
  srv->clearFailures();
  reconecta(3);
  EXPECT_TRUE(frm->FVerificouEmpresa);
  ASSERT_TRUE(frm->FEmpresaComTels);
  EXPECT_EQ(frm->FEmpresaComTels->FEMPRESA.FID, 10);
  EXPECT_EQ(count("/Api/SA_EMPRESA/v1/SynchTels/10/4711"), 1);
  // completed once: the next connection asks nothing of the registration
  reconecta(4);
  // Three reads in all: the first run, then reconnections 2 and 3. Reconnection 4 adds none once
  // the check has completed.
  EXPECT_EQ(count("/Api/GER_CLIENTE/v1/GetCliWithTelBySerialReduzido/512345"), 3);
  EXPECT_EQ(count("/Api/SA_EMPRESA/GetEmpresaByNrSerie/512345"), 1);
}

TEST_F(ServerStepsTest, WithoutInternetAtTheLogCheckTheScannerStillReachesItsButtons) {
  startServer();
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  // the probe goes silent; the same scanner connects again (already logged in)
  qputenv("VENTRAIDE_PROBE_URL", "http://127.0.0.1:1/generate_204");
  traces.clear();
  ui->shown.clear();
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  expectInOrder({"03 - Já estava logado", "06 - ConfereLogAtivado", "ConfereLogAtivado - Sem internet",
                 "07 - EnviaIdeOnline", "11 - LiberaBotoes"});
  // One information box about the internet, and the update button still comes.
  ASSERT_EQ(ui->texts("info").size(), 1);
  EXPECT_TRUE(ui->texts("info")[0].contains("internet"));
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible);
}

struct TelephoneRefusalCase {
  const char *name;
  const char *rule;
  int windows;          // passes of the dialog before it stops asking
  const char *message;  // the information box that says why
};

TEST_F(ServerStepsTest, TheTelephoneDialogStopsAskingWhenTheServerRefusesOrCannotBeReached) {
  const TelephoneRefusalCase cases[] = {
      // an expired session token, for example: refused for ever
      {"refused three times", "POST:Api/GER_CLIENTE_TEL/=401", 3,
       "O servidor não aceitou o telefone de contato. O cadastro será conferido novamente na próxima conexão do "
       "equipamento."},
      {"server unreachable", "POST:Api/GER_CLIENTE_TEL/=500", 1,
       "Não foi possível acessar o servidor para registrar o telefone de contato. O cadastro será conferido "
       "novamente na próxima conexão do equipamento."},
  };
  cliente()["telefones"] = json::array();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    startServer({"--api-fail", c.rule});
    view.telefones = {{TModalResult::mrCancel, "", ""}};
    // Six good numbers, so the script never runs out before the program stops asking: after three
    // refusals for 401, and after one try for 500.
    for (int i = 0; i < 6; ++i) view.telefones.push_back({TModalResult::mrOk, "11", "912345678"});
    view.recusaAoFim = true;
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 30000)) << dump().toStdString();
    EXPECT_EQ(view.janelasTelefone, c.windows + 1);  // the first pass was a Cancel
    EXPECT_EQ(count("/Api/GER_CLIENTE_TEL/v1/AddNewPhoneBrixParts/512345"), c.windows);
    EXPECT_EQ(ui->texts("info"), QStringList{c.message});
    // Only the refusal case shows an error box per try; the unreachable case reports itself
    // through the information box alone.
    EXPECT_EQ(ui->texts("error").count("Falha ao inserir novo telefone!"), c.windows == 3 ? 3 : 0);
    for (const auto &e : ui->texts("error")) EXPECT_FALSE(e.contains("http://")) << e.toStdString();
    // No company call is made while the telephone could not be saved, and FVerificouEmpresa stays
    // false, so the next connection checks again.
    EXPECT_EQ(count("/Api/SA_EMPRESA/"), 0);
    EXPECT_FALSE(frm->FVerificouEmpresa);
    // stopped for this connection only: the next one asks again, and the telephone is saved
    srv->clearFailures();
    ASSERT_TRUE(sim->pull());
    ASSERT_TRUE(sim->plug());
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 30000, 2)) << dump().toStdString();
    // One more showing: the queue still holds good numbers, and the first one is saved.
    EXPECT_EQ(view.janelasTelefone, c.windows + 2);
    EXPECT_TRUE(frm->FVerificouEmpresa);
    ASSERT_EQ(frm->FClienteComTels->FTELEFONES.size(), 1u);
    restart();
  }
}

TEST_F(ServerStepsTest, TheTelephoneLoopGoesOnAfterEveryCancelUntilTheProgramEnds) {
  cliente()["telefones"] = json::array();
  startServer();
  // what the close button and Esc gave before they counted as Cancel, then a user who never gives in
  view.telefones = {{TModalResult::mrNone, "", ""}, {TModalResult::mrNone, "", ""}};
  view.recusaAoFim = true;
  view.encerraNaJanela = 40;
  int encerrou = 0;
  run();
  // Connected after run(), once the window exists; the counter must end at exactly one emission.
  QObject::connect(frm.get(), &TfrmPrincipal::EncerrarAplicacao, [&] { ++encerrou; });
  ASSERT_TRUE(PumpUntil([&] { return encerrou > 0; }, 60000)) << dump().toStdString();
  PumpFor(300);
  EXPECT_EQ(view.janelasTelefone, 40);
  EXPECT_EQ(ui->texts("warning").size(), 39);
  EXPECT_EQ(encerrou, 1);
  EXPECT_TRUE(frm->EncerramentoPedido());
  EXPECT_TRUE(traces.contains("NovoTelefone - encerramento pedido")) << dump().toStdString();
  // nothing runs after the request: no company check, no carousel, no buttons
  EXPECT_EQ(count("/Api/GER_CLIENTE_TEL/"), 0);
  EXPECT_EQ(count("/Api/SA_EMPRESA/"), 0);
  EXPECT_FALSE(traces.contains("10 - CarregaCarrossel"));
  EXPECT_FALSE(frm->StepPending());
  EXPECT_FALSE(frm->Tela().bitAtualizarVisible);
}

struct ForeignCompanyCase {
  const char *name;
  const char *rule;
  QStringList errors;
};

TEST_F(ServerStepsTest, AnotherCustomersCompanyIsNeverKept) {
  // the scanner's company (10) belongs to customer 4711; the scanner now to 4712
  json c = cliente();
  c["cliente"]["cOD_CLIENTE"] = 4712;
  for (auto &t : c["telefones"]) t["cOD_CLIENTE"] = 4712;
  seed["customers"].push_back(c);
  scanner()["customer"] = 4712;
  const ForeignCompanyCase cases[] = {
      {"deactivation fails",
       "PUT:Api/SA_EMPRESA/v1/InativaEmpresa=404",
       {"Falha simulada", "Falha ao inativar empresa 10"}},
      {"creation fails",
       "POST:Api/SA_EMPRESA/v1/CriaNovaEmpresa=404",
       {"Falha simulada", "Falha ao cadastrar empresa."}},
      {"lookup after the creation fails",
       "GET:Api/SA_EMPRESA/GetEmpresaByCodCliente=500",
       {"Falha ao sincronizar dados da empresa. Não foi possível acessar o servidor. Verifique sua conexão com a "
        "internet e tente novamente."}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    startServer({"--api-fail", k.rule});
    run();
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
    EXPECT_EQ(ui->texts("error"), k.errors);
    // The streamed FID is evaluated only if the expectation fails, that is, only when
    // FEmpresaComTels is set.
    EXPECT_FALSE(frm->FEmpresaComTels) << "company " << frm->FEmpresaComTels->FEMPRESA.FID;
    EXPECT_TRUE(
        traces.contains("VerificaCadastroSmart - a empresa 10 é do cliente 4711, não do cliente 4712: "
                        "nenhuma empresa nesta conexão"))
        << dump().toStdString();
    EXPECT_FALSE(frm->FVerificouEmpresa);
    // the next connection finishes the job: the customer's own company, linked to the scanner
    srv->clearFailures();
    ASSERT_TRUE(sim->pull());
    ASSERT_TRUE(sim->plug());
    ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, 2)) << dump().toStdString();
    ASSERT_TRUE(frm->FEmpresaComTels);
    // After the failures are lifted, the linked company is one whose Cod_Brixmont is the scanner's
    // customer 4712, not company 10.
    EXPECT_EQ(frm->FEmpresaComTels->FEMPRESA.FCod_Brixmont, 4712);
    EXPECT_EQ(srv->backOfficeStore()["scanners"]["512345"]["company"], frm->FEmpresaComTels->FEMPRESA.FID);
    EXPECT_TRUE(frm->FVerificouEmpresa);
    restart();
  }
}

TEST_F(ServerStepsTest, AFailedLinkAfterCreatingTheCompanyIsSaidOnceAndRepairedLater) {
  // neither the scanner nor its customer has a company: one is created, and linking it fails
  json c = cliente();
  c["cliente"]["cOD_CLIENTE"] = 4712;
  for (auto &t : c["telefones"]) t["cOD_CLIENTE"] = 4712;
  seed["customers"].push_back(c);
  scanner()["customer"] = 4712;
  scanner()["company"] = 0;
  startServer({"--api-fail", "POST:Api/SA_RELACAO_EMPRESA_SCANNERS/=404"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000)) << dump().toStdString();
  const QString falha = "Falha ao cadastrar nr série 512345 para a empresa 11";
  EXPECT_EQ(ui->texts("error"), (QStringList{falha}));
  EXPECT_TRUE(
      traces.contains("HelmlinkInforTecApi_CreateNewRelation falhou após o cadastro: empresa 11, nr série "
                      "512345"))
      << dump().toStdString();
  ASSERT_TRUE(frm->FEmpresaComTels);  // the customer's own company stays
  EXPECT_EQ(frm->FEmpresaComTels->FEMPRESA.FID, 11);
  EXPECT_FALSE(frm->FVerificouEmpresa);
  // the next connection tries the link again; the same failure is not shown twice
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, 2)) << dump().toStdString();
  // The link is tried again on each connection: two attempts after one reconnection.
  EXPECT_EQ(count("/Api/SA_RELACAO_EMPRESA_SCANNERS/v1/CreateNewRelation/11/512345/18446744073709551615"), 2);
  // The same failure text is shown only once in a run.
  EXPECT_EQ(ui->texts("error"), (QStringList{falha}));
  srv->clearFailures();
  ASSERT_TRUE(sim->pull());
  ASSERT_TRUE(sim->plug());
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::LiberaBotoes, 20000, 3)) << dump().toStdString();
  EXPECT_EQ(srv->backOfficeStore()["scanners"]["512345"]["company"], 11);
  EXPECT_TRUE(frm->FVerificouEmpresa);
}

TEST_F(ServerStepsTest, ALoginThatCouldNotReachTheServerCanBeRetriedWithoutUnplugging) {
  startServer({"--api-fail", "GET:Account/Login/=500"});
  run();
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 20000)) << dump().toStdString();
  PumpFor(100);
  EXPECT_EQ(ui->texts("info"), (QStringList{kMsgLogin, kMsgServidor}));
  // the window says that the scanner is there and why nothing goes on, and offers F7
  EXPECT_TRUE(frm->Tela().bitTentarNovamenteVisible);
  EXPECT_EQ(frm->Tela().ActivePage, TPaginaPrincipal::tbsConectar);
  EXPECT_TRUE(
      frm->Tela().lblConecte.startsWith("O equipamento está conectado, mas não foi possível acessar o "
                                        "servidor do fabricante."))
      << frm->Tela().lblConecte.toStdString();
  EXPECT_FALSE(frm->Tela().bitAtualizarVisible);

  // still refused: the same messages, the button again
  traces.clear();
  // F7 hides the retry button at once, before the login is attempted again.
  frm->KeyDown(Qt::Key_F7);
  EXPECT_FALSE(frm->Tela().bitTentarNovamenteVisible);
  ASSERT_TRUE(WaitTrace(traces, TraceTexto::ShowMessageToUser, 20000)) << dump().toStdString();
  PumpFor(100);
  // The retry failed in the same way: two more boxes, for four in all.
  EXPECT_EQ(ui->texts("info").size(), 4);
  EXPECT_TRUE(frm->Tela().bitTentarNovamenteVisible);
  EXPECT_EQ(count("/Account/Login/512345"), 2);

  // the back office is back: F7 goes on exactly as a first login does
  srv->clearFailures();
  srv->clearBackOfficeLog();
  traces.clear();
  frm->KeyDown(Qt::Key_F7);
  ASSERT_TRUE(waitEnd()) << dump().toStdString();
  expectInOrder({"Tentar novamente", "03 - LoginServidor", "Login - NrSerie: 512345", "Token: ****",
                 "04 - GetInfoVentra", "06 - ConfereLogAtivado", "07 - EnviaIdeOnline", "VerificaCadastroSmart",
                 "10 - CarregaCarrossel", "11 - LiberaBotoes"});
  // The retried login is the first call after the log was cleared, as in a first connection.
  EXPECT_EQ(targets().first(), "/Account/Login/512345");
  EXPECT_EQ(count("/v1/GER_CF_HIST_VTIDE_USO/"), 1);
  EXPECT_FALSE(frm->Tela().bitTentarNovamenteVisible);
  EXPECT_TRUE(frm->Tela().bitAtualizarVisible && frm->Tela().bitAtualizarEnabled);
  EXPECT_EQ(frm->Tela().ActivePage, TPaginaPrincipal::tbsScanner);
  EXPECT_TRUE(frm->FVerificouEmpresa);
  // No new boxes once the login succeeds: still four.
  EXPECT_EQ(ui->texts("info").size(), 4);

  // an unplugged scanner takes the button away
  ASSERT_TRUE(sim->pull());
  // Pulling the scanner returns to the connect page and hides the retry button.
  ASSERT_TRUE(PumpUntil([&] { return frm->Tela().ActivePage == TPaginaPrincipal::tbsConectar; }, 10000));
  EXPECT_FALSE(frm->Tela().bitTentarNovamenteVisible);
}

}  // namespace
