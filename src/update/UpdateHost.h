#pragma once
#include <QString>

#include "base/Steps.h"

class TClassConfLocal;
class TClassServicePackManager;
class TClassVersionManager;

// Progress bar of the window, as the update draws it.
struct TProgressBarState {
  int Min = 0;
  int Max = 100;
  int Position = 0;
  bool ShowPercentage = false;
  // Percentage of the way from Min to Max, 0..100.
  int Percent() const {
    if (Max <= Min) return 0;
    const long long p = (static_cast<long long>(Position) - Min) * 100 / (static_cast<long long>(Max) - Min);
    return p < 0 ? 0 : (p > 100 ? 100 : int(p));
  }
};

// The part of the window that an update run draws: the bars, the text lines and the buttons.
struct TUpdateScreen {
  // buttons
  bool bitAtualizarVisible = false;
  bool bitAtualizarEnabled = false;
  bool bitCancelaAtualizacaoVisible = false;
  // the scanner's service pack as shown, ending in " (atualizado)" or " (desatualizado)"; a shell
  // that reads it reads the value and the verdict instead of the text
  QString ServicePack;
  QString ServicePackValor;
  bool ServicePackAtualizado = false;
  void DefineServicePack(const QString &valor, bool atualizado) {
    ServicePackValor = valor;
    ServicePackAtualizado = atualizado;
    ServicePack = valor + ComVeredito(atualizado);
  }
  void LimpaServicePack() {
    ServicePack.clear();
    ServicePackValor.clear();
    ServicePackAtualizado = false;
  }
  static QString ComVeredito(bool atualizado) {
    return atualizado ? QStringLiteral(" (atualizado)") : QStringLiteral(" (desatualizado)");
  }
  // progress: files and bytes of the current file; a text line above the bars, elapsed time below
  TProgressBarState PBK21, PBK22;
  QString ProgressoTexto;
  QString TempoDecorrido;
};

// What the update driver needs of the window that runs it; the main window implements it, tests
// can too. The driver never sees the window itself.
class IUpdateHost {
 public:
  virtual ~IUpdateHost() = default;
  // step runner
  virtual void ScheduleStep(TTimerControlPrincipalEnum step) = 0;
  virtual TAfterReconnectionEnum &AfterReconnection() = 0;
  // view state and its drawing
  virtual TUpdateScreen &TelaAtualizacao() = 0;
  virtual void Render() = 0;
  // texts of the scanner's language
  virtual QString IDS(int id) const = 0;
  virtual void EscreveTrace(const QString &text) = 0;
  // run bookkeeping of the window
  virtual void CancelaAtualizacao() = 0;
  virtual void IniciaInfoAtualizacao(const QString &origem) = 0;
  virtual void ZeraContadores() = 0;
  virtual void MostraFirmware() = 0;
  // components the window owns
  virtual TClassConfLocal *ConfLocal() const = 0;
  virtual TClassServicePackManager *SPManager() const = 0;
  virtual TClassVersionManager *VersionManager() const = 0;
  // The log collection of the update chain runs a window of its own; the host runs that step.
  virtual void BaixarLogs() = 0;
};
