// The main window's update actions and steps, handed to the update driver.
#include "app/FrmPrincipal.h"
#include "update/UpdateDriver.h"

TClassUpdateDriver &TfrmPrincipal::UpdateDriver() {
  if (!updateDriver_) updateDriver_ = new TClassUpdateDriver(*this, this);  // owned by the window
  return *updateDriver_;
}

// The update button: firmware, extra files, logs and service-pack files.
void TfrmPrincipal::IniciaAtualizacao() { UpdateDriver().IniciaAtualizacao(); }

// The service window's map-only run.
void TfrmPrincipal::IniciaMapaCRC() { UpdateDriver().IniciaMapaCRC(); }

bool TfrmPrincipal::ExecutaPassoAtualizacao(TTimerControlPrincipalEnum step) {
  if (FSoLogs && (step == TTimerControlPrincipalEnum::cpVerificaEquipAtualizado ||
                  step == TTimerControlPrincipalEnum::cpInterrompeAtualizacao)) {
    // the logs' own run ends where the update would go on (or stop)
    EscreveTrace(QStringLiteral("Fim da coleta de logs"));
    FSoLogs = false;
    if (FFimLogs == TFimLogs::EmAndamento) FFimLogs = TFimLogs::Concluido;
    return true;
  }
  if (UpdateDriver().ExecutaPasso(step)) return true;
  EscreveTrace(QStringLiteral("Passo sem implementação: ") + TimerControlName(step));
  return false;
}
