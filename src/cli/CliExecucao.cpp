#include "cli/CliExecucao.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <cerrno>

#include "app/ConsultaScanner.h"
#include "app/FrmPrincipal.h"
#include "app/Programa.h"
#include "base/BuildConfig.h"
#include "base/CarimboLista.h"
#include "base/Download.h"
#include "base/FalhaRede.h"
#include "base/Globais.h"
#include "base/HttpLib.h"
#include "base/Log.h"
#include "base/Parada.h"
#include "cli/CliBancada.h"
#include "logs/FrmLogsVentra.h"
#include "protocol/VentraLib.h"
#include "update/DesfechoAtualizacao.h"
#include "update/UpdateDriver.h"
#include "update/UpdateIo.h"

namespace {
// The logic sits still this long (no step pending or running, no device event due) before the
// command takes the startup for stopped.
constexpr qint64 kParadoMs = 10000;
constexpr int kConexaoMs = 3000;
// A scanner away this long in the middle of an update was pulled, not reset by the update.
constexpr qint64 kReplugAvisoS = 5;
// Off a terminal, the wait for it is told once every this many seconds.
constexpr qint64 kReplugLinhaS = 30;

std::string s(const QString &t) { return t.toStdString(); }

TClass_VentraLib &Ventra() { return *TClass_VentraLib::GetInstance(); }

// Whether host:port accepts a TCP connection within the time: the servers' own protocols are
// the steps' business, this only tells whether anything answers there.
bool aceitaConexao(const QString &host, int porta) {
  if (host.isEmpty() || porta <= 0 || porta > 65535) return false;
  addrinfo dica{};
  dica.ai_socktype = SOCK_STREAM;
  addrinfo *lista = nullptr;
  if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(porta).constData(), &dica, &lista) != 0) return false;
  bool ok = false;
  for (addrinfo *a = lista; a && !ok; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int erro = 0;
      socklen_t n = sizeof erro;
      ok = ::poll(&p, 1, kConexaoMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) == 0 && erro == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(lista);
  return ok;
}

// How a server's answer is checked: an HTTP request where one tells that the service answers
// (the download server's version list, the probe), a TCP connect where the protocol is the
// steps' own business.
enum class TProva { Tcp, HeadListaVersoes, Sonda };

nlohmann::ordered_json servidor(const char *nome, const QString &url, TProva prova = TProva::Tcp) {
  const QUrl u(url);
  const int porta = u.port(u.scheme() == QLatin1String("https") ? 443 : (u.scheme() == QLatin1String("ftp") ? 21 : 80));
  nlohmann::ordered_json j;
  j["name"] = nome;
  j["address"] = s(url);
  switch (prova) {
    case TProva::HeadListaVersoes: {
      TClassHttpLib http;
      http.SetTimeouts(kConexaoMs, kConexaoMs);
      j["answers"] = http.GetFileSize(UpdateIo::ServerFilesUrl() + QStringLiteral("exe/"),
                                      QStringLiteral("update_vtide2.json")) > 0;
      j["check"] = "http-head exe/update_vtide2.json";
      break;
    }
    case TProva::Sonda:
      j["answers"] = VerificaInternet();
      j["check"] = "http-get";
      break;
    case TProva::Tcp:
      j["answers"] = aceitaConexao(u.host(), porta);
      j["check"] = "tcp";
      break;
  }
  return j;
}

nlohmann::ordered_json lista(const QStringList &l) {
  auto j = nlohmann::ordered_json::array();
  for (const QString &t : l) j.push_back(s(t));
  return j;
}

int codigoDe(const TDesfechoAtualizacao &d) {
  switch (d.Resultado) {
    case TResultadoAtualizacao::Concluida:
      return CliSaida::Feito;
    case TResultadoAtualizacao::NadaAFazer:
      return CliSaida::NadaAFazer;
    default:
      return d.ServidorInacessivel ? CliSaida::ServidoresInacessiveis : CliSaida::Falhou;
  }
}

