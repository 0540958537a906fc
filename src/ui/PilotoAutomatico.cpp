/*
 * Plays a checked script against the main window on a 100 ms timer and answers the program's
 * dialogs from the script's rules. CarregaTexto splits each line with palavras and validates the
 * command against the arity table and the Condicoes, Botoes and Campos tables filled by the
 * constructor. Inicia starts the timer, and each tick passo runs commands in order until one has
 * to wait. Answer rules only exist once their line has run, and MessageBox and ShowMessageForm
 * search them when a dialog appears. Failures set the result to 2, and fim reports the result once
 * through OnFim.
 */
#include "ui/PilotoAutomatico.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

#include "app/Programa.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "ui/FrmPrincipalWindow.h"

namespace {
// Splits a script line into words; a double-quoted text is one word without its quotes.
bool palavras(const QString &linha, QStringList &out, QString &erro) {
  // A quote glued to text stays in the same word: a"b c"d gives the one word ab cd. A '#' inside
  // quotes is kept, and an empty pair "" still yields an empty word because it sets tem.
  out.clear();
  QString atual;
  bool aspas = false, tem = false;
  for (const QChar ch : linha) {
    if (aspas) {
      if (ch == QLatin1Char('"'))
        aspas = false;
      else
        atual += ch;
    } else if (ch == QLatin1Char('"')) {
      aspas = tem = true;
    } else if (ch == QLatin1Char('#')) {
      break;
    } else if (ch.isSpace()) {
      if (tem) out << atual;
      atual.clear();
      tem = false;
    } else {
      atual += ch;
      tem = true;
    }
  }
  // An unclosed quote is an error; the caller adds the line number.
  if (aspas) {
    erro = QStringLiteral("aspas sem fim");
    return false;
  }
  if (tem) out << atual;
  return true;
}

qint64 agora() { return QDateTime::currentMSecsSinceEpoch(); }

// A dialog's text on one log line.
QString umaLinha(QString texto) {
  texto.replace(QLatin1Char('\r'), QLatin1Char(' '));
  texto.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return texto;
}

// The window on top of the main window: a modal one, or a dialog that keeps the main window
// disabled instead (the new-telephone dialog).
QWidget *janelaNoTopo() {
  // The modal widget comes first; otherwise a visible dialog whose parent is disabled counts as
  // the top window.
  if (QWidget *m = QApplication::activeModalWidget()) return m;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (w->isVisible() && qobject_cast<QDialog *>(w) && w->parentWidget() && !w->parentWidget()->isEnabled()) return w;
  return nullptr;
}

int percentual(const QProgressBar *b) {
  const int faixa = b->maximum() - b->minimum();
  // Percent of the bar's range: with range 0..200 and value 50 the result is 25. A zero range
  // gives 0, and the qint64 keeps the product from overflowing.
  return faixa > 0 ? int(qint64(b->value() - b->minimum()) * 100 / faixa) : 0;
}
}  // namespace

