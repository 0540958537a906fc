#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/HexaString.h"
#include "transport/SxNewSerial.h"

class TClassUsbWatcher;
struct TDeviceChangeMsg;

namespace sx {

class ThreadLeitura;

// The link component the log workflow's stack uses: one port, one reading thread per connection,
// and a hot-plug filter on the USB identities listed in VID and PID. Every event is raised on the
// main thread.
class TsxSerial : public QObject {
 public:
  using TOnUsb = std::function<void(TsxSerial *sender)>;

  explicit TsxSerial(QObject *owner = nullptr);
  // devicesFolder: the virtual-device folder the hot-plug filter watches beside udev.
  TsxSerial(QObject *owner, const QString &devicesFolder);
  ~TsxSerial() override;

  // Opens the port at baudrate and starts a fresh reading thread; a port already open is closed
  // first. Raises "Erro ao conectar serial" when the port cannot be opened.
  bool Conecta(const QString &comPort, uint32_t baudrate);
  // Stops the reading thread, then closes the port. Safe inside any event handler.
  void Desconecta();
  // Sends with DelayEntreBytes; the frame on success, empty on failure.
  HexaString EnviaFrame(const HexaString &frame);
  virtual void ReadPorts();
  const QStringList &Ports() const { return FSerial->PortasDisponiveis(); }
  bool Conectado() const { return FSerial->Conectado(); }
  const QString &PortaConectada() const { return FSerial->PortaConectada(); }

  // Accepted identities: 4 upper-case hex digits each, separated by ";".
  QString PID, VID;
  const QString &DeviceAddress() const { return FDeviceAddress; }
  // 0: a frame goes out in one write; otherwise byte by byte, this many ms before each.
  uint32_t DelayEntreBytes = 0;

  // Handlers kept in the port too, so it raises them itself.
  void setOnConectado(std::function<void(const QString &)> ev) { FSerial->FOnConectado = std::move(ev); }
  void setOnBufferRecebido(TSerial::TOnBufferRecebido ev) { FSerial->FOnBufferRecebido = std::move(ev); }
  void setOnBufferEnviado(TSerial::TOnTexto ev) { FSerial->FOnBufferEnviado = std::move(ev); }
  void setOnErroEnvio(TSerial::TOnTexto ev) { FSerial->FOnErroEnvio = std::move(ev); }
  void setOnLog(TSerial::TOnTexto ev) { FSerial->FOnLog = std::move(ev); }
  TOnUsb OnUSBArrival;
  TOnUsb OnUSBRemove;

  // One device-change message (from udev or the virtual-device folder).
  void WMDeviceChange(const TDeviceChangeMsg &msg);
  // Whether an identity passes the filter (each list is split at ";" and compared whole).
  bool IdentidadeAceita(const QString &vid, const QString &pid) const;

  TSerial &Serial() { return *FSerial; }
  ThreadLeitura *Thread() const { return FThread.get(); }

 private:
  void PortaDesligada();
  void Removido();

  std::shared_ptr<TSerial> FSerial;
  std::shared_ptr<ThreadLeitura> FThread;
  std::unique_ptr<TClassUsbWatcher> FWatcher;
  QString FDeviceAddress;
};

}  // namespace sx
