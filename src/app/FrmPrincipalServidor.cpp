// The startup's server steps: 03 login, 06 screen-log switch and terms of use, 07 program-online
// report with the registration check, and the terms window (also F8).
#include <exception>
#include <memory>
#include <optional>

#include "app/CadastroServidor.h"
#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/FrmPrivacidade.h"
#include "app/Globais.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/FalhaRede.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "profile/FrmNewPhone.h"
#include "server/BackOfficeApi.h"
#include "server/PortalDLL.h"
#include "server/RestLib.h"
#include "server/ServidorInacessivel.h"

using namespace FrmPrincipalInterno;

namespace {
using S = TTimerControlPrincipalEnum;

const char *const kSemComunicacao = "Atenção: Sem comunicação com servidor de dados.";
const char *const kProximaConexao = "O cadastro será conferido novamente na próxima conexão do equipamento.";
// Refusals of a telephone by the server after which the dialog stops asking for this connection
// (an expired session token is refused for ever).
constexpr int kRecusasTelefone = 3;

// Stands in front of the shell UI while the registration check calls the back office: a message
// already shown in this run is traced instead of shown again, since the check runs again at every
// connection (the update chain reconnects after each reset) until it completes.
class UmaVezPorExecucao final : public IShellUi {
 public:
  explicit UmaVezPorExecucao(QSet<QString> &mostradas) : anterior_(ShellUi::get()), mostradas_(mostradas) {
    ShellUi::install(this);
  }
  ~UmaVezPorExecucao() override { ShellUi::install(&anterior_); }
  UmaVezPorExecucao(const UmaVezPorExecucao &) = delete;
  UmaVezPorExecucao &operator=(const UmaVezPorExecucao &) = delete;

  TMsgResult MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons) override {
    if (buttons != TMsgButtons::OK) return anterior_.MessageBox(kind, text, buttons);
    if (mostradas_.contains(text)) {
      ::EscreveTrace(QStringLiteral("Mensagem já exibida nesta execução: ") + text);
      return TMsgResult::OK;
    }
    mostradas_.insert(text);
    return anterior_.MessageBox(kind, text, buttons);
  }
  TTypeResposta ShowMessageForm(const QString &message, const QString &f2Title, const QString &f3Title, int height,
                                int width, int fontSize, bool bold, bool picture) override {
    return anterior_.ShowMessageForm(message, f2Title, f3Title, height, width, fontSize, bold, picture);
  }
  TMsgResult Pergunta(TPerguntaId id, TMsgKind kind, const QString &text) override {
    return anterior_.Pergunta(id, kind, text);
  }
  TTypeResposta Escolhe(TPerguntaId id, const QString &message, const QString &f2Title, const QString &f3Title,
                        int height, int width, int fontSize, bool bold, bool picture) override {
    return anterior_.Escolhe(id, message, f2Title, f3Title, height, width, fontSize, bold, picture);
  }
  void StatusShowMsg(const QString &text) override { anterior_.StatusShowMsg(text); }
  void StatusClose() override { anterior_.StatusClose(); }
  std::unique_ptr<IDownloadView> CreateDownloadView(bool cancelAllowed) override {
    return anterior_.CreateDownloadView(cancelAllowed);
  }
  void AplicaIdioma(int idioma) override { anterior_.AplicaIdioma(idioma); }

 private:
  IShellUi &anterior_;
  QSet<QString> &mostradas_;
};
}  // namespace

// ---------------------------------------------------------------- 03

