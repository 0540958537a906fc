#include "protocol/VentraLib.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <utility>

#include "base/BuildConfig.h"
#include "base/Crc64.h"
#include "base/Erros.h"
#include "base/Parada.h"
#include "base/VentraError.h"
#include "protocol/FrameLayout.h"

using namespace FrameLayout;

namespace {
std::unique_ptr<TClass_VentraLib> &instanceSlot() {
  static std::unique_ptr<TClass_VentraLib> slot;
  return slot;
}

bool aceitaLogTelas(int code) { return EquipmentInfo(TipoEquipamentoFromCode(code)).logTelas; }
// With a port selector, a search that found no port for us is tried again after this long.
constexpr int kReprocuraMs = 500;
}  // namespace

TClass_VentraLib *TClass_VentraLib::GetInstance() {
  auto &slot = instanceSlot();
  if (!slot) slot.reset(new TClass_VentraLib());
  return slot.get();
}

void TClass_VentraLib::FreeInstance() { instanceSlot().reset(); }

bool TClass_VentraLib::InstanceExists() { return instanceSlot() != nullptr; }

TClass_VentraLib::TClass_VentraLib() { CriaObjetos(); }

TClass_VentraLib::~TClass_VentraLib() {
  OnDeviceListReady = OnDeviceConnected = OnDeviceDisconnected = OnDeviceOpened = OnDeviceClosed = nullptr;
  OnConnectionError = OnSerialInvalido = OnNrSerieDivergente = nullptr;
  OnLog = nullptr;
  OnProgress = OnStartProgress = nullptr;
  if (FTimerControl) FTimerControl->stop();
  if (FSerial) FSerial->Close();
  FSerial.reset();
  FFrame.reset();
  FListaPortas.clear();
  FVentraWatcher.reset();
}

void TClass_VentraLib::CriaObjetos() {
  if (!FSerial) {
    FSerial = std::make_unique<TSerial>();
    FSerial->Debug = DebugSerialAtivo();
  }
  if (!FFrame) {
    FFrame = std::make_unique<TFrame>();
    // a frame whose checksum fails is never believed: one flipped bit in an identification
    // reply would otherwise pick another model's firmware
    FFrame->ValidaFrame = true;
  }
  if (!FTimerControl) {
    FTimerControl = new QTimer(this);
    FTimerControl->setSingleShot(true);
    FTimerControl->setInterval(100);
    connect(FTimerControl, &QTimer::timeout, this, [this] { TimerControlTimer(); });
  }
}

void TClass_VentraLib::SetHandle(uintptr_t hnd) {
  FHandle = hnd;
  if (FVentraWatcher) return;
  FVentraWatcher = std::make_unique<TClassUsbWatcher>(hnd);
  FVentraWatcher->OnVentraConnected = [this] { OnWatcherConnected(); };
  FVentraWatcher->OnVentraDisconected = [this] { OnWatcherDisconnected(); };
  FVentraWatcher->OnLog = [this](const QString &s) { DoLog(s); };
}

void TClass_VentraLib::OnDeviceChanged(TDeviceChangeMsg &msg) {
  if (FVentraWatcher) FVentraWatcher->WMDeviceChange(msg);
}

void TClass_VentraLib::DoLog(const QString &s) {
  if (OnLog) OnLog(s);
}

void TClass_VentraLib::raise(const std::function<void()> &ev) {
  // a copy: the handler may replace the event property while it runs
  const std::function<void()> handler = ev;
  if (handler) handler();
}

// ---- deferred events ----

void TClass_VentraLib::ScheduleEvent(TTimerVtEnum e) {
  FTimerEnum = e;
  FConexaoDoEvento = FConexao;
  if (FTimerControl) FTimerControl->start();
}

bool TClass_VentraLib::EventoPendente() const { return FTimerControl && FTimerControl->isActive(); }

bool TClass_VentraLib::eventoDeOutraConexao(TTimerVtEnum e) const {
  switch (e) {
    case TTimerVtEnum::vtCheckNrSerie:
    case TTimerVtEnum::vtCheckInfo72:
    case TTimerVtEnum::vtReportOpened:
    case TTimerVtEnum::vtReportConnectionError:
    case TTimerVtEnum::vtSerialInvalido:
    case TTimerVtEnum::vtNrSerieDivergente:
      return FConexaoDoEvento != FConexao;
    default:
      return false;
  }
}

