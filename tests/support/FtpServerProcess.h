#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A real FTP server (pyftpdlib under /usr/bin/python3) on an ephemeral loopback port, with a
// temporary root and one account.
class FtpServerProcess {
 public:
  explicit FtpServerProcess(QStringList extraArgs = {});  // e.g. {"--size-offset", "1"}
  ~FtpServerProcess();

  bool start(int timeoutMs = 10000);
  void stop();

  const QString &root() const { return root_; }
  quint16 port() const { return port_; }
  QString host() const { return QStringLiteral("127.0.0.1"); }
  QString user() const { return QStringLiteral("ventralogs"); }
  QString password() const { return QStringLiteral("logs2024"); }
  // Points the program at this server (VENTRAIDE_FTP_HOST, _PORT, _USER, _PASSWORD); clearEnv
  // takes that away again.
  void exportEnv() const;
  static void clearEnv();
  // Ends every fault the server was started with (its "clear" control line); true once it said so.
  bool clearFaults(int timeoutMs = 5000);
  // Starts a fault while the server runs: "zeros", "truncate" or "refuse-retr" (as the options
  // --stor-zeros, --stor-truncate, --refuse-retr); true once it said so.
  bool startFault(const QString &name, int timeoutMs = 5000);

 private:
  bool control(const QByteArray &line, const QByteArray &answer, int timeoutMs);
  std::unique_ptr<QTemporaryDir> tmp_;
  QString root_;
  QStringList args_;
  QProcess proc_;
  quint16 port_ = 0;
};
