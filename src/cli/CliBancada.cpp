/*
 * Coordinates a bench of scanners. It starts one worker process per port and reads each worker's
 * standard error as JSON event lines, which update that scanner's status line. On a terminal those
 * lines are redrawn in place on standard error with ANSI escapes. When a worker ends, its standard
 * output is taken as its report, or a failure report is built in its place. Executa then gathers
 * every report and exit code into the bench's own report. TSeletorDoPosto gives each worker a port
 * by holding a lock file.
 */
#include "cli/CliBancada.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>

#include "base/Bancada.h"
#include "base/BuildConfig.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"

namespace {
// A worker's report on standard output is one JSON document: a few kilobytes; far more is not one
// of ours.
constexpr qint64 kRelatorioMax = qint64(4) * 1024 * 1024;
// One event line of a worker; longer lines are cut.
constexpr qsizetype kEventoMax = qsizetype(16) * 1024;

std::string s(const QString &t) { return t.toStdString(); }

// A missing or null member gives an empty string. A non-string member gives its JSON text, so the
// number 3 gives "3".
QString texto(const nlohmann::ordered_json &j, const char *membro) {
  const auto it = j.find(membro);
  if (it == j.end() || it->is_null()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  return QString::fromStdString(it->dump());
}

// What a worker that left no report of its own (a crash, a kill) ended with.
nlohmann::ordered_json relatorioDeFalha(const QString &comando, const QString &porta, const QString &porque) {
  // This builds the members that Executa and TextoHumano read from a worker's report: exitCode is
  // Falhou, result is "failed", and the reason is the only error; filesWritten is added only for
  // the update command.
  nlohmann::ordered_json j;
  j["command"] = s(comando);
  j["scanner"] = {{"port", s(porta)}};
  j["assignedVersion"] = nullptr;
  j["result"] = "failed";
  if (comando == QLatin1String("update")) j["filesWritten"] = nlohmann::ordered_json::array();
  j["errors"] = nlohmann::ordered_json::array({s(porque)});
  j["exitCode"] = CliSaida::Falhou;
  j["question"] = nullptr;
  j["messages"] = nlohmann::ordered_json::array();
  return j;
}
}  // namespace

TCliBancada::TPosto::TPosto() = default;
TCliBancada::TPosto::~TPosto() = default;

TCliBancada::TCliBancada(const TCliOpcoes &opcoes) : opcoes_(opcoes), terminal_(opcoes.Quieto) {}

TCliBancada::~TCliBancada() {
  // a coordinator that ends early (an exception) never leaves a worker behind
  for (auto &p : postos_) {
    // Postos whose process never started, or has already ended, are skipped.
    if (!p->processo || p->processo->state() == QProcess::NotRunning) continue;
    p->processo->kill();
    // The wait is at most 3 s per worker, so the destructor does not block for long.
    p->processo->waitForFinished(3000);
  }
}

QString TCliBancada::Nome(const TPosto &p) const { return p.serie.isEmpty() ? p.porta : p.serie; }

QString TCliBancada::LinhaDoPosto(const TPosto &p) const {
  // This builds one status line, for example "/dev/ttyACM0  ------  3/10  file.bin  atualizando";
  // dashes stand for a serial not yet known.
  QString l = p.porta + QStringLiteral("  ") + (p.serie.isEmpty() ? QStringLiteral("------") : p.serie);
  if (p.total > 0) l += QStringLiteral("  %1/%2").arg(p.feitos).arg(p.total);
  // The file name is shown only while the worker runs.
  if (!p.arquivo.isEmpty() && !p.terminou) l += QStringLiteral("  ") + p.arquivo;
  if (!p.estado.isEmpty()) l += QStringLiteral("  ") + p.estado;
  return l;
}

// Draws nothing when quiet or off a terminal. Otherwise it moves the cursor up over the lines
// drawn last time (ESC[nA) and rewrites each line from its start, clearing to the end (ESC[K).
// Each line is cut to one less than the width so it never wraps: a wrapped line would make the
// count of lines to move up wrong.
void TCliBancada::Redesenha() {
  if (opcoes_.Quieto || !terminal_.EhTerminal()) return;
  const int largura = terminal_.Largura() - 1;
  QString saida;
  if (linhasDesenhadas_ > 0) saida += QStringLiteral("\033[%1A").arg(linhasDesenhadas_);
  for (const auto &p : postos_) saida += u'\r' + LinhaDoPosto(*p).left(largura) + QStringLiteral("\033[K\n");
  // The next redraw moves up by exactly this many lines.
  linhasDesenhadas_ = int(postos_.size());
  std::fputs(saida.toUtf8().constData(), stderr);
  std::fflush(stderr);
}

void TCliBancada::Mostra(const TPosto &p, const QString &linha) {
  if (opcoes_.Quieto) return;
  const QString texto = Nome(p) + QStringLiteral(": ") + linha;
  if (!terminal_.EhTerminal()) {
    // Off a terminal each message is a plain line, with no cursor movement.
    std::fprintf(stderr, "%s\n", texto.toUtf8().constData());
    std::fflush(stderr);
    return;
  }
  // a message stays above the scanners' lines, which are drawn again below it
  QString saida;
  if (linhasDesenhadas_ > 0) saida += QStringLiteral("\033[%1A").arg(linhasDesenhadas_);
  saida += u'\r' + texto.left(terminal_.Largura() - 1) + QStringLiteral("\033[K\n");
  // Setting the count to zero makes Redesenha draw the block fresh under the message instead of
  // moving up over it.
  linhasDesenhadas_ = 0;
  std::fputs(saida.toUtf8().constData(), stderr);
  Redesenha();
}

void TCliBancada::Evento(TPosto &p, const QByteArray &linha) {
  // The parse raises no exception: bad input gives a discarded value, which is not an object.
  // Input longer than kEventoMax is cut before parsing.
  const auto j = nlohmann::ordered_json::parse(linha.left(kEventoMax).toStdString(), nullptr, false);
  if (!j.is_object()) {
    // not one of the worker's events (a library's warning): shown as it came
    const QString t = QString::fromUtf8(linha.left(400)).trimmed();
    if (!t.isEmpty()) Mostra(p, t);
    return;
  }
  // Each member is checked on its own, so one event can set the serial, the progress and the state
  // together.
  if (const auto sc = j.find("scanner"); sc != j.end() && sc->is_object()) {
    p.serie = texto(*sc, "serial").left(20);
    // An empty port in the event keeps the port the worker was started with.
    if (!texto(*sc, "port").isEmpty()) p.porta = texto(*sc, "port").left(200);
    p.estado = QStringLiteral("identificado");
    if (!terminal_.EhTerminal()) Mostra(p, QStringLiteral("identificado na porta ") + p.porta);
  }
  if (j.contains("file")) {
    const auto f = j.find("done");
    const auto t = j.find("total");
    // An integer is clamped to 0..1048576 and anything else counts as 0. A total of 0 hides the
    // count in LinhaDoPosto.
    p.feitos = f != j.end() && f->is_number_integer() ? int(std::clamp<qint64>(f->get<qint64>(), 0, 1 << 20)) : 0;
    p.total = t != j.end() && t->is_number_integer() ? int(std::clamp<qint64>(t->get<qint64>(), 0, 1 << 20)) : 0;
    p.arquivo = texto(j, "file").left(200);
    p.estado = QStringLiteral("atualizando");
    if (!terminal_.EhTerminal()) Mostra(p, p.arquivo);
  }
  if (j.contains("state")) {
    p.estado = texto(j, "state").left(200);
    if (!terminal_.EhTerminal()) Mostra(p, p.estado);
  }
  if (j.contains("line")) {
    // on a terminal a scanner's messages are its state, in its own line; its errors and question
    // are in the summary at the end
    if (terminal_.EhTerminal())
      p.estado = texto(j, "line").left(200);
    else
      Mostra(p, texto(j, "line").left(2000));
  }
  Redesenha();
}

// The new standard error output is added to the pending bytes. Each complete line up to '\n' goes
// to Evento, and a tail without '\n' waits for the next read.
void TCliBancada::LeEventos(TPosto &p) {
  p.erroPendente += p.processo->readAllStandardError();
  qsizetype nl;
  while ((nl = p.erroPendente.indexOf('\n')) >= 0) {
    const QByteArray linha = p.erroPendente.left(nl);
    p.erroPendente.remove(0, nl + 1);
    Evento(p, linha);
  }
  // a line without its end that keeps growing is cut, never held whole
  if (p.erroPendente.size() > kEventoMax) {
    Evento(p, p.erroPendente);
    p.erroPendente.clear();
  }
}

// Events still buffered are read first, and a last line without '\n' is passed on too. Only then
// is standard output read, at most kRelatorioMax bytes, as the worker's report.
void TCliBancada::Termina(TPosto &p) {
  LeEventos(p);
  if (!p.erroPendente.isEmpty()) Evento(p, p.erroPendente);
  p.erroPendente.clear();
  const QByteArray saida = p.processo->read(kRelatorioMax);
  auto j = nlohmann::ordered_json::parse(saida.toStdString(), nullptr, false);
  const bool normal = p.processo->exitStatus() == QProcess::NormalExit;
  // A crash, a kill, output that is not an object, or an exitCode that is not an integer all
  // replace the output with a failure report.
  if (!normal || !j.is_object() || !j.contains("exitCode") || !j["exitCode"].is_number_integer()) {
    const QString porque =
        normal
            ? QStringLiteral("o processo deste scanner terminou sem relatório (código %1)").arg(p.processo->exitCode())
            : QStringLiteral("o processo deste scanner terminou de forma inesperada");
    j = relatorioDeFalha(opcoes_.Comando, p.porta, porque);
  }
  p.relatorio = std::move(j);
  p.terminou = true;
  // The state becomes the report's result, for example "failed".
  p.estado = texto(p.relatorio, "result");
  // When no event gave the serial, it is taken from the report.
  if (p.serie.isEmpty() && p.relatorio.contains("scanner") && p.relatorio["scanner"].is_object())
    p.serie = texto(p.relatorio["scanner"], "serial").left(20);
  EscreveTrace(QStringLiteral("Bancada: %1 terminou com %2").arg(Nome(p), texto(p.relatorio, "exitCode")));
  if (!terminal_.EhTerminal())
    Mostra(p, QStringLiteral("fim: %1 (código %2)").arg(p.estado, texto(p.relatorio, "exitCode")));
  Redesenha();
}

void TCliBancada::Inicia(TPosto &p, const QString &idBancada) {
  p.processo = std::make_unique<QProcess>();
  QProcess &proc = *p.processo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The worker learns from its environment the coordinator's pid, the bench id and its own port.
  env.insert(QLatin1String(Bancada::kVarCoordenador), QString::number(QCoreApplication::applicationPid()));
  env.insert(QLatin1String(Bancada::kVarId), idBancada);
  env.insert(QLatin1String(Bancada::kVarPosto), p.porta);
  proc.setProcessEnvironment(env);
  // a group of its own: a Ctrl-C on the terminal reaches the coordinator alone, which passes it on
  // once; and a coordinator that dies takes its workers' work down with it, resumably
  proc.setChildProcessModifier([] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  });
  // Each worker runs the same command with --worker, --port and --json. The coordinator's options
  // are passed on with it.
  QStringList args{opcoes_.Comando, QStringLiteral("--worker"), QStringLiteral("--port"), p.porta,
                   QStringLiteral("--json")};
  if (opcoes_.Sim) args << QStringLiteral("--yes");
  if (opcoes_.Forca) args << QStringLiteral("--force");
  if (opcoes_.AceitaTermos) args << QStringLiteral("--accept-terms");
  // A negative EsperaReplug means the option was not given, so it is not passed on.
  if (opcoes_.EsperaReplug >= 0) args << QStringLiteral("--wait-replug") << QString::number(opcoes_.EsperaReplug);
  // The lambdas hold a reference to the TPosto. This is valid because each TPosto lives in its own
  // unique_ptr, which keeps its address fixed while postos_ changes.
  QObject::connect(&proc, &QProcess::readyReadStandardError, [this, &p] { LeEventos(p); });
  QObject::connect(&proc, &QProcess::finished, [this, &p] { Termina(p); });
  // Only a failure to start is handled here, because Qt emits no finished signal for it. The check
  // on terminou keeps a report that Termina has already made.
  QObject::connect(&proc, &QProcess::errorOccurred, [this, &p](QProcess::ProcessError e) {
    if (e != QProcess::FailedToStart || p.terminou) return;
    p.relatorio = relatorioDeFalha(
        opcoes_.Comando, p.porta, QStringLiteral("o processo deste scanner não iniciou: ") + p.processo->errorString());
    p.terminou = true;
    p.estado = QStringLiteral("failed");
  });
  p.estado = QStringLiteral("iniciando");
  EscreveTrace(QStringLiteral("Bancada: iniciando ") + p.porta);
  proc.start(QCoreApplication::applicationFilePath(), args);
}

