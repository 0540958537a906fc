/*
 * Terminal versions of the shell's views, all writing to standard error through TCliTerminal in
 * one of three modes: one JSON object per line for a bench worker, a bar redrawn in place on a
 * real terminal, or plain lines otherwise. TCliShellUi answers each question from the options by
 * its identifier. The first question no option answers is recorded and printed, and then
 * TPerguntaPedido-style ending happens by throwing TPerguntaSemResposta, which ends the command.
 * Messages are collected for the report. A download view lends its cancel handler to the ui, so
 * Interrompe can cancel a running download.
 */
#include "cli/CliShell.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>

#include "app/FrmPrivacidade.h"
#include "base/Log.h"
#include "profile/FrmNewPhone.h"

namespace {
// Message texts use '\r' as line breaks, as the window's boxes do.
QString umaLinha(QString texto) {
  // simplified() then trims the ends and collapses runs of spaces, so "Erro\r\rtente " becomes
  // "Erro tente".
  texto.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  texto.replace(QLatin1Char('\r'), QLatin1Char(' '));
  texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return texto.simplified();
}

class TCliPrivacidade final : public IPrivacidadeView {
 public:
  explicit TCliPrivacidade(TCliShellUi &ui) : ui_(ui) {}
  TTypeResposta ShowModal(const QString &titulo, const QString &) override {
    // Only --accept-terms answers the terms. Otherwise the window's title is the text of the
    // pending question.
    if (ui_.Resposta(TPerguntaId::TermoUso).value_or(false)) {
      EscreveTrace(QStringLiteral("Termo de uso aceito pela opção --accept-terms"));
      return TTypeResposta::trF3;
    }
    // SemResposta never returns, because it throws, so no value is missing at the end of this
    // branch.
    ui_.SemResposta(TPerguntaId::TermoUso, titulo);
  }

 private:
  TCliShellUi &ui_;
};

class TCliNewPhone final : public INewPhoneView {
 public:
  explicit TCliNewPhone(TCliShellUi &ui) : ui_(ui) {}
  TModalResult ShowModal(TfrmNewPhone &) override {
    // No option answers a new telephone, so this always ends the command.
    ui_.SemResposta(TPerguntaId::NovoTelefone, QString::fromUtf8(TfrmNewPhone::kTexto));
  }

 private:
  TCliShellUi &ui_;
};
}  // namespace

class TCliDownloadView final : public IDownloadView {
 public:
  TCliDownloadView(TCliShellUi &ui, bool cancela) : ui_(ui), cancela_(cancela) {}
  // the bar stays open: the next state (the next download, an unpack) takes its line
  ~TCliDownloadView() override { ui_.cancelaDownload_ = nullptr; }
  void setStatus1(const QString &text) override { status_ = text; }
  void setStatus2(const QString &) override {}
  void setProgress(int percent) override {
    // Repeated percentages are dropped, so the bar is redrawn only when the value moves.
    if (percent == percentual_) return;
    percentual_ = percent;
    // The bar is drawn only on a redrawing terminal. The status text stands in as the file and 100
    // as the total, so 45 fills 13 of the bar's 30 cells.
    if (ui_.terminal_.EhTerminal()) ui_.terminal_.Progresso(percent, 100, umaLinha(status_), QString());
  }
  void onCancel(std::function<void()> handler) override {
    // The handler is kept only when the download may be cancelled. Otherwise Ctrl-C merely sets
    // the flag.
    if (cancela_) ui_.cancelaDownload_ = std::move(handler);
  }
  void pump() override { QCoreApplication::processEvents(); }

 private:
  TCliShellUi &ui_;
  bool cancela_;
  QString status_;
  int percentual_ = -1;
};

// ---------------------------------------------------------------- terminal

namespace {
// A terminal that redraws lines in place: not one that says it cannot (TERM=dumb).
bool redesenha() {
  // Standard error is checked because every line of this shell goes there, even when standard
  // output is piped to a file.
  if (::isatty(STDERR_FILENO) != 1) return false;
  return qgetenv("TERM") != "dumb";
}
}  // namespace

