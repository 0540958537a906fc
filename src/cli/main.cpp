// ventraide-cli: the program's terminal shell over the same core as the window.
#include <QCoreApplication>
#include <cstdio>
#include <exception>

#include "app/Globais.h"
#include "app/Programa.h"
#include "base/BuildConfig.h"
#include "base/GuardaEventos.h"
#include "base/Log.h"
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

// The program; main only keeps an exception of its set-up or tear-down from ending it unreported.
int executa(int argc, char **argv) {
  TAplicacaoCli app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("VentraIDE"));
  TCliOpcoes opcoes;
  QString erro;
  if (!opcoes.Le(QCoreApplication::arguments().mid(1), erro)) {
    std::fprintf(stderr, "ventraide-cli: %s\n\n%s", qPrintable(erro), qPrintable(TCliOpcoes::Uso()));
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

  // status only reads: it runs beside the window; the others hold the scanner and the folder
  Programa::TInstanciaUnica instancia;
  if (opcoes.Comando != QLatin1String("status") && !instancia.Obtem()) {
    std::fprintf(stderr, "ventraide-cli: %s\n", "O aplicativo já está em execução.");
    return CliSaida::Falhou;
  }
  Globais::FormPrincipalExibido = false;
  Programa::EntraNaPastaBase();

  int rc = 0;
  QString texto;
  nlohmann::ordered_json relatorio;
  {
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
}  // namespace

int main(int argc, char **argv) {
  try {
    return executa(argc, argv);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "ventraide-cli: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "ventraide-cli: erro inesperado\n");
  }
  return CliSaida::Falhou;
}
