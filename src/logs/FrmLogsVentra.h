#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>

#include "logs/LogsView.h"
#include "protocol/EquipmentType.h"
#include "server/GerLogRecords.h"

class TClassProtocoloVentraComLog;

// The log window's work: it finds the scanner on its own link, checks that the model, the
// firmware and the workshop's consent allow log collection, downloads every log the scanner's
// indexes list (reusing copies already downloaded intact), packs them with the indexes, uploads
// the archive by FTP, and only then cleans the scanner; every step is a status of the run's
// log-archive record in the back office.
// A log leaves the scanner only when an archive that holds it was read back from the server (or,
// for an account that may not read, matched its size), and an index only when every log of its
// kind went (or is confirmed absent, or was given up in a manifest that reached the server). Each
// scanner has its own working folder, TempLogs/<serial>/; a local copy goes only once a proven
// archive held it: a copy the scanner no longer matches is moved aside into Pendentes/<run>/ and
// travels in the next archive under the same path. A log that could not be read in three separate
// runs (known by its size and CRC-64, as names restart at 00000000) is given up explicitly.
class TfrmLogsVentra : public QObject {
 public:
  // pastaBase: the program's base folder (ends with a separator); the working folder is
  // pastaBase + "TempLogs/".
  explicit TfrmLogsVentra(const QString &pastaBase, std::unique_ptr<ILogsView> view = nullptr,
                          QObject *parent = nullptr);
  ~TfrmLogsVentra() override;

  // "ENVIADO", "OK", "E_FTP" or empty. _Debug has no effect.
  QString DownloadLog(const QString &sp, const QString &firmware, bool debug = false);
  // Deletes every log and both indexes on the scanner; the number of logs deleted.
  uint32_t ApagarLogs();
  QString GetPortaConectada() const;
  // Closing: detaches the link's USB events and disconnects it.
  void FormClose();

  // The run is over (raised more than once for some runs).
  std::function<void()> OnFinalizado;
  // Workflow messages, and the link's trace lines.
  std::function<void(const QString &)> OnLog;
  std::function<void(const QString &)> OnLogSerial;

  // What became of the logs in the last run, for the shells.
  enum class TFim { Nenhum, Entregue, NadaAColetar, NaoHabilitado, ConsentimentoRecusado, ServidorInacessivel, Falhou };
  struct TResumo {
    TFim fim = TFim::Nenhum;
    QString status;               // the record's last status ("" when no record was made)
    int entregues = 0;            // logs (and copies) in an archive proven on the server
    int mantidos = 0;             // logs kept on the scanner or in the working folder for the next run
    int desistidos = 0;           // logs given up in a manifest proven on the server
    bool statusPendente = false;  // the back office did not take the record's last status
    bool contado = false;         // the run got as far as its upload: the counts above are its own
  };
  const TResumo &Resumo() const { return resumo_; }
  // The outcome in one line for the windows and the terminal ("Logs: 3 entregues, 1 mantido para a
  // próxima vez, 0 abandonados"); empty when there is nothing to say (logs not enabled, no run).
  static QString TextoResumo(const TResumo &resumo);

  // The clock that names archives (the local time); empty restores the real one. For tests.
  static void SetRelogio(std::function<QDateTime()> relogio);

  // State, for the window and the tests.
  uint32_t Position() const { return FPosition; }
  int BarraMaximo() const { return barraMax_; }
  const TClassGerLogZipBase &Registro() const { return FRegistro; }
  const QString &PastaTrabalho() const { return FPasta; }
  TClassProtocoloVentraComLog &Ventra() { return *FVentra; }
  bool TimerAtivo() const { return tmrProgress.isActive(); }
  void SetIntervaloProgresso(int ms) { tmrProgress.setInterval(ms); }
  // The text the progress tick shows for a position and maximum.
  static QString TextoProgresso(uint32_t posicao, int maximo);

  // Models whose logs are collected (deleting-only: Checkline excluded).
  static bool TipoColetaLogs(TType_Equipamento tipo, bool paraApagar);
  // Firmware versions (four digits read as a decimal number) that keep logs: from 113 on, except
  // the series 200 to 310, which never wrote them.
  static bool FirmwareComLogs(int versao);
  static constexpr int kFirmwareLogsDesde = 113;
  static constexpr int kFirmwareSemLogsDe = 200;
  static constexpr int kFirmwareSemLogsAte = 310;
  // Serial numbers whose logs are never collected, whatever the scanner says.
  static constexpr int32_t kSerieSemLogsA = 9;
  static constexpr int32_t kSerieSemLogsB = 10;
  // Status lines of the run.
  static inline const QString kPreparando = QStringLiteral("Preparando para atualização. Aguarde...");
  static inline const QString kPreparandoAtualizacao = QStringLiteral("Preparando atualização. Aguarde...");
  static constexpr const char *kPastaFtp = "/www/vtide_logs/";
  static constexpr int kFalhasSeguidas = 3;
  // Subfolder of the working folder (and of the archive) for copies moved aside.
  static constexpr const char *kPastaPendentes = "Pendentes";
  // Subfolder (and archive folder) for copies an earlier version left without a serial.
  static constexpr const char *kPastaSemSerie = "SemSerie";
  // Beside a scanner's copies: how many runs failed each unreadable log, the record status the
  // back office did not take, and the manifest of logs given up.
  static constexpr const char *kArquivoFalhas = "falhas.json";
  static constexpr const char *kArquivoStatusPendente = "status_pendente.json";
  static constexpr const char *kManifestoDesistencia = "LOGS_DESISTIDOS.json";
  static constexpr int kExecucoesAntesDeDesistir = 3;
  // Logs the scanner holds beyond (or without) an index are found by name: this many absent names
  // in a row end the search.
  static constexpr int kAusentesSeguidos = 8;
  static constexpr uint32_t kNomesProcuradosMax = 100000;

