#include "transport/SxSerial.h"

#include "base/BuildConfig.h"
#include "transport/SxThLeitura.h"
#include "transport/UsbInfo.h"
#include "transport/UsbWatcher.h"

namespace sx {

TsxSerial::TsxSerial(QObject *owner) : TsxSerial(owner, BuildConfig::devicesFolder()) {}

TsxSerial::TsxSerial(QObject *owner, const QString &devicesFolder)
    : QObject(owner), FSerial(std::make_shared<TSerial>()) {
  FSerial->FBytesRead = 16384;
  FWatcher = std::make_unique<TClassUsbWatcher>(0, devicesFolder);
  // every message comes here; the watcher's own scanner filter is not used
  FWatcher->OnDeviceChange = [this](TDeviceChangeMsg &msg) { WMDeviceChange(msg); };
}

TsxSerial::~TsxSerial() {
  FWatcher.reset();
  if (FThread) FThread->Para();
  if (Conectado()) Desconecta();
}

bool TsxSerial::Conecta(const QString &comPort, uint32_t baudrate) {
  FSerial->FBaudRate = baudrate;
  if (Conectado()) Desconecta();
  if (!FSerial->ConectaCOM(comPort)) return false;
  FThread = ThreadLeitura::Cria(FSerial, this);
  std::weak_ptr<ThreadLeitura> th = FThread;
  FThread->OnDesligado = [this, th] {
    if (th.lock() == FThread) PortaDesligada();
  };
  FThread->Inicia();
  return true;
}

void TsxSerial::Desconecta() {
  // the reader ends first, so the descriptor it polls is never closed under it
  if (FThread) FThread->Para();
  FSerial->DesconectaCOM();
}

HexaString TsxSerial::EnviaFrame(const HexaString &frame) { return FSerial->EnviaFrame(frame, DelayEntreBytes); }

void TsxSerial::ReadPorts() { FSerial->AtualizaPortas(); }

bool TsxSerial::IdentidadeAceita(const QString &vid, const QString &pid) const {
  const QStringList vids = VID.toUpper().split(';', Qt::SkipEmptyParts);
  const QStringList pids = PID.toUpper().split(';', Qt::SkipEmptyParts);
  return vids.contains(vid.toUpper()) && pids.contains(pid.toUpper());
}

void TsxSerial::WMDeviceChange(const TDeviceChangeMsg &msg) {
  if (msg.Msg != TDeviceChangeMsg::kWmDeviceChange) return;
  if (msg.Event != TDeviceChangeMsg::kDeviceArrival && msg.Event != TDeviceChangeMsg::kDeviceRemoveComplete) return;
  FDeviceAddress = msg.DevicePath.toUpper();
  const QString pid = TClass_UsbInfo::IdTextAfter(FDeviceAddress, QStringLiteral("PID_"));
  const QString vid = TClass_UsbInfo::IdTextAfter(FDeviceAddress, QStringLiteral("VID_"));
  if (!msg.HasHeader || msg.DeviceType != TDeviceChangeMsg::kDevTypDeviceInterface) return;
  if (!IdentidadeAceita(vid, pid)) return;
  if (msg.Event == TDeviceChangeMsg::kDeviceArrival) {
    if (OnUSBArrival) OnUSBArrival(this);
    return;
  }
  // A removal names a USB identity, not a port: another scanner of the same model may have
  // gone. The link closes only when its own port is gone; when the message comes before the
  // port hangs up, the reader reports the hang-up itself.
  if (Conectado() && !FSerial->VerificaDesligado()) {
    if (FSerial->FOnLog) FSerial->FOnLog(QStringLiteral("USB removido, porta ") + PortaConectada() + " segue aberta");
    return;
  }
  Removido();
}

void TsxSerial::Removido() {
  if (Conectado()) Desconecta();
  if (OnUSBRemove) OnUSBRemove(this);
}

void TsxSerial::PortaDesligada() {
  // a hung-up port is a removal, even before the hot-plug message arrives
  if (!Conectado()) return;
  Removido();
}

}  // namespace sx