TPilotoAutomatico::TPilotoAutomatico(TfrmPrincipalWindow &janela, IShellUi &real, QString pastaSaida)
    : janela_(janela), real_(real), pastaSaida_(std::move(pastaSaida)) {
  QDir().mkpath(pastaSaida_);
  log_ = std::make_unique<QFile>(QDir(pastaSaida_).filePath(QStringLiteral("piloto.log")));
  // When the log cannot be opened log_ is null and anota only writes to stderr and the trace.
  if (!log_->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) log_.reset();
  relogio_.setInterval(100);
  connect(&relogio_, &QTimer::timeout, this, [this] { passo(); });
  // Does nothing by default; the owner sets what ending the run means.
  OnFim = [](int) {};

  // The lambdas keep the window's address, so they are only valid while the window behind janela_
  // lives.
  TfrmPrincipalWindow *w = &janela_;
  Condicoes[QStringLiteral("identified")] = [w](const QString &) { return EstadoPrincipal::Identificado(w->Logic()); };
  Condicoes[QStringLiteral("updating")] = [w](const QString &) { return EstadoPrincipal::Atualizando(w->Logic()); };
  Condicoes[QStringLiteral("idle")] = [w](const QString &) { return EstadoPrincipal::Ocioso(w->Logic()); };
  // A missing or non-numeric argument turns into 0, so wait progress with no number holds at once.
  Condicoes[QStringLiteral("progress")] = [w](const QString &n) { return percentual(w->PBK21) >= n.toInt(); };
  Condicoes[QStringLiteral("carousel")] = [w](const QString &) {
    return !w->Logic().Tela().imgPropaganda.isEmpty() && !w->imgPropaganda->pixmap().isNull();
  };
  // the login could not reach the server and the window offers "F7 - Tentar novamente"
  Condicoes[QStringLiteral("retry")] = [w](const QString &) {
    // Also requires that the logic reports no pending step, so a retry press does not land in the
    // middle of one.
    return w->Logic().Tela().bitTentarNovamenteVisible && w->bitTentarNovamente->isVisible() &&
           !w->Logic().StepPending();
  };
  // a file that appeared in the output folder: a signal from whoever runs the script
  Condicoes[QStringLiteral("file")] = [this](const QString &nome) {
    return !nome.isEmpty() && QFileInfo::exists(QDir(pastaSaida_).filePath(nome));
  };
  Condicoes[QStringLiteral("dialog")] = [this](const QString &trecho) {
    // Matches any dialog answered so far in the run, not just the one open now.
    for (const QString &d : dialogos_)
      if (d.contains(trecho, Qt::CaseInsensitive)) return true;
    return false;
  };

  auto clica = [](QPushButton *b) {
    return [b] {
      // A hidden or disabled button reports false, which press turns into a failure.
      if (!b->isVisible() || !b->isEnabled()) return false;
      b->click();
      return true;
    };
  };
  Botoes[QStringLiteral("update")] = clica(w->bitAtualizar);
  Botoes[QStringLiteral("cancel")] = clica(w->bitCancelaAtualizacao);
  Botoes[QStringLiteral("scanner")] = clica(w->bitScanner);
  Botoes[QStringLiteral("retry")] = clica(w->bitTentarNovamente);
  // this one opens a modal window: clicked from the event loop, so the script goes on inside it
  Botoes[QStringLiteral("meuventra")] = [b = w->bitMeuVentra] {
    if (!b->isVisible() || !b->isEnabled()) return false;
    // A direct click would run the modal window's loop inside passo with emPasso_ set, so every
    // later tick would return at once and the script would stall until the window closed.
    QTimer::singleShot(0, b, &QPushButton::click);
    return true;
  };
  Condicoes[QStringLiteral("window")] = [](const QString &titulo) {
    const QWidget *m = janelaNoTopo();
    return m && m->isVisible() && m->windowTitle().contains(titulo, Qt::CaseInsensitive);
  };

  Campos[QStringLiteral("model")] = [w] { return w->lblTipoVT->text(); };
  Campos[QStringLiteral("serial")] = [w] { return w->lblNrSerie->text(); };
  Campos[QStringLiteral("servicepack")] = [w] { return w->lblSPValue->text(); };
  Campos[QStringLiteral("firmware")] = [w] { return w->lblFirmware->text(); };
  Campos[QStringLiteral("carousel")] = [w] { return w->Logic().Tela().imgPropaganda; };
  // Empty while the label is hidden, so expect status without a text fails then.
  Campos[QStringLiteral("status")] = [w] { return w->lblConecte->isVisible() ? w->lblConecte->text() : QString(); };
}

TPilotoAutomatico::~TPilotoAutomatico() { relogio_.stop(); }

bool TPilotoAutomatico::Carrega(const QString &arquivo, QString &erro) {
  QFile f(arquivo);
  if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
    erro = QStringLiteral("Roteiro não encontrado: ") + arquivo;
    return false;
  }
  return CarregaTexto(QString::fromUtf8(f.readAll()), erro);
}