// The signal goes to each running worker's own pid with kill(2), and only to that pid.
void TCliBancada::Interrompe(int sinal) {
  ++interrupcoes_;
  EscreveTrace(QStringLiteral("Bancada: interrupção (sinal %1) passada aos scanners").arg(sinal));
  for (auto &p : postos_)
    if (p->processo && p->processo->state() != QProcess::NotRunning && p->processo->processId() > 0)
      ::kill(pid_t(p->processo->processId()), sinal);
}

int TCliBancada::Executa() {
  relatorio_ = nlohmann::ordered_json::object();
  relatorio_["command"] = s(opcoes_.Comando);
  QStringList portas = opcoes_.Portas;
  // With --all, the ports found by discovery replace any ports given.
  if (opcoes_.Todos) portas = TClass_VentraLib::GetInstance()->PortasEncontradas();
  auto scanners = nlohmann::ordered_json::array();
  // The code stays SemScanner when no port is found.
  int codigo = CliSaida::SemScanner;
  if (portas.isEmpty()) {
    mensagens_ << QStringLiteral("Nenhum scanner conectado.");
    terminal_.Linha(mensagens_.back());
  } else {
    const QString id =
        QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(QDateTime::currentMSecsSinceEpoch());
    // Every TPosto is created before any worker starts.
    for (const QString &porta : portas) {
      auto p = std::make_unique<TPosto>();
      p->porta = porta;
      postos_.push_back(std::move(p));
    }
    for (auto &p : postos_) Inicia(*p, id);
    Redesenha();
    QEventLoop loop;
    auto todos = [this] {
      return std::all_of(postos_.begin(), postos_.end(), [](const auto &p) { return p->terminou; });
    };
    for (auto &p : postos_) {
      QObject::connect(p->processo.get(), &QProcess::finished, &loop, [&] {
        if (todos()) loop.quit();
      });
      QObject::connect(p->processo.get(), &QProcess::errorOccurred, &loop, [&] {
        if (todos()) loop.quit();
      });
    }
    // When every worker has already ended, the loop is not entered, since nothing would quit it.
    if (!todos()) loop.exec();
    std::vector<int> codigos;
    for (const auto &p : postos_) {
      // A report without exitCode counts as Falhou.
      codigos.push_back(p->relatorio.value("exitCode", int(CliSaida::Falhou)));
      scanners.push_back(p->relatorio);
    }
    codigo = CliSaida::CodigoDaBancada(codigos);
    // The hint is shown only when an interruption was passed on and the bench did not end as done.
    if (interrupcoes_ > 0 && codigo != CliSaida::Feito)
      terminal_.Linha(
          QStringLiteral("Interrompido. Rode o comando de novo com --all: cada scanner continua de onde "
                         "parou."));
  }
  relatorio_["exitCode"] = codigo;
  relatorio_["scanners"] = scanners;
  relatorio_["question"] = nullptr;
  auto m = nlohmann::ordered_json::array();
  for (const QString &t : mensagens_) m.push_back(s(t));
  relatorio_["messages"] = m;
  return codigo;
}