void TClass_VentraLib::TimerControlTimer() {
  FTimerControl->stop();
  const TTimerVtEnum e = FTimerEnum;
  const bool removido = std::exchange(FRemocaoPendente, false);
  // Handlers can start long exchanges; an exception must not escape into the event loop.
  auto guarded = [this](const std::function<void()> &step) {
    try {
      step();
    } catch (const std::exception &ex) {
      DoLog(TextoDetalhado(ex));
    }
  };
  if (removido && e != TTimerVtEnum::vtReportDisconnected) {
    // An arrival (or anything else) took the slot after a removal: the removal is reported
    // first, its port having been closed when it came; then the newer event.
    guarded([this] { raise(OnDeviceDisconnected); });
  }
  if (eventoDeOutraConexao(e)) {
    DoLog(QStringLiteral("Evento descartado: a conexão que o gerou foi fechada"));
    return;
  }
  guarded([this, e, removido] {
    switch (e) {
      case TTimerVtEnum::vtReportDevicesListReady:
        raise(OnDeviceListReady);
        break;
      case TTimerVtEnum::vtCheckNrSerie:
        CheckNrSerie();
        break;
      case TTimerVtEnum::vtCheckInfo72:
        CheckInfo72();
        break;
      case TTimerVtEnum::vtReportConnected:
        raise(OnDeviceConnected);
        break;
      case TTimerVtEnum::vtReportDisconnected:
        if (!removido) CloseConnectionNoTrigger();  // a removal has closed it already
        raise(OnDeviceDisconnected);
        break;
      case TTimerVtEnum::vtReportOpened:
        raise(OnDeviceOpened);
        break;
      case TTimerVtEnum::vtReportClosed:
        raise(OnDeviceClosed);
        break;
      case TTimerVtEnum::vtReportConnectionError:
        ConnectionError();
        break;
      case TTimerVtEnum::vtSerialInvalido:
        SerialInvalido();
        break;
      case TTimerVtEnum::vtNrSerieDivergente:
        NrSerieDivergente();
        break;
    }
  });
}

void TClass_VentraLib::ConnectionError() {
  DoLog(QStringLiteral("ConnectionError"));
  CloseConnectionNoTrigger();
  raise(OnConnectionError);
}

void TClass_VentraLib::SerialInvalido() {
  DoLog(QStringLiteral("SerialInvalido"));
  raise(OnSerialInvalido);
}

void TClass_VentraLib::NrSerieDivergente() {
  DoLog(QStringLiteral("ConnectionError"));
  CloseConnectionNoTrigger();
  raise(OnNrSerieDivergente);
}

void TClass_VentraLib::ReprocuraEmBreve() {
  if (!FTimerReprocura) {
    FTimerReprocura = std::make_unique<QTimer>();
    FTimerReprocura->setSingleShot(true);
    FTimerReprocura->setInterval(kReprocuraMs);
    QObject::connect(FTimerReprocura.get(), &QTimer::timeout, this, [this] {
      if (portOpen() || !FSeletorPortas) return;
      try {
        ListarPortasCOM();
      } catch (const std::exception &e) {
        DoLog(TextoDetalhado(e));
      }
    });
  }
  FTimerReprocura->start();
}

void TClass_VentraLib::OnWatcherConnected() {
  if (!FTimerControl) return;
  if (FSeletorPortas && portOpen()) {
    DoLog(QStringLiteral("Outro equipamento conectado: a porta aberta continua"));
    return;
  }
  DoLog(QStringLiteral("Ventra conectado..."));
  ScheduleEvent(TTimerVtEnum::vtReportConnected);
}