bool TfrmPrincipal::LoginServidor() {
  EscreveTrace(QStringLiteral("03 - LoginServidor"));
  if (!BackOffice::Token().isEmpty()) {
    EscreveTrace(QStringLiteral("03 - Já estava logado"));
    return true;
  }
  if (!VerificaInternet()) {
    EscreveTrace(QStringLiteral("LoginServidor - Sem internet"));
    return false;
  }
  auto &vt = Ventra();
  const auto serie = vt.NrSerieReduzido();
  if (!vt.Connected() || serie == 0) {
    EscreveTrace(QStringLiteral("Nr Serie 0 - sair LeVT"));
    return false;
  }
  EscreveTrace(QStringLiteral("Login - NrSerie: ") + QString::number(serie));
  QString falha;
  const unsigned long falhasAntes = FalhaRede::Contagem();
  try {
    HelmlinkInforTecApi_Login(int(serie));
  } catch (const std::exception &e) {
    BackOffice::SetToken(QString());
    falha = TextoDe(e);
  }
  // the back office answered, and its answer (ERRO, VAZIO: a scanner it does not know) refuses
  if (BackOffice::Token().isEmpty() && FalhaRede::Contagem() == falhasAntes)
    FalhaRede::Registra(FalhaRede::TTipo::Recusada,
                        QStringLiteral("o servidor de login não deu acesso ao nr de série ") + QString::number(serie));
  if (!BackOffice::Token().isEmpty()) {
    // the token is a credential: the trace shows that there is one, never what it is
    EscreveTrace(QStringLiteral("Token: ") + TClass_RestLib::MaskToken(BackOffice::Token()));
    return true;
  }
  EscreveTrace(QStringLiteral("Não foi possível acessar o servidor de login."));
  if (!falha.isEmpty()) EscreveTrace(QStringLiteral("Ex: ") + falha);
  ShellUi::Informa(
      QStringLiteral("Atenção, cadastro do equipamento inconsistente ou não foi possível acessar o servidor de "
                     "dados.\r\rVerifique com o suporte técnico se existe alguma inconsistência em seu cadastro ou "
                     "\r\rse algo está bloqueando sua conexão com a internet (firewall, anti-virus, provedor)."));
  return false;
}

// ---------------------------------------------------------------- 06

void TfrmPrincipal::ConfereLogAtivado() {
  EscreveTrace(QStringLiteral("06 - ConfereLogAtivado"));
  auto &vt = Ventra();
  auto &ui = ShellUi::get();
  if (!VerificaInternet()) {
    // Rather than stopping with nothing on screen, say why the checks are skipped and let the
    // scanner reach its buttons; the next connection checks again.
    EscreveTrace(QStringLiteral("ConfereLogAtivado - Sem internet"));
    ui.StatusClose();
    ShellUi::Informa(
        QStringLiteral("Atenção: não foi possível acessar a internet. A política de uso e o cadastro serão "
                       "conferidos na próxima conexão do equipamento."));
    ScheduleStep(S::cpEnviaIdeOnline);
    return;
  }
  ui.StatusShowMsg(QStringLiteral("Conferindo informações. Aguarde..."));
  if (!vt.EquipUpperV3andCheckline()) {
    ScheduleStep(S::cpEnviaIdeOnline);
    return;
  }
  const auto serie = vt.NrSerieReduzido();
  if (serie == 0) {
    // no serial number to ask about: the buttons still come up, without the server's answers
    EscreveTrace(QStringLiteral("ConfereLogAtivado - Nr Serie 0"));
    ScheduleStep(S::cpEnviaIdeOnline);
    return;
  }
  try {
    EscreveTrace(QStringLiteral("HelmlinkInforTecApi_GetLogEnabled"));
    if (BackOffice::Token().isEmpty()) {
      EscreveTrace(QStringLiteral("Sem Token"));
      FMessageToUser = QString::fromUtf8(kSemComunicacao);
      ScheduleStep(S::cpShowMessageToUser);
      return;
    }
    vt.setLogTelasHabilitadoApi(DevelopmentUnit() ? false : HelmlinkInforTecApi_GetLogEnabled(int(serie)));
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("Exceção ao ver LogEnabled: ") + TextoDetalhado(e));
    FMessageToUser = QString::fromUtf8(kSemComunicacao);
    ScheduleStep(S::cpShowMessageToUser);
    return;
  }
  try {
    const bool api = vt.LogTelasHabilitadoApi();
    const bool equipamento = vt.LogTelasHabilitado();
    if (api && !equipamento)
      vt.HabilitaLogTelas(true);
    else if (!api && equipamento)
      vt.HabilitaLogTelas(false);
    if (vt.LogTelasHabilitado()) TClass_PortalDLL::GetInstance().ConfirmaLogHabilitado(QString::number(serie));

    if (DevelopmentUnit()) {
      ConferePoliticaDeUso(false);
    } else {
      QString status;
      try {
        status = HelmlinkInforTecApi_GetStatusTermoUso(int(serie));
      } catch (const std::exception &e) {
        // a status that cannot be read counts as not answered
        EscreveTrace(QStringLiteral("HelmlinkInforTecApi_GetStatusTermoUso. Ex: ") + TextoDetalhado(e));
      }
      ConferePoliticaDeUso(status == QLatin1String("V") || status.isEmpty());
    }
  } catch (...) {
    ui.StatusClose();  // the runner stops the chain here: no status window left behind
    throw;
  }
  ScheduleStep(S::cpEnviaIdeOnline);
}

