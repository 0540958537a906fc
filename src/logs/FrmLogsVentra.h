#pragma once
#include <QByteArray>
#include <QMap>
#include <QObject>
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
// A log leaves the scanner only when the uploaded archive holds it, and an index only when every
// log it lists did (or is absent). A local copy goes only once an uploaded archive held it: a copy
// the scanner no longer matches is moved aside into TempLogs/Pendentes/<run>/ and travels in the
// next archive under the same path.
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

 private:
  enum class Passo { Continua, Sai };
  // What became of one listed log in this run.
  enum class EstadoLog { Lido, Ausente, MuitoGrande, Falhou };
  void Status(const QString &texto);
  void Log(const QString &texto);
  void Finalizado();
  void Atualiza(const QString &status);
  bool TipoAceito(bool paraApagar);
  void ApagaIndicesNoEquipamento();
  // The run proper; Sai: leave DownloadLog at once, without the final step.
  Passo Executa(const QString &sp, const QString &firmware, int32_t serie, const QString &termo, QString &resultado);
  Passo BaixaPassada(uint32_t qtd, const QString &extensao, bool limitado, QString &resultado);
  void BaixaLog(uint32_t n, const QString &nome, bool limitado);
  // Copies in the working folder that the scanner's indexes do not list are moved aside.
  void PoeDeLadoNaoListados(uint32_t qtdLog, uint32_t qtdNv4);
  // Moves a copy into this run's folder of copies kept aside; raises ErroDiscoLocal.
  void PoeDeLado(const QString &caminho, const QString &nome);
  QString LoteDePendentes();
  // A copy set aside for a new read goes back (or aside) and is never lost; never raises.
  void DevolveReserva(const QString &local, const QString &reserva);
  QStringList ArquivosParaCompactar() const;
  // Deletes on the scanner what the uploaded archive holds; the names it could not delete.
  QStringList ApagaLogsNoEquipamento(uint32_t qtdLog, uint32_t qtdNv4);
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
  bool equipamentoCheckline_ = false;
  QMap<QString, EstadoLog> estados_;             // by log name
  QString arquivoZip_;                           // this run's archive name
  QString lote_;                                 // this run's folder of copies set aside, relative to FPasta
  QMap<QString, QByteArray> indicesAnteriores_;  // the index copies found at the start of the run
};