QString TCliBancada::TextoHumano() const {
  QString out;
  for (const auto &p : postos_) {
    const auto &r = p->relatorio;
    // This writes one line per scanner with its port, its serial ("?" when unknown), its result
    // and its code. Any errors and an unanswered question follow it.
    out += QStringLiteral("%1 série %2: %3")
               .arg(p->porta, p->serie.isEmpty() ? QStringLiteral("?") : p->serie, texto(r, "result"));
    if (r.contains("filesWritten") && r["filesWritten"].is_array())
      out += QStringLiteral(", %1 arquivos gravados").arg(r["filesWritten"].size());
    out += QStringLiteral(" (código %1)\n").arg(texto(r, "exitCode"));
    if (r.contains("errors") && r["errors"].is_array())
      for (const auto &e : r["errors"])
        if (e.is_string()) out += QStringLiteral("  erro: ") + QString::fromStdString(e.get<std::string>()) + u'\n';
    if (const auto q = r.find("question"); q != r.end() && q->is_object())
      out += QStringLiteral("  pergunta sem resposta: ") + texto(*q, "id") + u'\n';
  }
  // An empty bench replaces everything with one fixed line.
  if (postos_.empty()) out = QStringLiteral("Nenhum scanner conectado.\n");
  return out;
}

// The path is the bench folder, then "portas/", then the name PostoDaPorta gives the port, then
// ".lock".
QString TSeletorDoPosto::TravaDaPorta(const QString &porta) {
  return Bancada::Pasta(BuildConfig::baseFolder()) + QStringLiteral("portas/") + Bancada::PostoDaPorta(porta) +
         QStringLiteral(".lock");
}

QString TSeletorDoPosto::operator()(const QStringList &candidatas) {
  // the port held so far, while it is still there: ours (a search while it is open, the log
  // window's hand-back)
  if (!escolhida_.isEmpty() && trava_.Obtida() && candidatas.contains(escolhida_)) return escolhida_;
  // The held lock is released before the search, so the worker's own port can be taken again.
  trava_.Libera();
  escolhida_.clear();
  // A LastSerial other than 0 counts as identified; until then only the initial port is tried.
  const bool identificado = TClass_VentraLib::GetInstance()->LastSerial() != 0;
  for (const QString &p : candidatas) {
    if (!identificado && p != inicial_) continue;
    // The lock is not waited for: a lock not obtained means another worker holds that port, and
    // the next port is tried.
    Bancada::TTrava t(TravaDaPorta(p), Bancada::TTrava::TModo::SemEsperar);
    if (!t.Obtida()) continue;
    // Moving the lock into trava_ keeps it held until the next call releases it.
    trava_ = std::move(t);
    escolhida_ = p;
    return p;
  }
  // When no port can be taken, the result is empty.
  return {};
}
