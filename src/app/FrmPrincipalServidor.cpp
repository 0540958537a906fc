// The startup's server steps: 03 login, 06 screen-log switch and terms of use, 07 program-online
// report with the registration check, and the terms window (also F8).
#include <exception>
#include <memory>

#include "app/CadastroServidor.h"
#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/FrmPrivacidade.h"
#include "app/Globais.h"
#include "base/Download.h"
#include "base/Log.h"
#include "profile/FrmNewPhone.h"
#include "server/BackOfficeApi.h"
#include "server/PortalDLL.h"
#include "server/RestLib.h"

using namespace FrmPrincipalInterno;

namespace {
using S = TTimerControlPrincipalEnum;

const char *const kSemComunicacao = "Atenção: Sem comunicação com servidor de dados.";

void aviso(const QString &text) { ShellUi::get().MessageBox(TMsgKind::Warning, text); }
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
  try {
    HelmlinkInforTecApi_Login(int(serie));
  } catch (const std::exception &e) {
    BackOffice::SetToken(QString());
    falha = exceptionText(e);
  }
  if (!BackOffice::Token().isEmpty()) {
    // the token is a credential: the trace shows that there is one, never what it is
    EscreveTrace(QStringLiteral("Token: ") + TClass_RestLib::MaskToken(BackOffice::Token()));
    return true;
  }
  EscreveTrace(QStringLiteral("Não foi possível acessar o servidor de login."));
  if (!falha.isEmpty()) EscreveTrace(QStringLiteral("Ex: ") + falha);
  info(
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
    info(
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
    EscreveTrace(QStringLiteral("Exceção ao ver LogEnabled: ") + exceptionText(e));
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
        EscreveTrace(QStringLiteral("HelmlinkInforTecApi_GetStatusTermoUso. Ex: ") + exceptionText(e));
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
    EscreveTrace(QStringLiteral("ConferePoliticaDeUso. Ex: ") + exceptionText(e));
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
  if (Globais::IdeOnlineEnviado || !VerificaInternet()) {
    EscreveTrace(QStringLiteral("Já enviou IDE Online antes."));
    return;
  }
  try {
    SextantApi_PostHistoricoIdeUso(int(serie), Globais::ServicePackScanner, Globais::UUIDScanner,
                                   Globais::VersaoAplicativo);
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("SextantApi_PostHistoricoIdeUso. Ex: ") + exceptionText(e));
  }
  try {
    if (!BackOffice::Token().isEmpty())
      VerificaCadastro();
    else
      EscreveTrace(QStringLiteral("Pular VerificaCadastro."));
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("VerificaCadastro. Ex: ") + exceptionText(e));
  }
  Globais::IdeOnlineEnviado = true;
}

void TfrmPrincipal::VerificaCadastro() {
  if (FVerificouEmpresa) return;
  const int serie = int(Ventra().NrSerieReduzido());
  if (HelmlinkInforTecApi_GetTipoConsumidor(serie) > 1 || DevelopmentUnit()) return;
  FClienteComTels.reset();
  FEmpresaComTels.reset();
  auto cliente = HelmlinkInforTecApi_GetCliWithTelBySerialReduzido(serie);
  if (!cliente) return;
  FClienteComTels = std::make_unique<TGerClienteWithTelsViewModel>(std::move(*cliente));

  bool fabricante = false;
  if (FClienteComTels->FTELEFONES.empty())
    while (!NovoTelefone(fabricante)) {
    }
  const int codigo = FClienteComTels->FEMPRESA.FCOD_CLIENTE;
  if (!fabricante && !CadastroServidor::ClienteSemLead(codigo) && !FClienteComTels->FTELEFONES.empty()) {
    try {
      if (const auto *lead = CadastroServidor::TelefoneLead(FClienteComTels->FTELEFONES))
        HelmlinkInforTecApi_PostLeadTelefone(lead->COD_PAIS_ASINT(), lead->DDD_ASINT(), lead->TELEFONE_ASINT(), serie);
    } catch (const std::exception &e) {
      EscreveTrace(QStringLiteral("HelmlinkInforTecApi_PostLeadTelefone. Ex: ") + exceptionText(e));
    }
  }
  struct Verificou {
    bool &flag;
    ~Verificou() { flag = true; }
  } verificou{FVerificouEmpresa};
  VerificaCadastroSmart();
}