// Events always reach the coordinator, even under --quiet. A worker never draws, because its
// standard error is read, not seen.
TCliTerminal::TCliTerminal(bool quieto, bool eventos)
    : quieto_(quieto && !eventos), eventos_(eventos), terminal_(!eventos && redesenha()) {}

void TCliTerminal::Evento(const nlohmann::ordered_json &evento) {
  if (!eventos_) return;
  // A dump width of -1 writes one compact line per event. The replace handler turns invalid UTF-8
  // into U+FFFD instead of throwing.
  std::fprintf(stderr, "%s\n", evento.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  std::fflush(stderr);
}

int TCliTerminal::Largura() const {
  winsize w{};
  // Widths under 20 columns are ignored. The fallback is COLUMNS when it is 20 or more, else 80.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col >= 20) return w.ws_col;
  bool ok = false;
  const int colunas = qEnvironmentVariableIntValue("COLUMNS", &ok);
  return ok && colunas >= 20 ? colunas : 80;
}

void TCliTerminal::Estado(const QString &texto) {
  if (quieto_) return;
  if (eventos_) {
    Evento({{"state", texto.toStdString()}});
    return;
  }
  if (!terminal_) {
    LinhaSempre(texto);
    return;
  }
  // the last column stays free: writing it makes some terminals wrap at once
  std::fprintf(stderr, "\r%s\033[K", qPrintable(texto.left(Largura() - 1)));
  std::fflush(stderr);
  // While the bar is open, the next Linha first ends it with a newline, so the bar is not
  // overwritten.
  barraAberta_ = true;
}

void TCliTerminal::FechaBarra() {
  if (!barraAberta_) return;
  std::fputc('\n', stderr);
  std::fflush(stderr);
  barraAberta_ = false;
}

void TCliTerminal::Linha(const QString &texto) {
  if (quieto_) return;
  LinhaSempre(texto);
}

void TCliTerminal::LinhaSempre(const QString &texto) {
  if (eventos_) {
    Evento({{"line", texto.toStdString()}});
    return;
  }
  FechaBarra();
  std::fprintf(stderr, "%s\n", qPrintable(texto));
  std::fflush(stderr);
}

void TCliTerminal::Progresso(int feitos, int total, const QString &arquivo, const QString &decorrido) {
  if (quieto_) return;
  if (eventos_) {
    // Each file is announced once. Calls that only move the count for the same file send nothing.
    if (arquivo.isEmpty() || arquivo == ultimoArquivo_) return;
    ultimoArquivo_ = arquivo;
    Evento({{"done", feitos}, {"total", total}, {"file", arquivo.toStdString()}});
    return;
  }
  if (!terminal_) {
    // Without redrawing, each distinct file is printed as its own line, and counts and elapsed
    // time are left out.
    if (arquivo.isEmpty() || arquivo == ultimoArquivo_) return;
    ultimoArquivo_ = arquivo;
    std::fprintf(stderr, "%s\n", qPrintable(arquivo));
    std::fflush(stderr);
    return;
  }
  constexpr int kLargura = 30;
  // With feitos 3 of total 10, 3*30/10 fills 9 cells and leaves 21 dashes. qint64 keeps the
  // product from overflowing, and a total of 0 gives an empty bar.
  const int cheio = total > 0 ? int(qint64(std::clamp(feitos, 0, total)) * kLargura / total) : 0;
  const QString barra = QString(cheio, QLatin1Char('#')) + QString(kLargura - cheio, QLatin1Char('-'));
  // the line is cut to the terminal's width, so a long name never wraps the bar
  Estado(QStringLiteral("[") + barra + QStringLiteral("] ") + arquivo + QLatin1Char(' ') + decorrido);
}

// ---------------------------------------------------------------- shell

TCliShellUi::TCliShellUi(const TCliOpcoes &opcoes, TCliTerminal &terminal) : opcoes_(opcoes), terminal_(terminal) {}

TMsgResult TCliShellUi::MessageBox(TMsgKind kind, const QString &text, TMsgButtons buttons) {
  const QString linha = umaLinha(text);
  // Silencia is consulted only for boxes with just an OK button. A question is never silenced.
  if (buttons == TMsgButtons::OK && Silencia && Silencia(kind, text)) {
    EscreveTrace(QStringLiteral("Aviso da janela não mostrado no terminal: ") + linha);
    return TMsgResult::OK;
  }
  mensagens_ << linha;
  // Errors and warnings are kept in both lists.
  if (kind == TMsgKind::Error || kind == TMsgKind::Warning) erros_ << linha;
  terminal_.Linha(linha);
  // every question of the workflows comes with its identifier (Pergunta): a bare yes/no is
  // nobody's to answer here, and no is the answer that changes nothing
  return buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::OK;
}

TTypeResposta TCliShellUi::ShowMessageForm(const QString &message, const QString &, const QString &, int, int, int,
                                           bool, bool) {
  const QString linha = umaLinha(message);
  mensagens_ << linha;
  terminal_.Linha(linha);
  // trF2 is returned because that is the window's first button.
  return TTypeResposta::trF2;  // the window's first (and for a notice, only) button
}

std::optional<bool> TCliShellUi::Resposta(TPerguntaId id) const {
  switch (id) {
    case TPerguntaId::ArquivosExtras:
      if (opcoes_.Sim) return true;
      break;
    case TPerguntaId::JaAtualizadoContinua:
      if (opcoes_.Sim || opcoes_.Forca) return true;
      break;
    case TPerguntaId::ForcaAtualizacao:
      // --force rewrites every file; --yes alone leaves a current scanner as it is
      if (opcoes_.Forca) return true;
      // --yes without --force answers no, so a scanner that is already current stays as it is.
      if (opcoes_.Sim) return false;
      break;
    case TPerguntaId::ExtrasAtualizadosInterrompe:
    case TPerguntaId::ErrosExtrasInterrompe:
      if (opcoes_.Sim) return false;
      break;
    case TPerguntaId::TermoUso:
    case TPerguntaId::TermoUsoConfirmaRecusa:
      // never by --yes: the terms are accepted only when the user says so
      if (opcoes_.AceitaTermos) return true;
      break;
    case TPerguntaId::NovoTelefone:
      // No option answers this question, so it falls through to nullopt.
      break;
  }
  return std::nullopt;
}

void TCliShellUi::SemResposta(TPerguntaId id, const QString &texto) {
  // Only the first unanswered question is recorded and printed. A later one still throws but keeps
  // the first as the reason.
  if (!pendente_) {
    pendente_ = id;
    textoPendente_ = umaLinha(texto);
    const QString linha = QStringLiteral("Uma pergunta precisa de resposta (%1): %2 %3")
                              .arg(NomePergunta(id), textoPendente_, OpcaoQueResponde(id));
    // --quiet keeps progress and messages away, not the reason the command ended (JSON carries it)
    if (opcoes_.Quieto && !opcoes_.Json)
      terminal_.LinhaSempre(linha);
    else
      terminal_.Linha(linha);
  }
  // The exception unwinds the workflow, and the caller turns it into the PerguntaSemResposta exit
  // code.
  throw TPerguntaSemResposta{id};
}

TMsgResult TCliShellUi::Pergunta(TPerguntaId id, TMsgKind, const QString &text) {
  const auto r = Resposta(id);
  // SemResposta throws, so r holds a value on the lines below.
  if (!r) SemResposta(id, text);
  terminal_.Linha(umaLinha(text) + (*r ? QStringLiteral(" -> sim") : QStringLiteral(" -> não")));
  return *r ? TMsgResult::Yes : TMsgResult::No;
}

TTypeResposta TCliShellUi::Escolhe(TPerguntaId id, const QString &message, const QString &, const QString &, int, int,
                                   int, bool, bool) {
  const auto r = Resposta(id);
  if (!r) SemResposta(id, message);
  // Yes picks the window's second button (F3) and no picks the first (F2).
  return *r ? TTypeResposta::trF3 : TTypeResposta::trF2;
}

// The window's status line: passing states, which share one line on a terminal.
void TCliShellUi::StatusShowMsg(const QString &text) { terminal_.Estado(umaLinha(text)); }

std::unique_ptr<IDownloadView> TCliShellUi::CreateDownloadView(bool cancelAllowed) {
  return std::make_unique<TCliDownloadView>(*this, cancelAllowed);
}

void TCliShellUi::Interrompe() {
  // The flag is set before the handler runs, so code woken by the cancellation already sees the
  // interruption.
  interrompido_ = true;
  if (cancelaDownload_) cancelaDownload_();
}

QString TCliShellUi::OpcaoQueResponde(TPerguntaId id) {
  switch (id) {
    case TPerguntaId::ArquivosExtras:
    case TPerguntaId::ExtrasAtualizadosInterrompe:
    case TPerguntaId::ErrosExtrasInterrompe:
      return QStringLiteral("(responda com --yes)");
    case TPerguntaId::JaAtualizadoContinua:
      return QStringLiteral("(responda com --yes, ou --force para conferir tudo no scanner)");
    case TPerguntaId::ForcaAtualizacao:
      return QStringLiteral("(--force confere tudo no scanner e grava o que difere; --yes deixa o scanner como está)");
    case TPerguntaId::TermoUso:
    case TPerguntaId::TermoUsoConfirmaRecusa:
      return QStringLiteral("(leia os termos na janela do Ventra IDE e aceite com --accept-terms)");
    case TPerguntaId::NovoTelefone:
      return QStringLiteral("(nenhuma opção responde: responda na janela do Ventra IDE)");
  }
  // A value outside the enumerators gets an empty hint.
  return {};
}

QString TCliShellUi::NomePergunta(TPerguntaId id) {
  switch (id) {
    case TPerguntaId::ArquivosExtras:
      return QStringLiteral("extra-files");
    case TPerguntaId::ExtrasAtualizadosInterrompe:
      return QStringLiteral("extras-current-stop");
    case TPerguntaId::ErrosExtrasInterrompe:
      return QStringLiteral("extras-errors-stop");
    case TPerguntaId::JaAtualizadoContinua:
      return QStringLiteral("already-current-continue");
    case TPerguntaId::ForcaAtualizacao:
      return QStringLiteral("force-update");
    case TPerguntaId::TermoUso:
      return QStringLiteral("terms-of-use");
    case TPerguntaId::TermoUsoConfirmaRecusa:
      return QStringLiteral("terms-of-use-refusal");
    case TPerguntaId::NovoTelefone:
      return QStringLiteral("new-telephone");
  }
  // A value outside the enumerators is named "unknown".
  return QStringLiteral("unknown");
}

// ---------------------------------------------------------------- views

void TCliMainView::Render(const TMainScreen &s) {
  // Progress is drawn only while the update's cancel button is shown and there is a text to show.
  if (!s.bitCancelaAtualizacaoVisible || s.ProgressoTexto.isEmpty()) return;
  // the file in hand counts: the bar reaches its end with the last file
  terminal_.Progresso(s.PBK21.Position + 1, s.PBK21.Max + 1, s.ProgressoTexto, s.TempoDecorrido);
}

std::unique_ptr<IPrivacidadeView> TCliMainView::CriaPrivacidade() { return std::make_unique<TCliPrivacidade>(ui_); }

std::unique_ptr<INewPhoneView> TCliMainView::CriaNewPhone() { return std::make_unique<TCliNewPhone>(ui_); }

void TCliLogsView::SetStatus(const QString &texto) {
  const QString linha = umaLinha(texto);
  if (linha.isEmpty() || linha == ultimo_) return;
  ultimo_ = linha;
  // Consecutive repeats of the same status line are printed once.
  terminal_.Linha(linha);
}
