#pragma once
#include <termios.h>
#include <QString>

// The one POSIX terminal layer under both device stacks' ports, opened the way Qt Serial Port
// opens one on Unix: no controlling terminal, a terminal only, exclusive (TIOCEXCL for other
// users, flock for root, which TIOCEXCL does not stop, and for this process), raw 8N1 at the
// line's speed, the settings read back, the previous settings restored on close. Every failure
// keeps its errno, so the caller can say why a port did not open.
class TPosixTty {
 public:
  TPosixTty() = default;
  ~TPosixTty() { Close(); }
  TPosixTty(const TPosixTty &) = delete;
  TPosixTty &operator=(const TPosixTty &) = delete;

  // Opens the node read-write and non-blocking and takes it exclusively. False with Error() set
  // (ENOTTY for a node that is not a terminal, EBUSY for one another opener holds).
  bool Open(const QString &port);
  // Raw mode, 8 data bits, no parity, one stop bit, receiver on, modem lines ignored, at baud;
  // the settings are read back, because tcsetattr succeeds when any one change took. Clears
  // both queues. False with Error() set (EINVAL when the read-back differs).
  bool Configure(int baud);
  // Restores the settings found at open (unless the device is gone), lifts the exclusive flag
  // for the next opener, releases the lock and closes. Nothing to do when not open.
  bool Close(bool deviceGone = false);

  int Fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  int Error() const { return err_; }
  // The descriptor reports a hang-up (cable pulled, simulator gone) without reading.
  bool HungUp() const;

  // Whether the port could be opened the way Open opens it; a probe that leaves no exclusive
  // flag behind and closes at once.
  static bool Available(const QString &port);
  // The termios speed for a baud rate; 57600 for rates the scanner does not use.
  static speed_t SpeedFor(int baud);
  // One line naming why a port did not open, for the trace, the log and the message box; for a
  // permission failure it says how to fix it.
  static QString CauseText(int err);

 private:
  static int openNode(const QString &port, bool exclusive, int &err);

  int fd_ = -1;
  int err_ = 0;
  bool haveSaved_ = false;
  termios saved_{};
};
