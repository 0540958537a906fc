// The workshop's registration: the tax-number and e-mail checks, the registration tab's load and
// save against the stand-in back office, the postal-code lookup, the new-telephone dialog and
// the scanner's clock write against the simulator.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include "base/Log.h"
#include "profile/Documento.h"
#include "profile/FrameMeuVentraNew.h"
#include "profile/FrmMeuVentraNew.h"
#include "profile/FrmNewPhone.h"
#include "profile/WebserviceCEP.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/PortalDLL.h"
#include "support/QtPrinters.h"
#include "support/QtPump.h"
#include "support/ScriptedUi.h"
#include "support/ServerProcess.h"
#include "support/SimProcess.h"

namespace {
using json = nlohmann::json;

// The seed every RegistrationTest server starts from.
const QString kSeed = QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json");

// The my-device window as the logic sees it: fields to type into, and what it was told.
class FakeMeuVentraView : public IMeuVentraView {
 public:
  // Both PreencheCadastro and LeCadastro use this, so a test plays the user typing by editing
  // view.campos between calls.
  TDadosCadastro campos;
  // Starts true so a load that hides the tab shows up as a change.
  bool abaVisivel = true;
  // Counts only the calls that show the tab.
  int abaMostrada = 0;
  // Every layout the window asked for, in order, so a test can check that a load lays it out once.
  std::vector<TPainelDataHora> paineis;
  // The clock text and last-update text last shown, and the state that EstadoRelogio hands back to
  // the window.
  QString dataHora, ultima, estadoRelogio;
  // Counts the window's requests to focus the state box.
  int focosEstado = 0;
  // Counts address fills, so a test can tell a lookup that filled nothing.
  int enderecos = 0;

  void AjustaPainelDataHora(TPainelDataHora modo) override { paineis.push_back(modo); }
  void MostraDataHora(const QString &d, const QString &u) override {
    dataHora = d;
    ultima = u;
  }
  QString EstadoRelogio() const override { return estadoRelogio; }
  void FocaEstadoRelogio() override { ++focosEstado; }
  void MostraAbaCadastro(bool visivel) override {
    abaVisivel = visivel;
    if (visivel) ++abaMostrada;
  }
  void PreencheCadastro(const TDadosCadastro &d) override { campos = d; }
  TDadosCadastro LeCadastro() const override { return campos; }
  // The lookup's address lands in campos, so a later Salva reads it back; the CEP itself stays as
  // typed.
  void PreencheEndereco(const QString &l, const QString &b, const QString &c, const QString &uf) override {
    campos.Endereco = l;
    campos.Bairro = b;
    campos.Cidade = c;
    campos.Estado = uf;
    ++enderecos;
  }
};

// A changed last or second-to-last check digit fails, as do 13 or 15 digits, a letter, one
// repeated digit and the empty string.
TEST(Documento, CnpjAndCpfByTheirCheckDigits) {
  const std::pair<const char *, bool> cnpjs[] = {
      {"11222333000181", true},  {"11444777000161", true},  {"04252011000110", true},   {"11222333000182", false},
      {"11222333000191", false}, {"1122233300018", false},  {"112223330001811", false}, {"1122233300018a", false},
      {"00000000000000", false}, {"55555555555555", false}, {"99999999999999", false},  {"", false},
  };
  for (const auto &[t, ok] : cnpjs) EXPECT_EQ(Documento::CnpjValido(t), ok) << t;
  // The same checks for the 11-digit CPF.
  const std::pair<const char *, bool> cpfs[] = {
      {"52998224725", true},
      {"11144477735", true},
      {"12345678909", true},
      {"52998224724", false},
      {"52998224715", false},
      {"5299822472", false},
      {"529982247250", false},
      {"11111111111", false},
      {"00000000000", false},
      {"5299822472x", false},
      {"", false},
  };
  for (const auto &[t, ok] : cpfs) EXPECT_EQ(Documento::CpfValido(t), ok) << t;
  // a CNPJ is no CPF and the other way round
  EXPECT_FALSE(Documento::CpfValido("11222333000181"));
  EXPECT_FALSE(Documento::CnpjValido("52998224725"));
}

TEST(Documento, EmailRuleFormattingAndDigits) {
  const std::pair<const char *, bool> emails[] = {{"a@oficina.com", true},  {"ab@c.com", false},
                                                  {"abc@d.com", true},      {"oficina.com.br", false},
                                                  {"oficina@combr", false}, {"", false}};
  for (const auto &[t, ok] : emails) EXPECT_EQ(Documento::EmailValido(t), ok) << t;
  // 14 digits are punctuated as a CNPJ and 11 as a CPF; punctuated input and other lengths come
  // back unchanged.
  EXPECT_EQ(Documento::Formata("11222333000181"), "11.222.333/0001-81");
  EXPECT_EQ(Documento::Formata("52998224725"), "529.982.247-25");
  EXPECT_EQ(Documento::Formata("11.222.333/0001-81"), "11.222.333/0001-81");
  EXPECT_EQ(Documento::Formata("123"), "123");
  EXPECT_EQ(Documento::SoDigitos("11.222.333/0001-81"), "11222333000181");
}

// Each test starts with a seeded server, logged in as scanner 512345, with that scanner's company
// copied into empresa.
class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    ASSERT_TRUE(srv.start());
    srv.exportEnv();
    ASSERT_TRUE(HelmlinkInforTecApi_Login(512345));
    // A failed lookup leaves empresa null, and the ASSERT below ends the test.
    empresa = HelmlinkInforTecApi_GetEmpresaByNrSerie(512345)
                  ? std::make_unique<TEmpresaWithTelsViewModel>(*HelmlinkInforTecApi_GetEmpresaByNrSerie(512345))
                  : nullptr;
    ASSERT_TRUE(empresa);
    // Login and lookup requests are dropped, so requests() holds only what the test itself
    // triggered.
    srv.clearBackOfficeLog();
  }
  // The token and both singletons go, so the next test logs in from scratch.
  void TearDown() override {
    ServerProcess::clearEnv();
    BackOffice::SetToken(QString());
    TClass_VentraLib::FreeInstance();
    TClass_PortalDLL::FreeInstance();
  }
  // Requests of the back office and the postal-code service since the last clear.
  json requests() { return srv.backOfficeLog(); }

  // Built with the fixture, before SetUp starts it.
  ServerProcess srv{{"--backoffice-seed", kSeed}};
  ScriptedUi ui;
  FakeMeuVentraView view;
  std::unique_ptr<TEmpresaWithTelsViewModel> empresa;
};