void TfrmPrincipal::ConferePoliticaDeUso(bool mostraJanela) {
  EscreveTrace(QStringLiteral("ConferePoliticaDeUso"));
  const auto serie = Ventra().NrSerieReduzido();
  if (mostraJanela) {
    if (auto janela = view_->CriaPrivacidade()) {
      ShellUi::get().StatusClose();
      TfrmPrivacidade frm(*janela);
      frm.Open(QString::number(serie));
    } else {
      EscreveTrace(QStringLiteral("ConferePoliticaDeUso - sem janela"));
    }
  }
  try {
    if (DevelopmentUnit()) {
      tela_.bitTermoUsoVisible = false;
    } else {
      const bool logAtivo = HelmlinkInforTecApi_GetLogEnabled(int(serie));
      const QString status = HelmlinkInforTecApi_GetStatusTermoUso(int(serie));
      tela_.bitTermoUsoVisible =
          !logAtivo || status == QLatin1String("V") || status.isEmpty() || status == QLatin1String("R");
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("ConferePoliticaDeUso. Ex: ") + TextoDetalhado(e));
    tela_.bitTermoUsoVisible = false;
    tela_.bitMeuVentraVisible = false;
  }
  Render();
}

// ---------------------------------------------------------------- 07

void TfrmPrincipal::EnviaIdeOnline() {
  EscreveTrace(QStringLiteral("07 - EnviaIdeOnline"));
  // whatever happens here, the carousel and the buttons come next
  struct Proximo {
    TfrmPrincipal &frm;
    ~Proximo() { frm.ScheduleStep(S::cpCarregaCarrossel); }
  } proximo{*this};
  auto &vt = Ventra();
  const auto serie = vt.NrSerieReduzido();
  if (!vt.Connected() || serie == 0 || DevelopmentUnit()) return;
  const bool internet = VerificaInternet();
  if (Globais::IdeOnlineEnviado || !internet) {
    EscreveTrace(QStringLiteral("Já enviou IDE Online antes."));
  } else {
    try {
      SextantApi_PostHistoricoIdeUso(int(serie), Globais::ServicePackScanner, Globais::UUIDScanner,
                                     Globais::VersaoAplicativo);
    } catch (const std::exception &e) {
      EscreveTrace(QStringLiteral("SextantApi_PostHistoricoIdeUso. Ex: ") + TextoDetalhado(e));
    }
    Globais::IdeOnlineEnviado = true;
  }
  // The report goes once per run; the registration check runs at each connection until it has
  // completed once, so that one passing failure does not hide the registration for the whole run.
  if (!internet || FVerificouEmpresa) return;
  try {
    if (!BackOffice::Token().isEmpty())
      VerificaCadastro();
    else
      EscreveTrace(QStringLiteral("Pular VerificaCadastro."));
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("VerificaCadastro. Ex: ") + TextoDetalhado(e));
  }
}

void TfrmPrincipal::VerificaCadastro() {
  if (FVerificouEmpresa) return;
  const int serie = int(Ventra().NrSerieReduzido());
  if (HelmlinkInforTecApi_GetTipoConsumidor(serie) > 1 || DevelopmentUnit()) return;
  FClienteComTels.reset();
  FEmpresaComTels.reset();
  std::optional<TGerClienteWithTelsViewModel> cliente;
  {
    UmaVezPorExecucao umaVez(FMensagensCadastro);
    cliente = HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(serie);
  }
  if (!cliente) {
    EscreveTrace(QStringLiteral("VerificaCadastro - cliente não encontrado; conferido na próxima conexão"));
    return;
  }
  FClienteComTels = std::make_unique<TGerClienteWithTelsViewModel>(std::move(*cliente));

  bool fabricante = false;
  if (FClienteComTels->FTELEFONES.empty() && !PedeTelefone(fabricante)) return;
  const int codigo = FClienteComTels->FEMPRESA.FCOD_CLIENTE;
  if (!fabricante && !CadastroServidor::ClienteSemLead(codigo) && !FClienteComTels->FTELEFONES.empty()) {
    try {
      if (const auto *lead = CadastroServidor::TelefoneLead(FClienteComTels->FTELEFONES))
        HelmlinkInforTecApi_PostLeadTelefone(lead->COD_PAIS_ASINT(), lead->DDD_ASINT(), lead->TELEFONE_ASINT(), serie);
    } catch (const std::exception &e) {
      EscreveTrace(QStringLiteral("HelmlinkInforTecApi_PostLeadTelefone. Ex: ") + TextoDetalhado(e));
    }
  }
  UmaVezPorExecucao umaVez(FMensagensCadastro);
  if (VerificaCadastroSmart()) {
    FVerificouEmpresa = true;
  } else {
    EscreveTrace(QStringLiteral("VerificaCadastro - incompleto; conferido novamente na próxima conexão"));
  }
}