// A startup that stopped on a server: 4 when the last failure was a server out of reach (a refused
// connection, a time-out, a 5xx: try later), 1 when a server answered and refused (a 4xx, ERRO,
// VAZIO, a signature that does not hold: something needs fixing). semRegistro is the code when no
// failure was registered.
int codigoDaFalhaDeServidor(int semRegistro) {
  switch (FalhaRede::Ultima()) {
    case FalhaRede::TTipo::Inacessivel:
      return CliSaida::ServidoresInacessiveis;
    case FalhaRede::TTipo::Recusada:
      return CliSaida::Falhou;
    case FalhaRede::TTipo::Nenhuma:
      break;
  }
  return semRegistro;
}

// The device node a port names, through any links; the path itself when nothing is there.
QString PortaResolvida(const QString &porta) {
  if (porta.isEmpty()) return porta;
  const QString canonico = QFileInfo(porta).canonicalFilePath();
  return canonico.isEmpty() ? porta : canonico;
}

bool ehTerminal(const QString &caminho) {
  const int fd = ::open(QFile::encodeName(caminho).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool tty = ::isatty(fd) == 1;
  ::close(fd);
  return tty;
}

// What stands at a path that holds no scanner, in words for the line that says so.
QString OQueHaEm(const QString &caminho, const QStringList &portas) {
  QString oque;
  if (!QFileInfo::exists(caminho))
    oque = QStringLiteral("o arquivo não existe");
  else if (!ehTerminal(caminho))
    oque = QStringLiteral("não é um terminal");
  else
    oque = QStringLiteral("é um terminal sem scanner");
  if (portas.isEmpty()) return oque + QStringLiteral("; nenhum scanner conectado");
  return oque + QStringLiteral("; scanners em: ") + portas.join(QStringLiteral(", "));
}

// The result of a run that has none of its own, from the code it ended with.
const char *ResultadoDoCodigo(int codigo) {
  switch (codigo) {
    case CliSaida::Feito:
      return "done";
    case CliSaida::SemScanner:
      return "no-scanner";
    case CliSaida::ServidoresInacessiveis:
      return "servers-unreachable";
    case CliSaida::PerguntaSemResposta:
      return "needs-answer";
    case CliSaida::ScannerAusente:
      return "scanner-gone";
    case CliSaida::Interrompido:
      return "cancelled";
    default:
      return "failed";
  }
}

const char *idioma(int i) {
  switch (i) {
    case 0:
      return "pt";
    case 1:
      return "es";
    case 2:
      return "en";
    default:
      return "";
  }
}
}  // namespace

TCliExecucao::TCliExecucao(const TCliOpcoes &opcoes)
    : opcoes_(opcoes), terminal_(opcoes.Quieto, opcoes.Trabalhador), ui_(opcoes, terminal_), view_(ui_, terminal_) {}

TCliExecucao::~TCliExecucao() {
  EncerraLogica();
  if (seletor_) Ventra().SetSeletorPortas(nullptr);
}

void TCliExecucao::EncerraLogica() {
  if (!frm_) return;
  frm_->PedeEncerramento();
  frm_.reset();
  Programa::EncerraSessaoDoScanner();
}

int TCliExecucao::Espera(const std::function<std::optional<int>()> &passo) {
  QEventLoop loop;
  QTimer relogio;
  relogio.setInterval(50);
  bool dentro = false;
  QObject::connect(&relogio, &QTimer::timeout, &loop, [&] {
    // a step that lets events run inside it may bring the clock back: one reading at a time
    if (dentro) return;
    dentro = true;
    if (const auto c = passo()) {
      relogio.stop();
      loop.exit(*c);
    }
    dentro = false;
  });
  relogio.start();
  return loop.exec();
}

std::optional<int> TCliExecucao::Comum() {
  if (ui_.PerguntaPendente()) return CliSaida::PerguntaSemResposta;
  if (frm_ && frm_->FalhaServidores()) return codigoDaFalhaDeServidor(CliSaida::ServidoresInacessiveis);
  // another scanner, or one that no longer says its serial: nothing of this run goes on with it
  if (frm_ && frm_->SerieDivergente()) {
    terminal_.Linha(
        QStringLiteral("O scanner respondeu outro número de série, ou nenhum: o trabalho com ele terminou "
                       "aqui, nada foi apagado."));
    return CliSaida::Falhou;
  }
  return std::nullopt;
}

