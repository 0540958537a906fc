#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "protocol/EquipmentType.h"
#include "protocol/Frame.h"
#include "transport/Serial.h"
#include "transport/UsbInfo.h"
#include "transport/UsbWatcher.h"

class QTimer;

// The session's deferred events, in ordinal order.
enum class TTimerVtEnum {
  vtReportDevicesListReady,
  vtCheckNrSerie,
  vtCheckInfo72,
  vtReportConnected,
  vtReportDisconnected,
  vtReportOpened,
  vtReportClosed,
  vtReportConnectionError,
  vtSerialInvalido,
  vtNrSerieDivergente,
};

// The device session: the one serial port and frame codec of the process, the candidate
// ports, the hot-plug watcher, the scanner's identification and its file operations.
// Every event is deferred through a 100 ms single-shot timer with one pending slot, so
// handlers always run from the message loop, never inside the operation that caused them.
class TClass_VentraLib : public QObject {
 public:
  static TClass_VentraLib *GetInstance();
  static void FreeInstance();
  static bool InstanceExists();
  ~TClass_VentraLib() override;

  // Creates the hot-plug watcher on the first call (the window handle is not needed here).
  void SetHandle(uintptr_t hnd = 0);
  // The main window passes every device-change message here; forwarded to the watcher.
  void OnDeviceChanged(TDeviceChangeMsg &msg);
  TClassUsbWatcher *VentraWatcher() const { return FVentraWatcher.get(); }

  // Events, raised only from the timer.
  std::function<void()> OnDeviceListReady;
  std::function<void()> OnDeviceConnected;
  std::function<void()> OnDeviceDisconnected;
  std::function<void()> OnDeviceOpened;
  std::function<void()> OnDeviceClosed;
  std::function<void()> OnConnectionError;
  std::function<void()> OnSerialInvalido;
  std::function<void()> OnNrSerieDivergente;
  std::function<void(const QString &)> OnLog;
  std::function<void(qint64)> OnProgress;
  std::function<void(qint64)> OnStartProgress;

  // Connection
  void ListarPortasCOM();
  // A named port: the search then lists that port alone (when a scanner is there), so the
  // session opens it whatever else is plugged in. Empty: every scanner found.
  void SetPortaEscolhida(const QString &porta) { FPortaEscolhida = porta; }
  const QString &PortaEscolhida() const { return FPortaEscolhida; }
  // The scanners' ports that discovery finds now, without opening any.
  QStringList PortasEncontradas() const;
  // One scanner among several (a bench's worker): the search hands the ports it found to the
  // selector, which returns the one to open (empty: none now; the search is tried again shortly).
  // A port whose scanner answers another serial number is left alone and another is tried; the
  // arrival or removal of another scanner leaves the open port as it is.
  using TSeletorPortas = std::function<QString(const QStringList &candidatas)>;
  void SetSeletorPortas(TSeletorPortas seletor) { FSeletorPortas = std::move(seletor); }
  // Throws VentraError "Objeto Serial não existe." without the port object and
  // "nome de porta inválido." for an empty name.
  bool OpenConnection(const QString &comName);
  // Why the last OpenConnection could not open its port: one line naming the cause, for the log
  // and the message box; empty when it opened.
  const QString &CausaFalhaAbertura() const { return FCausaFalhaAbertura; }
  void CheckSerial();
  void CloseConnection();
  // Identification exchange (0x72, and 0xAF/0x72 for a Checkline). Throws VentraError
  // "Objeto Ventra não existe" without the shared frame.
  void GetInfo72();

  // Device settings
  void ResetFisico();
  // Hour = variacaoUTC + hora; an hour pushed outside 0..23 moves the date, so the scanner
  // always receives a valid date and time. Texts that do not form a date are not sent.
  void V4_GravaDataHora(int variacaoUTC, const QString &dia, const QString &mes, const QString &ano,
                        const QString &hora, const QString &minuto, const QString &segundo);
  void HabilitaLogTelas(bool value);
  bool LogTelasHabilitado();

  // File transfer
  uint32_t GetFileSize(const QString &fileName);
  uint64_t GetCrcFromFile(const QString &fileName, qint64 fileSize);
  bool GravaArquivo(const QString &path, const QString &fileName);
  // path must end with a separator; the file is saved as path + fileName only when every
  // block was read and verified and they add up to the announced size. A size above
  // tamanhoMaximo is refused before any block is requested.
  bool GetFileToFolder(const QString &path, const QString &fileName, QString &error,
                       uint32_t tamanhoMaximo = kTamanhoMaximoLeitura);
  // The largest "C<serial>.BIN" a service pack of this many files can give.
  static uint32_t TamanhoMaximoControle(uint32_t qtdArquivos);
  void ApagarArquivo(const QString &fileName);

