#pragma once
#include <QString>
#include <QStringList>
#include <array>

// The command line of ventraide-cli: one command and its options.
struct TCliOpcoes {
  QString Comando;     // list, update, logs, status
  QString Porta;       // --port: the scanner's port (empty: the only one connected); the first one given
  QStringList Portas;  // every --port given: more than one works on them all at once (a bench)
  bool Todos = false;  // --all: every scanner connected, at once
  // --worker (not in the usage): one scanner's process under a bench's coordinating command
  bool Trabalhador = false;
  bool Json = false;
  bool Sim = false;           // --yes: the unattended answers
  bool Forca = false;         // --force: a scanner already current is written again, file by file
  bool AceitaTermos = false;  // --accept-terms
  bool Quieto = false;        // --quiet: no progress, no messages on standard error
  bool Ajuda = false;
  bool Versao = false;
  // --wait-replug: how long a pulled cable is waited for, in seconds; -1 unset (no limit on a
  // terminal, kEsperaReplugPadrao otherwise)
  int EsperaReplug = -1;
  static constexpr int kEsperaReplugPadrao = 600;

  // Whether the command works on several scanners at once.
  bool Bancada() const { return !Trabalhador && (Todos || Portas.size() > 1); }

  // false with the reason in erro for an unknown command or option, an option the command does
  // not take, or a missing value; the reason names the nearest known word when there is one.
  bool Le(const QStringList &argumentos, QString &erro);
  // Whether the arguments ask for JSON, read even from a command line Le refuses, so that a
  // usage error is reported as a JSON object too.
  static bool PedeJson(const QStringList &argumentos);
  static QString Uso();
  // The one usage line of a command; the whole usage for an empty or unknown command.
  static QString UsoDe(const QString &comando);
};

// The exit codes, for scripts: one table, which --help and the man page follow.
namespace CliSaida {
inline constexpr int Feito = 0;
inline constexpr int Falhou = 1;
inline constexpr int NadaAFazer = 2;
inline constexpr int SemScanner = 3;
inline constexpr int ServidoresInacessiveis = 4;
inline constexpr int PerguntaSemResposta = 5;
inline constexpr int Ocupado = 6;
inline constexpr int ScannerAusente = 7;
inline constexpr int Interrompido = 130;

struct TCodigo {
  int Codigo;
  const char *Descricao;  // Portuguese, one line
};
inline constexpr std::array<TCodigo, 9> Codigos{{
    {Feito, "feito"},
    {Falhou,
     "falhou, ou um servidor respondeu recusando (4xx, ERRO, VAZIO, assinatura); também: linha de "
     "comando inválida, mais de um scanner sem --port"},
    {NadaAFazer, "nada a fazer (scanner já atualizado; logs não habilitados)"},
    {SemScanner, "nenhum scanner (na porta indicada)"},
    {ServidoresInacessiveis,
     "um servidor do fabricante não respondeu (conexão recusada, tempo esgotado, 5xx): "
     "tente mais tarde"},
    {PerguntaSemResposta, "uma pergunta precisava de uma resposta que nenhuma opção dá"},
    {Ocupado, "ocupado: a janela ou outro comando está usando a pasta do programa; tente depois"},
    {ScannerAusente, "o scanner desconectado não voltou a tempo (--wait-replug); a atualização continua depois"},
    {Interrompido, "interrompido (Ctrl-C, SIGTERM, SIGHUP)"},
}};

// A bench (--all, several --port) ends with 0 when every scanner ended done or with nothing to do,
// else with the most serious code among them, in this order (the first is the most serious).
inline constexpr std::array<int, 7> GravidadeNaBancada{
    Interrompido, Falhou, ServidoresInacessiveis, ScannerAusente, PerguntaSemResposta, Ocupado, SemScanner};

// The exit code of a bench from its scanners' codes.
template <typename Codigos>
int CodigoDaBancada(const Codigos &codigos) {
  for (const int grave : GravidadeNaBancada)
    for (const int c : codigos)
      if (c == grave) return grave;
  // a code outside the table that is not done or nothing to do is a failure
  for (const int c : codigos)
    if (c != Feito && c != NadaAFazer) return Falhou;
  return Feito;
}
}  // namespace CliSaida