void TCliExecucao::Interrompe() {
  if (interrompido_) {
    // a second Ctrl-C does not wait for the update to reach its stop
    EscreveTrace(QStringLiteral("Interrupção repetida: fim imediato"));
    QCoreApplication::exit(CliSaida::Interrompido);
    interrompidoDeNovo_ = true;
    return;
  }
  interrompido_ = true;
  EscreveTrace(QStringLiteral("Interrupção pedida no terminal"));
  ui_.Interrompe();
  if (frm_ && EstadoPrincipal::Atualizando(*frm_)) frm_->acCancelaAtualizacao();
}

int TCliExecucao::Identifica(const QString &porta) {
  auto &vt = Ventra();
  vt.SetPortaEscolhida(porta);
  encerrou_ = false;
  frm_ = std::make_unique<TfrmPrincipal>(&view_);
  frm_->PermiteAtualizador(false);
  QObject::connect(frm_.get(), &TfrmPrincipal::EncerrarAplicacao, this, [this] { encerrou_ = true; });
  frm_->FormCreate();
  // a signal that arrived while the start downloaded (the socket is read only afterwards) made it
  // fail: that is an interruption, not a failure
  if (!frm_->FormShow())
    return Parada::Encerramento() ? CliSaida::Interrompido : codigoDaFalhaDeServidor(CliSaida::Falhou);
  QElapsedTimer parado;
  return Espera([&]() -> std::optional<int> {
    if (const auto c = Comum()) return c;
    if (interrompido_ || interrompidoDeNovo_) return CliSaida::Interrompido;
    if (EstadoPrincipal::Identificado(*frm_) || EstadoPrincipal::Atualizando(*frm_)) return 0;
    if (frm_->Tela().bitTentarNovamenteVisible && !frm_->StepPending() && !frm_->StepRunning())
      return codigoDaFalhaDeServidor(CliSaida::ServidoresInacessiveis);
    if (encerrou_) return CliSaida::Falhou;
    if (frm_->StepPending() || frm_->StepRunning() || vt.EventoPendente()) {
      parado.invalidate();
      return std::nullopt;
    }
    if (!parado.isValid()) parado.start();
    if (parado.elapsed() < kParadoMs) return std::nullopt;
    EscreveTrace(QStringLiteral("Início parado sem equipamento identificado"));
    // a startup that stopped with the scanner there stopped on something it could not get
    return vt.Connected() ? codigoDaFalhaDeServidor(CliSaida::Falhou) : CliSaida::SemScanner;
  });
}

nlohmann::ordered_json TCliExecucao::Scanner(const QString &porta) const {
  nlohmann::ordered_json j;
  const TMainScreen &t = frm_->Tela();
  const auto *serial = Ventra().SerialObj();
  const QString conectada = serial ? serial->PortaConectada() : QString();
  j["port"] = s(!conectada.isEmpty() ? conectada : (porta.isEmpty() ? Ventra().PortaEscolhida() : porta));
  j["model"] = s(t.lblTipoVT);
  j["serial"] = s(t.NrSerie);
  j["firmware"] = s(t.FirmwareValor);
  j["servicePack"] = s(t.ServicePackValor);
  j["language"] = idioma(t.cbIdiomaIndex);
  j["firmwareUpToDate"] = t.FirmwareAtualizado;
  j["servicePackUpToDate"] = t.ServicePackAtualizado;
  j["upToDate"] = t.FirmwareAtualizado && t.ServicePackAtualizado;
  return j;
}