bool TPilotoAutomatico::CarregaTexto(const QString &texto, QString &erro) {
  // Minimum and maximum argument counts for each command: wait takes 1 to 3.
  static const std::map<QString, std::pair<int, int>> aridade{
      {QStringLiteral("answer"), {2, 2}}, {QStringLiteral("wait"), {1, 3}},   {QStringLiteral("shot"), {1, 1}},
      {QStringLiteral("press"), {1, 1}},  {QStringLiteral("expect"), {1, 2}}, {QStringLiteral("sleep"), {1, 1}},
      {QStringLiteral("click"), {1, 1}},  {QStringLiteral("close"), {0, 0}},  {QStringLiteral("quit"), {0, 0}}};
  static const QStringList respostas{QStringLiteral("ok"), QStringLiteral("yes"), QStringLiteral("no"),
                                     QStringLiteral("f2"), QStringLiteral("f3")};
  roteiro_.clear();
  const QStringList linhas = texto.split(QLatin1Char('\n'));
  for (int i = 0; i < linhas.size(); ++i) {
    QStringList w;
    QString problema;
    // Blank and comment-only lines give no words and are skipped; a palavras error arrives in
    // problema.
    if (palavras(linhas[i], w, problema) && !w.isEmpty()) {
      // Lines are numbered from 1. Only the command name is lower-cased, so condition, button and
      // field names must match the tables exactly. The tables are checked here, so entries added
      // later must be in place before loading.
      Comando c{i + 1, w.takeFirst().toLower(), w};
      const auto a = aridade.find(c.nome);
      if (a == aridade.end())
        problema = QStringLiteral("comando desconhecido: ") + c.nome;
      else if (c.args.size() < a->second.first || c.args.size() > a->second.second)
        problema = QStringLiteral("número de argumentos de ") + c.nome;
      else if (c.nome == QLatin1String("answer") && !respostas.contains(c.args[1].toLower()))
        problema = QStringLiteral("resposta desconhecida: ") + c.args[1];
      else if (c.nome == QLatin1String("wait") && !Condicoes.count(c.args[0]))
        problema = QStringLiteral("condição desconhecida: ") + c.args[0];
      else if (c.nome == QLatin1String("press") && !Botoes.count(c.args[0]))
        problema = QStringLiteral("botão desconhecido: ") + c.args[0];
      else if (c.nome == QLatin1String("expect") && !Campos.count(c.args[0]))
        problema = QStringLiteral("campo desconhecido: ") + c.args[0];
      else
        roteiro_.push_back(c);
    }
    // The first bad line stops the load with its number and reason.
    if (!problema.isEmpty()) {
      erro = QStringLiteral("Roteiro, linha %1: %2").arg(i + 1).arg(problema);
      return false;
    }
  }
  proximo_ = 0;
  return true;
}

void TPilotoAutomatico::Inicia() {
  anota(QStringLiteral("início do roteiro (%1 comandos)").arg(roteiro_.size()));
  relogio_.start();
}

void TPilotoAutomatico::anota(const QString &linha) {
  const QString texto =
      QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QStringLiteral(" piloto: ") + linha;
  // registro_ keeps the line without its time stamp.
  registro_ << linha;
  std::fprintf(stderr, "%s\n", qPrintable(texto));
  if (log_) {
    log_->write(texto.toUtf8() + '\n');
    // Flushed after each line, so the file holds everything written so far even if the program
    // ends abruptly.
    log_->flush();
  }
  EscreveTrace(QStringLiteral("Piloto: ") + linha);
}

void TPilotoAutomatico::falha(const Comando &c, const QString &motivo) {
  anota(QStringLiteral("FALHA na linha %1 (%2 %3): %4").arg(c.linha).arg(c.nome, c.args.join(' '), motivo));
  // A failure marks the run as failed but does not stop it; only a wait timeout or quit call fim.
  resultado_ = 2;
}