void TClass_VentraLib::OnWatcherDisconnected() {
  if (!FTimerControl) return;
  if (FSeletorPortas && portOpen() && FSerial && PortasEncontradas().contains(FSerial->PortaConectada())) {
    // another scanner of the bench left (its reset, its cable): ours is still there
    DoLog(QStringLiteral("Outro equipamento desconectado: a porta aberta continua"));
    if (FVentraWatcher) FVentraWatcher->SetConnected();
    return;
  }
  DoLog(QStringLiteral("Ventra desconectada..."));
  // The port goes now, whatever follows: an arrival within the deferral takes the pending
  // slot, and the dead port must never be taken for the scanner plugged in again.
  CloseConnectionNoTrigger();
  FRemocaoPendente = true;
  ScheduleEvent(TTimerVtEnum::vtReportDisconnected);
}

// ---- connection ----

void TClass_VentraLib::ListarPortasCOM() {
  DoLog(QStringLiteral("ListarPortasCOM"));
  if (!FSerial) CriaObjetos();
  FListaPortas.clear();
  const QString folder = FVentraWatcher ? FVentraWatcher->DevicesFolder() : BuildConfig::devicesFolder();
  static bool udevNoted = false;
  if (!udevNoted && !UsbDiscovery::UdevDaemonPresent()) {
    udevNoted = true;
    DoLog(QStringLiteral("udev indisponível: portas procuradas também na pasta de dispositivos virtuais ") + folder);
  }
  const QString recusa = UsbDiscovery::DevicesFolderRefusalNote(folder);
  if (!recusa.isEmpty()) DoLog(recusa);
  try {
    QString escolhida = FPortaEscolhida;
    if (escolhida.isEmpty() && FSeletorPortas) {
      const QStringList presentes = PortasEncontradas();
      // a node that went away and came back is another plug-in: it may be ours now
      FPortasAlheias.removeIf([&](const QString &p) { return !presentes.contains(p); });
      QStringList candidatas;
      for (const QString &p : presentes)
        if (!FPortasAlheias.contains(p)) candidatas << p;
      escolhida = FSeletorPortas(candidatas);
      if (escolhida.isEmpty()) {
        DoLog(QStringLiteral("Nenhuma porta livre para este equipamento agora: nova procura em breve"));
        ReprocuraEmBreve();
        ScheduleEvent(TTimerVtEnum::vtReportDevicesListReady);
        return;
      }
    }
    for (const TDeviceRecord &r : UsbDiscovery::AllDevices(folder)) {
      auto info = std::make_unique<TClass_UsbInfo>(r.name, r.deviceId);
      if (info->COM_NAME().isEmpty()) continue;
      if (!escolhida.isEmpty() && info->COM_NAME() != escolhida) continue;
      if (TClass_UsbInfo::IsBootloader(info->VID(), info->PID())) {
        DoLog(QStringLiteral("Encontrado equipamento em: ") + info->COM_NAME());
        FEmBootloader = true;
        FListaPortas.push_back(std::move(info));
      } else if (TClass_UsbInfo::IsListedScanner(info->VID(), info->PID())) {
        DoLog(QStringLiteral("Encontrado equipamento em: ") + info->COM_NAME());
        FListaPortas.push_back(std::move(info));
      }
    }
  } catch (...) {
    ScheduleEvent(TTimerVtEnum::vtReportDevicesListReady);
    throw;
  }
  ScheduleEvent(TTimerVtEnum::vtReportDevicesListReady);
}

QStringList TClass_VentraLib::PortasEncontradas() const {
  const QString folder = FVentraWatcher ? FVentraWatcher->DevicesFolder() : BuildConfig::devicesFolder();
  QStringList portas;
  for (const TDeviceRecord &r : UsbDiscovery::AllDevices(folder)) {
    const TClass_UsbInfo info(r.name, r.deviceId);
    if (!info.COM_NAME().isEmpty() && (TClass_UsbInfo::IsBootloader(info.VID(), info.PID()) ||
                                       TClass_UsbInfo::IsListedScanner(info.VID(), info.PID())))
      portas << info.COM_NAME();
  }
  return portas;
}

