/*
 * Drives a server child process through its standard streams and HTTP. start launches it on port 0
 * and reads stdout lines until it announces "listening" with the bound port, noting each
 * "backoffice" line's service and port on the way. Later stdout lines are buffered by readLine in
 * pending_ and sorted by collect into request and reply lists. The back office's log, store and
 * injected failures are reached over HTTP on the main port, and stop asks the process to quit on
 * stdin before killing it. exportEnv and clearEnv set and remove the VENTRAIDE_* variables that
 * point the program at these ports.
 */
#include "support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "server/HttpClient.h"

// The temporary directory lives as long as this object; root_ is its "files" sub-folder, made here
// so putFile works before start.
ServerProcess::ServerProcess(QStringList extraArgs)
    : tmp_(std::make_unique<QTemporaryDir>()), args_(std::move(extraArgs)) {
  root_ = tmp_->filePath("files");
  QDir().mkpath(root_);
}

ServerProcess::~ServerProcess() { stop(); }

QString ServerProcess::defaultSeed() { return QStringLiteral(VENTRA_SOURCE_DIR "/tests/support/backoffice/seed.json"); }

bool ServerProcess::start(int timeoutMs) {
  QStringList args{"--port", "0", "--root", root_};
  // --backoffice-any-scanner is added only when the caller brought no seed or data of its own; the
  // caller's arguments follow the defaults.
  if (!args_.contains("--backoffice-seed") && !args_.contains("--backoffice-data")) args << "--backoffice-any-scanner";
  args << args_;
  proc_.setProgram(QStringLiteral(VENTRA_SERVER_PATH));
  proc_.setArguments(args);
  // The server's stderr goes straight to the test's stderr, leaving stdout for the announcement
  // lines parsed below.
  proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  proc_.start();
  if (!proc_.waitForStarted(timeoutMs)) return false;
  QDeadlineTimer deadline(timeoutMs);
  while (!deadline.hasExpired()) {
    // Every read gets what is left of the one deadline, at least 1 ms, so the whole wait stays
    // within timeoutMs.
    const QString line = readLine(int(std::max<qint64>(deadline.remainingTime(), 1)));
    // The service name is the line's second word and its port whatever follows the last ':'.
    if (line.startsWith("backoffice ")) backOffice_[line.section(' ', 1, 1)] = quint16(line.section(':', -1).toUInt());
    if (line.startsWith("listening ")) {
      port_ = quint16(line.section(':', -1).toUInt());
      // A "listening" line whose port does not parse to a nonzero number counts as a failed start.
      return port_ != 0;
    }
    // A null line means the deadline passed or the process ended; no announcement will come.
    if (line.isNull()) break;
  }
  return false;
}

void ServerProcess::stop() {
  if (proc_.state() == QProcess::NotRunning) return;
  // "quit" on stdin and a closed write channel let the server end by itself; it is killed only
  // after 3 s without exiting.
  proc_.write("quit\n");
  proc_.closeWriteChannel();
  if (!proc_.waitForFinished(3000)) {
    proc_.kill();
    proc_.waitForFinished(3000);
  }
}

// Any existing file is overwritten; a file that cannot be opened is left unwritten with nothing
// returned.
void ServerProcess::putFile(const QString &relative, const QByteArray &data) {
  const QString path = root_ + "/" + relative;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(data);
}

QString ServerProcess::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }
QString ServerProcess::filesUrl() const { return baseUrl() + "ventraide/files/"; }
QString ServerProcess::probeUrl() const { return baseUrl() + "generate_204"; }

// Returns the next complete line from pending_, reading more stdout as needed; a partial line
// stays buffered for the next call. Buffered lines are still handed out after the process has
// ended, and a null QString means no line came before the deadline, so callers test isNull rather
// than isEmpty.
QString ServerProcess::readLine(int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    const qsizetype nl = pending_.indexOf('\n');
    if (nl >= 0) {
      const QString line = QString::fromUtf8(pending_.left(nl));
      pending_.remove(0, nl + 1);
      return line;
    }
    if (deadline.hasExpired() || proc_.state() == QProcess::NotRunning) return {};
    proc_.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    pending_ += proc_.readAllStandardOutput();
  }
}

