#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/HexaString.h"
#include "protocol/FrameVentra.h"

class QObject;
namespace sx {
class TsxSerial;
}

enum class TTypeConexao { tcNone, tcUSB };

// The connection facade of the second device stack: the command protocol sends frames and gets
// raw chunks and USB arrival/removal through it, never touching the link itself.
class TClassBrixConexao {
 public:
  using TOnTexto = std::function<void(const QString &)>;

  TClassBrixConexao();
  ~TClassBrixConexao();
  TClassBrixConexao(const TClassBrixConexao &) = delete;
  TClassBrixConexao &operator=(const TClassBrixConexao &) = delete;

  // Creates the USB link with the accepted identity lists and wires its events.
  void CriaUSB(const QString &pid, const QString &vid);
  // Connects at 57600 baud; the caller polls Conectado. Raises "Erro ao conectar serial".
  void ConectaUSB(const QString &porta);
  bool EnviaFrame(const TClassFrameVentra &frame);
  void Desconecta();
  bool Conectado() const;
  // Rescans and returns the ports.
  QStringList ListaPortasUSB();
  QString PortaUSBConectada() const;
  bool USBCriada() const { return FUsb != nullptr; }
  TTypeConexao TipoConexao = TTypeConexao::tcNone;
  sx::TsxSerial *Usb() const { return FUsb.get(); }

  std::function<void(const TClassFrameVentra &)> OnFrameEnviado;
  TOnTexto OnBufferEnviado;
  TOnTexto OnBufferRecebido;
  std::function<void()> OnUsbIn, OnUsbOut;
  TOnTexto OnLog;

 private:
  std::unique_ptr<sx::TsxSerial> FUsb;
};