void TPilotoAutomatico::fim(int resultado) {
  // Both quit and the end of the script reach fim, and only the first call reports.
  if (terminou_) return;
  terminou_ = true;
  relogio_.stop();
  anota(QStringLiteral("fim do roteiro, resultado %1").arg(resultado));
  OnFim(resultado);
}

bool TPilotoAutomatico::salvaTela(const QString &nome) {
  const QString arquivo = QDir(pastaSaida_).filePath(nome + QStringLiteral(".png"));
  // the window on top: a modal one when it is open, else the main window
  QWidget *topo = janelaNoTopo();
  const bool ok = (topo ? topo->grab() : janela_.grab()).save(arquivo);
  anota((ok ? QStringLiteral("tela salva: ") : QStringLiteral("falha ao salvar a tela: ")) + arquivo);
  return ok;
}

void TPilotoAutomatico::passo() {
  // the program pumps messages inside long steps: a tick never runs inside another
  if (emPasso_ || terminou_) return;
  emPasso_ = true;
  // Commands that finish at once run one after another in the same tick; a wait or sleep that
  // returns false ends the tick and is retried on the next one.
  while (proximo_ < roteiro_.size() && !terminou_) {
    if (!executa(roteiro_[proximo_])) break;
    ++proximo_;
    // The start time is cleared after each finished command, so the next wait or sleep measures
    // from its own start.
    esperaDesde_ = -1;
  }
  // After the last command the run ends with 0, or 2 if anything failed.
  if (proximo_ >= roteiro_.size() && !terminou_) fim(resultado_);
  emPasso_ = false;
}

bool TPilotoAutomatico::executa(const Comando &c) {
  if (c.nome == QLatin1String("answer")) {
    // Added at run time: the rule covers only the dialogs that appear after this line, and earlier
    // rules are searched first.
    regras_.push_back({c.args[0], c.args[1].toLower()});
    return true;
  }
  if (c.nome == QLatin1String("shot")) {
    // A failed screenshot marks the run as failed without stopping it.
    if (!salvaTela(c.args[0])) resultado_ = 2;
    return true;
  }
  if (c.nome == QLatin1String("press")) {
    anota(QStringLiteral("botão ") + c.args[0]);
    if (!Botoes[c.args[0]]()) falha(c, QStringLiteral("o botão não está disponível"));
    return true;
  }
  if (c.nome == QLatin1String("expect")) {
    const QString valor = Campos[c.args[0]]();
    // With a text the check is a case-sensitive substring; without one the field must just be
    // non-empty.
    const bool ok = c.args.size() > 1 ? valor.contains(c.args[1]) : !valor.isEmpty();
    anota(QStringLiteral("%1 = \"%2\"%3").arg(c.args[0], valor, ok ? QString() : QStringLiteral(" (esperado!)")));
    if (!ok) falha(c, QStringLiteral("valor inesperado"));
    return true;
  }
  if (c.nome == QLatin1String("click")) {
    // a button of the modal window on top, by its text; from the event loop, as a user's click
    QWidget *m = janelaNoTopo();
    QAbstractButton *alvo = nullptr;
    if (m)
      for (QAbstractButton *b : m->findChildren<QAbstractButton *>())
        if (b->isVisible() && b->isEnabled() && b->text() == c.args[0]) alvo = b;
    anota(QStringLiteral("clique em \"%1\"").arg(c.args[0]));
    if (!alvo)
      falha(c, QStringLiteral("o botão não está na janela"));
    else
      QTimer::singleShot(0, alvo, &QAbstractButton::click);
    return true;
  }
  if (c.nome == QLatin1String("close")) {
    QWidget *m = janelaNoTopo();
    anota(m ? QStringLiteral("janela fechada: ") + m->windowTitle() : QStringLiteral("nenhuma janela para fechar"));
    if (!m)
      falha(c, QStringLiteral("nenhuma janela aberta"));
    else
      m->close();
    return true;
  }
  if (c.nome == QLatin1String("quit")) {
    Parada::PedeEncerramento();
    // quit keeps an earlier failure: the run then ends with 2.
    fim(resultado_);
    return true;
  }
  // The first tick of a wait or sleep records its start; later ticks measure the time from it.
  if (esperaDesde_ < 0) esperaDesde_ = agora();
  const qint64 passou = agora() - esperaDesde_;
  // Seconds may be fractional: sleep 1.5 waits until 1500 ms have passed.
  if (c.nome == QLatin1String("sleep")) return passou >= qint64(c.args[0].toDouble() * 1000);
  // wait <condition> [argument] [seconds]: the condition's own argument comes first
  QString argumento;
  double segundos = 60;
  // wait progress 50 gives the argument 50 and the default 60 s, wait identified 30 a 30 s limit,
  // and wait progress 50 120 a 120 s limit. With two arguments a number is taken as seconds, so
  // wait dialog 5 waits 5 s for any dialog.
  if (c.args.size() == 3) {
    argumento = c.args[1];
    segundos = c.args[2].toDouble();
  } else if (c.args.size() == 2) {
    bool numero = false;
    const double s = c.args[1].toDouble(&numero);
    if (numero && c.args[0] != QLatin1String("progress"))
      segundos = s;
    else
      argumento = c.args[1];
  }
  if (Condicoes[c.args[0]](argumento)) {
    anota(QStringLiteral("condição %1 %2 (%3 s)").arg(c.args[0], argumento).arg(double(passou) / 1000, 0, 'f', 1));
    return true;
  }
  // Returning false keeps the command in place for the next tick.
  if (passou < qint64(segundos * 1000)) return false;
  falha(c, QStringLiteral("tempo esgotado"));
  // On a timeout the top window is saved as falha-linha-N and the run ends at once with 2.
  salvaTela(QStringLiteral("falha-linha-%1").arg(c.linha));
  fim(resultado_);
  return true;
}

