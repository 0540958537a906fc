/*
 * Drives the device session's serial port on top of TPosixTty: bytes the driver delivers are moved
 * into rx_, and every read takes its answer from the front of that buffer. waitFor pulls more
 * bytes through fillOnce in slices of Parada::kFatiaMs until enough are present, the deadline
 * passes, a stop is asked for, or the device hangs up. After a hang-up, gone_ makes every later
 * read and write fail at once. Writes go through writeAll, bounded by a deadline built from the
 * write time-out fields, and when Debug is on each frame is traced as hex to FrameTrace's sink.
 */
#include "transport/Serial.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>

#include "base/Crc64.h"
#include "base/FrameTrace.h"
#include "base/Parada.h"

namespace {
// Milliseconds from a monotonic clock started on first use; deadlines are only ever compared
// against it, so its starting point does not matter.
qint64 nowMs() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.elapsed();
}

}  // namespace

TSerial::TSerial() = default;
TSerial::~TSerial() { Close(); }

void TSerial::failOpen(const QString &porta, int err) {
  lastError_ = err;
  // The errno as eight upper-case hex digits, then its system text: err 13 gives "0000000D".
  traceLine(porta + " Error: " + QStringLiteral("%1").arg(uint(err), 8, 16, QLatin1Char('0')).toUpper() + " " +
            QString::fromLocal8Bit(std::strerror(err)));
}

bool TSerial::Open(const QString &porta) {
  if (IsOpen()) Close();
  lastError_ = 0;
  if (!tty_.Open(porta)) {
    failOpen(porta, tty_.Error());
    return false;
  }
  if (!tty_.Configure(Baudrate)) {
    const int err = tty_.Error();
    // The tty is closed before the failure is traced, so a port that cannot be configured is never
    // left open.
    tty_.Close();
    failOpen(porta, err);
    return false;
  }
  gone_ = false;
  rx_.clear();
  portaConectada_ = porta;
  traceLine(porta + " OPEN");
  return true;
}

bool TSerial::Connected() const {
  if (!tty_.IsOpen() || gone_) return false;
  // a hang-up shows in poll(2) at once, before any read or write has run into it
  if (tty_.HungUp()) gone_ = true;
  return !gone_;
}

void TSerial::Close() {
  if (!tty_.IsOpen()) return;
  // Passing gone_ skips restoring the old settings on a device that has vanished.
  tty_.Close(gone_);
  gone_ = false;
  rx_.clear();
  portaConectada_.clear();
  traceLine(QStringLiteral("CLOSED"));
}

void TSerial::Purge() {
  if (fd() >= 0) ::tcflush(fd(), TCIFLUSH);
  // Bytes already pulled into rx_ are no longer in the driver, so flushing the driver alone would
  // leave them to be read.
  rx_.clear();
  traceLine(QStringLiteral("PURGE"));
}

void TSerial::PurgeAll() {
  if (fd() >= 0) ::tcflush(fd(), TCIOFLUSH);
  rx_.clear();
  traceLine(QStringLiteral("PURGE ALL"));
}

void TSerial::markGone() { gone_ = true; }

bool TSerial::fillOnce(int pollMs) {
  if (fd() < 0 || gone_) return false;
  pollfd p{fd(), POLLIN, 0};
  const int r = ::poll(&p, 1, std::max(pollMs, 0));
  // A poll error other than EINTR returns false, which waitFor reports as Gone even though gone_
  // stays unset.
  if (r < 0) return errno == EINTR;
  // No data before the slice ended is not a failure; the caller checks its own deadline.
  if (r == 0) return true;
  if (p.revents & POLLIN) {
    char buf[8192];
    const ssize_t n = ::read(fd(), buf, sizeof buf);
    if (n > 0) {
      rx_.append(buf, n);
      return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    markGone();  // 0 bytes on a readable tty, EIO or ENXIO: hung up
    return false;
  }
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    markGone();
    return false;
  }
  return true;
}

TSerial::Wait TSerial::waitFor(int count, qint64 deadlineMs) {
  while (rx_.size() < count) {
    if (gone_ || fd() < 0) return Wait::Gone;
    // a quit or a cancel never waits for the scanner: the poll is sliced to look at the flag
    if (Parada::Pedida()) return Wait::Stopped;
    const qint64 left = deadlineMs - nowMs();
    if (left <= 0) {
      // one last non-blocking look, so a reply already queued is never missed
      if (!fillOnce(0)) return Wait::Gone;
      return rx_.size() >= count ? Wait::Ok : Wait::Timeout;
    }
    if (!fillOnce(int(std::min<qint64>(left, Parada::kFatiaMs)))) return Wait::Gone;
  }
  return Wait::Ok;
}

int TSerial::BytesWaiting() {
  if (fd() >= 0 && !gone_) {
    int n = 0;
    if (::ioctl(fd(), FIONREAD, &n) == 0 && n > 0) fillOnce(0);
  }
  return int(rx_.size());
}