TEST_F(RegistrationTest, LoadShowsTheCompanyAsTheBackOfficeHasIt) {
  TframeMeuVentraNew frame(view, empresa);
  // The CNPJ and CEP arrive punctuated, and the telephones are split into DDI, DDD and number
  // fields.
  frame.Carrega();
  EXPECT_TRUE(view.abaVisivel);
  EXPECT_EQ(view.abaMostrada, 1);
  const auto &c = view.campos;
  EXPECT_EQ(c.CNPJ, "11.222.333/0001-81");
  EXPECT_EQ(c.Razao, "Auto Mecânica Exemplo Ltda");
  EXPECT_EQ(c.CEP, "01310-100");
  EXPECT_EQ(c.Endereco, "Avenida Paulista");
  EXPECT_EQ(c.Numero, "1000");
  EXPECT_EQ(c.Complemento, "Galpão 2");
  EXPECT_EQ(c.Bairro, "Bela Vista");
  EXPECT_EQ(c.Cidade, "São Paulo");
  EXPECT_EQ(c.Estado, "SP");
  EXPECT_EQ(c.Email, "contato@oficinaexemplo.com.br");
  EXPECT_EQ(c.DDIPrinc, "+55");
  EXPECT_EQ(c.DDDPrinc, "11");
  EXPECT_EQ(c.TelPrinc, "98765-4321");
  EXPECT_EQ(c.TelSec, "3456-7890");

  // the brand's legal name stands in for an empty one; an unknown state chooses nothing
  empresa->FEMPRESA.FRazao_Social.clear();
  // A state code not in the list shows as an empty state.
  empresa->FEMPRESA.FENDERECO.FCIDADE.FESTADO.FSIGLA = "XX";
  // With no telephones the main number is empty, yet the secondary DDI still shows +55.
  empresa->FTELEFONES.clear();
  frame.Carrega();
  EXPECT_EQ(view.campos.Razao, "Auto Mecânica Exemplo Ltda");
  EXPECT_EQ(view.campos.Estado, "");
  EXPECT_EQ(view.campos.DDISec, "+55");
  EXPECT_EQ(view.campos.TelPrinc, "");

  std::unique_ptr<TEmpresaWithTelsViewModel> nenhuma;
  // Without a company the load hides the registration tab.
  TframeMeuVentraNew semEmpresa(view, nenhuma);
  semEmpresa.Carrega();
  EXPECT_FALSE(view.abaVisivel);
}