  // Properties
  bool Connected() const;
  bool FlagConnected() const;
  TSerial *SerialObj() const { return FSerial.get(); }
  TFrame *Frame() const { return FFrame.get(); }
  const TListaPortas &ListaPortas() const { return FListaPortas; }
  uint32_t LastSerial() const { return FLastSerialNumber; }
  uint32_t NrSerieReduzido() const;
  bool EmBootloader() const { return FEmBootloader; }
  TType_Equipamento TipoEquipamentoEnum() const;
  QString TipoEquipamentoStr() const { return ::TipoEquipamentoStr(TipoEquipamentoEnum()); }
  QString FirmwareVT() const;
  int FirmwareVTAsInt() const;
  const QString &FirmwareIDE() const { return FFirmwareIDE; }
  void setFirmwareIDE(const QString &v) { FFirmwareIDE = v; }
  bool FirmwareAtualizado() const;
  bool V3Family() const { return family() == TEquipFamily::V3Family; }
  bool V4Family() const { return family() == TEquipFamily::V4Family; }
  bool V5Family() const { return family() == TEquipFamily::V5Family; }
  bool V6Family() const { return family() == TEquipFamily::V6Family; }
  bool EquipComLogs() const { return EquipmentInfo(TipoEquipamentoEnum()).comLogs; }
  bool EquipUpperV3andCheckline() const { return EquipmentInfo(TipoEquipamentoEnum()).upperV3AndCheckline; }
  bool LogTelasHabilitadoApi() const { return FLogTelasHabilitadoApi; }
  void setLogTelasHabilitadoApi(bool v) { FLogTelasHabilitadoApi = v; }

  // The pending deferred event, when the timer is armed.
  bool EventoPendente() const;
  TTimerVtEnum EventoAgendado() const { return FTimerEnum; }

  // The one request/reply path of the session. sendRequest frames the request held in Frame()'s
  // request fields and sends it, after dropping whatever late answer is still queued. readReply
  // reads until a frame that answers that request arrives (its data reply, or an acknowledgement
  // of its command, FrameLayout::answers) and decodes it into Frame(); any other frame is dropped
  // and traced. False when nothing answering came within timeoutMs.
  bool sendRequest();
  bool readReply(int timeoutMs);

  // Waits ms milliseconds while letting pending events run.
  static void EsperaMs(int ms);
  // Reply time-out of a CRC request for a file of the given size.
  static int CrcTimeoutFor(qint64 fileSize);

  static constexpr int kBlockSize = 4096;
  static constexpr int kPieceSize = 128;
  static constexpr int kWriteRetries = 3;
  static constexpr int kProgressStep = 16384;
  static constexpr int kBlockTimeoutMs = 2000;
  // How long a write waits for a link reported down before giving up.
  static constexpr int kLinkDownWaitMs = 2000;
  static constexpr int kSerialRequests = 13;
  static constexpr int kSerialRetryMs = 500;
  // Bounds of the files read from the scanner. A control file record (its name, size, CRCs and
  // two time stamps as JSON) stays well under kControlePorArquivo bytes.
  static constexpr uint32_t kControlePorArquivo = 1024;
  static constexpr uint32_t kControleCabecalho = 4096;
  static constexpr uint32_t kMaxArquivosServicePack = 16384;
  static constexpr uint32_t kTamanhoMaximoLeitura = kControleCabecalho + kMaxArquivosServicePack * kControlePorArquivo;

 private:
  TClass_VentraLib();
  void CriaObjetos();
  void ScheduleEvent(TTimerVtEnum e);
  void TimerControlTimer();
  void DoLog(const QString &s);
  void raise(const std::function<void()> &ev);
  void CloseConnectionNoTrigger();
  void closeShared(const QString &label);
  void ConnectionError();
  void SerialInvalido();
  void NrSerieDivergente();
  void CheckNrSerie();
  void CheckInfo72();
  bool SolicitaNrSerie();
  void OnWatcherConnected();
  void OnWatcherDisconnected();
  static void sleepMs(int ms);
  TEquipFamily family() const { return EquipmentInfo(TipoEquipamentoEnum()).family; }
  bool portOpen() const { return FSerial && FSerial->Connected(); }
  // Open and not hung up: the state a write may go on in.
  bool linkUp() const { return portOpen() && !FSerial->DeviceGone() && FlagConnected(); }
  // Why a block read failed; empty when it did not.
  bool readBlock(const QString &fileName, uint32_t pos, uint32_t len, QByteArray &content, QString &why);
  // Why a block's trailer (t: its 20 bytes) does not belong to the block asked for; empty when it does.
  static QString ConfereTrailer(const uint8_t *t, uint32_t pos, uint32_t len);
  // An event of the serial check chain raised for a connection that is no longer the open one.
  bool eventoDeOutraConexao(TTimerVtEnum e) const;

  uintptr_t FHandle = 0;
  std::unique_ptr<TClassUsbWatcher> FVentraWatcher;
  TListaPortas FListaPortas;
  QString FPortaEscolhida;
  TSeletorPortas FSeletorPortas;
  QStringList FPortasAlheias;  // ports whose scanner answered another serial number
  std::unique_ptr<QTimer> FTimerReprocura;
  void ReprocuraEmBreve();
  uint32_t FLastSerialNumber = 0;
  bool FEmBootloader = false;
  QTimer *FTimerControl = nullptr;  // child of this object
  TTimerVtEnum FTimerEnum = TTimerVtEnum::vtReportDevicesListReady;
  // A removal closes the port when it arrives and stays due until reported, even when an
  // arrival or another event takes the pending slot within the deferral.
  bool FRemocaoPendente = false;
  // Each port opened by OpenConnection gets a number; 0 while none is open. The pending event
  // remembers the connection it was scheduled for.
  uint64_t FConexao = 0;
  uint64_t FUltimaConexao = 0;
  uint64_t FConexaoDoEvento = 0;
  QString FFirmwareIDE;
  QString FCausaFalhaAbertura;
  bool FLogTelasHabilitadoApi = false;
  std::unique_ptr<TSerial> FSerial;
  std::unique_ptr<TFrame> FFrame;
  uint8_t FPedido = 0;  // the command of the request last sent
};
