// ventraide-cli: the program's terminal shell over the same core as the window.
#include <unistd.h>

#include <QCoreApplication>
#include <QLockFile>
#include <cstdio>
#include <exception>
#include <string_view>

#include "app/Globais.h"
#include "app/Programa.h"
#include "base/Bancada.h"
#include "base/BuildConfig.h"
#include "base/GuardaEventos.h"
#include "base/InstallKind.h"
#include "base/Log.h"
#include "cli/CliBancada.h"
#include "cli/CliExecucao.h"
#include "cli/CliOpcoes.h"

namespace {
// The terminal's application object: every event handler runs under the shells' common net.
class TAplicacaoCli : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject *receiver, QEvent *event) override {
    return GuardaEventos::EntregaProtegida(receiver, event, [&] { return QCoreApplication::notify(receiver, event); });
  }
};

// The one JSON object of an outcome reached before the command ran (a usage error, the folder
// busy), with the members every report carries.
void relataSemExecutar(const QString &comando, int codigo, const QString &mensagem) {
  nlohmann::ordered_json j;
  j["command"] = comando.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(comando.toStdString());
  j["exitCode"] = codigo;
  j["question"] = nullptr;
  j["messages"] = nlohmann::ordered_json::array({mensagem.toStdString()});
  std::printf("%s\n", j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

// A worker's coordinator: its parent, named by the environment and by the base folder's lock.
bool coordenadorPresente() {
  bool ok = false;
  const qint64 coordenador = qEnvironmentVariable(Bancada::kVarCoordenador).toLongLong(&ok);
  if (!ok || coordenador <= 0 || coordenador != qint64(::getppid())) return false;
  if (InstallKind::LockHolderPid(InstallKind::InstanceLockPath()) != coordenador) return false;
  // the holder line alone could be a dead coordinator's: the lock must be held now
  QLockFile lock(InstallKind::InstanceLockPath());
  if (lock.tryLock(0)) {
    lock.unlock();
    return false;
  }
  return true;
}

// The program; main only keeps an exception of its set-up or tear-down from ending it unreported.
int executa(int argc, char **argv) {
  TAplicacaoCli app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("VentraIDE"));
  TCliOpcoes opcoes;
  QString erro;
  const QStringList argumentos = QCoreApplication::arguments().mid(1);
  if (!opcoes.Le(argumentos, erro)) {
    if (TCliOpcoes::PedeJson(argumentos))
      relataSemExecutar(opcoes.Comando, CliSaida::Falhou, erro);
    else
      std::fprintf(stderr, "ventraide-cli: %s\n%s", qPrintable(erro), qPrintable(TCliOpcoes::UsoDe(opcoes.Comando)));
    return CliSaida::Falhou;
  }
  if (opcoes.Ajuda) {
    std::printf("%s", qPrintable(TCliOpcoes::Uso()));
    return 0;
  }
  if (opcoes.Versao) {
    std::printf("ventraide-cli %s\n", qPrintable(BuildConfig::programVersion()));
    return 0;
  }

  // status only reads: it runs beside the window; the others hold the scanner and the folder. A
  // bench's worker works under its coordinator, which holds the folder for it.
  Programa::TInstanciaUnica instancia;
  if (opcoes.Trabalhador && !coordenadorPresente()) {
    const QString erro = QStringLiteral("--worker só roda sob um comando --all que detém a pasta do programa");
    if (opcoes.Json)
      relataSemExecutar(opcoes.Comando, CliSaida::Falhou, erro);
    else
      std::fprintf(stderr, "ventraide-cli: %s\n", qPrintable(erro));
    return CliSaida::Falhou;
  }
  if (opcoes.Comando != QLatin1String("status") && !opcoes.Trabalhador && !instancia.Obtem()) {
    const QString dono = InstallKind::LockHolder(InstallKind::InstanceLockPath());
    const QString ocupado = QStringLiteral("ocupado: %1 está usando esta pasta; tente de novo quando terminar")
                                .arg(dono.isEmpty() ? QStringLiteral("a janela do Ventra IDE ou outro comando") : dono);
    if (opcoes.Json)
      relataSemExecutar(opcoes.Comando, CliSaida::Ocupado, ocupado);
    else if (!opcoes.Quieto)
      std::fprintf(stderr, "ventraide-cli: %s\n", qPrintable(ocupado));
    return CliSaida::Ocupado;
  }
  Globais::FormPrincipalExibido = false;
  Programa::EntraNaPastaBase();

  int rc = 0;
  QString texto;
  nlohmann::ordered_json relatorio;
  if (opcoes.Bancada()) {
    TCliBancada bancada(opcoes);
    auto sinais = Programa::InstalaSinaisDeEncerramento([&bancada](int sinal) { bancada.Interrompe(sinal); });
    rc = bancada.Executa();
    Programa::RestauraSinais();
    relatorio = bancada.Relatorio();
    texto = bancada.TextoHumano();
  } else {
    TCliExecucao execucao(opcoes);
    Programa::TShellInstalado instalado(execucao.Ui(), [&execucao] { return execucao.CriaLogsView(); });
    auto sinais = Programa::InstalaSinaisDeEncerramento([&execucao](int) { execucao.Interrompe(); });
    rc = execucao.Executa();
    Programa::RestauraSinais();
    relatorio = execucao.Relatorio();
    texto = execucao.TextoHumano();
  }
  Programa::EncerraInstancias();
  if (opcoes.Json)
    std::printf("%s\n", relatorio.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  else if (!texto.isEmpty())
    std::printf("%s", qPrintable(texto));
  return rc;
}

// The last resort: what ended the program, as a JSON object with --json, else on standard error.
int relataFalha(int argc, char **argv, const char *erro) noexcept {
  try {
    bool json = false;
    for (int i = 1; i < argc; ++i) json = json || std::string_view(argv[i]) == "--json";
    if (json)
      relataSemExecutar(QString(), CliSaida::Falhou, QString::fromLocal8Bit(erro));
    else
      std::fprintf(stderr, "ventraide-cli: %s\n", erro);
  } catch (...) {
    std::fputs("ventraide-cli: erro inesperado\n", stderr);
  }
  return CliSaida::Falhou;
}
}  // namespace

int main(int argc, char **argv) {
  try {
    return executa(argc, argv);
  } catch (const std::exception &e) {
    return relataFalha(argc, argv, e.what());
  } catch (...) {
    return relataFalha(argc, argv, "erro inesperado");
  }
}
