// The update chain's log step and the end of the log window's run.
#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/Globais.h"
#include "base/Download.h"
#include "base/Erros.h"
#include "base/FalhaRede.h"
#include "base/FrameTrace.h"
#include "base/Log.h"
#include "base/Mensagens.h"
#include "logs/FrmLogsVentra.h"
#include "server/BackOfficeApi.h"
#include "server/ServidorInacessivel.h"
#include "update/UpdateDriver.h"

#include <QScopeGuard>

namespace {
using namespace FrmPrincipalInterno;
using S = TTimerControlPrincipalEnum;

// The main window's log line for a step that ended before the log window counted anything.
QString ResumoSemContagem(TfrmLogsVentra::TFim fim) {
  TfrmLogsVentra::TResumo r;
  r.fim = fim;
  return TfrmLogsVentra::TextoResumo(r);
}
}  // namespace

// cpBaixarLogs: collects and uploads the scanner's logs in the log window, or deletes them when
// the workshop refused the terms. Nothing is scheduled here: the window's end leads back to the
// chain through the reconnection (arFimLogs).
void TfrmPrincipal::BaixarLogs() {
  // the update's own log step has an outcome too, which the terminal reports beside the update's
  FFimLogs = TFimLogs::EmAndamento;
  using F = TfrmLogsVentra::TFim;
  // In the update's chain the log step is a side step: a log or back-office server it could not
  // reach must not make a later failure of the update read as "servers out of reach". Run on its
  // own (the logs command), its failures are the command's outcome and stand.
  const FalhaRede::TEstado falhasAntes = FalhaRede::Estado();
  bool ladoDoUpdate = !FSoLogs;
  const auto restaura = qScopeGuard([&] {
    if (ladoDoUpdate) FalhaRede::Restaura(falhasAntes);
  });
  try {
    MostraResumoLogs(QString());  // what an earlier run came to no longer stands
    if (!VerificaInternet()) {
      EscreveTrace(QStringLiteral("Sem internet"));
      ladoDoUpdate = false;  // the update stops for want of the internet: that failure is its own
      AnotaFimLogs(TFimLogs::ServidorInacessivel);
      MostraResumoLogs(ResumoSemContagem(F::ServidorInacessivel));
      ShellUi::Informa(QStringLiteral("Atenção: não foi possível acessar a internet!"));
      ScheduleStep(S::cpInterrompeAtualizacao);
      return;
    }
    if (DevelopmentUnit()) {
      EscreveTrace(QStringLiteral("VentraDesenvolvimento"));
      AnotaFimLogs(TFimLogs::NaoHabilitado);
      ScheduleStep(S::cpVerificaEquipAtualizado);
      return;
    }
    auto &vt = Ventra();
    if (!vt.EquipComLogs()) {
      EscreveTrace(QStringLiteral("Tipo de equipamento não implementa logs"));
      AnotaFimLogs(TFimLogs::NaoHabilitado);
      ScheduleStep(S::cpVerificaEquipAtualizado);
      return;
    }
    const int serie = int(vt.NrSerieReduzido());
    bool habilitado = false;
    QString termo;
    try {
      habilitado = HelmlinkInforTecApi_GetLogEnabled(serie);
      if (habilitado) termo = HelmlinkInforTecApi_GetStatusTermoUso(serie);
    } catch (const TServidorInacessivel &e) {
      // The logs are not the update: they stay on the scanner for the next run, and the update
      // goes on as for a scanner without logs.
      EscreveTrace(QStringLiteral("BaixarLogs - servidor inacessível, logs mantidos no equipamento. Ex: ") + e.text());
      AnotaFimLogs(TFimLogs::ServidorInacessivel);
      MostraResumoLogs(ResumoSemContagem(F::ServidorInacessivel));
      ScheduleStep(S::cpVerificaEquipAtualizado);
      return;
    }
    if (!habilitado) {
      EscreveTrace(QStringLiteral("Log não habilitado para nr de série: ") + QString::number(serie));
      AnotaFimLogs(TFimLogs::NaoHabilitado);
      ScheduleStep(S::cpVerificaEquipAtualizado);
      return;
    }
    // taken before the session's connection closes
    const QString sp = QString::number(Globais::ServicePackScanner);
    const QString firmware = vt.FirmwareVT();
    if (termo != QLatin1String("R")) {
      Globais::BaixandoLogs = true;
      PreparaJanelaLogs();
      FLogsVentra->DownloadLog(sp, firmware, false);
      AnotaResultadoJanelaLogs();
    } else {
      EscreveTrace(QStringLiteral("Logs recusados para nr de série: ") + QString::number(serie));
      PreparaJanelaLogs();
      FLogsVentra->ApagarLogs();
      AnotaResultadoJanelaLogs();
    }
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("BaixarLogs. Ex: ") + TextoDetalhado(e));
    AnotaFimLogs(TFimLogs::Falhou);
    // the counts stand when the log window got as far as them; otherwise nothing was deleted
    MostraResumoLogs(FLogsVentra && FLogsVentra->Resumo().contado ? TfrmLogsVentra::TextoResumo(FLogsVentra->Resumo())
                                                                  : ResumoSemContagem(F::Falhou));
    ShellUi::Erro(ServidorInacessivel::TextoParaUsuario(e));
    // The logs are a side step: in the update's chain their failure is told and the update goes
    // on once the session has the scanner back. The logs' own run ends here.
    if (FSoLogs) UpdateDriver().InterrompeAtualizacao();
    // the log window may still hold the scanner: it lets go, and the session takes it back as a
    // new connection
    if (FLogsVentra) FLogsVentra->FormClose();
    FAfterReconnection = FSoLogs ? TAfterReconnectionEnum::arNone : TAfterReconnectionEnum::arFimLogs;
    Globais::BaixandoLogs = false;
    auto &vt = Ventra();
    if (vt.Connected())
      vt.ResetFisico();
    else
      ScheduleStep(S::cpeSearchDevices);
  }
}

