#pragma once
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>

// A pseudo-terminal whose master side the test plays; the slave is the port under test.
struct Pty {
  int master = -1;
  QString slave;
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    slave = QString::fromLatin1(::ptsname(master));
    const int s = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(s, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(s, TCSANOW, &tio);
    ::close(s);
  }
  ~Pty() { close(); }
  Pty(const Pty &) = delete;
  Pty &operator=(const Pty &) = delete;
  void close() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  void send(const QByteArray &b) const { (void)!::write(master, b.constData(), size_t(b.size())); }
  // Bytes the link wrote, each with the time it was read, until count bytes or timeoutMs.
  QList<QPair<char, qint64>> receive(int count, int timeoutMs) const {
    QList<QPair<char, qint64>> out;
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < timeoutMs) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(master, buf, sizeof buf);
      for (ssize_t i = 0; i < n; ++i) out.append({buf[i], t.elapsed()});
    }
    return out;
  }
};