bool TClass_VentraLib::OpenConnection(const QString &comName) {
  if (!FSerial) throw VentraError(QStringLiteral("Objeto Serial não existe."));
  if (FSerial->Connected()) {
    if (FSerial->PortaConectada() != comName)
      DoLog(QStringLiteral("Já estava conectado com ") + FSerial->PortaConectada() +
            QStringLiteral(" - nova conexão chamada na ") + comName);
    else
      DoLog(QStringLiteral("Já estava conectado com ") + comName);
    return true;
  }
  if (comName.isEmpty()) throw VentraError(QStringLiteral("nome de porta inválido."));
  if (FSerial->IsOpen()) {
    // held open, but its device hung up: release it before anything else is tried
    FSerial->Close();
    FConexao = 0;
  }
  const TClass_UsbInfo *entry = nullptr;
  for (const auto &p : FListaPortas)
    if (p->COM_NAME() == comName) {
      entry = p.get();
      break;
    }
  if (!entry) return false;
  const QString name = entry->COM_NAME();
  DoLog(QStringLiteral("OpenConnection, ComName: ") + name);
  // Open is synchronous here: it either holds a configured terminal or has closed it again.
  FCausaFalhaAbertura.clear();
  if (!FSerial->Open(name)) {
    FCausaFalhaAbertura = TPosixTty::CauseText(FSerial->UltimoErro());
    DoLog(QStringLiteral("Falha ao abrir a porta ") + name);
    DoLog(FCausaFalhaAbertura);
    return false;
  }
  FConexao = ++FUltimaConexao;
  DoLog(QStringLiteral("Conexão aberta com sucesso..."));
  return true;
}

void TClass_VentraLib::CheckSerial() { ScheduleEvent(TTimerVtEnum::vtCheckNrSerie); }

void TClass_VentraLib::closeShared(const QString &label) {
  DoLog(label);
  if (FSerial) {
    DoLog(QStringLiteral("Destruindo serial"));
    FSerial->Close();
    FSerial.reset();
  }
  FFrame.reset();
  FConexao = 0;
  DoLog(QStringLiteral("Limpando portas"));
  FListaPortas.clear();
}

void TClass_VentraLib::CloseConnection() {
  closeShared(QStringLiteral("CloseConnection"));
  ScheduleEvent(TTimerVtEnum::vtReportClosed);
}

void TClass_VentraLib::CloseConnectionNoTrigger() { closeShared(QStringLiteral("CloseConnectionNoTrigger")); }

bool TClass_VentraLib::sendRequest() {
  if (!FFrame || !FSerial) return false;
  // Build is false for commands outside the request table but still yields a whole frame
  // (the reset); an empty frame means the request could not be framed at all.
  FFrame->Build();
  if (FFrame->Frame.isEmpty()) {
    DoLog(QStringLiteral("Requisição grande demais para um frame: ") + FFrame->FileName);
    return false;
  }
  FPedido = FFrame->cmd;
  // Every exchange is one request and its reply: whatever is still queued is a late answer to
  // an earlier request that would otherwise be read as this one's reply.
  if (FSerial->BytesWaiting() > 0) FSerial->Purge();
  return FSerial->Write(FFrame->Frame);
}

bool TClass_VentraLib::readReply(int timeoutMs) {
  if (!FFrame) return false;
  QElapsedTimer t;
  t.start();
  QByteArray f;
  for (;;) {
    const int left = int(std::max<qint64>(timeoutMs - t.elapsed(), 0));
    f = QByteArray(int(kReplyBuffer), '\0');
    if (!FSerial || !FSerial->ReadFrame(f, left, left)) break;
    const int len = uint8_t(f[0]);
    const auto *bytes = reinterpret_cast<const uint8_t *>(f.constData());
    const uint16_t cks = checksum(bytes, size_t(len) + 1);
    if (bytes[len + 1] != (cks >> 8) || bytes[len + 2] != (cks & 0xFF)) {
      // damaged on the line: no reply at all, whatever it seems to say. Its length byte may be
      // damaged too, so what follows is dropped with it; the caller retries as after a time-out.
      DoLog(QStringLiteral("Checksum inválido, quadro descartado: ") +
            QString::fromLatin1(f.left(len + 3).toHex(' ').toUpper()));
      FSerial->Purge();
      break;
    }
    const uint8_t cmd = uint8_t(f[1]);
    if (answers(FPedido, cmd, uint8_t(f[2]))) {
      FFrame->Frame = f;
      return FFrame->Parse();
    }
    // an answer to an earlier request (late, or sent ahead of this one's): never this reply
    DoLog(QStringLiteral("Quadro descartado, não responde ao comando ") +
          QString::fromLatin1(QByteArray(1, char(FPedido)).toHex().toUpper()) + QStringLiteral(": ") +
          QString::fromLatin1(f.left(len + 3).toHex(' ').toUpper()));
    if (t.elapsed() >= timeoutMs) break;  // a stream of strays never outlasts the budget
  }
  if (Parada::Pedida()) DoLog(QStringLiteral("Espera da resposta interrompida"));
  // nothing answering: the decoded fields read as an empty reply, as they always have
  FFrame->setFrameSize(int(kReplyBuffer));
  FFrame->Parse();
  return false;
}

