/*
 * Drives the my-device window. FormShow sizes the date/time panel for the connected model and
 * creates the registration frame once, loading its tab. It then requires a connection before
 * reading the device's clock. GravaDataHora turns the chosen state into a clock offset with
 * FusoHorario, takes the time from the server, writes it to the device and shows it again. The
 * window and its frame share the same view and envelope pointer. Frame() is usable only once a
 * FormShow has created the frame.
 */
#include "profile/FrmMeuVentraNew.h"

#include <QDateTime>
#include <exception>

#include "base/Erros.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "base/ShellUi.h"
#include "base/VentraError.h"
#include "protocol/VentraLib.h"
#include "server/PortalDLL.h"

namespace {

// Shortcut to the device library's single instance; every use below goes through it.
TClass_VentraLib &Ventra() { return *TClass_VentraLib::GetInstance(); }
}  // namespace

TfrmMeuVentraNew::TfrmMeuVentraNew(IMeuVentraView &view, std::unique_ptr<TEmpresaWithTelsViewModel> &empresa)
    : FView(view), FEmpresa(empresa) {}

TfrmMeuVentraNew::~TfrmMeuVentraNew() = default;

// The list keeps "Amazonas (Sudoeste)" as its own entry next to "Amazonas", so the two can carry
// different offsets.
const QStringList &TfrmMeuVentraNew::EstadosRelogio() {
  static const QStringList estados{QStringLiteral("Acre"),
                                   QStringLiteral("Alagoas"),
                                   QStringLiteral("Amapá"),
                                   QStringLiteral("Amazonas"),
                                   QStringLiteral("Amazonas (Sudoeste)"),
                                   QStringLiteral("Bahia"),
                                   QStringLiteral("Ceará"),
                                   QStringLiteral("Distrito Federal"),
                                   QStringLiteral("Espírito Santo"),
                                   QStringLiteral("Goiás"),
                                   QStringLiteral("Maranhão"),
                                   QStringLiteral("Mato Grosso"),
                                   QStringLiteral("Mato Grosso do Sul"),
                                   QStringLiteral("Minas Gerais"),
                                   QStringLiteral("Pará"),
                                   QStringLiteral("Paraíba"),
                                   QStringLiteral("Paraná"),
                                   QStringLiteral("Pernambuco"),
                                   QStringLiteral("Piauí"),
                                   QStringLiteral("Rio de Janeiro"),
                                   QStringLiteral("Rio Grande do Norte"),
                                   QStringLiteral("Rio Grande do Sul"),
                                   QStringLiteral("Rondônia"),
                                   QStringLiteral("Roraima"),
                                   QStringLiteral("Santa Catarina"),
                                   QStringLiteral("São Paulo"),
                                   QStringLiteral("Sergipe"),
                                   QStringLiteral("Tocantins")};
  return estados;
}

// The name is trimmed and upper-cased before matching. For example, " mato grosso do sul " becomes
// "MATO GROSSO DO SUL" and gives -1. The table is checked first, then any other name in
// EstadosRelogio gives 0, and an unknown name returns false with variacao untouched.
bool TfrmMeuVentraNew::FusoHorario(const QString &estado, int &variacao) {
  const QString e = estado.trimmed().toUpper();
  // the longer names first: "Amazonas (Sudoeste)" is not "Amazonas", "Mato Grosso do Sul" not "Mato Grosso"
  static const std::pair<const char *, int> fusos[] = {
      {"AMAZONAS (SUDOESTE)", -2}, {"ACRE", -2},     {"AMAZONAS", -1}, {"MATO GROSSO DO SUL", -1},
      {"MATO GROSSO", -1},         {"RONDÔNIA", -1}, {"RORAIMA", -1}};
  for (const auto &[nome, horas] : fusos) {
    // fromUtf8 is needed because entries such as "RONDÔNIA" are not ASCII.
    if (e == QString::fromUtf8(nome)) {
      variacao = horas;
      return true;
    }
  }
  for (const QString &nome : EstadosRelogio()) {
    if (e == nome.toUpper()) {
      variacao = 0;
      return true;
    }
  }
  return false;
}