bool TfrmPrincipal::NovoTelefone(bool &fabricante) {
  auto janela = view_->CriaNewPhone();
  if (!janela) {
    // without a window there is nobody to ask: asking again would never end
    EscreveTrace(QStringLiteral("NovoTelefone - sem janela"));
    return true;
  }
  TfrmNewPhone dlg;
  switch (dlg.ShowModal(*janela)) {
    case TModalResult::mrOk: {
      const TClassPhoneViewModel &phone = dlg.Phone();
      if (phone.FNUMBER == BackOffice::MakerNumber()) {
        fabricante = true;
        return true;
      }
      if (HelmlinkInforTecApi_AddNewPhone(int(Ventra().NrSerieReduzido()), phone)) {
        FClienteComTels->AddTelefone(FClienteComTels->FEMPRESA.FCOD_CLIENTE, phone);
        return true;
      }
      erro(QStringLiteral("Falha ao inserir novo telefone!"));
      return false;
    }
    case TModalResult::mrCancel:
      aviso(QStringLiteral("É muito importante ter um telefone válido para contato!"));
      return false;
    default:
      return false;
  }
}

void TfrmPrincipal::VerificaCadastroSmart() {
  EscreveTrace(QStringLiteral("VerificaCadastroSmart"));
  try {
    const int serie = int(Ventra().NrSerieReduzido());
    const QString uuid = Globais::UUIDScanner;
    auto porSerie = HelmlinkInforTecApi_GetEmpresaByNrSerie(serie);
    FEmpresaComTels = porSerie ? std::make_unique<TEmpresaWithTelsViewModel>(std::move(*porSerie)) : nullptr;
    if (!FClienteComTels) return;
    TEmpresaWithTelsViewModel nova = CadastroServidor::EmpresaDoCliente(*FClienteComTels, serie, uuid);
    const int codigo = FClienteComTels->FEMPRESA.FCOD_CLIENTE;

    // the company now registered for the customer, linked to this scanner
    auto cadastraEVincula = [&] {
      auto criada = HelmlinkInforTecApi_GetEmpresaByCodCliente(codigo);
      if (!criada)
        throw VentraError(QStringLiteral("a empresa do cliente %1 não foi encontrada após o cadastro").arg(codigo));
      FEmpresaComTels = std::make_unique<TEmpresaWithTelsViewModel>(std::move(*criada));
      HelmlinkInforTecApi_CreateNewRelation(FEmpresaComTels->FEMPRESA.FID, serie, uuid);
    };

    if (FEmpresaComTels) {
      const int id = FEmpresaComTels->FEMPRESA.FID;
      if (FEmpresaComTels->FEMPRESA.FCod_Brixmont != codigo) {
        // the scanner now belongs to another customer
        if (!HelmlinkInforTecApi_InativaEmpresa(id, serie)) {
          erro(QStringLiteral("Falha ao inativar empresa ") + QString::number(id));
        } else if (HelmlinkInforTecApi_CriaNovaEmpresa(&nova)) {
          cadastraEVincula();
        } else {
          erro(QStringLiteral("Falha ao cadastrar empresa."));
        }
      } else if (!HelmlinkInforTecApi_SynchTels(id, codigo)) {
        erro(QStringLiteral("Falha ao sincronizar telefone entre empresas."));
      }
      return;
    }

    if (auto doCliente = HelmlinkInforTecApi_GetEmpresaByCodCliente(codigo)) {
      FEmpresaComTels = std::make_unique<TEmpresaWithTelsViewModel>(std::move(*doCliente));
      const int id = FEmpresaComTels->FEMPRESA.FID;
      if (HelmlinkInforTecApi_CreateNewRelation(id, serie, uuid)) {
        if (!HelmlinkInforTecApi_SynchTels(id, codigo))
          erro(QStringLiteral("Falha ao sincronizar telefone entre empresas."));
      } else {
        erro(QStringLiteral("Falha ao cadastrar nr série %1 para a empresa %2").arg(serie).arg(id));
      }
    } else if (HelmlinkInforTecApi_CriaNovaEmpresa(&nova)) {
      cadastraEVincula();
    } else {
      erro(QStringLiteral("Falha ao cadastrar empresa."));
    }
  } catch (const std::exception &e) {
    erro(QStringLiteral("Falha ao sincronizar dados da empresa. Ex: ") + exceptionText(e));
  }
}