int TCliExecucao::Fim(int codigo) {
  codigo_ = codigo;
  relatorio_["exitCode"] = codigo;
  if (opcoes_.Comando == QLatin1String("update") || opcoes_.Comando == QLatin1String("logs")) {
    // a run that stopped before its work began, or on a question, still says what became of it
    const auto r = relatorio_.find("result");
    if (ui_.PerguntaPendente())
      relatorio_["result"] = "needs-answer";
    else if (r == relatorio_.end() || *r == "running" || *r == "none")
      relatorio_["result"] = ResultadoDoCodigo(codigo);
    if (opcoes_.Comando == QLatin1String("update") && !relatorio_.contains("filesWritten"))
      relatorio_["filesWritten"] = nlohmann::ordered_json::array();
    if (!relatorio_.contains("errors")) relatorio_["errors"] = lista(ui_.Erros());
  }
  if (const auto id = ui_.PerguntaPendente()) {
    nlohmann::ordered_json q;
    q["id"] = s(TCliShellUi::NomePergunta(*id));
    q["text"] = s(ui_.TextoPendente());
    relatorio_["question"] = q;
  } else {
    relatorio_["question"] = nullptr;
  }
  relatorio_["messages"] = lista(ui_.Mensagens());
  terminal_.FechaBarra();
  return codigo;
}

int TCliExecucao::Executa() {
  relatorio_ = nlohmann::ordered_json::object();
  relatorio_["command"] = s(opcoes_.Comando);
  try {
    if (opcoes_.Comando == QLatin1String("status")) return Fim(Status());
    if (opcoes_.Comando == QLatin1String("list")) return Fim(Lista());
    return Fim(Atualiza());
  } catch (const TPerguntaSemResposta &) {
    return Fim(CliSaida::PerguntaSemResposta);
  }
}

// A look-up: each scanner read as it is, nothing logged in to, reported, asked or changed.
int TCliExecucao::Lista() {
  TConsultaScanner consulta(BuildConfig::baseFolder());
  consulta.SetOnLog([](const QString &t) { EscreveTrace(t); });
  auto scanners = nlohmann::ordered_json::array();
  int lidos = 0;
  bool interrompida = false;
  for (const TScannerConsultado &c : consulta.Consulta()) {
    nlohmann::ordered_json j;
    j["port"] = s(c.Porta);
    if (!c.Identificado()) {
      interrompida = interrompida || c.Falha == TFalhaConsulta::Interrompida;
      const int codigo = c.Falha == TFalhaConsulta::Interrompida ? CliSaida::Interrompido : CliSaida::Falhou;
      j["error"] = s(c.Erro);
      j["errorCode"] = codigo;
      scanners.push_back(j);
      continue;
    }
    ++lidos;
    auto veredito = [](const std::optional<bool> &v) {
      return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
    };
    j["model"] = s(c.Modelo);
    j["serial"] = s(c.NrSerie);
    j["firmware"] = s(c.Firmware);
    j["servicePack"] = s(c.ServicePack);
    j["language"] = c.Idioma.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s(c.Idioma));
    j["firmwareUpToDate"] = veredito(c.FirmwareAtualizado);
    j["servicePackUpToDate"] = veredito(c.ServicePackAtualizado);
    j["upToDate"] = c.FirmwareAtualizado && c.ServicePackAtualizado
                        ? nlohmann::ordered_json(*c.FirmwareAtualizado && *c.ServicePackAtualizado)
                        : nlohmann::ordered_json();
    if (!c.Nota.isEmpty()) j["note"] = s(c.Nota);
    scanners.push_back(j);
  }
  relatorio_["scanners"] = scanners;
  if (interrompida || Parada::Encerramento()) return CliSaida::Interrompido;
  if (scanners.empty()) return CliSaida::SemScanner;
  return lidos > 0 ? CliSaida::Feito : CliSaida::Falhou;
}