// Each readLine call starts a fresh settleMs window, so reading goes on while lines keep arriving
// and stops after settleMs of silence; lines of other kinds are dropped.
void ServerProcess::collect(int settleMs) {
  for (;;) {
    const QString line = readLine(settleMs);
    if (line.isNull()) break;
    if (line.startsWith("served ")) served_ << line.mid(7);
    if (line.startsWith("request ")) received_ << line.mid(8);
  }
}

// The lists are never cleared, so each call returns everything seen since start.
QStringList ServerProcess::received(int settleMs) {
  collect(settleMs);
  return received_;
}

QStringList ServerProcess::requests(int settleMs) {
  collect(settleMs);
  return served_;
}

QString ServerProcess::portalUrl() const { return baseUrl() + "portal/"; }
QString ServerProcess::cepUrl() const { return baseUrl() + "cep/"; }

quint16 ServerProcess::backOfficePort(const QString &service) const {
  const auto it = backOffice_.find(service);
  // 0 for a service the server never announced.
  return it == backOffice_.end() ? 0 : it->second;
}

QString ServerProcess::backOfficeBase(const QString &service) const {
  return QStringLiteral("http://127.0.0.1:%1/").arg(backOfficePort(service));
}

void ServerProcess::exportEnv() const {
  qputenv("VENTRAIDE_PROBE_URL", probeUrl().toUtf8());
  qputenv("VENTRAIDE_PORTAL_URL", portalUrl().toUtf8());
  qputenv("VENTRAIDE_CEP_URL", cepUrl().toUtf8());
  qputenv("VENTRAIDE_API_HOST", "http://127.0.0.1");
  qputenv("VENTRAIDE_API_PORT_CORE", QByteArray::number(backOfficePort("core")));
  qputenv("VENTRAIDE_API_PORT_LOGS", QByteArray::number(backOfficePort("logs")));
  qputenv("VENTRAIDE_API_PORT_SUPPORT", QByteArray::number(backOfficePort("support")));
}

void ServerProcess::clearEnv() {
  for (const char *v : {"VENTRAIDE_PROBE_URL", "VENTRAIDE_PORTAL_URL", "VENTRAIDE_CEP_URL", "VENTRAIDE_API_HOST",
                        "VENTRAIDE_API_PORT_CORE", "VENTRAIDE_API_PORT_LOGS", "VENTRAIDE_API_PORT_SUPPORT"})
    qunsetenv(v);
}

namespace {
// One blocking HTTP call to the server's control endpoints; a body is sent only when non-empty.
HttpClient::Reply control(const QString &method, const QString &url, const QByteArray &body = {}) {
  HttpClient::Request r;
  r.method = method;
  r.url = url;
  r.body = body;
  r.hasBody = !body.isEmpty();
  r.maxBodyBytes = 256 * 1024 * 1024;  // the request log may hold the big bodies a test sent
  return HttpClient::Perform(r);
}
}  // namespace

nlohmann::json ServerProcess::backOfficeLog() const {
  const auto reply = control("GET", baseUrl() + "backoffice/log");
  // Parsed without exceptions: an unparsable or failed reply gives an empty array instead of
  // throwing.
  auto doc = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
  return doc.is_discarded() ? nlohmann::json::array() : doc;
}

void ServerProcess::clearBackOfficeLog() const { control("POST", baseUrl() + "backoffice/log/clear"); }

nlohmann::json ServerProcess::backOfficeStore() const {
  const auto reply = control("GET", baseUrl() + "backoffice/store");
  auto doc = nlohmann::json::parse(reply.body.toStdString(), nullptr, false);
  return doc.is_discarded() ? nlohmann::json::object() : doc;
}

bool ServerProcess::putRecord(const QString &collection, const QString &key, const nlohmann::json &record) const {
  const auto reply = control("PUT", baseUrl() + "backoffice/store/" + collection + "/" + key,
                             QByteArray::fromStdString(record.dump()));
  // True only when the request reached the server and it answered 204.
  return reply.transportOk && reply.status == 204;
}

bool ServerProcess::addFailure(const QString &rule) const {
  const auto reply = control("POST", baseUrl() + "backoffice/fail", rule.toUtf8());
  return reply.transportOk && reply.status == 204;
}

void ServerProcess::clearFailures() const { control("POST", baseUrl() + "backoffice/fail/clear"); }
