#pragma once
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/MainView.h"
#include "base/ShellUi.h"
#include "cli/CliOpcoes.h"
#include "logs/LogsView.h"

// Standard error of the terminal: the messages the window would show in boxes, and the
// progress (a bar that redraws itself on a terminal, one line per file otherwise).
class TCliTerminal {
 public:
  // eventos: a bench's worker, whose standard error is read by its coordinator: every line,
  // state and progress goes out as one JSON object per line.
  explicit TCliTerminal(bool quieto, bool eventos = false);
  bool EhTerminal() const { return terminal_; }
  // A line of its own (ends a bar being drawn).
  void Linha(const QString &texto);
  // A line that --quiet does not silence.
  void LinhaSempre(const QString &texto);
  // A state that changes while nothing else happens (a wait): redrawn in place on a terminal,
  // a line of its own otherwise.
  void Estado(const QString &texto);
  // The columns a line may take on this terminal.
  int Largura() const;
  // Progress: files done of total, the current file and the elapsed time.
  void Progresso(int feitos, int total, const QString &arquivo, const QString &decorrido);
  // Ends a bar being drawn.
  void FechaBarra();
  // A worker's event for its coordinator (nothing outside a bench).
  void Evento(const nlohmann::ordered_json &evento);

 private:
  bool quieto_;
  bool eventos_;
  bool terminal_;
  bool barraAberta_ = false;
  QString ultimoArquivo_;
};

// The shell's message boxes and questions on a terminal. Questions are answered from the options
// by their identifiers; a question no option answers ends the command (TPerguntaSemResposta).
class TCliShellUi : public IShellUi {
 public:
  TCliShellUi(const TCliOpcoes &opcoes, TCliTerminal &terminal);

  TMsgResult MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons = TMsgButtons::OK) override;
  TTypeResposta ShowMessageForm(const QString &message, const QString &f2Title, const QString &f3Title, int height,
                                int width, int fontSize, bool bold, bool picture) override;
  TMsgResult Pergunta(TPerguntaId id, TMsgKind kind, const QString &text) override;
  TTypeResposta Escolhe(TPerguntaId id, const QString &message, const QString &f2Title, const QString &f3Title,
                        int height, int width, int fontSize, bool bold, bool picture) override;
  void StatusShowMsg(const QString &text) override;
  void StatusClose() override {}
  std::unique_ptr<IDownloadView> CreateDownloadView(bool cancelAllowed) override;

  // The answer the options give to a question: true yes (F3 for the question window), false no,
  // nullopt when no option answers it. On nullopt the question is recorded and Semresposta raised.
  std::optional<bool> Resposta(TPerguntaId id) const;
  [[noreturn]] void SemResposta(TPerguntaId id, const QString &texto);
  // The option that answers a question, in words for the line that ends the command.
  static QString OpcaoQueResponde(TPerguntaId id);

  // The question that ended the command, and its text.
  std::optional<TPerguntaId> PerguntaPendente() const { return pendente_; }
  const QString &TextoPendente() const { return textoPendente_; }
  // Every message shown, in order (errors and warnings also in Erros).
  const QStringList &Mensagens() const { return mensagens_; }
  const QStringList &Erros() const { return erros_; }
  // Ctrl-C: a download in progress is cancelled as its cancel button does.
  void Interrompe();
  bool Interrompido() const { return interrompido_; }
  // Stable names of the questions (JSON and the man page).
  static QString NomePergunta(TPerguntaId id);
  // A box this returns true for is traced, not shown: a notice the window needs and the terminal
  // states otherwise (the result line).
  std::function<bool(TMsgKind, const QString &)> Silencia;

 private:
  const TCliOpcoes &opcoes_;
  TCliTerminal &terminal_;
  std::optional<TPerguntaId> pendente_;
  QString textoPendente_;
  QStringList mensagens_, erros_;
  bool interrompido_ = false;
  std::function<void()> cancelaDownload_;
  friend class TCliDownloadView;
};

// The main window's view on a terminal: the update's progress, and the terms and new-telephone
// dialogs answered from the options.
class TCliMainView : public IMainView {
 public:
  TCliMainView(TCliShellUi &ui, TCliTerminal &terminal) : ui_(ui), terminal_(terminal) {}
  void Render(const TMainScreen &screen) override;
  std::unique_ptr<IPrivacidadeView> CriaPrivacidade() override;
  std::unique_ptr<INewPhoneView> CriaNewPhone() override;

 private:
  TCliShellUi &ui_;
  TCliTerminal &terminal_;
};

// The log window on a terminal: its status lines.
class TCliLogsView : public ILogsView {
 public:
  explicit TCliLogsView(TCliTerminal &terminal) : terminal_(terminal) {}
  void Mostra() override {}
  void Fecha() override { terminal_.FechaBarra(); }
  void SetStatus(const QString &texto) override;
  void SetBarra(int, int, bool) override {}

 private:
  TCliTerminal &terminal_;
  QString ultimo_;
};