int TCliExecucao::Atualiza() {
  const bool soLogs = opcoes_.Comando == QLatin1String("logs");
  auto &vt = Ventra();
  const QStringList portas = vt.PortasEncontradas();
  relatorio_["scanner"] = nullptr;
  relatorio_["assignedVersion"] = nullptr;
  // a port may be named through a link (/dev/serial/by-id/...): discovery lists device nodes
  const QString pedida = PortaResolvida(opcoes_.Porta);
  if (!opcoes_.Porta.isEmpty()) {
    relatorio_["portGiven"] = s(opcoes_.Porta);
    relatorio_["portResolved"] = s(pedida);
  }
  if (!opcoes_.Porta.isEmpty() ? !portas.contains(pedida) : portas.isEmpty()) {
    if (opcoes_.Porta.isEmpty()) {
      terminal_.Linha(QStringLiteral("Nenhum scanner conectado."));
    } else {
      relatorio_["ports"] = lista(portas);
      terminal_.Linha(QStringLiteral("Nenhum scanner em %1: %2.").arg(opcoes_.Porta, OQueHaEm(opcoes_.Porta, portas)));
    }
    return CliSaida::SemScanner;
  }
  if (opcoes_.Porta.isEmpty() && portas.size() > 1) {
    relatorio_["ports"] = lista(portas);
    terminal_.Linha(QStringLiteral("Há mais de um scanner conectado; escolha um com --port:\n  ") +
                    portas.join(QStringLiteral("\n  ")));
    return CliSaida::Falhou;
  }
  const QString porta = opcoes_.Porta.isEmpty() ? portas.front() : pedida;
  relatorio_["scanner"] = {{"port", s(porta)}};  // what is known until the scanner is identified
  // only a port the user named is held to: a scanner pulled and plugged back may come back on
  // another node, and the search must find it there, as the window's does. A bench's worker finds
  // it there among the ports no other worker holds.
  if (opcoes_.Trabalhador) {
    seletor_ = std::make_shared<TSeletorDoPosto>(pedida);
    vt.SetSeletorPortas([seletor = seletor_](const QStringList &c) { return (*seletor)(c); });
  }
  const int c = Identifica(opcoes_.Porta.isEmpty() || opcoes_.Trabalhador ? QString() : pedida);
  if (frm_ && !frm_->VersaoAtribuida().isEmpty()) {
    relatorio_["assignedVersion"] = s(frm_->VersaoAtribuida());
    terminal_.Linha(QStringLiteral("O fabricante atribui a versão %1 do Ventra IDE a este scanner (esta é a %2).")
                        .arg(frm_->VersaoAtribuida(), BuildConfig::programVersion()));
  }
  if (c != 0) return c;
  relatorio_["scanner"] = Scanner(porta);
  terminal_.Evento({{"scanner", relatorio_["scanner"]}});
  // the boxes of the startup's server steps are messages; errors are the work's own
  errosDoInicio_ = ui_.Erros().size();
  if (soLogs) return Logs();

  auto &driver = frm_->UpdateDriver();
  // "update interrupted" is the window's word for a scanner with nothing to do; the result line
  // says "nothing-to-do" here
  ui_.Silencia = [this](TMsgKind tipo, const QString &texto) {
    return frm_ && tipo == TMsgKind::Information &&
           frm_->UpdateDriver().Desfecho().Resultado == TResultadoAtualizacao::NadaAFazer &&
           texto.trimmed() == frm_->IDS(102).trimmed();
  };
  if (!EstadoPrincipal::Atualizando(*frm_)) frm_->acBtnAtualizar();
  const int limiteReplug = opcoes_.EsperaReplug >= 0 ? opcoes_.EsperaReplug
                           : terminal_.EhTerminal()  ? -1
                                                     : TCliOpcoes::kEsperaReplugPadrao;
  QElapsedTimer fora;       // since the scanner left in the middle of the update
  QElapsedTimer semPassos;  // since an ended run has had nothing left to run
  qint64 ultimoAviso = -1;
  bool sumiu = false;
  const int codigo = Espera([&]() -> std::optional<int> {
    if (const auto c = Comum()) return c;
    if (interrompidoDeNovo_) return CliSaida::Interrompido;
    const bool parado = EstadoPrincipal::Ocioso(*frm_) && !frm_->StepRunning();
    if (interrompido_ && (parado || !vt.Connected())) return CliSaida::Interrompido;
    if (!vt.Connected() && EstadoPrincipal::Atualizando(*frm_)) {
      if (!fora.isValid()) fora.start();
      const qint64 s = fora.elapsed() / 1000;
      // a reset of the update itself is back within seconds: only a longer absence is a pulled cable
      if (s >= kReplugAvisoS && ultimoAviso < 0) {
        ultimoAviso = s;
        terminal_.Linha(
            QStringLiteral("O scanner foi desconectado. Conecte-o de novo: a atualização continua de onde parou."));
      }
      if (ultimoAviso >= 0 && (terminal_.EhTerminal() || s - ultimoAviso >= kReplugLinhaS)) {
        if (!terminal_.EhTerminal()) ultimoAviso = s;
        terminal_.Estado(QStringLiteral("Aguardando o scanner há %1 s").arg(s) +
                         (limiteReplug >= 0 ? QStringLiteral(" (limite: %1 s)").arg(limiteReplug) : QString()));
      }
      if (limiteReplug >= 0 && s >= limiteReplug) {
        sumiu = true;
        return CliSaida::ScannerAusente;
      }
    } else if (fora.isValid()) {
      fora.invalidate();
      if (ultimoAviso >= 0) terminal_.Linha(QStringLiteral("O scanner voltou: a atualização continua."));
      ultimoAviso = -1;
    }
    const auto &d = driver.Desfecho();
    if (d.Terminada() && parado) return codigoDe(d);
    // a chain stopped by a failure (an exception ends it at its step) leaves the cancel button up:
    // an outcome with nothing left to run for a while is the end
    if (d.Terminada() && !frm_->StepPending() && !frm_->StepRunning() && !vt.EventoPendente()) {
      if (!semPassos.isValid()) semPassos.start();
      if (semPassos.elapsed() >= kParadoMs) return codigoDe(d);
    } else {
      semPassos.invalidate();
    }
    // the update button is back with no outcome: the run never started or stopped on its own
    if (parado && !EstadoPrincipal::Atualizando(*frm_)) return CliSaida::Falhou;
    if (encerrou_) return CliSaida::Falhou;
    return std::nullopt;
  });
  if (sumiu) driver.ScannerNaoVoltou();  // recorded, as every run that ends
  const auto &d = driver.Desfecho();
  if (sumiu) {
    terminal_.Linha(QStringLiteral("O scanner não voltou em %1 s. Rode update de novo com ele conectado: a "
                                   "atualização continua de onde parou.")
                        .arg(limiteReplug));
  }
  relatorio_["result"] = sumiu ? std::string("scanner-gone") : s(TDesfechoAtualizacao::Nome(d.Resultado));
  relatorio_["filesWritten"] = lista(d.ArquivosGravados);
  relatorio_["errors"] = lista(d.Erros + ui_.Erros().mid(errosDoInicio_));
  if (codigo == CliSaida::Interrompido && !interrompidoDeNovo_)
    terminal_.Linha(QStringLiteral("Atualização interrompida. Rode update de novo: ela continua de onde parou."));
  relatorio_["scanner"] = Scanner(porta);
  // the log step is a side step: what it came to is told, it never changes the update's code
  relatorio_["logs"] = RelatorioLogs(true);
  return codigo;
}

