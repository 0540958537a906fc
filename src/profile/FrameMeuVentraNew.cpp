/*
 * Turns the shared company envelope into the registration tab's fields and back. Carrega copies
 * the envelope into a TDadosCadastro for the view. Salva reads the view again, runs Falhas,
 * applies the fields to a copy and sends that copy to the back office. The caller's unique_ptr is
 * replaced only after the back office accepts the copy. ConsultaCEP fills the address fields from
 * a TClassWSCEP lookup. FEmpresa refers to the caller's pointer, so a successful save is seen by
 * every holder of that pointer.
 */
#include "profile/FrameMeuVentraNew.h"

#include <exception>

#include "base/Erros.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "profile/Documento.h"
#include "profile/WebserviceCEP.h"
#include "protocol/VentraLib.h"
#include "server/BackOfficeApi.h"
#include "server/ServidorInacessivel.h"

namespace {}  // namespace

// Both references are kept as given, so the view and the caller's pointer must outlive this
// object.
TframeMeuVentraNew::TframeMeuVentraNew(IMeuVentraView &view, std::unique_ptr<TEmpresaWithTelsViewModel> &empresa)
    : FView(view), FEmpresa(empresa) {}

const QStringList &TframeMeuVentraNew::SiglasEstados() {
  static const QStringList siglas{"AC", "AL", "AP", "AM", "BA", "CE", "DF", "ES", "GO", "MA", "MT", "MS", "MG", "PA",
                                  "PB", "PR", "PE", "PI", "RJ", "RN", "RS", "RO", "RR", "SC", "SP", "SE", "TO"};
  return siglas;
}

void TframeMeuVentraNew::Carrega() {
  // When there is no envelope, the tab is hidden and the view is given no fields.
  if (!FEmpresa) {
    FView.MostraAbaCadastro(false);
    return;
  }
  const TClassSAEmpresa &e = FEmpresa->FEMPRESA;
  TDadosCadastro d;
  d.CNPJ = Documento::Formata(e.FCNPJ);
  // An empty registered name falls back to FRazao_Social_Brix.
  d.Razao = e.FRazao_Social.isEmpty() ? e.FRazao_Social_Brix : e.FRazao_Social;
  d.CEP = e.FCep;
  d.Numero = e.FNumero;
  d.Complemento = e.FComplemento;
  d.Email = e.FEmail;
  d.Site = e.FSite;
  d.Endereco = e.FENDERECO.FENDERECO;
  d.Bairro = e.FENDERECO.FBAIRRO;
  d.Cidade = e.FENDERECO.FCIDADE.FNOME;
  const QString sigla = e.FENDERECO.FCIDADE.FESTADO.FSIGLA;
  // A code outside the 27 of SiglasEstados leaves the state empty, as TDadosCadastro requires.
  d.Estado = SiglasEstados().contains(sigla) ? sigla : QString();
  // Both DDIs start at +55 and keep it when the matching telephone is missing. The first telephone
  // fills the primary fields, the second the secondary ones, and any further telephones are not
  // shown.
  d.DDIPrinc = d.DDISec = QStringLiteral("+55");
  const auto &tels = FEmpresa->FTELEFONES;
  if (!tels.empty()) {
    d.DDIPrinc = tels[0].FDDI;
    d.DDDPrinc = tels[0].FDDD;
    d.TelPrinc = tels[0].TELEFONEFORMATADO();
  }
  if (tels.size() > 1) {
    d.DDISec = tels[1].FDDI;
    d.DDDSec = tels[1].FDDD;
    d.TelSec = tels[1].TELEFONEFORMATADO();
  }
  FView.PreencheCadastro(d);
  FView.MostraAbaCadastro(true);
}

// The record is taken by non-const reference because an empty primary DDI is set to +55 here, and
// Salva then sends that value.
QStringList TframeMeuVentraNew::Falhas(TDadosCadastro &d) {
  QStringList falhas;
  if (d.CNPJ.trimmed().isEmpty()) falhas << QStringLiteral("- CNPJ/CPF em branco.");
  // Punctuation is dropped before the check, so a number shown by Formata still passes. A blank
  // number adds both the blank line and the invalid line.
  const QString digitos = Documento::SoDigitos(d.CNPJ);
  // A number is accepted when either check holds: 14 digits as a CNPJ or 11 digits as a CPF.
  if (!Documento::CnpjValido(digitos) && !Documento::CpfValido(digitos))
    falhas << QStringLiteral("- CNPJ/CPF inválido.");
  if (d.Razao.trimmed().isEmpty()) falhas << QStringLiteral("- Razão Social em branco.");
  if (d.Email.trimmed().isEmpty())
    falhas << QStringLiteral("- E-mail em branco.");
  else if (!Documento::EmailValido(d.Email.trimmed()))
    falhas << QStringLiteral("- E-mail inválido.");
  // The DDI is defaulted rather than reported, so it never adds a failure line.
  if (d.DDIPrinc.trimmed().isEmpty()) d.DDIPrinc = QStringLiteral("+55");
  if (d.DDDPrinc.trimmed().isEmpty()) falhas << QStringLiteral("- DDD principal em branco.");
  if (d.TelPrinc.trimmed().isEmpty()) falhas << QStringLiteral("- Telefone principal em branco.");
  return falhas;
}