bool TSerial::writeAll(const char *data, int size, int *written) {
  int done = 0;
  if (written) *written = 0;
  if (fd() < 0 || gone_) return false;
  // With the defaults, a 10-byte frame gets 150 * 10 + 1000 = 2500 ms for the whole write.
  const qint64 deadline = nowMs() + qint64(WriteTotalTimeoutMultiplier) * size + WriteTotalTimeoutConstant;
  while (done < size) {
    if (Parada::Pedida()) return false;
    // With MaxBytesPerWrite at 128, a 300-byte buffer goes out as 128, 128 and 44 bytes.
    const int chunk = MaxBytesPerWrite > 0 ? std::min(size - done, MaxBytesPerWrite) : size - done;
    const ssize_t n = ::write(fd(), data + done, size_t(chunk));
    if (n > 0) {
      done += int(n);
      if (written) *written = done;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      if (errno == EIO || errno == ENXIO || errno == EPIPE) markGone();
      return false;
    }
    // Only EAGAIN or a zero-byte write reaches this point: the driver queue is full, so the loop
    // waits for room until the deadline.
    const qint64 left = deadline - nowMs();
    if (left <= 0) return false;
    pollfd p{fd(), POLLOUT, 0};
    // Room to write, or the end of the slice, loops back to try again; only a hang-up ends the
    // write early.
    if (::poll(&p, 1, int(std::min<qint64>(left, Parada::kFatiaMs))) > 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      markGone();
      return false;
    }
  }
  return true;
}

bool TSerial::Write(const QByteArray &b) {
  traceOut(QString(), b);
  const bool ok = writeAll(b.constData(), int(b.size()));
  if (!ok) traceOut(QStringLiteral("Falha ao enviar: "), b);
  return ok;
}

bool TSerial::WriteEx(const QByteArray &b, int size) {
  // A size of -3 sends nothing, and a size past the end sends the whole array.
  size = std::clamp(size, 0, int(b.size()));
  return writeAll(b.constData(), size);
}

bool TSerial::WriteEx(const char *data, int size) { return writeAll(data, size); }

bool TSerial::WriteEx(const char *data, int size, int &written) { return writeAll(data, size, &written); }

bool TSerial::ReadFrame(QByteArray &buf, int timeout) { return ReadFrame(buf, timeout, timeout); }

bool TSerial::ReadFrame(QByteArray &buf, int timeout, int timeout2) {
  // Needs LEN and at least one more byte before it commits to a frame.
  if (waitFor(2, nowMs() + timeout) != Wait::Ok) return false;
  // The first byte is LEN, and the frame is LEN plus three bytes, so 0x05 waits for eight bytes.
  const int len = uint8_t(rx_[0]);
  if (waitFor(len + 3, nowMs() + timeout2) != Wait::Ok) return false;
  // buf only grows, so any bytes beyond the frame keep what they held before.
  if (buf.size() < len + 3) buf.resize(len + 3);
  std::memcpy(buf.data(), rx_.constData(), size_t(len) + 3);
  // Bytes after the frame stay in rx_ for the next read.
  rx_.remove(0, len + 3);
  traceIn(buf.left(len + 3));
  return true;
}

bool TSerial::Read(QByteArray &b, int timeout) {
  if (waitFor(2, nowMs() + timeout) != Wait::Ok) return false;
  const int len = uint8_t(rx_[0]);
  // The original waits for the rest without a bound; here the same budget applies again.
  if (waitFor(len + 3, nowMs() + timeout) != Wait::Ok) return false;
  if (b.size() < len + 3) b.resize(len + 3);
  std::memcpy(b.data(), rx_.constData(), size_t(len) + 3);
  rx_.remove(0, len + 3);
  traceIn(b.left(len + 3));
  return true;
}

QByteArray TSerial::NewReadFrame(int qtdBytes, int timeout, QString &error) {
  error.clear();
  // A request for zero or fewer bytes still waits for one.
  const Wait w = waitFor(std::max(qtdBytes, 1), nowMs() + timeout);
  if (w == Wait::Gone) {
    error = QStringLiteral("Dispositivo desconectado");
    return {};
  }
  if (w == Wait::Timeout) {
    error = QStringLiteral("Timeout");
    return {};
  }
  if (w == Wait::Stopped) {
    error = QString::fromUtf8(kInterrompido);
    return {};
  }
  QByteArray out;
  // Returns all of rx_, which may hold more than qtdBytes, and leaves rx_ empty.
  out.swap(rx_);  // everything that arrived, as a burst-sized read would return
  if (Debug && FrameTrace::sink() && !out.isEmpty())
    FrameTrace::sink()->AddInLine(FrameTrace::Limita(TClassBufferHelper::BytesToHexStr(out)));
  return out;
}

QString TSerial::frameHex(const QByteArray &b) {
  if (b.isEmpty()) return {};
  // Only LEN + 3 bytes are shown, or fewer if the buffer is shorter: 02 41 42 C3 55 66 prints "02
  // 41 42 C3 55 " and drops the last byte.
  const int n = std::min<int>(uint8_t(b[0]) + 3, int(b.size()));
  QString out;
  out.reserve(qsizetype(n) * 3);
  static const char *digits = "0123456789ABCDEF";
  for (int i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(b[i]);
    out += QLatin1Char(digits[v >> 4]);
    out += QLatin1Char(digits[v & 15]);
    out += QLatin1Char(' ');
  }
  return out;
}

void TSerial::traceIn(const QByteArray &frame) {
  if (Debug && FrameTrace::sink()) FrameTrace::sink()->AddInLine(frameHex(frame));
}

void TSerial::traceOut(const QString &prefix, const QByteArray &frame) {
  if (Debug && FrameTrace::sink()) FrameTrace::sink()->AddOutLine(prefix + frameHex(frame));
}

void TSerial::traceLine(const QString &s) {
  if (Debug && FrameTrace::sink()) FrameTrace::sink()->AddLine(FrameTrace::Limita(s));
}