int TCliExecucao::Logs() {
  using F = TfrmPrincipal::TFimLogs;
  frm_->ColetaLogs();
  const int codigo = Espera([&]() -> std::optional<int> {
    if (const auto c = Comum()) return c;
    if (interrompido_ || interrompidoDeNovo_) return CliSaida::Interrompido;
    if (frm_->StepPending() || frm_->StepRunning()) return std::nullopt;
    switch (frm_->FimColetaLogs()) {
      case F::EmAndamento:
        return std::nullopt;
      case F::Concluido:
        return CliSaida::Feito;
      case F::NaoHabilitado:
      case F::ConsentimentoRecusado:
        return CliSaida::NadaAFazer;
      case F::ServidorInacessivel:
        return CliSaida::ServidoresInacessiveis;
      case F::Nenhum:
      case F::Falhou:
        break;
    }
    return CliSaida::Falhou;
  });
  const nlohmann::ordered_json logs = RelatorioLogs(false);
  for (const auto &[membro, valor] : logs.items()) relatorio_[membro] = valor;
  relatorio_["errors"] = lista(ui_.Erros().mid(errosDoInicio_));
  return codigo;
}

nlohmann::ordered_json TCliExecucao::RelatorioLogs(bool passoDoUpdate) {
  using F = TfrmPrincipal::TFimLogs;
  static const char *const kNomes[] = {"none",   "running",        "done", "not-enabled", "servers-unreachable",
                                       "failed", "consent-refused"};
  nlohmann::ordered_json j;
  // a step still under way when the command ends was cut short: "running" never outlives the process
  // (the logs command's own result is made final by Fim, from its exit code)
  j["result"] = frm_->FimColetaLogs() == F::EmAndamento && passoDoUpdate ? (interrompido_ ? "cancelled" : "failed")
                                                                         : kNomes[int(frm_->FimColetaLogs())];
  // what the log window's run came to: the record's last status and where the logs are
  const TfrmLogsVentra *janela = frm_->JanelaLogs();
  j["logStatus"] = nullptr;
  if (janela && !janela->Resumo().status.isEmpty()) j["logStatus"] = s(janela->Resumo().status);
  j["logsDelivered"] = janela ? janela->Resumo().entregues : 0;
  j["logsKept"] = janela ? janela->Resumo().mantidos : 0;
  j["logsGivenUp"] = janela ? janela->Resumo().desistidos : 0;
  if (janela && frm_->FimColetaLogs() != F::EmAndamento && frm_->FimColetaLogs() != F::Nenhum) {
    const QString resumo = TfrmLogsVentra::TextoResumo(janela->Resumo());
    if (!resumo.isEmpty()) terminal_.Linha(resumo + QLatin1Char('.'));
  }
  return j;
}