bool TfrmPrincipal::PedeTelefone(bool &fabricante) {
  int recusas = 0;
  for (;;) {
    // Qt drops a close of the main window while a modal window blocks it: the end of the program
    // reaches this loop through the flag
    if (FEncerramentoPedido) {
      EscreveTrace(QStringLiteral("NovoTelefone - encerramento pedido"));
      return false;
    }
    switch (NovoTelefone(fabricante)) {
      case TTelefone::Feito:
        return true;
      case TTelefone::Pendente:
        break;
      case TTelefone::Recusado:
        if (++recusas < kRecusasTelefone) break;
        EscreveTrace(QStringLiteral("NovoTelefone - telefone recusado %1 vezes pelo servidor").arg(recusas));
        ShellUi::Informa(QStringLiteral("O servidor não aceitou o telefone de contato. ") +
                         QString::fromUtf8(kProximaConexao));
        return false;
      case TTelefone::Inacessivel:
        ShellUi::Informa(QStringLiteral("Não foi possível acessar o servidor para registrar o telefone de contato. ") +
                         QString::fromUtf8(kProximaConexao));
        return false;
    }
  }
}

TfrmPrincipal::TTelefone TfrmPrincipal::NovoTelefone(bool &fabricante) {
  auto janela = view_->CriaNewPhone();
  if (!janela) {
    // without a window there is nobody to ask: asking again would never end
    EscreveTrace(QStringLiteral("NovoTelefone - sem janela"));
    return TTelefone::Feito;
  }
  TfrmNewPhone dlg;
  const TModalResult resultado = dlg.ShowModal(*janela);
  if (FEncerramentoPedido) return TTelefone::Pendente;  // the loop ends on the flag, without a word
  if (resultado == TModalResult::mrOk) {
    const TClassPhoneViewModel &phone = dlg.Phone();
    if (phone.FNUMBER == BackOffice::MakerNumber()) {
      fabricante = true;
      return TTelefone::Feito;
    }
    try {
      if (HelmlinkInforTecApi_AddNewPhone(int(Ventra().NrSerieReduzido()), phone)) {
        FClienteComTels->AddTelefone(FClienteComTels->FEMPRESA.FCOD_CLIENTE, phone);
        return TTelefone::Feito;
      }
    } catch (const TServidorInacessivel &e) {
      EscreveTrace(QStringLiteral("HelmlinkInforTecApi_AddNewPhone. Ex: ") + e.text());
      return TTelefone::Inacessivel;
    }
    ShellUi::Erro(QStringLiteral("Falha ao inserir novo telefone!"));
    return TTelefone::Recusado;
  }
  // "F2 - Recusar", Esc and the close button alike
  ShellUi::Avisa(QStringLiteral("É muito importante ter um telefone válido para contato!"));
  return TTelefone::Pendente;
}