 private:
  enum class Passo { Continua, Sai };
  // What became of one listed log in this run.
  enum class EstadoLog { Lido, Ausente, MuitoGrande, Falhou, Desistido };
  // One kind of log (.LOG or .NV4): what its index listed and the names to read.
  struct Passada {
    QString extensao;
    QString indice;
    bool limitado = false;
    bool indiceExiste = false;
    bool indiceDanificado = false;
    bool busca = true;  // the search by name ended on absent names (not on a silent scanner)
    uint32_t listados = 0;
    QStringList nomes;
  };
  struct Falha {
    QString nome, motivo;
    qint64 tamanho = 0;
    QString crc;
    int execucoes = 0;
  };
  void Status(const QString &texto);
  void Log(const QString &texto);
  void Finalizado();
  void Atualiza(const QString &status);
  bool TipoAceito(bool paraApagar);
  void ApagaIndicesNoEquipamento();
  // The run proper; Sai: leave DownloadLog at once, without the final step.
  Passo Executa(const QString &sp, const QString &firmware, int32_t serie, const QString &termo, QString &resultado);
  // Counts one kind of log; false: the index could not be read (the run ends, all kept).
  bool ContaPassada(Passada &p, QString &motivo);
  void ProcuraPorNome(Passada &p);
  void BaixaPassada(const Passada &p);
  void BaixaLog(uint32_t n, const QString &nome, bool limitado);
  // A log that could not be read (or is too large): counted against its size and CRC-64, given
  // up after the third run.
  void AnotaFalha(const QString &nome, const QString &motivo);
  void EsqueceFalha(const QString &nome);
  QList<Falha> CarregaFalhas() const;
  void GravaFalhas(const QList<Falha> &falhas) const;
  // Copies in the working folder that the scanner does not hold under their name are moved aside;
  // what an interrupted packing left is removed.
  void PoeDeLadoNaoListados(const QSet<QString> &listados);
  // The scanner's own folder; copies an earlier layout left at the top are sorted into it.
  void PreparaPastaDoEquipamento(int32_t serie);
  // Archive name for this serial at the clock's second, or the next second free on the server.
  QString NomeArquivoLivre(int32_t serie, QDateTime instante, bool conectado);
  static QString NomeArquivo(int32_t serie, const QDateTime &instante);
  // The record status the back office refused last time, sent again.
  void ReenviaStatusPendente();
  void GravaManifesto();
  // Deletes a file on the scanner and asks its size after: only an absent file counts as deleted.
  bool ApagaConfirmado(const QString &nome, QString &motivo);
  // Moves a copy into this run's folder of copies kept aside; raises ErroDiscoLocal.
  void PoeDeLado(const QString &caminho, const QString &nome);
  QString LoteDePendentes();
  // A copy set aside for a new read goes back (or aside) and is never lost; never raises.
  void DevolveReserva(const QString &local, const QString &reserva);
  QStringList ArquivosParaCompactar() const;
  // Deletes on the scanner what the uploaded archive holds; the names it could not delete.
  QStringList ApagaLogsNoEquipamento();
  void LimpaCopiasEnviadas(const QStringList &enviados, const QStringList &mantidos);
  void TickProgresso();

  std::unique_ptr<ILogsView> view_;
  std::unique_ptr<TClassProtocoloVentraComLog> FVentra;
  QTimer tmrProgress;
  QString FPasta;
  uint32_t FPosition = 0;
  int barraMax_ = 0;
  bool barraVisivel_ = false;
  TClassGerLogZipBase FRegistro;
  // counters of one run
  int falhasSeguidas_ = 0, ausentes_ = 0, bons_ = 0;
  bool conexaoPerdida_ = false;
  bool paraLeitura_ = false;  // the scanner stopped answering: no further log is asked for
  bool equipamentoCheckline_ = false;
  QMap<QString, EstadoLog> estados_;             // by log name
  QString arquivoZip_;                           // this run's archive name
  QString lote_;                                 // this run's folder of copies set aside, relative to FPasta
  QMap<QString, QByteArray> indicesAnteriores_;  // the index copies found at the start of the run
  QString FPastaBase;                            // TempLogs/, above the scanners' folders
  QList<Passada> passadas_;
  QMap<QString, Falha> falhasDaExecucao_;  // by log name
  QMap<QString, Falha> desistidos_;        // by log name
  TResumo resumo_;
  QDateTime instanteArquivo_;
  int32_t serie_ = 0;
};
