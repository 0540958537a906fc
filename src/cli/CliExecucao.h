#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/CliOpcoes.h"
#include "cli/CliShell.h"

class TfrmPrincipal;
class TSeletorDoPosto;

// One command of ventraide-cli over the main window's logic: the same startup sequence, update
// chain, log step and back-office steps as the window; only the view is the terminal's.
class TCliExecucao : public QObject {
 public:
  explicit TCliExecucao(const TCliOpcoes &opcoes);
  ~TCliExecucao() override;

  // Runs the command in the event loop; the exit code. The report is in Relatorio.
  int Executa();
  const nlohmann::ordered_json &Relatorio() const { return relatorio_; }
  // Ctrl-C (SIGINT), SIGTERM, SIGHUP: a running update is cancelled as its cancel button does
  // (the scanner stays resumable) and the command ends with 130.
  void Interrompe();
  // The human text of the report (standard output without --json).
  QString TextoHumano() const;
  // The shell's message boxes and its log window, for the workflows.
  IShellUi &Ui() { return ui_; }
  std::unique_ptr<ILogsView> CriaLogsView() { return std::make_unique<TCliLogsView>(terminal_); }

 private:
  int Lista();
  int Atualiza();  // update, and logs through Logs once the scanner is identified
  int Logs();
  // The log step's outcome: result, logStatus, logsDelivered, logsKept, logsGivenUp; passoDoUpdate
  // for the update's own step, whose result is final here.
  nlohmann::ordered_json RelatorioLogs(bool passoDoUpdate);
  int Status();
  // Starts the main window's logic for port (empty: the one found) and waits until the scanner
  // is identified (0), or an update left by an earlier run resumes (0, the update runs), or the
  // exit code that stops the command.
  int Identifica(const QString &porta);
  // Runs the event loop until passo gives an exit code.
  int Espera(const std::function<std::optional<int>()> &passo);
  // The exit code the state of the run calls for regardless of phase: a question without an
  // answer, an interruption, the servers.
  std::optional<int> Comum();
  nlohmann::ordered_json Scanner(const QString &porta) const;
  void EncerraLogica();
  int Fim(int codigo);

  const TCliOpcoes &opcoes_;
  TCliTerminal terminal_;
  TCliShellUi ui_;
  TCliMainView view_;
  std::unique_ptr<TfrmPrincipal> frm_;
  bool encerrou_ = false;  // the logic asked the program to end
  bool interrompido_ = false;
  bool interrompidoDeNovo_ = false;
  nlohmann::ordered_json relatorio_;
  int codigo_ = 0;
  qsizetype errosDoInicio_ = 0;               // error boxes shown before the work began (the startup's)
  std::shared_ptr<TSeletorDoPosto> seletor_;  // a bench's worker: the ports it may open
};
