/*
 * Runs the threaded link's serial port on a TPosixTty. AtualizaPortas lists free ports, and
 * ConectaCOM opens and configures one. EnviaFrame turns a hex text into bytes and writes them,
 * while AguardaDados and Leitura wait for incoming bytes and collect them as hex text in
 * FBufferEntrada. gone_ records a hang-up learnt by any of these calls; after it, writes and reads
 * fail at once, and DesconectaCOM closes without restoring settings. vEnviandoFrame is set while a
 * frame is being sent, and Leitura does nothing while it is set.
 */
#include "transport/SxNewSerial.h"

#include <poll.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/BuildConfig.h"
#include "transport/SxExceptions.h"
#include "transport/UsbInfo.h"

namespace sx {
namespace {

// The largest frame EnviaFrame accepts, one mebibyte; anything longer raises EXCP_USENV_0001
// before any conversion.
constexpr size_t kMaxFrameBytes = 1 << 20;

}  // namespace

TSerial::TSerial() { AtualizaPortas(); }

TSerial::~TSerial() { DesconectaCOM(); }

bool TSerial::PortaDisponivel(const QString &porta) { return TPosixTty::Available(porta); }

void TSerial::AtualizaPortas() {
  FPortasDisponiveis.clear();
  struct Porta {
    QString nome;
    int numero;
  };
  std::vector<Porta> portas;
  for (const TDeviceRecord &d : UsbDiscovery::AllDevices(BuildConfig::devicesFolder())) {
    const QString nome = TClass_UsbInfo::ComNameFrom(d.name);
    if (nome.isEmpty()) continue;
    // A name listed twice is kept once, and a port another program holds is left out.
    if (std::any_of(portas.begin(), portas.end(), [&](const Porta &p) { return p.nome == nome; })) continue;
    if (!PortaDisponivel(nome)) continue;  // held by another program
    portas.push_back({nome, TClass_UsbInfo::ComNumberFrom(nome)});
  }
  // The highest ComNumberFrom value comes first, with ties ordered by name descending: ports
  // numbered 3 and 12 are listed as 12, then 3.
  std::stable_sort(portas.begin(), portas.end(), [](const Porta &a, const Porta &b) {
    return a.numero != b.numero ? a.numero > b.numero : a.nome > b.nome;
  });
  for (const Porta &p : portas) FPortasDisponiveis << p.nome;
}

bool TSerial::ConectaCOM(const QString &porta) {
  FBufferEntrada.clear();
  if (!tty_.Open(porta)) {
    if (FOnLog)
      FOnLog(QString::fromLatin1(kErroConectar) + QStringLiteral(" ") + porta + QStringLiteral(": ") +
             TPosixTty::CauseText(tty_.Error()));
    // An open failure throws with the fixed message, and the errno cause goes only to the log; a
    // configuration failure below returns false instead.
    throw VentraError(QString::fromLatin1(kErroConectar));
  }
  gone_ = false;
  // a port that cannot be set to the line's settings is closed, never left half open
  if (!Configura()) {
    const int err = tty_.Error();
    DesconectaCOM();
    if (FOnLog) FOnLog(QStringLiteral("Falha ao configurar a porta ") + porta);
    if (FOnLog) FOnLog(TPosixTty::CauseText(err));
    return false;
  }
  FConectado = true;
  FPortaConectada = porta;
  if (FOnConectado) FOnConectado(porta);
  return true;
}

bool TSerial::Configura() { return tty_.Configure(int(FBaudRate)); }

bool TSerial::DesconectaCOM() {
  const bool ok = tty_.Close(gone_);
  FConectado = false;
  return ok;
}

bool TSerial::writeAll(const uint8_t *data, size_t size) {
  if (tty_.Fd() < 0 || gone_) return false;
  // the driver queue takes a frame at once; the budget covers a slow drain
  QElapsedTimer t;
  t.start();
  // Three ms per byte plus one, with a floor of 50: a 100-byte frame gets 301 ms, and a 4-byte
  // frame gets 50 ms.
  const qint64 budget = std::max<qint64>(3 * qint64(size) + 1, 50);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(tty_.Fd(), data + done, size - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO || errno == ENXIO || errno == EPIPE) {
        gone_ = true;
        return false;
      }
      // A bad descriptor, address or argument is raised as a send failure; other errors just
      // return false.
      if (errno == EBADF || errno == EFAULT || errno == EINVAL) throw ESerialError(EXCP_USENV_0004);
      return false;
    }
    const qint64 left = budget - t.elapsed();
    if (left <= 0) return false;
    pollfd p{tty_.Fd(), POLLOUT, 0};
    ::poll(&p, 1, int(left));
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      gone_ = true;
      return false;
    }
  }
  return true;
}

