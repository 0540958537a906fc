#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// How the last scanner update of this run ended, filled by the update chain as it goes: every
// shell reads it instead of the texts of its message boxes.
enum class TResultadoAtualizacao {
  Nenhum,             // no update ran in this run
  EmAndamento,        // the chain runs (or waits for the scanner to come back)
  Concluida,          // every file written
  ConcluidaComErros,  // the chain ended, some files failed
  NadaAFazer,         // the scanner was up to date and no new write was wanted
  Cancelada,          // stopped by the user
  Falhou,             // stopped by a failure (firmware, internet, an exception)
  ScannerAusente,     // the scanner was pulled and did not come back in time; resumable
};

struct TDesfechoAtualizacao {
  TResultadoAtualizacao Resultado = TResultadoAtualizacao::Nenhum;
  QStringList ArquivosGravados;  // names on the scanner, in the order written (firmware images too)
  QStringList Erros;             // "<file>: <reason>" or the reason the chain stopped
  // a run that failed, or ended with errors, whose last failure was a maker's server out of reach
  // (try later, not fix)
  bool ServidorInacessivel = false;

  bool Terminada() const {
    return Resultado != TResultadoAtualizacao::Nenhum && Resultado != TResultadoAtualizacao::EmAndamento;
  }
  // Stable names of the results, for the record file and the terminal's JSON.
  static QString Nome(TResultadoAtualizacao r);
  static std::optional<TResultadoAtualizacao> DeNome(const QString &nome);
};

// The last updates' outcomes per scanner, kept in the base folder (ultimas_atualizacoes.jsn)
// beside the local configuration: written by the core when an update ends, read by the
// terminal's status command. One member per serial number: its last ten runs, newest first.
namespace RegistroAtualizacoes {
struct TRegistro {
  QString Serie;
  QString Quando;  // ISO 8601, UTC
  TResultadoAtualizacao Resultado = TResultadoAtualizacao::Nenhum;
  QString Firmware;
  QString ServicePack;
  int Gravados = 0;
  QStringList Erros;
};
inline constexpr const char *kArquivo = "ultimas_atualizacoes.jsn";
// The file in the base folder (Globais::PathExe).
QString Arquivo();
// Records one scanner's outcome; a failure to write is traced and never stops the update.
void Grava(const TRegistro &r);
// Every scanner's records, each scanner's newest first; an unreadable file or member counts as none.
QList<TRegistro> Le();
}  // namespace RegistroAtualizacoes