TEST_F(RegistrationTest, SavingEmptyFieldsListsEveryFailureInOrderAndSendsNothing) {
  TframeMeuVentraNew frame(view, empresa);
  view.campos = TDadosCadastro();
  EXPECT_FALSE(frame.Salva());
  ASSERT_EQ(ui.texts("error").size(), 1);
  // All failures go in one message, blank and invalid CNPJ both listed: "\r" after the header,
  // "\r\n" after each line.
  EXPECT_EQ(ui.texts("error")[0],
            "Foram encontradas as seguintes falhas no preenchimento: \r"
            "- CNPJ/CPF em branco.\r\n- CNPJ/CPF inválido.\r\n- Razão Social em branco.\r\n- E-mail em branco.\r\n"
            "- DDD principal em branco.\r\n- Telefone principal em branco.\r\n");
  EXPECT_TRUE(requests().empty());

  struct Caso {
    const char *campo;
    // A member pointer lets one loop spoil a single field per case.
    QString TDadosCadastro::*membro;
    const char *valor, *linha;
  };
  const Caso casos[] = {
      {"cnpj", &TDadosCadastro::CNPJ, "11.222.333/0001-82", "- CNPJ/CPF inválido."},
      {"email", &TDadosCadastro::Email, "a@b.c", "- E-mail inválido."},
      {"razao", &TDadosCadastro::Razao, "  ", "- Razão Social em branco."},
  };
  for (const auto &caso : casos) {
    // Reloading restores every valid field, so only the spoiled one is reported.
    frame.Carrega();
    view.campos.*(caso.membro) = caso.valor;
    // Cleared so texts("error") holds this Salva's message only.
    ui.shown.clear();
    EXPECT_FALSE(frame.Salva()) << caso.campo;
    ASSERT_EQ(ui.texts("error").size(), 1) << caso.campo;
    EXPECT_EQ(ui.texts("error")[0],
              QStringLiteral("Foram encontradas as seguintes falhas no preenchimento: \r") + caso.linha + "\r\n")
        << caso.campo;
  }
  // No failing save sends a request.
  EXPECT_TRUE(requests().empty());
}

TEST_F(RegistrationTest, SaveSendsTheCompanyWithItsPunctuationAndNewTelephones) {
  TframeMeuVentraNew frame(view, empresa);
  frame.Carrega();
  view.campos.CNPJ = "529.982.247-25";  // a CPF is as good as a CNPJ
  view.campos.Razao = "Auto Mecânica Exemplo Eireli";
  view.campos.Site = "";      // an empty site keeps the one on record
  view.campos.DDIPrinc = "";  // an empty DDI is Brazil's
  view.campos.DDDSec = "21";
  view.campos.TelSec = "912345678";
  // Failure texts are printed if the save is refused.
  ASSERT_TRUE(frame.Salva()) << ui.texts("error").join('|').toStdString();
  EXPECT_EQ(ui.texts("info"), QStringList{"Informações salvas com sucesso!"});
  const json log = requests();
  // A single PUT carries both company and telephones.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "PUT");
  EXPECT_EQ(log[0]["target"], "/Api/SA_EMPRESA/v1/UpdateEmpresa/");
  const json body = json::parse(std::string(log[0]["body"]));
  EXPECT_EQ(body["eMPRESA"]["cNPJ"], "529.982.247-25");
  // The site on record is sent back because the field was left empty.
  EXPECT_EQ(body["eMPRESA"]["site"], "www.oficinaexemplo.com.br");
  EXPECT_EQ(body["eMPRESA"]["cep"], "01310-100");
  // The CEP goes both as cep and as the address's zIP_CODE, punctuated.
  EXPECT_EQ(body["eMPRESA"]["eNDERECO"]["zIP_CODE"], "01310-100");
  EXPECT_EQ(body["eMPRESA"]["eNDERECO"]["cIDADE"]["eSTADO"]["sIGLA"], "SP");
  // the two known telephones once each, and the new secondary one
  ASSERT_EQ(body["tELEFONES"].size(), 3u);
  EXPECT_EQ(body["tELEFONES"][2]["dDD"], "21");
  EXPECT_EQ(body["tELEFONES"][2]["telefone"], "912345678");
  // A telephone added on this tab carries origem "VentraIDE", unlike the dialog's "NewPhoneIDE".
  EXPECT_EQ(body["tELEFONES"][2]["origem"], "VentraIDE");
  // the back office and the run's record now agree
  EXPECT_EQ(srv.backOfficeStore()["companies"]["10"]["empresa"]["razao_Social"], "Auto Mecânica Exemplo Eireli");
  // After a successful save the local record also holds the new name and three telephones.
  EXPECT_EQ(empresa->FEMPRESA.FRazao_Social, "Auto Mecânica Exemplo Eireli");
  EXPECT_EQ(empresa->FTELEFONES.size(), 3u);

  // a CNPJ typed with punctuation passes and is kept as typed
  view.campos.CNPJ = "11.222.333/0001-81";
  ASSERT_TRUE(frame.Salva());
  EXPECT_EQ(srv.backOfficeStore()["companies"]["10"]["empresa"]["cNPJ"], "11.222.333/0001-81");
}