bool TClass_VentraLib::SolicitaNrSerie() {
  if (!FFrame || !portOpen()) return false;
  FSerial->PurgeAll();
  DoLog(QStringLiteral("Solicitando Nr Serial..."));
  FFrame->cmd = Cmd::SerialNumber;
  sendRequest();
  DoLog(QStringLiteral("Tentando ler Nr Serial..."));
  readReply(1000);
  return FFrame->Serie() != 0;
}

void TClass_VentraLib::CheckNrSerie() {
  DoLog(QStringLiteral("Pedir número serial"));
  const uint64_t conexao = FConexao;
  int n = kSerialRequests - 1;
  while (FConexao == conexao && !SolicitaNrSerie() && n > 0 && !Parada::Pedida()) {
    DoLog(QStringLiteral("Não respondeu NrSerie, tentativa: ") + QString::number(n));
    --n;
    EsperaMs(kSerialRetryMs);
  }
  if (FConexao != conexao) {
    // removed (or replaced) while waiting between requests: that removal is the report
    DoLog(QStringLiteral("Verificação do número serial interrompida: a conexão foi fechada"));
    return;
  }
  const uint32_t serie = NrSerieReduzido();
  if (serie == 0) {
    DoLog(QStringLiteral("Nr Serial não respondido"));
    ScheduleEvent(TTimerVtEnum::vtSerialInvalido);
    return;
  }
  if (FLastSerialNumber != 0 && FLastSerialNumber != serie) {
    if (FSeletorPortas && FSerial) {
      // another scanner of the bench: not ours to touch; ours is looked for on the other ports
      const QString alheia = FSerial->PortaConectada();
      DoLog(QStringLiteral("Porta ") + alheia + QStringLiteral(" tem outro equipamento (série ") +
            QString::number(serie) + QStringLiteral("): procurando o nosso nas outras"));
      if (!FPortasAlheias.contains(alheia)) FPortasAlheias << alheia;
      CloseConnectionNoTrigger();
      ReprocuraEmBreve();
      return;
    }
    ScheduleEvent(TTimerVtEnum::vtNrSerieDivergente);
    return;
  }
  DoLog(QStringLiteral("Nr Serial respondido"));
  FLastSerialNumber = serie;
  if (FVentraWatcher) FVentraWatcher->SetConnected();
  ScheduleEvent(TTimerVtEnum::vtCheckInfo72);
}

void TClass_VentraLib::CheckInfo72() {
  GetInfo72();
  if (TipoEquipamentoEnum() > TType_Equipamento::VersaoDesc2) {
    ScheduleEvent(TTimerVtEnum::vtReportOpened);
  } else {
    DoLog(QStringLiteral("Tipo do equipamento inválido"));
    ScheduleEvent(TTimerVtEnum::vtReportConnectionError);
  }
}

void TClass_VentraLib::GetInfo72() {
  DoLog(QStringLiteral("GetInfo72"));
  if (!FFrame) throw VentraError(QStringLiteral("Objeto Ventra não existe"));
  if (!portOpen()) return;
  FSerial->PurgeAll();
  FFrame->cmd = Cmd::Identification;
  sendRequest();
  readReply(10000);
  if (FFrame->TipoEquipamento == int(TType_Equipamento::Checkline)) {
    // the Checkline's service pack and software version come from a second exchange
    FFrame->cmd = Cmd::SubCommand;
    FFrame->SubComandoAF = SubCmd::ExtendedIdentification;
    sendRequest();
    readReply(3000);
  }
}

// ---- properties ----

bool TClass_VentraLib::Connected() const { return portOpen(); }

