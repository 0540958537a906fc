#pragma once
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

// A ventra-maker-server process on an ephemeral loopback port, serving a temporary files folder.
// Without back-office records of its own (--backoffice-seed, --backoffice-data), its back office
// registers every scanner at its login with logs off and the terms answered, so the startup runs
// through without a window; tests of the back office pass defaultSeed() or a seed of their own.
class ServerProcess {
 public:
  explicit ServerProcess(QStringList extraArgs = {});
  static QString defaultSeed();  // tests/support/backoffice/seed.json
  ~ServerProcess();

  bool start(int timeoutMs = 5000);
  void stop();

  // Writes a file under the files folder (sub-folders created).
  void putFile(const QString &relative, const QByteArray &data);
  const QString &filesRoot() const { return root_; }
  quint16 port() const { return port_; }
  QString baseUrl() const;    // http://127.0.0.1:PORT/
  QString filesUrl() const;   // baseUrl + "ventraide/files/"
  QString probeUrl() const;   // baseUrl + "generate_204"
  QString portalUrl() const;  // baseUrl + "portal/"
  QString cepUrl() const;     // baseUrl + "cep/"

  // The back office's ports ("core", "logs", "support"); 0 when not bound.
  quint16 backOfficePort(const QString &service) const;
  QString backOfficeBase(const QString &service) const;  // http://127.0.0.1:PORT/
  // Points the program's build settings at this server (probe, portal, postal codes, back office)
  // through the VENTRAIDE_* variables; clearBackOfficeEnv removes them.
  void exportEnv() const;
  static void clearEnv();
  // The back office's request log (service, method, target, path, authorization, contentType,
  // body, status), its store, and changes at run time.
  nlohmann::json backOfficeLog() const;
  void clearBackOfficeLog() const;
  nlohmann::json backOfficeStore() const;
  bool putRecord(const QString &collection, const QString &key, const nlohmann::json &record) const;
  bool addFailure(const QString &rule) const;  // "METHOD:PATH=KIND[@TIMES]"
  void clearFailures() const;

  // Requests received so far, e.g. "GET /ventraide/files/sp/a.zip"; waits settleMs for late lines.
  QStringList received(int settleMs = 100);
  // Requests whose reply went out, e.g. "GET /ventraide/files/sp/a.zip 200".
  QStringList requests(int settleMs = 100);

 private:
  QString readLine(int timeoutMs);

  std::unique_ptr<QTemporaryDir> tmp_;
  QString root_;
  QStringList args_;
  QProcess proc_;
  QByteArray pending_;
  QStringList served_, received_;
  void collect(int settleMs);
  quint16 port_ = 0;
  std::map<QString, quint16> backOffice_;
};
