#pragma once
#include <QString>
#include <QStringList>

// The command line of ventraide-cli: one command and its options.
struct TCliOpcoes {
  QString Comando;  // list, update, logs, status
  QString Porta;    // --port: the scanner's port (empty: the only one connected)
  bool Json = false;
  bool Sim = false;           // --yes: the unattended answers
  bool AceitaTermos = false;  // --accept-terms
  bool Quieto = false;        // --quiet: no progress, no messages on standard error
  bool Ajuda = false;
  bool Versao = false;

  // false with the reason in erro for an unknown command or option, or a missing value.
  bool Le(const QStringList &argumentos, QString &erro);
  static QString Uso();
};

// The exit codes, for scripts.
namespace CliSaida {
inline constexpr int Feito = 0;
inline constexpr int Falhou = 1;
inline constexpr int NadaAFazer = 2;
inline constexpr int SemScanner = 3;
inline constexpr int ServidoresInacessiveis = 4;
inline constexpr int PerguntaSemResposta = 5;
inline constexpr int Interrompido = 130;
}  // namespace CliSaida