void TfrmMeuVentraNew::MostraDataHoraEquipamento() {
  const TFrame *f = Ventra().Frame();
  // Before any frame has been read there is nothing to show, and the view is left as it is.
  if (f) FView.MostraDataHora(f->DataHoraV4, f->DataUltAtualizacao);
}

void TfrmMeuVentraNew::FormShow() {
  // The status message is closed on both the success path and the error path.
  ShellUi::get().StatusShowMsg(QStringLiteral("Carregando informações. Aguarde..."));
  try {
    const int tipo = int(Ventra().TipoEquipamentoEnum());
    // Codes 8, 10 and 12 are VentraV4, VentraV5 and VentraV5X. Codes 0 to 3 are VersaoDesc to
    // VentraV2.
    if (tipo == 8 || tipo == 10 || tipo == 12)
      FView.AjustaPainelDataHora(TPainelDataHora::Visivel);
    else if (tipo >= 0 && tipo <= 3)
      FView.AjustaPainelDataHora(TPainelDataHora::ComoDesenhado);
    else
      FView.AjustaPainelDataHora(TPainelDataHora::Oculto);
    // The frame is created and loaded only on the first show, so later shows keep the fields the
    // user has typed.
    if (!FFrame) {
      FFrame = std::make_unique<TframeMeuVentraNew>(FView, FEmpresa);
      FFrame->Carrega();
    }
    // The registration tab is loaded before this check, so it is filled even when no device is
    // connected.
    if (!Ventra().Connected()) throw VentraError(QStringLiteral("Equipamento não conectado."));
    Ventra().GetInfo72();
    MostraDataHoraEquipamento();
  } catch (const std::exception &e) {
    ShellUi::get().StatusClose();
    // The window caption kCaption is named in the message, followed by the exception text.
    ShellUi::Erro(QStringLiteral("Não foi possível obter informações sobre \"%1\".\r").arg(QLatin1String(kCaption)) +
                  TextoDe(e));
    return;
  }
  ShellUi::get().StatusClose();
}

void TfrmMeuVentraNew::GravaDataHora() {
  const QString estado = FView.EstadoRelogio();
  const QString semEstado = QStringLiteral("Atenção, selecione seu estado antes de gravar!");
  // A blank state is refused and the focus is moved to the state field.
  if (estado.trimmed().isEmpty()) {
    ShellUi::Erro(semEstado);
    FView.FocaEstadoRelogio();
    return;
  }
  int variacao = 0;
  if (!FusoHorario(estado, variacao)) {
    ShellUi::Erro(semEstado);
    ShellUi::Erro(QStringLiteral("Atenção, falha ao identificar fuso horário!"));
    return;
  }
  try {
    // without the scanner or the server's clock there is nothing right to write, and the
    // session's clock write says nothing when it cannot
    if (!Ventra().Connected()) throw VentraError(QStringLiteral("equipamento não conectado"));
    // The server's time must parse as yyMMddHHmmss. Any other text aborts the write with that text
    // in the error.
    const QString agora = TClass_PortalDLL::GetInstance().GetDataHoraServidor();
    if (!QDateTime::fromString(agora, QStringLiteral("yyMMddHHmmss")).isValid())
      throw VentraError(QStringLiteral("data/hora do servidor indisponível: ") + agora);
    EscreveTrace(QStringLiteral("Gravar data/hora: ") + agora + QStringLiteral(" fuso: ") + QString::number(variacao));
    // The arguments are cut from yyMMddHHmmss at offsets 4, 2, 0, 6, 8 and 10. That gives day,
    // month, year, hour, minute and second, in that order.
    Ventra().V4_GravaDataHora(variacao, agora.mid(4, 2), agora.mid(2, 2), agora.mid(0, 2), agora.mid(6, 2),
                              agora.mid(8, 2), agora.mid(10, 2));
    // The device's clock is read back only after a one-second wait.
    TClass_VentraLib::EsperaMs(1000);
    Ventra().GetInfo72();
    MostraDataHoraEquipamento();
    ShellUi::get().MessageBox(TMsgKind::Information, QStringLiteral("Equipamento atualizado com sucesso!"));
  } catch (...) {
    ShellUi::Erro(QStringLiteral("Atenção, falha ao atualizar equipamento!"));
  }
}
