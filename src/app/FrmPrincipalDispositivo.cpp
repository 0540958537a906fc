// Device events: list ready, arrival, removal, open, errors, and the resume after a reconnection.
#include <QTime>
#include <algorithm>
#include <climits>

#include "app/FrmPrincipal.h"
#include "app/FrmPrincipalInterno.h"
#include "app/Globais.h"
#include "base/ConfLocal.h"
#include "base/Erros.h"
#include "base/Mensagens.h"
#include "update/ServicePackManager.h"
#include "update/UpdateState.h"

using namespace FrmPrincipalInterno;
using S = TTimerControlPrincipalEnum;
using AR = TAfterReconnectionEnum;

// Exactly one port is opened and its serial checked. Two or more only warn and open nothing. None
// closes the status message and only traces.
void TfrmPrincipal::DeviceListReady() {
  Protegido("DeviceListReady", [&] {
    auto &vt = Ventra();
    const auto &portas = vt.ListaPortas();
    EscreveTrace(QStringLiteral("DeviceListReady - Qtd dispositivos encontrados: ") + QString::number(portas.size()));
    if (portas.size() >= 2) {
      ShellUi::Informa(QStringLiteral("Atenção, mais de um equipamento localizado, verifique!"));
      return;
    }
    if (portas.size() == 1) {
      const QString porta = portas.front()->COM_NAME();
      if (vt.OpenConnection(porta)) {
        vt.CheckSerial();
      } else {
        ShellUi::Informa(QStringLiteral("Atenção, falha de conexão com a porta ") + porta +
                         QStringLiteral(", verifique!\n") + vt.CausaFalhaAbertura());
      }
      return;
    }
    ShellUi::get().StatusClose();
    EscreveTrace(QStringLiteral("Nenhum equipamento localizado!"));
  });
}

void TfrmPrincipal::DeviceConnected() {
  Protegido("DeviceConnected", [&] {
    EscreveTrace(QStringLiteral("DeviceConnected"));
    // An arrival does not open anything here; it schedules the device search step.
    ScheduleStep(S::cpeSearchDevices);
  });
}

void TfrmPrincipal::DeviceDisconnected() {
  Protegido("DeviceDisconnected", [&] {
    EscreveTrace(QStringLiteral("Device disconnected!"));
    // While logs are being downloaded, a disconnection changes nothing at all.
    if (Globais::BaixandoLogs) return;
    // With an action pending for the reconnection, the start screen is not restored. An update in
    // progress is marked disconnected, so the pending action is left for DeviceOpened.
    if (FAfterReconnection != AR::arNone) {
      EscreveTrace(QStringLiteral("FAfterReconnection: ") + AfterReconnectionName(FAfterReconnection));
      if (FConfLocal && TUpdateState(*FConfLocal).EmAtualizacao()) TUpdateState(*FConfLocal).MarcaDesconectado();
      return;
    }
    EscreveTrace(QStringLiteral("FAfterReconnection: nulo"));
    ShellUi::get().StatusClose();
    PreparaTelaInicial();
  });
}

void TfrmPrincipal::ConnectionError() {
  Protegido("ConnectionError", [&] {
    EscreveTrace(QStringLiteral("ConnectionError"));
    ShellUi::get().StatusClose();
    PreparaTelaInicial();
    ShellUi::Informa(
        QStringLiteral("Atenção: falha de conexão. Tente reiniciar o equipamento e, se necessário, \r"
                       "desconecte e reconecte o cabo na porta serial/usb."));
  });
}

void TfrmPrincipal::NrSerieDivergente() {
  Protegido("NrSerieDivergente", [&] {
    EscreveTrace(QStringLiteral("NrSerieDivergente"));
    // Cleared again by DeviceOpened.
    FSerieDivergente = true;
    ShellUi::get().StatusClose();
    PreparaTelaInicial();
    FMessageToUser = QString::fromUtf8(kMsgSerieDivergente);
    ScheduleStep(S::cpShowMessageToUser);
  });
}

void TfrmPrincipal::SerialInvalido() {
  Protegido("SerialInvalido", [&] {
    ShellUi::get().StatusClose();
    ShellUi::Informa(
        QStringLiteral("Atenção, não foi possível ler o número de série.\r\r"
                       "Reinicie o equipamento e tente novamente ou ligue para o Suporte Técnico."));
  });
}

void TfrmPrincipal::WMDeviceChange(TDeviceChangeMsg &msg) {
  Protegido("WMDeviceChange", [&] {
    EscreveTrace(QStringLiteral("WMDeviceChange - frmPrincipal"));
    // Unlike DeviceDisconnected, this marks the update state disconnected whenever the connection
    // is lost, without checking EmAtualizacao.
    Ventra().OnDeviceChanged(msg);
    if (!Ventra().FlagConnected()) {
      ShellUi::get().StatusShowMsg(QStringLiteral("Desconexão detectada. Aguarde..."));
      if (FConfLocal) TUpdateState(*FConfLocal).MarcaDesconectado();
    }
  });
}

