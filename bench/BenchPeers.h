#pragma once
// Shared by the whole-workflow programs of bench/: the peers as child processes whose status
// lines arrive through the Qt event loop, and a pump that waits for a condition.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <functional>

namespace bench {

inline bool pumpUntil(const std::function<bool()> &pred, qint64 timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > timeoutMs) return pred();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(2);
  }
  return true;
}

// The first line starting with prefix that a child whose output is read directly prints.
inline QString waitLine(QProcess &p, const QString &prefix, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < timeoutMs) {
    while (p.canReadLine()) {
      const QString line = QString::fromUtf8(p.readLine()).trimmed();
      if (line.startsWith(prefix)) return line;
    }
    p.waitForReadyRead(100);
  }
  return {};
}

inline void pumpFor(qint64 ms) {
  pumpUntil([] { return false; }, ms);
}

// A peer program; every stdout line goes to onLine (from the event loop) and into lines.
class Peer {
 public:
  std::function<void(const QString &)> onLine;
  QStringList lines;

  Peer() {
    QObject::connect(&p_, &QProcess::readyReadStandardOutput, [this] { drain(); });
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  ~Peer() { stop(); }

  bool start(const QString &program, const QStringList &args, const QString &readyPrefix, int timeoutMs = 10000) {
    p_.start(program, args);
    if (!p_.waitForStarted(timeoutMs)) return false;
    return !waitLine(readyPrefix, timeoutMs).isEmpty();
  }
  void send(const QString &line) {
    p_.write((line + "\n").toUtf8());
    p_.waitForBytesWritten(1000);
  }
  // The first line starting with prefix that arrives from now on.
  QString waitLine(const QString &prefix, int timeoutMs) {
    const qsizetype from = lines.size();
    QString hit;
    pumpUntil(
        [&] {
          drain();
          for (qsizetype i = from; i < lines.size(); ++i)
            if (lines[i].startsWith(prefix)) {
              hit = lines[i];
              return true;
            }
          return p_.state() == QProcess::NotRunning;
        },
        timeoutMs);
    return hit;
  }
  void stop() {
    if (p_.state() == QProcess::NotRunning) return;
    send("quit");
    if (!p_.waitForFinished(3000)) {
      p_.kill();
      p_.waitForFinished(3000);
    }
  }

 private:
  void drain() {
    pending_ += p_.readAllStandardOutput();
    qsizetype nl;
    while ((nl = pending_.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pending_.left(nl)).trimmed();
      pending_.remove(0, nl + 1);
      lines << line;
      if (onLine) onLine(line);
    }
  }
  QProcess p_;
  QByteArray pending_;
};

// The stand-in's back office, for the update's log step: its ports come in "backoffice" lines
// before "listening". Sets the variables on env, or on this process when env is null.
inline void pointAtBackOffice(const QStringList &serverLines, QProcessEnvironment *env = nullptr) {
  auto set = [&](const char *name, const QString &value) {
    if (env)
      env->insert(QString::fromLatin1(name), value);
    else
      qputenv(name, value.toLocal8Bit());
  };
  set("VENTRAIDE_API_HOST", QStringLiteral("http://127.0.0.1"));
  for (const QString &l : serverLines) {
    const QString kind = l.section(' ', 1, 1);
    if (!l.startsWith(QLatin1String("backoffice "))) continue;
    if (kind == QLatin1String("core")) set("VENTRAIDE_API_PORT_CORE", l.section(':', -1));
    if (kind == QLatin1String("logs")) set("VENTRAIDE_API_PORT_LOGS", l.section(':', -1));
    if (kind == QLatin1String("support")) set("VENTRAIDE_API_PORT_SUPPORT", l.section(':', -1));
  }
}

}  // namespace bench