bool TframeMeuVentraNew::Salva() {
  try {
    TDadosCadastro d = FView.LeCadastro();
    const QStringList falhas = Falhas(d);
    if (!falhas.isEmpty()) {
      // The failure lines are joined with CRLF, under a heading ending in CR.
      ShellUi::Erro(QStringLiteral("Foram encontradas as seguintes falhas no preenchimento: \r") +
                    falhas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
      return false;
    }
    // changes go to a copy: the run's company stays as the back office has it until it took them
    TEmpresaWithTelsViewModel env = FEmpresa ? *FEmpresa : TEmpresaWithTelsViewModel();
    // A serial number below 1, as in a newly built envelope, is taken from the connected device.
    if (env.FSERIE_REDUZIDO < 1) env.FSERIE_REDUZIDO = int(TClass_VentraLib::GetInstance()->NrSerieReduzido());
    TClassSAEmpresa &e = env.FEMPRESA;
    // The number is stored as typed, only trimmed, so any punctuation from Formata is kept.
    e.FCNPJ = d.CNPJ.trimmed();
    e.FRazao_Social = d.Razao.trimmed();
    e.FCep = d.CEP.trimmed();
    // The postal code is written both to the company and to its address record.
    e.FENDERECO.FZIP_CODE = d.CEP.trimmed();
    e.FENDERECO.FENDERECO = d.Endereco.trimmed();
    e.FNumero = d.Numero.trimmed();
    e.FComplemento = d.Complemento.trimmed();
    e.FENDERECO.FBAIRRO = d.Bairro.trimmed();
    e.FENDERECO.FCIDADE.FNOME = d.Cidade.trimmed();
    e.FENDERECO.FCIDADE.FESTADO.FSIGLA = d.Estado;
    // A blank e-mail or site keeps the value the envelope already had. Falhas already refuses a
    // blank e-mail, so in practice only the site can stay unchanged.
    if (!d.Email.trimmed().isEmpty()) e.FEmail = d.Email.trimmed();
    if (!d.Site.trimmed().isEmpty()) e.FSite = d.Site.trimmed();
    const QString origem = QStringLiteral("VentraIDE");
    // A telephone is added only when both its DDD and its number are filled. If AddTelefone
    // refuses one, nothing is sent and the shared envelope stays as it was.
    if (!d.DDDPrinc.trimmed().isEmpty() && !d.TelPrinc.trimmed().isEmpty() &&
        !env.AddTelefone(d.DDIPrinc.trimmed(), d.DDDPrinc.trimmed(), 0, origem, QString(), d.TelPrinc.trimmed())) {
      ShellUi::Informa(QStringLiteral("Telefone principal inválido. Verifique!"));
      return false;
    }
    if (!d.DDDSec.trimmed().isEmpty() && !d.TelSec.trimmed().isEmpty() &&
        !env.AddTelefone(d.DDISec.trimmed(), d.DDDSec.trimmed(), 0, origem, QString(), d.TelSec.trimmed())) {
      ShellUi::Informa(QStringLiteral("Telefone secundário inválido. Verifique!"));
      return false;
    }
    // When the back office refuses the update, FEmpresa is left unchanged.
    if (!HelmlinkInforTecApi_UpdateEmpresa(&env)) {
      ShellUi::Erro(QStringLiteral("Falha ao salvar informações."));
      return false;
    }
    // The sent copy becomes the run's envelope, so a later Carrega shows what was saved.
    FEmpresa = std::make_unique<TEmpresaWithTelsViewModel>(std::move(env));
    ShellUi::Informa(QStringLiteral("Informações salvas com sucesso!"));
    return true;
  } catch (const std::exception &ex) {
    // a server that could not be reached is said in plain words; the technical text is traced
    EscreveTrace(QStringLiteral("TframeMeuVentraNew.Salva. Ex: ") + TextoDetalhado(ex));
    ShellUi::Informa(ServidorInacessivel::TextoParaUsuario(ex));
  } catch (...) {
    // Any other exception gets only the generic message, with nothing written to the trace.
    ShellUi::Informa(QStringLiteral("Falha ao salvar informações."));
  }
  // This point is reached only through one of the two catch blocks.
  return false;
}

void TframeMeuVentraNew::ConsultaCEP() {
  // An empty CepBaseUrl makes the service use the CEP_URL build setting.
  TClassWSCEP ws(CepBaseUrl);
  QString erro;
  // Only the CEP field of the read record is used. Validation and network failures both come back
  // as the text shown here.
  if (!ws.Consulta(FView.LeCadastro().CEP, erro)) {
    ShellUi::Erro(erro);
    return;
  }
  FView.PreencheEndereco(ws.FLogradouro, ws.FBairro, ws.FCidade, ws.FEstado);
}