void TfrmPrincipal::StartProgress(qint64 total) {
  Protegido(
      "StartProgress",
      [&] {
        if (FConfLocal) TUpdateState(*FConfLocal).MarcaInicio();
        tela_.PBK22.Max = int(std::min<qint64>(total, INT_MAX));
        Render();
      },
      false);
}

void TfrmPrincipal::Progress(qint64 done) {
  Protegido(
      "Progress",
      [&] {
        tela_.PBK22.Position = int(std::min<qint64>(done, INT_MAX));
        Render();
      },
      false);
}

void TfrmPrincipal::CriaSPManager() {
  // Built only once. DeviceOpened resets it after a failure, so the next open tries again.
  if (FSPManager) return;
  const auto serie = Ventra().NrSerieReduzido();
  // The reduced serial is padded to six digits, so 1234 becomes "001234".
  FSPManager = std::make_unique<TClassServicePackManager>(Globais::PathExe, Globais::PathExe + QStringLiteral("vt/"),
                                                          Globais::ServicePackIDE,
                                                          QStringLiteral("%1").arg(serie, 6, 10, QLatin1Char('0')));
  FSPManager->SetOnLog([this](const QString &t) { EscreveTrace(t); });
  // The injected downloader is passed on, so service-pack downloads use the same source as the
  // other downloads.
  if (downloader_) FSPManager->SetDownloader(downloader_);
  FSPManager->LoadCrcControl();
}

void TfrmPrincipal::DeviceOpened() {
  Protegido("DeviceOpened", [&] {
    auto &vt = Ventra();
    const auto serie = vt.NrSerieReduzido();
    EscreveTrace(QStringLiteral("DeviceOpened - Serial: ") + QString::number(serie) + QStringLiteral(" - ") +
                 (vt.SerialObj() ? vt.SerialObj()->PortaConectada() : QString()));
    ShellUi::get().StatusClose();
    FSerieDivergente = false;
    // The connected port and the serial are saved to the local configuration on every open.
    if (FConfLocal) {
      FConfLocal->ConfLocal_AddString("CONECTION", "COM_PORT",
                                      vt.SerialObj() ? vt.SerialObj()->PortaConectada() : QString());
      FConfLocal->ConfLocal_AddString("EQUIP", "NR_SERIE", QString::number(serie));
      FConfLocal->SaveConfFile();
    }
    // A manager whose construction or CRC loading threw is discarded, not kept half made. The
    // reconnection action is then skipped.
    try {
      CriaSPManager();
    } catch (const std::exception &e) {
      // the program's general error handler: shown in the standard error box
      FSPManager.reset();
      ShellUi::Erro(TextoDe(e));
      return;
    }
    // A serial other than the last one shows the mismatch message and stops. FAfterReconnection is
    // left as it was.
    if (serie != vt.LastSerial()) {
      FMessageToUser = QString::fromUtf8(kMsgSerieDivergente);
      ScheduleStep(S::cpShowMessageToUser);
      return;
    }
    // arNone starts the normal chain at cpCheckApkAtualizado. The firmware, logs and extra-files
    // cases reset the action to arNone before scheduling. The two resume cases leave it set.
    switch (FAfterReconnection) {
      case AR::arNone:
        ScheduleStep(S::cpCheckApkAtualizado);
        break;
      case AR::arFinalizaFirmware:
        FAfterReconnection = AR::arNone;
        MostraFirmware();
        ScheduleStep(S::cpFinalizaFirmware);
        break;
      case AR::arFimLogs:
        // Clearing this ends the guard that makes DeviceDisconnected ignore disconnections during
        // the log download.
        Globais::BaixandoLogs = false;
        FAfterReconnection = AR::arNone;
        ScheduleStep(S::cpVerificaEquipAtualizado);
        break;
      case AR::arRetomarAtualizacao:
        RetomaAtualizacao(S::cpAtual_GetFileSize);
        break;
      case AR::arRetomarFileExtra:
        RetomaAtualizacao(S::cpAtualizaFileExtra);
        break;
      case AR::arFinalizaArquivosExtras:
        FAfterReconnection = AR::arNone;
        MostraFirmware();
        ScheduleStep(S::cpFinalizaArquivosExtras);
        break;
    }
  });
}

// The stored update state is restored before the resuming step runs. That step is the file-size
// step for firmware or the extra-file step for extra files.
void TfrmPrincipal::RetomaAtualizacao(TTimerControlPrincipalEnum next) {
  if (FConfLocal) TUpdateState(*FConfLocal).Retoma();
  ScheduleStep(next);
}
