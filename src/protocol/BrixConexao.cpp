/*
 * Wraps one serial USB link behind frame sending, connection state and port listing. CriaUSB must
 * run first: it creates the link and forwards each of its events to the matching public callback.
 * Until then, and whenever TipoConexao is not tcUSB, sending and Conectado answer false.
 */
#include "protocol/BrixConexao.h"

#include "transport/SxSerial.h"

TClassBrixConexao::TClassBrixConexao() = default;

TClassBrixConexao::~TClassBrixConexao() {
  // The link is closed when it is still connected, so destroying the facade does not leave the
  // port open.
  if (FUsb && FUsb->Conectado()) FUsb->Desconecta();
}

void TClassBrixConexao::CriaUSB(const QString &pid, const QString &vid) {
  FUsb = std::make_unique<sx::TsxSerial>();
  FUsb->PID = pid;
  FUsb->VID = vid;
  FUsb->setOnBufferEnviado([this](const QString &texto) {
    // A sent buffer is reported twice: first as a decoded frame, then as raw text.
    if (OnFrameEnviado) OnFrameEnviado(TClassFrameVentra::HexaToFrame(texto));
    if (OnBufferEnviado) OnBufferEnviado(texto);
  });
  // the clear flag stays true: each chunk is delivered once and nothing piles up in the link
  FUsb->setOnBufferRecebido([this](const HexaString &buffer, uint32_t, bool &) {
    if (OnBufferRecebido) OnBufferRecebido(buffer);
  });
  FUsb->OnUSBArrival = [this](sx::TsxSerial *) {
    if (OnUsbIn) OnUsbIn();
  };
  FUsb->OnUSBRemove = [this](sx::TsxSerial *usb) {
    // The link is closed before OnUsbOut runs, so the handler already sees Conectado as false.
    if (usb->Conectado()) usb->Desconecta();
    if (OnUsbOut) OnUsbOut();
  };
  FUsb->setOnLog([this](const QString &linha) {
    if (OnLog) OnLog(linha);
  });
}

void TClassBrixConexao::ConectaUSB(const QString &porta) {
  if (FUsb) FUsb->Conecta(porta, 57600);
}

bool TClassBrixConexao::EnviaFrame(const TClassFrameVentra &frame) {
  if (TipoConexao != TTypeConexao::tcUSB || !FUsb) return false;
  // A send counts as done when the link's send returns non-empty text.
  return !FUsb->EnviaFrame(frame.FrameToString()).isEmpty();
}

void TClassBrixConexao::Desconecta() {
  if (TipoConexao == TTypeConexao::tcUSB && FUsb) FUsb->Desconecta();
}

bool TClassBrixConexao::Conectado() const { return TipoConexao == TTypeConexao::tcUSB && FUsb && FUsb->Conectado(); }

// The ports are scanned again on every call, and the list is empty before CriaUSB.
QStringList TClassBrixConexao::ListaPortasUSB() {
  if (!FUsb) return {};
  FUsb->ReadPorts();
  return FUsb->Ports();
}

QString TClassBrixConexao::PortaUSBConectada() const { return FUsb ? FUsb->PortaConectada() : QString(); }