bool TClass_VentraLib::FlagConnected() const { return FVentraWatcher && FVentraWatcher->FlagConectado(); }

uint32_t TClass_VentraLib::NrSerieReduzido() const { return FFrame ? FFrame->Serie() : 0; }

TType_Equipamento TClass_VentraLib::TipoEquipamentoEnum() const {
  return FFrame ? FFrame->TipoEquipamentoEnum() : TType_Equipamento::VersaoDesc;
}

QString TClass_VentraLib::FirmwareVT() const { return FFrame ? FFrame->VersaoFirmwareS() : QString(); }

int TClass_VentraLib::FirmwareVTAsInt() const {
  bool ok = false;
  const int v = FirmwareVT().toInt(&ok);
  return ok ? v : 0;
}

bool TClass_VentraLib::FirmwareAtualizado() const {
  if (FFirmwareIDE.isEmpty()) return false;
  bool ok = false;
  const int ide = FFirmwareIDE.toInt(&ok);
  return ok && FirmwareVTAsInt() >= ide;
}

// ---- device settings ----

void TClass_VentraLib::ResetFisico() {
  if (!FFrame || !portOpen()) return;
  FFrame->cmd = Cmd::Reset;
  sendRequest();  // 01 76 FF 89; the scanner restarts without answering
}

void TClass_VentraLib::V4_GravaDataHora(int variacaoUTC, const QString &dia, const QString &mes, const QString &ano,
                                        const QString &hora, const QString &minuto, const QString &segundo) {
  if (!FFrame || !portOpen()) return;
  bool ok[6];
  const int d = dia.toInt(&ok[0]), mo = mes.toInt(&ok[1]), y = ano.toInt(&ok[2]);
  const int h = hora.toInt(&ok[3]), mi = minuto.toInt(&ok[4]), s = segundo.toInt(&ok[5]);
  const QDate date(2000 + y, mo, d);
  if (!(ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && ok[5]) || !date.isValid() || y < 0 || y > 99 || h < 0 || h > 23 ||
      mi < 0 || mi > 59 || s < 0 || s > 59) {
    DoLog(QStringLiteral("Data/hora inválida, relógio não gravado: ") + dia + "/" + mes + "/" + ano + " " + hora + ":" +
          minuto + ":" + segundo);
    return;
  }
  // the offset can push the hour past midnight either way: carry it into the date
  const QDateTime local =
      QDateTime(date, QTime(0, 0), Qt::UTC).addSecs(qint64(h + variacaoUTC) * 3600 + qint64(mi) * 60 + s);
  FFrame->Dados = local.toString(QStringLiteral("yyMMddhhmmss"));
  FFrame->cmd = Cmd::SetClock;
  sendRequest();
  readReply(3000);
}

void TClass_VentraLib::HabilitaLogTelas(bool value) {
  if (FFrame && portOpen() && aceitaLogTelas(FFrame->TipoEquipamento)) {
    const QString name = QStringLiteral("LOG_MODE.LOG");
    if (value) {
      FFrame->cmd = Cmd::WriteFile;
      FFrame->FileName = name;
      FFrame->Folder = 0;
      FFrame->FileSize = 6;
      sendRequest();
      readReply(30000);
      FSerial->Write(QByteArrayLiteral("000000"));  // the file's content
      readReply(30000);
    } else {
      FFrame->cmd = Cmd::DeleteFile;
      FFrame->FileName = name;
      FFrame->Folder = 0;
      sendRequest();
      readReply(3000);
    }
  }
  sleepMs(100);
}

bool TClass_VentraLib::LogTelasHabilitado() {
  if (!FFrame || !portOpen()) return false;
  FFrame->cmd = Cmd::FileCrc;
  FFrame->FileName = QStringLiteral("LOG_MODE.LOG");
  FFrame->Folder = 0;
  sendRequest();
  readReply(3000);
  return FFrame->CRC > 1;
}

// ---- helpers ----

void TClass_VentraLib::sleepMs(int ms) { QThread::msleep(ulong(std::max(ms, 0))); }

void TClass_VentraLib::EsperaMs(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms && !Parada::Pedida()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (t.elapsed() >= ms) break;
    sleepMs(1);
  }
}