int TCliExecucao::Status() {
  relatorio_["version"] = s(BuildConfig::programVersion());
  relatorio_["baseFolder"] = s(BuildConfig::baseFolder());
  const QString api = BuildConfig::value("API_HOST");
  auto servidores = nlohmann::ordered_json::array();
  servidores.push_back(servidor("download", BuildConfig::value("DOWNLOAD_URL"), TProva::HeadListaVersoes));
  servidores.push_back(servidor("probe", BuildConfig::value("PROBE_URL"), TProva::Sonda));
  servidores.push_back(servidor("portal", BuildConfig::value("PORTAL_URL")));
  servidores.push_back(servidor("backoffice-core", api + u':' + BuildConfig::value("API_PORT_CORE")));
  servidores.push_back(servidor("backoffice-logs", api + u':' + BuildConfig::value("API_PORT_LOGS")));
  servidores.push_back(servidor("backoffice-support", api + u':' + BuildConfig::value("API_PORT_SUPPORT")));
  servidores.push_back(servidor(
      "ftp", QStringLiteral("ftp://") + BuildConfig::value("FTP_HOST") + u':' + BuildConfig::value("FTP_PORT")));
  relatorio_["servers"] = servidores;
  // the version list last taken: a list past its lifetime holds the self-update off, say so
  const auto estadoLista = CarimboLista::EstadoLocal(BuildConfig::baseFolder(), QDateTime::currentSecsSinceEpoch());
  nlohmann::ordered_json versionList;
  versionList["state"] = s(estadoLista.estado);
  versionList["signed"] =
      estadoLista.carimbo > 0
          ? nlohmann::ordered_json(s(QDateTime::fromSecsSinceEpoch(estadoLista.carimbo, Qt::UTC).toString(Qt::ISODate)))
          : nlohmann::ordered_json();
  versionList["message"] = s(estadoLista.motivo);
  relatorio_["versionList"] = versionList;
  Globais::PathExe = BuildConfig::baseFolder();
  auto scanners = nlohmann::ordered_json::array();
  for (const auto &r : RegistroAtualizacoes::Le()) {
    nlohmann::ordered_json j;
    j["serial"] = s(r.Serie);
    j["when"] = s(r.Quando);
    j["result"] = s(TDesfechoAtualizacao::Nome(r.Resultado));
    j["firmware"] = s(r.Firmware);
    j["servicePack"] = s(r.ServicePack);
    j["filesWrittenCount"] = r.Gravados;
    j["errors"] = lista(r.Erros);
    scanners.push_back(j);
  }
  relatorio_["lastUpdates"] = scanners;
  return CliSaida::Feito;
}

namespace {
QString t(const nlohmann::ordered_json &j, const char *membro) {
  const auto it = j.find(membro);
  if (it == j.end() || it->is_null()) return QString();
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_boolean()) return it->get<bool>() ? QStringLiteral("sim") : QStringLiteral("não");
  return QString::fromStdString(it->dump());
}