TEST_F(RegistrationTest, ARefusedTelephoneStopsTheSave) {
  TframeMeuVentraNew frame(view, empresa);
  frame.Carrega();
  // A copy to compare the whole record as JSON after the refused saves.
  const auto antes = *empresa;
  view.campos.DDDPrinc = "11";
  view.campos.TelPrinc = "3456789";
  // DDD 11 with 3456789 is refused as a main telephone, and 887654321 as a secondary one; each
  // stops Salva with an info message before any request.
  EXPECT_FALSE(frame.Salva());
  EXPECT_EQ(ui.texts("info"), QStringList{"Telefone principal inválido. Verifique!"});
  frame.Carrega();
  view.campos.DDDSec = "11";
  view.campos.TelSec = "887654321";
  ui.shown.clear();
  EXPECT_FALSE(frame.Salva());
  EXPECT_EQ(ui.texts("info"), QStringList{"Telefone secundário inválido. Verifique!"});
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(JsonRecord::ToJson(*empresa), JsonRecord::ToJson(antes));  // nothing changed either

  // the back office refusing: its text, then ours; a server that cannot answer is said in plain
  // words, its technical text (method, address) kept for the trace
  frame.Carrega();
  ui.shown.clear();
  // A 404 from UpdateEmpresa shows the back office's text and then the window's own, both as
  // errors.
  ASSERT_TRUE(srv.addFailure("PUT:Api/SA_EMPRESA/v1/UpdateEmpresa=404@1"));
  EXPECT_FALSE(frame.Salva());
  EXPECT_EQ(ui.texts("error"), (QStringList{"Falha simulada", "Falha ao salvar informações."}));
  ui.shown.clear();
  ASSERT_TRUE(srv.addFailure("PUT:Api/SA_EMPRESA/v1/UpdateEmpresa=500@1"));
  // A 500 is shown as the connection message, as info rather than error.
  EXPECT_FALSE(frame.Salva());
  EXPECT_EQ(ui.texts("info"), QStringList{"Não foi possível acessar o servidor. Verifique sua conexão com a internet e "
                                          "tente novamente."});
}