QString TPilotoAutomatico::resposta(const QString &texto, const QStringList &aceitas, const QString &padrao) {
  // The text is recorded even when no rule matches, for the dialog condition.
  dialogos_ << texto;
  for (const Regra &r : regras_) {
    // Rules whose answer this dialog cannot give are skipped, so a yes rule never answers an
    // OK-only box.
    if (!aceitas.contains(r.resposta)) continue;
    if (r.trecho == QLatin1String("*") || texto.contains(r.trecho, Qt::CaseInsensitive)) {
      anota(QStringLiteral("diálogo \"%1\" -> %2").arg(umaLinha(texto), r.resposta));
      return r.resposta;
    }
  }
  anota(QStringLiteral("diálogo sem regra no roteiro \"%1\" -> %2").arg(umaLinha(texto), padrao));
  return padrao;
}

TMsgResult TPilotoAutomatico::MessageBox(TMsgKind, const QString &text, TMsgButtons buttons) {
  if (buttons == TMsgButtons::YesNo) {
    // With no matching rule a Yes/No box gets no.
    return resposta(text, {QStringLiteral("yes"), QStringLiteral("no")}, QStringLiteral("no")) == QLatin1String("yes")
               ? TMsgResult::Yes
               : TMsgResult::No;
  }
  // An OK box is always answered OK; the lookup only records and logs it.
  resposta(text, {QStringLiteral("ok")}, QStringLiteral("ok"));
  return TMsgResult::OK;
}

TTypeResposta TPilotoAutomatico::ShowMessageForm(const QString &message, const QString &, const QString &f3Title, int,
                                                 int, int, bool, bool) {
  QStringList aceitas{QStringLiteral("f2")};
  // f3 is acceptable only when the form has an F3 title; otherwise, and with no rule, the answer
  // is F2.
  if (!f3Title.isEmpty()) aceitas << QStringLiteral("f3");
  return resposta(message, aceitas, QStringLiteral("f2")) == QLatin1String("f3") ? TTypeResposta::trF3
                                                                                 : TTypeResposta::trF2;
}
