#pragma once
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/Bancada.h"
#include "cli/CliOpcoes.h"
#include "cli/CliShell.h"

// A bench of scanners (update or logs with --all, or several --port): this command owns the base
// folder and runs one worker process per scanner (the same program with --worker), each with its
// own session, so a pulled cable, a failure, a question or a crash stays that scanner's own.
class TCliBancada {
 public:
  explicit TCliBancada(const TCliOpcoes &opcoes);
  ~TCliBancada();
  TCliBancada(const TCliBancada &) = delete;
  TCliBancada &operator=(const TCliBancada &) = delete;

  // Starts the workers and waits for every one; the exit code. The report is in Relatorio.
  int Executa();
  const nlohmann::ordered_json &Relatorio() const { return relatorio_; }
  QString TextoHumano() const;
  // Ctrl-C, SIGTERM, SIGHUP: passed on to every worker (each cancels as its cancel button does;
  // a second one ends them at once).
  void Interrompe(int sinal);

 private:
  struct TPosto {
    TPosto();
    ~TPosto();
    TPosto(const TPosto &) = delete;
    TPosto &operator=(const TPosto &) = delete;
    QString porta;
    QString serie;
    QString estado;
    QString arquivo;
    int feitos = 0;
    int total = 0;
    std::unique_ptr<QProcess> processo;
    QByteArray erroPendente;
    nlohmann::ordered_json relatorio;
    bool terminou = false;
  };
  void Inicia(TPosto &p, const QString &idBancada);
  void LeEventos(TPosto &p);
  void Evento(TPosto &p, const QByteArray &linha);
  void Termina(TPosto &p);
  QString Nome(const TPosto &p) const;
  QString LinhaDoPosto(const TPosto &p) const;
  void Mostra(const TPosto &p, const QString &texto);
  void Redesenha();

  const TCliOpcoes &opcoes_;
  TCliTerminal terminal_;
  std::vector<std::unique_ptr<TPosto>> postos_;
  nlohmann::ordered_json relatorio_;
  QStringList mensagens_;
  int linhasDesenhadas_ = 0;
  int interrupcoes_ = 0;
};

// A worker's choice among the ports a search finds: at first only the port it was given; once its
// scanner is identified (a reset may bring it back on another node), any port that no other
// worker holds. The port in use is held by a lock file per device node in the base folder, so two
// workers never open the same port; the session leaves a port whose scanner answers another
// serial number and tries the next.
class TSeletorDoPosto {
 public:
  explicit TSeletorDoPosto(QString portaInicial) : inicial_(std::move(portaInicial)) {}
  QString operator()(const QStringList &candidatas);
  // The lock file of a device node.
  static QString TravaDaPorta(const QString &porta);

 private:
  QString inicial_;
  QString escolhida_;
  Bancada::TTrava trava_;
};
