#include "transport/SxNewSerial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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

speed_t speedFor(uint32_t baud) {
  switch (baud) {
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    default:
      return B57600;
  }
}

// Opens the way the port is used: exclusive (TIOCEXCL for other users, flock for root and for
// this process too), non-blocking, no controlling terminal. -1 when it cannot be had.
int openExclusive(const QString &porta, bool exclusive = true) {
  const QByteArray path = porta.toLocal8Bit();
  if (path.isEmpty()) return -1;
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!::isatty(fd) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  if (exclusive) ::ioctl(fd, TIOCEXCL);
  return fd;
}

constexpr size_t kMaxFrameBytes = 1 << 20;

}  // namespace

TSerial::TSerial() { AtualizaPortas(); }

TSerial::~TSerial() { DesconectaCOM(); }

bool TSerial::PortaDisponivel(const QString &porta) {
  const int fd = openExclusive(porta, false);  // a probe: leaves no exclusive flag behind
  if (fd < 0) return false;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return true;
}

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
    if (std::any_of(portas.begin(), portas.end(), [&](const Porta &p) { return p.nome == nome; })) continue;
    if (!PortaDisponivel(nome)) continue;  // held by another program
    portas.push_back({nome, TClass_UsbInfo::ComNumberFrom(nome)});
  }
  std::stable_sort(portas.begin(), portas.end(), [](const Porta &a, const Porta &b) {
    return a.numero != b.numero ? a.numero > b.numero : a.nome > b.nome;
  });
  for (const Porta &p : portas) FPortasDisponiveis << p.nome;
}

bool TSerial::ConectaCOM(const QString &porta) {
  FBufferEntrada.clear();
  const int fd = openExclusive(porta);
  if (fd < 0) throw VentraError(QString::fromLatin1(kErroConectar));
  fd_ = fd;
  gone_ = false;
  // a port that cannot be set to the line's settings is closed, never left half open
  if (!Configura()) {
    DesconectaCOM();
    if (FOnLog) FOnLog(QStringLiteral("Falha ao configurar a porta ") + porta);
    return false;
  }
  FConectado = true;
  FPortaConectada = porta;
  if (FOnConectado) FOnConectado(porta);
  return true;
}

bool TSerial::Configura() {
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) return false;
  saved_ = tio;
  haveSaved_ = true;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speedFor(FBaudRate));
  ::cfsetospeed(&tio, speedFor(FBaudRate));
  // tcsetattr succeeds when any one change took, so the read-back decides
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  termios lido{};
  if (::tcgetattr(fd_, &lido) != 0) return false;
  if (::cfgetospeed(&lido) != speedFor(FBaudRate) || (lido.c_cflag & CSIZE) != CS8 || (lido.c_cflag & PARENB))
    return false;
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

bool TSerial::DesconectaCOM() {
  bool ok = true;
  if (fd_ >= 0) {
    if (haveSaved_ && !gone_) ::tcsetattr(fd_, TCSANOW, &saved_);
    ::ioctl(fd_, TIOCNXCL);  // the next opener may be another user
    ::flock(fd_, LOCK_UN);
    ok = ::close(fd_) == 0;
  }
  fd_ = -1;
  haveSaved_ = false;
  FConectado = false;
  return ok;
}

bool TSerial::writeAll(const uint8_t *data, size_t size) {
  if (fd_ < 0 || gone_) return false;
  // the driver queue takes a frame at once; the budget covers a slow drain
  QElapsedTimer t;
  t.start();
  const qint64 budget = std::max<qint64>(3 * qint64(size) + 1, 50);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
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
      if (errno == EBADF || errno == EFAULT || errno == EINVAL) throw ESerialError(EXCP_USENV_0004);
      return false;
    }
    const qint64 left = budget - t.elapsed();
    if (left <= 0) return false;
    pollfd p{fd_, POLLOUT, 0};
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
    ok = count == 0 || writeAll(p, count);
  } else {
    for (size_t i = 0; i < count && ok; ++i) {
      QThread::msleep(delayEntreBytes);
      ok = writeAll(p + i, 1);
    }
  }
  if (!ok) {
    if (FOnErroEnvio) FOnErroEnvio(frame);
    return {};
  }
  if (FOnBufferEnviado) FOnBufferEnviado(frame);
  if (FOnLog) FOnLog(QStringLiteral(">>> ") + frame);
  return frame;
}

TSerial::TEspera TSerial::AguardaDados(int wakeFd, int timeoutMs) {
  if (fd_ < 0 || gone_) return TEspera::Desligado;
  pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
  const int r = ::poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs);
  if (r < 0) return TEspera::Nada;  // EINTR
  if (wakeFd >= 0 && (p[1].revents & POLLIN)) return TEspera::Acordado;
  if (p[0].revents & POLLIN) return TEspera::Dados;  // a hang-up with bytes left: read them first
  if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
    gone_ = true;
    return TEspera::Desligado;
  }
  return TEspera::Nada;
}

bool TSerial::VerificaDesligado() {
  if (fd_ < 0 || gone_) return gone_;
  pollfd p{fd_, 0, 0};  // hang-up and errors are reported whatever is asked
  if ((::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) || !QFileInfo::exists(FPortaConectada))
    gone_ = true;
  return gone_;
}

bool TSerial::LerSerialFrame(HexaString &texto) {
  texto.clear();
  if (fd_ < 0 || gone_) return false;
  std::vector<char> buf(std::max<uint32_t>(FBytesRead, 1));
  const ssize_t n = ::read(fd_, buf.data(), buf.size());
  if (n > 0) {
    texto = BytesToHexa(buf.data(), n);
    texto += QLatin1Char(' ');
    return true;
  }
  if (n == 0 || errno == EIO || errno == ENXIO) {
    gone_ = true;  // a readable tty with nothing to give has hung up
    return false;
  }
  if (errno == EAGAIN || errno == EINTR) return false;
  throw ESerialError(EXCP_USRCB_0001);
}

bool TSerial::Leitura(uint32_t &bytesLidos) {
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
