/*
 * Wraps one terminal descriptor. openNode opens, checks and locks the node, and Open keeps the
 * result. Configure saves the old termios and applies raw 8N1, and Close undoes those steps in
 * reverse. Failures are stored as errno values, which CauseText turns into one Portuguese line.
 * Available takes the same lock and drops it at once, to test whether another opener holds the
 * port.
 */
#include "transport/PosixTty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

int TPosixTty::openNode(const QString &port, bool exclusive, int &err) {
  err = 0;
  const QByteArray path = port.toLocal8Bit();
  if (path.isEmpty()) {
    err = ENOENT;
    return -1;
  }
  // O_NONBLOCK keeps open from waiting on the modem lines and makes later reads and writes return
  // at once; O_NOCTTY keeps the port from becoming this process's controlling terminal.
  const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  // only a terminal is a port: /dev/null or a plain file would swallow request frames
  if (!::isatty(fd)) {
    err = ENOTTY;
    ::close(fd);
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A lock already held reports EWOULDBLOCK, which is mapped to EBUSY so CauseText names the
    // port as in use.
    err = errno == EWOULDBLOCK ? EBUSY : errno;
    ::close(fd);
    return -1;
  }
  if (exclusive) ::ioctl(fd, TIOCEXCL);
  return fd;
}

bool TPosixTty::Open(const QString &port) {
  Close();
  fd_ = openNode(port, true, err_);
  return fd_ >= 0;
}

speed_t TPosixTty::SpeedFor(int baud) {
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

bool TPosixTty::Configure(int baud) {
  if (fd_ < 0) {
    err_ = EBADF;
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    err_ = errno;
    return false;
  }
  // The settings are taken before any change, so Close can put back exactly what was found.
  saved_ = tio;
  haveSaved_ = true;
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  // With both values zero, a read returns at once with whatever is queued, possibly nothing.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const speed_t speed = SpeedFor(baud);
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    err_ = errno;
    return false;
  }
  termios lido{};
  if (::tcgetattr(fd_, &lido) != 0) {
    err_ = errno;
    return false;
  }
  // Only speed, size and parity are checked. For example, a driver that stays at 9600 after 57600
  // was asked for gives EINVAL.
  if (::cfgetospeed(&lido) != speed || (lido.c_cflag & CSIZE) != CS8 || (lido.c_cflag & PARENB)) {
    err_ = EINVAL;
    return false;
  }
  ::tcflush(fd_, TCIOFLUSH);
  return true;
}

bool TPosixTty::Close(bool deviceGone) {
  if (fd_ < 0) return true;
  if (haveSaved_ && !deviceGone) ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);  // the next opener may be another user
  ::flock(fd_, LOCK_UN);
  const bool ok = ::close(fd_) == 0;
  fd_ = -1;
  haveSaved_ = false;
  return ok;
}

bool TPosixTty::HungUp() const {
  if (fd_ < 0) return true;
  pollfd p{fd_, 0, 0};
  // POLLHUP, POLLERR and POLLNVAL come back even when no events are asked for, and the zero
  // timeout makes this a look, not a wait.
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

bool TPosixTty::Available(const QString &port) {
  int err = 0;
  const int fd = openNode(port, false, err);  // a probe: leaves no exclusive flag behind
  if (fd < 0) return false;
  ::flock(fd, LOCK_UN);
  ::close(fd);
  return true;
}

QString TPosixTty::CauseText(int err) {
  // The errno's symbolic name; when it is unknown, the text falls back to "errno" and the number.
  // EBUSY gives "Causa: a porta está em uso por outro programa (EBUSY)".
  const char *name = ::strerrorname_np(err);
  const QString code = name ? QString::fromLatin1(name) : QStringLiteral("errno ") + QString::number(err);
  QString why;
  switch (err) {
    case EBUSY:
      why = QStringLiteral("a porta está em uso por outro programa");
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      why = QStringLiteral("o dispositivo não existe (o scanner foi desconectado?)");
      break;
    case EACCES:
    case EPERM:
      why = QStringLiteral(
          "sem permissão para abrir a porta. Instale o pacote do VentraIDE, que traz a regra udev do scanner, e "
          "desconecte e conecte o scanner novamente");
      break;
    case ENOTTY:
      why = QStringLiteral("o dispositivo não é uma porta serial");
      break;
    default:
      why = QString::fromLocal8Bit(std::strerror(err));
      break;
  }
  return QStringLiteral("Causa: ") + why + QStringLiteral(" (") + code + QStringLiteral(")");
}