// Punctuation is dropped before the request; blank, 7-digit, lettered and "+" codes are refused
// without a request; an unknown code is asked for and reported not found.
TEST_F(RegistrationTest, PostalCodeVariants) {
  TframeMeuVentraNew frame(view, empresa);
  struct Caso {
    const char *cep;
    const char *mensagem;  // nullptr: found
    const char *pedido;    // target asked of the service, nullptr: none
  };
  const Caso casos[] = {
      {"01310-100", nullptr, "/cep/01310100/json/"},
      {"20040020", nullptr, "/cep/20040020/json/"},
      {"", "CEP em branco. Verifique!", nullptr},
      {"0131010", "CEP inválido, não possui 8 dígitos.", nullptr},
      {"0131A100", "CEP inválido, não pode conter letras ou caracteres especiais.", nullptr},
      {"+1310100", "CEP inválido, não pode conter letras ou caracteres especiais.", nullptr},
      {"99999-999", "CEP não encontrado.", "/cep/99999999/json/"},
  };
  for (const auto &c : casos) {
    SCOPED_TRACE(c.cep);
    srv.clearBackOfficeLog();
    ui.shown.clear();
    // Empty fields and a zero counter per case, so a fill from an earlier case cannot pass this
    // one.
    view.campos = TDadosCadastro();
    view.campos.CEP = c.cep;
    view.enderecos = 0;
    frame.ConsultaCEP();
    const json log = requests();
    if (c.pedido) {
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["target"], c.pedido);
    } else {
      EXPECT_TRUE(log.empty());
    }
    if (c.mensagem) {
      EXPECT_EQ(ui.texts("error"), QStringList{QString::fromUtf8(c.mensagem)});
      EXPECT_EQ(view.enderecos, 0);
    } else {
      EXPECT_TRUE(ui.shown.empty());
      EXPECT_EQ(view.enderecos, 1);
    }
  }
  // A found code fills address, district, city and state.
  view.campos.CEP = "01310100";
  frame.ConsultaCEP();
  EXPECT_EQ(view.campos.Endereco, "Avenida Paulista");
  EXPECT_EQ(view.campos.Bairro, "Bela Vista");
  EXPECT_EQ(view.campos.Cidade, "São Paulo");
  EXPECT_EQ(view.campos.Estado, "SP");
}

// Invalid JSON, a 500 and no answer at all each give a message opening with "Falha ao consultar
// CEP.\r".
TEST_F(RegistrationTest, PostalCodeServiceFailures) {
  TClassWSCEP ws;
  QString msg;
  ASSERT_TRUE(srv.addFailure("GET:cep/=notjson@1"));
  EXPECT_FALSE(ws.Consulta("01310100", msg));
  EXPECT_TRUE(msg.startsWith("Falha ao consultar CEP.\r")) << msg.toStdString();
  ASSERT_TRUE(srv.addFailure("GET:cep/=500@1"));
  EXPECT_FALSE(ws.Consulta("01310100", msg));
  EXPECT_TRUE(msg.startsWith("Falha ao consultar CEP.\r")) << msg.toStdString();
  // a service that never answers: the time-out ends the wait
  ASSERT_TRUE(srv.addFailure("GET:cep/=hang@1"));
  QElapsedTimer t;
  t.start();
  EXPECT_FALSE(ws.Consulta("01310100", msg));
  EXPECT_TRUE(msg.startsWith("Falha ao consultar CEP.\r")) << msg.toStdString();
  // The hang must last at least the time-out and end before three times it.
  EXPECT_GE(t.elapsed(), TClassWSCEP::kTimeoutMs);
  EXPECT_LT(t.elapsed(), 3 * TClassWSCEP::kTimeoutMs);
  // nothing listening
  TClassWSCEP fechado("http://127.0.0.1:1/cep/");
  EXPECT_FALSE(fechado.Consulta("01310100", msg));
  // libcurl's own text stays out of the dialog
  EXPECT_EQ(msg,
            "Falha ao consultar CEP.\rNão foi possível acessar o serviço de CEP. Verifique sua conexão com a "
            "internet.");
}

TEST(NewPhone, ConfirmarAcceptsOnlyAValidTelephone) {
  EnsureQtApp();
  ScriptedUi ui;
  TfrmNewPhone dlg;
  // A new dialog starts with DDI +55 and origin NewPhoneIDE.
  EXPECT_EQ(dlg.Phone().FDDI, "+55");
  EXPECT_EQ(dlg.Phone().FORIGEM, "NewPhoneIDE");
  // A 7-digit number and an empty DDD are both refused; the two error messages are counted at the
  // end.
  EXPECT_FALSE(dlg.Confirmar("11", "3456789"));
  EXPECT_EQ(ui.texts("error"), QStringList{"Digite um telefone válido!"});
  EXPECT_FALSE(dlg.Confirmar("", "987654321"));
  EXPECT_TRUE(dlg.Confirmar("11", "987654321"));
  EXPECT_EQ(dlg.Phone().FDDD, "11");
  EXPECT_EQ(dlg.Phone().FNUMBER, "987654321");
  EXPECT_EQ(ui.texts("error").size(), 2);
}

