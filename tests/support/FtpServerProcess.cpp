/*
 * Runs a Python FTP server script as a child process, with a root folder inside a temporary
 * directory the object owns and fixed credentials. start() launches it and takes the port from the
 * first line on its standard output. exportEnv and clearEnv publish or remove the connection
 * settings as VENTRAIDE_FTP_* environment variables. clearFaults and startFault write one command
 * line to the script's standard input and wait for the matching "ok" answer on its output, so they
 * need a started process. The destructor stops the process.
 */
#include "support/FtpServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>

FtpServerProcess::FtpServerProcess(QStringList extraArgs)
    : tmp_(std::make_unique<QTemporaryDir>()), args_(std::move(extraArgs)) {
  root_ = tmp_->filePath("root");
  QDir().mkpath(root_);
}

FtpServerProcess::~FtpServerProcess() { stop(); }

bool FtpServerProcess::start(int timeoutMs) {
  // Debian's python3 sees python3-pyftpdlib; another python3 may come first on PATH
  QStringList args{QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/ftp_server.py"),
                   "--root",
                   root_,
                   "--user",
                   user(),
                   "--password",
                   password()};
  args << args_;
  proc_.setProgram(QStringLiteral("/usr/bin/python3"));
  proc_.setArguments(args);
  // Forwarding standard error keeps it out of the stdout buffer, which is read for the port line
  // and for command answers.
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc_.start();
  if (!proc_.waitForStarted(timeoutMs)) return false;
  QByteArray out;
  QDeadlineTimer deadline(timeoutMs);
  // Reads until a whole line arrives. The max with 1 keeps the wait timeout positive once the
  // deadline nears zero.
  while (!deadline.hasExpired() && proc_.state() != QProcess::NotRunning) {
    proc_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    out += proc_.readAllStandardOutput();
    const qsizetype nl = out.indexOf('\n');
    if (nl >= 0) {
      const QString line = QString::fromUtf8(out.left(nl));
      // Only the first line counts. The port is the text after its last colon, so "listening
      // x:2121" gives 2121, and a non-number gives 0, which fails.
      if (!line.startsWith("listening ")) return false;
      port_ = quint16(line.section(':', -1).toUInt());
      return port_ != 0;
    }
  }
  return false;
}

void FtpServerProcess::stop() {
  if (proc_.state() == QProcess::NotRunning) return;
  // The script first gets its standard input closed and 3 seconds to exit on its own; only then is
  // it killed.
  proc_.closeWriteChannel();
  if (!proc_.waitForFinished(3000)) {
    proc_.kill();
    proc_.waitForFinished(3000);
  }
}

void FtpServerProcess::exportEnv() const {
  qputenv("VENTRAIDE_FTP_HOST", host().toLocal8Bit());
  qputenv("VENTRAIDE_FTP_PORT", QByteArray::number(port()));
  qputenv("VENTRAIDE_FTP_USER", user().toLocal8Bit());
  qputenv("VENTRAIDE_FTP_PASSWORD", password().toLocal8Bit());
}

void FtpServerProcess::clearEnv() {
  for (const char *v : {"VENTRAIDE_FTP_HOST", "VENTRAIDE_FTP_PORT", "VENTRAIDE_FTP_USER", "VENTRAIDE_FTP_PASSWORD"})
    qunsetenv(v);
}

bool FtpServerProcess::clearFaults(int timeoutMs) { return control("clear", "ok clear", timeoutMs); }

bool FtpServerProcess::startFault(const QString &name, int timeoutMs) {
  return control("fault " + name.toUtf8(), "ok fault " + name.toUtf8(), timeoutMs);
}

bool FtpServerProcess::control(const QByteArray &line, const QByteArray &answer, int timeoutMs) {
  // Checks output already buffered before each wait, so an answer that has already arrived is
  // found without blocking. The answer may appear anywhere in the collected output.
  proc_.write(line + '\n');
  QByteArray out;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired() && proc_.state() != QProcess::NotRunning) {
    out += proc_.readAllStandardOutput();
    if (out.contains(answer)) return true;
    proc_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
  }
  return false;
}