QString linhaScanner(const nlohmann::ordered_json &j) {
  if (j.contains("error"))
    return t(j, "port") + QStringLiteral(": não identificado: ") + t(j, "error") +
           (j.contains("errorCode") ? QStringLiteral(" (código de saída ") + t(j, "errorCode") + u')' : QString());
  // no verdict when the download server gave no version record: the note says why
  const auto v = j.find("upToDate");
  QString veredito;
  if (v == j.end() || !v->is_boolean()) {
    veredito = QStringLiteral("sem veredito: ") + t(j, "note");
  } else if (v->get<bool>()) {
    veredito = QStringLiteral("atualizado");
  } else {
    QStringList atras;  // what is behind
    if (j.value("firmwareUpToDate", nlohmann::ordered_json()) == false) atras << QStringLiteral("firmware");
    if (j.value("servicePackUpToDate", nlohmann::ordered_json()) == false) atras << QStringLiteral("service pack");
    veredito = QStringLiteral("desatualizado") +
               (atras.isEmpty() ? QString() : QStringLiteral(" (") + atras.join(QStringLiteral(", ")) + u')');
  }
  return QStringLiteral("%1: %2, série %3, firmware %4, service pack %5, idioma %6, %7")
      .arg(t(j, "port"), t(j, "model"), t(j, "serial"), t(j, "firmware"), t(j, "servicePack"), t(j, "language"),
           veredito);
}
}  // namespace

QString TCliExecucao::TextoHumano() const {
  const auto &r = relatorio_;
  QString out;
  if (opcoes_.Comando == QLatin1String("status")) {
    out += QStringLiteral("Ventra IDE %1\npasta: %2\nservidores:\n").arg(t(r, "version"), t(r, "baseFolder"));
    for (const auto &s : r.value("servers", nlohmann::ordered_json::array()))
      out += QStringLiteral("  %1 %2: %3\n")
                 .arg(t(s, "name"), t(s, "address"),
                      s.value("answers", false) ? QStringLiteral("responde") : QStringLiteral("não responde"));
    if (r.contains("versionList") && r["versionList"].is_object()) {
      const auto &l = r["versionList"];
      const QString estado = t(l, "state");
      out += QStringLiteral("lista de versões: ");
      if (estado == QLatin1String("missing"))
        out += QStringLiteral("nenhuma recebida ainda\n");
      else if (estado == QLatin1String("current"))
        out += QStringLiteral("assinada em %1, em dia\n").arg(t(l, "signed"));
      else
        out += t(l, "message") + u'\n';
    }
    out += QStringLiteral("últimas atualizações:\n");
    for (const auto &s : r.value("lastUpdates", nlohmann::ordered_json::array()))
      out += QStringLiteral("  série %1: %2 em %3, %4 arquivos gravados, firmware %5, service pack %6\n")
                 .arg(t(s, "serial"), t(s, "result"), t(s, "when"), t(s, "filesWrittenCount"), t(s, "firmware"),
                      t(s, "servicePack"));
    return out;
  }
  if (opcoes_.Comando == QLatin1String("list")) {
    for (const auto &s : r.value("scanners", nlohmann::ordered_json::array())) out += linhaScanner(s) + u'\n';
    if (out.isEmpty()) out = QStringLiteral("Nenhum scanner conectado.\n");
    return out;
  }
  if (r.contains("scanner") && r["scanner"].is_object()) out += linhaScanner(r["scanner"]) + u'\n';
  if (r.contains("result")) {
    out += QStringLiteral("resultado: ") + t(r, "result");
    if (r.contains("filesWritten") && r["filesWritten"].is_array())
      out += QStringLiteral(", %1 arquivos gravados").arg(r["filesWritten"].size());
    out += u'\n';
  }
  if (r.contains("errors") && r["errors"].is_array())
    for (const auto &e : r["errors"])
      out += QStringLiteral("erro: ") + QString::fromStdString(e.get<std::string>()) + u'\n';
  if (!t(r, "assignedVersion").isEmpty())
    out += QStringLiteral("versão do programa atribuída: ") + t(r, "assignedVersion") + u'\n';
  return out;
}