// State names map to hour offsets of 0, -1 or -2, matched without regard to case; "Amazonas
// (Sudoeste)" and "Amazonas" differ.
TEST(MeuVentraClock, OffsetsByState) {
  const std::pair<const char *, int> casos[] = {{"Acre", -2},
                                                {"Amazonas (Sudoeste)", -2},
                                                {"Amazonas", -1},
                                                {"Mato Grosso", -1},
                                                {"Mato Grosso do Sul", -1},
                                                {"Rondônia", -1},
                                                {"Roraima", -1},
                                                {"São Paulo", 0},
                                                {"Rio Grande do Sul", 0},
                                                {"Tocantins", 0},
                                                {"AMAZONAS", -1},
                                                {"são paulo", 0}};
  for (const auto &[estado, esperado] : casos) {
    // Seeded with 99 so a true return that leaves v untouched fails.
    int v = 99;
    EXPECT_TRUE(TfrmMeuVentraNew::FusoHorario(QString::fromUtf8(estado), v)) << estado;
    EXPECT_EQ(v, esperado) << estado;
  }
  int v = 0;
  EXPECT_FALSE(TfrmMeuVentraNew::FusoHorario("Atlântida", v));
  EXPECT_FALSE(TfrmMeuVentraNew::FusoHorario("Amazonas (Norte)", v));
  // The clock's state list has one entry more than the registration tab's state codes.
  EXPECT_EQ(TfrmMeuVentraNew::EstadosRelogio().size(), 28);
  EXPECT_EQ(TframeMeuVentraNew::SiglasEstados().size(), 27);
}

// The window against a simulated scanner: the panel by model, the scanner's clock and its write.
class MeuVentraWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApp();
    devices = tmp.filePath("devices");
    QDir().mkpath(devices);
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", tmp.path().toLocal8Bit());
  }
  void TearDown() override {
    TClass_VentraLib::FreeInstance();
    TClass_PortalDLL::FreeInstance();
    ServerProcess::clearEnv();
    qunsetenv("VENTRAIDE_DEVICES");
    qunsetenv("VENTRAIDE_HOME");
  }
  // Opens the session on the simulator as the main window does.
  bool open(QStringList simArgs) {
    sim = std::make_unique<SimProcess>(simArgs, devices);
    if (!sim->start()) return false;
    auto *lib = TClass_VentraLib::GetInstance();
    bool listed = false, opened = false;
    lib->OnDeviceListReady = [&] { listed = true; };
    lib->OnDeviceOpened = [&] { opened = true; };
    lib->SetHandle();
    lib->ListarPortasCOM();
    // 3 s for the port list, 10 s for the opening.
    if (!PumpUntil([&] { return listed; }, 3000)) return false;
    if (!lib->OpenConnection(sim->port())) return false;
    lib->CheckSerial();
    const bool ok = PumpUntil([&] { return opened; }, 10000);
    // Cleared before the locals they capture go out of scope.
    lib->OnDeviceListReady = nullptr;
    lib->OnDeviceOpened = nullptr;
    return ok;
  }

  QTemporaryDir tmp;
  QString devices;
  std::unique_ptr<SimProcess> sim;
  ScriptedUi ui;
  FakeMeuVentraView view;
  std::unique_ptr<TEmpresaWithTelsViewModel> empresa;
};