HexaString TSerial::EnviaFrame(const HexaString &frame, uint32_t delayEntreBytes) {
  vEnviandoFrame = true;
  // Clears vEnviandoFrame on every way out, including a throw from the checks below.
  struct Clear {
    std::atomic<bool> &f;
    ~Clear() { f = false; }
  } clear{vEnviandoFrame};
  const size_t count = size_t(HexaCount(frame));
  if (count > kMaxFrameBytes) throw ESerialError(EXCP_USENV_0001);
  bool pairsOk = true;
  const QByteArray bytes = HexaToBytes(frame, &pairsOk);
  if (!pairsOk) throw ESerialError(EXCP_USENV_0003);
  const auto *p = reinterpret_cast<const uint8_t *>(bytes.constData());
  bool ok = true;
  if (delayEntreBytes == 0) {
    // An empty frame writes nothing and still counts as sent.
    ok = count == 0 || writeAll(p, count);
  } else {
    for (size_t i = 0; i < count && ok; ++i) {
      // The pause comes before each byte, the first included: 4 bytes at 10 ms take at least 40
      // ms.
      QThread::msleep(delayEntreBytes);
      ok = writeAll(p + i, 1);
    }
  }
  if (!ok) {
    if (FOnErroEnvio) FOnErroEnvio(frame);
    // A failure returns an empty text after calling FOnErroEnvio; a success returns the frame
    // itself.
    return {};
  }
  if (FOnBufferEnviado) FOnBufferEnviado(frame);
  if (FOnLog) FOnLog(QStringLiteral(">>> ") + frame);
  return frame;
}

TSerial::TEspera TSerial::AguardaDados(int wakeFd, int timeoutMs) {
  if (tty_.Fd() < 0 || gone_) return TEspera::Desligado;
  pollfd p[2] = {{tty_.Fd(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (r < 0) return TEspera::Nada;  // EINTR
  // The wake descriptor is checked first, so a wake-up takes priority over pending data.
  if (wakeFd >= 0 && (p[1].revents & POLLIN)) return TEspera::Acordado;
  if (p[0].revents & POLLIN) return TEspera::Dados;  // a hang-up with bytes left: read them first
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    gone_ = true;
    return TEspera::Desligado;
  }
  return TEspera::Nada;
}

bool TSerial::VerificaDesligado() {
  if (!tty_.IsOpen() || gone_) return gone_;
  // hang-up and errors are reported whatever is asked; a node that went away is gone as well
  if (tty_.HungUp() || !QFileInfo::exists(FPortaConectada)) gone_ = true;
  return gone_;
}

bool TSerial::LerSerialFrame(HexaString &texto) {
  texto.clear();
  if (tty_.Fd() < 0 || gone_) return false;
  std::vector<char> buf(std::max<uint32_t>(FBytesRead, 1));
  const ssize_t n = ::read(tty_.Fd(), buf.data(), buf.size());
  if (n > 0) {
    texto = BytesToHexa(buf.data(), n);
    // Each chunk of hex ends in a space, so chunks appended to FBufferEntrada stay apart.
    texto += QLatin1Char(' ');
    return true;
  }
  if (n == 0 || errno == EIO || errno == ENXIO) {
    gone_ = true;  // a readable tty with nothing to give has hung up
    return false;
  }
  // Nothing to read yet is not a hang-up; any other errno is raised as EXCP_USRCB_0001.
  if (errno == EAGAIN || errno == EINTR) return false;
  throw ESerialError(EXCP_USRCB_0001);
}

bool TSerial::Leitura(uint32_t &bytesLidos) {
  // Returns false without reading while EnviaFrame has vEnviandoFrame set; the bytes stay queued
  // for a later call.
  if (vEnviandoFrame) return false;
  HexaString texto;
  try {
    if (!LerSerialFrame(texto)) return false;
  } catch (const VentraError &) {
    return false;
  }
  bytesLidos = uint32_t(HexaCount(texto));
  FBufferEntrada += texto;
  ultimoTexto_ = texto;
  return bytesLidos != 0;
}

}  // namespace sx
