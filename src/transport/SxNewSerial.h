#pragma once
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

#include "base/HexaString.h"
#include "transport/PosixTty.h"

// The port of the second device stack (the log workflow's link). It moves bytes as HexaString
// text and knows nothing of frames. Named like the first stack's port class, so it lives in its
// own namespace.
namespace sx {

class TSerial {
 public:
  using TOnTexto = std::function<void(const QString &)>;
  using TOnBufferRecebido = std::function<void(const HexaString &buffer, uint32_t numBytes, bool &limparBuffer)>;

  // Scans the ports once, like every later AtualizaPortas.
  TSerial();
  ~TSerial();
  TSerial(const TSerial &) = delete;
  TSerial &operator=(const TSerial &) = delete;

  // Opens and configures (57600 8N1, raw). An unopenable port raises "Erro ao conectar serial";
  // a configure failure returns false and leaves the port open.
  bool ConectaCOM(const QString &porta);
  // Closes the port; true when there was nothing to close or the close succeeded.
  bool DesconectaCOM();
  // Sends the frame's bytes (one write, or byte by byte after delayEntreBytes ms each); the frame
  // on success, empty on failure. Raises EXCP_USENV_0001 / 0003 / 0004.
  HexaString EnviaFrame(const HexaString &frame, uint32_t delayEntreBytes);
  // Rescans the USB-serial ports that discovery knows: openable ones, highest number first.
  void AtualizaPortas();
  void LimpaBuferEntrada() { FBufferEntrada.clear(); }

  // Reader-thread side. AguardaDados waits until the port has bytes, hangs up, the wake-up
  // descriptor is readable or timeoutMs pass.
  enum class TEspera { Dados, Nada, Acordado, Desligado };
  TEspera AguardaDados(int wakeFd, int timeoutMs);
  // Reads up to FBytesRead bytes without waiting; the text keeps a trailing blank. Raises
  // EXCP_USRCB_0001 when the read call fails for another reason than a hang-up.
  bool LerSerialFrame(HexaString &texto);
  // One reading pass: false while a send is in progress or nothing was read; otherwise the chunk
  // is appended to the input accumulation and its byte count returned.
  bool Leitura(uint32_t &bytesLidos);

  bool Conectado() const { return FConectado; }
  // The port hung up (device gone) since it was opened.
  bool Desligado() const { return gone_.load(); }
  // Asks the port now: its node is gone or it has hung up. Closed ports are not asked.
  bool VerificaDesligado();
  const QString &PortaConectada() const { return FPortaConectada; }
  const QStringList &PortasDisponiveis() const { return FPortasDisponiveis; }
  HexaString &BufferEntrada() { return FBufferEntrada; }
  // Text of the last chunk read, for the "<<< " trace line the delivery writes.
  const HexaString &UltimoTextoLido() const { return ultimoTexto_; }
  int Handle() const { return tty_.Fd(); }

  // Whether a port can be opened the way ConectaCOM opens it (and is closed again at once).
  static bool PortaDisponivel(const QString &porta);

  uint32_t FBaudRate = 57600;
  uint32_t FBytesRead = 32;
  // Set while a send runs; the reader skips its pass.
  std::atomic<bool> vEnviandoFrame{false};

  std::function<void(const QString &porta)> FOnConectado;
  TOnTexto FOnBufferEnviado;
  TOnTexto FOnErroEnvio;
  TOnTexto FOnLog;
  TOnBufferRecebido FOnBufferRecebido;

 private:
  bool Configura();
  bool writeAll(const uint8_t *data, size_t size);

  TPosixTty tty_;
  bool FConectado = false;
  std::atomic<bool> gone_{false};
  QString FPortaConectada;
  QStringList FPortasDisponiveis;
  HexaString FBufferEntrada;
  HexaString ultimoTexto_;
};

}  // namespace sx