// Type 10 shows the clock panel, 3 keeps it as drawn, 14 hides it; clock 240305120000 reads
// "05/03/24 12:00" and update date 240101 reads "01/01/24".
TEST_F(MeuVentraWindowTest, LoadLaysThePanelOutByModelAndShowsTheScannerClock) {
  struct Caso {
    const char *tipo;
    TPainelDataHora painel;
  };
  const Caso casos[] = {
      {"10", TPainelDataHora::Visivel}, {"3", TPainelDataHora::ComoDesenhado}, {"14", TPainelDataHora::Oculto}};
  for (const auto &c : casos) {
    SCOPED_TRACE(c.tipo);
    ASSERT_TRUE(open({"--type", c.tipo, "--serial", "512345", "--clock", "240305120000", "--update-date", "240101"}));
    // A fresh view per model, so the single layout call is this load's.
    view = FakeMeuVentraView();
    ui.shown.clear();
    TfrmMeuVentraNew frm(view, empresa);
    frm.FormShow();
    ASSERT_EQ(view.paineis.size(), 1u);
    EXPECT_EQ(view.paineis[0], c.painel);
    EXPECT_FALSE(view.abaVisivel);  // no company record in this run
    if (QString(c.tipo) == "3") {
      EXPECT_EQ(view.dataHora, "");  // a model without a clock
    } else {
      EXPECT_TRUE(view.dataHora.startsWith("05/03/24 12:00")) << view.dataHora.toStdString();
      EXPECT_EQ(view.ultima, "01/01/24");
    }
    EXPECT_TRUE(ui.texts("status").contains("Carregando informações. Aguarde..."));
    EXPECT_TRUE(ui.texts("error").isEmpty());
    // Freed so the next model opens a new session.
    TClass_VentraLib::FreeInstance();
    sim.reset();
  }
  // no scanner: the load says so
  TfrmMeuVentraNew frm(view, empresa);
  ui.shown.clear();
  frm.FormShow();
  ASSERT_EQ(ui.texts("error").size(), 1);
  EXPECT_TRUE(ui.texts("error")[0].startsWith("Não foi possível obter informações sobre \"Meu Ventra\".\r"))
      << ui.texts("error")[0].toStdString();
}

TEST_F(MeuVentraWindowTest, ClockWriteUsesTheServerTimeAndTheStateOffset) {
  // The server's time is what gets written; the scanner's own 230101000000 plays no part.
  ServerProcess srv({"--portal-dthora", "240305120000"});
  ASSERT_TRUE(srv.start());
  srv.exportEnv();
  ASSERT_TRUE(open({"--type", "10", "--serial", "512345", "--clock", "230101000000"}));
  TfrmMeuVentraNew frm(view, empresa);
  // Offsets on server time 12:00: -2 writes 10:00, -1 writes 11:00, 0 writes 12:00.
  const std::pair<const char *, const char *> casos[] = {{"Amazonas (Sudoeste)", "clock 240305100000"},
                                                         {"Amazonas", "clock 240305110000"},
                                                         {"São Paulo", "clock 240305120000"}};
  for (const auto &[estado, linha] : casos) {
    SCOPED_TRACE(estado);
    ui.shown.clear();
    view.estadoRelogio = QString::fromUtf8(estado);
    frm.GravaDataHora();
    // Waits up to 3 s for the simulator's next line starting with "clock ".
    EXPECT_EQ(sim->waitLine("clock ", 3000), linha);
    EXPECT_EQ(ui.texts("info"), QStringList{"Equipamento atualizado com sucesso!"});
    EXPECT_TRUE(view.dataHora.startsWith("05/03/24 1")) << view.dataHora.toStdString();
  }

  // no state, a text that names none, a server without its clock
  ui.shown.clear();
  view.estadoRelogio.clear();
  // No state chosen: one error, and the state box gets focus.
  frm.GravaDataHora();
  EXPECT_EQ(ui.texts("error"), QStringList{"Atenção, selecione seu estado antes de gravar!"});
  EXPECT_EQ(view.focosEstado, 1);
  ui.shown.clear();
  view.estadoRelogio = "Atlântida";
  // A name the table lacks shows the select-state error and then the time-zone error.
  frm.GravaDataHora();
  EXPECT_EQ(ui.texts("error"), (QStringList{"Atenção, selecione seu estado antes de gravar!",
                                            "Atenção, falha ao identificar fuso horário!"}));
  ui.shown.clear();
  view.estadoRelogio = "São Paulo";
  // Nothing listens on the portal's port, so no server time is had and nothing is written.
  TClass_PortalDLL::GetInstance().SetPortalUrl("http://127.0.0.1:1/portal/");
  frm.GravaDataHora();
  EXPECT_EQ(ui.texts("error"), QStringList{"Atenção, falha ao atualizar equipamento!"});
  EXPECT_TRUE(ui.texts("info").isEmpty());
  EXPECT_TRUE(sim->waitLine("clock ", 300).isEmpty());  // nothing was written
}

}  // namespace