bool TfrmPrincipal::VerificaCadastroSmart() {
  EscreveTrace(QStringLiteral("VerificaCadastroSmart"));
  bool completo = false;
  const int codigo = FClienteComTels ? FClienteComTels->FEMPRESA.FCOD_CLIENTE : 0;
  try {
    const int serie = int(Ventra().NrSerieReduzido());
    const QString uuid = Globais::UUIDScanner;
    auto porSerie = HelmlinkInforTecApi_GetEmpresaByNrSerie(serie);
    FEmpresaComTels = porSerie ? std::make_unique<TEmpresaWithTelsViewModel>(std::move(*porSerie)) : nullptr;
    if (FClienteComTels) {
      TEmpresaWithTelsViewModel nova = CadastroServidor::EmpresaDoCliente(*FClienteComTels, serie, uuid);

      // the company now registered for the customer, linked to this scanner
      auto cadastraEVincula = [&] {
        auto criada = HelmlinkInforTecApi_GetEmpresaByCodCliente(codigo);
        if (!criada)
          throw VentraError(QStringLiteral("a empresa do cliente %1 não foi encontrada após o cadastro").arg(codigo));
        FEmpresaComTels = std::make_unique<TEmpresaWithTelsViewModel>(std::move(*criada));
        const int id = FEmpresaComTels->FEMPRESA.FID;
        if (HelmlinkInforTecApi_CreateNewRelation(id, serie, uuid)) return true;
        // the next connection finds the company by the customer and links it then
        EscreveTrace(
            QStringLiteral("HelmlinkInforTecApi_CreateNewRelation falhou após o cadastro: empresa %1, nr série %2")
                .arg(id)
                .arg(serie));
        ShellUi::Erro(QStringLiteral("Falha ao cadastrar nr série %1 para a empresa %2").arg(serie).arg(id));
        return false;
      };

      if (FEmpresaComTels) {
        const int id = FEmpresaComTels->FEMPRESA.FID;
        if (FEmpresaComTels->FEMPRESA.FCod_Brixmont != codigo) {
          // the scanner now belongs to another customer
          if (!HelmlinkInforTecApi_InativaEmpresa(id, serie)) {
            ShellUi::Erro(QStringLiteral("Falha ao inativar empresa ") + QString::number(id));
          } else if (HelmlinkInforTecApi_CriaNovaEmpresa(&nova)) {
            completo = cadastraEVincula();
          } else {
            ShellUi::Erro(QStringLiteral("Falha ao cadastrar empresa."));
          }
        } else if (HelmlinkInforTecApi_SynchTels(id, codigo)) {
          completo = true;
        } else {
          ShellUi::Erro(QStringLiteral("Falha ao sincronizar telefone entre empresas."));
        }
      } else if (auto doCliente = HelmlinkInforTecApi_GetEmpresaByCodCliente(codigo)) {
        FEmpresaComTels = std::make_unique<TEmpresaWithTelsViewModel>(std::move(*doCliente));
        const int id = FEmpresaComTels->FEMPRESA.FID;
        if (!HelmlinkInforTecApi_CreateNewRelation(id, serie, uuid)) {
          ShellUi::Erro(QStringLiteral("Falha ao cadastrar nr série %1 para a empresa %2").arg(serie).arg(id));
        } else if (HelmlinkInforTecApi_SynchTels(id, codigo)) {
          completo = true;
        } else {
          ShellUi::Erro(QStringLiteral("Falha ao sincronizar telefone entre empresas."));
        }
      } else if (HelmlinkInforTecApi_CriaNovaEmpresa(&nova)) {
        completo = cadastraEVincula();
      } else {
        ShellUi::Erro(QStringLiteral("Falha ao cadastrar empresa."));
      }
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("VerificaCadastroSmart. Ex: ") + TextoDetalhado(e));
    ShellUi::Erro(QStringLiteral("Falha ao sincronizar dados da empresa. ") +
                  (dynamic_cast<const TServidorInacessivel *>(&e) ? ServidorInacessivel::Mensagem()
                                                                  : QStringLiteral("Ex: ") + TextoDe(e)));
    completo = false;
  }
  // Saving in Meu Ventra sends the workshop's data under this company's id: a company of another
  // customer (left over when deactivating, creating or looking up failed) is not kept.
  if (FEmpresaComTels && (!FClienteComTels || FEmpresaComTels->FEMPRESA.FCod_Brixmont != codigo)) {
    EscreveTrace(QStringLiteral("VerificaCadastroSmart - a empresa %1 é do cliente %2, não do cliente %3: "
                                "nenhuma empresa nesta conexão")
                     .arg(FEmpresaComTels->FEMPRESA.FID)
                     .arg(FEmpresaComTels->FEMPRESA.FCod_Brixmont)
                     .arg(codigo));
    FEmpresaComTels.reset();
    completo = false;
  }
  return completo;
}