void TfrmPrincipal::ColetaLogs() {
  Protegido("ColetaLogs", [&] {
    if (!tela_.bitAtualizarVisible || !tela_.bitAtualizarEnabled || Ventra().NrSerieReduzido() == 0) return;
    EscreveTrace(QStringLiteral("Coleta de logs"));
    FSoLogs = true;
    FFimLogs = TFimLogs::EmAndamento;
    ScheduleStep(S::cpBaixarLogs);
  });
}

void TfrmPrincipal::AnotaFimLogs(TFimLogs fim) {
  if (FFimLogs == TFimLogs::EmAndamento) FFimLogs = fim;
}

void TfrmPrincipal::MostraResumoLogs(const QString &texto) {
  tela_.lblLogs = texto;
  Render();
}

void TfrmPrincipal::AnotaResultadoJanelaLogs() {
  if (!FLogsVentra) return;
  MostraResumoLogs(TfrmLogsVentra::TextoResumo(FLogsVentra->Resumo()));
  if (FFimLogs != TFimLogs::EmAndamento && FFimLogs != TFimLogs::Concluido) return;
  using F = TfrmLogsVentra::TFim;
  switch (FLogsVentra->Resumo().fim) {
    case F::Entregue:
    case F::NadaAColetar:
      FFimLogs = TFimLogs::Concluido;
      break;
    case F::NaoHabilitado:
      FFimLogs = TFimLogs::NaoHabilitado;
      break;
    case F::ConsentimentoRecusado:
      FFimLogs = TFimLogs::ConsentimentoRecusado;
      break;
    case F::ServidorInacessivel:
      FFimLogs = TFimLogs::ServidorInacessivel;
      break;
    case F::Nenhum:
    case F::Falhou:
      FFimLogs = TFimLogs::Falhou;
      break;
  }
}

void TfrmPrincipal::PreparaJanelaLogs() {
  FAfterReconnection = TAfterReconnectionEnum::arFimLogs;
  auto &vt = Ventra();
  if (vt.Connected()) vt.CloseConnection();  // the log window opens the port on its own link
  delete FLogsVentra;
  FLogsVentra = new TfrmLogsVentra(Globais::PathExe, nullptr, this);
  FLogsVentra->OnFinalizado = [this] { FimLogs(); };
  FLogsVentra->OnLog = [this](const QString &t) { EscreveTrace(t); };
  FLogsVentra->OnLogSerial = [](const QString &t) {
    if (IFrameTrace *s = FrameTrace::sink()) s->AddConstLine(t);
  };
}

void TfrmPrincipal::FimLogs() {
  try {
    if (FLogsVentra) FLogsVentra->FormClose();
    if (!Ventra().Connected()) ScheduleStep(S::cpeSearchDevices);
  } catch (const std::exception &e) {
    EscreveTrace(QStringLiteral("FimLogs: ") + TextoDetalhado(e));
  }
}
