#pragma once
// ventraide-cli run as a script runs it: a process of its own, its standard error read line by
// line as it comes, its JSON report checked against the man page's member table.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/ManMembers.h"
#include "support/QtPump.h"

struct CliRun {
  int exitCode = -1;
  nlohmann::json report;  // the --json document; null without it or when it does not parse
  QString err;            // standard error
  QString out;            // standard output
};

// Runs the program in folder home to its end (or kills it after timeoutMs); onErrLine sees each
// line of its standard error as it comes; pid receives its process id once it started.
inline CliRun RunCli(const QString &home, const QStringList &args,
                     const std::function<void(const QString &)> &onErrLine, int timeoutMs, qint64 *pid) {
  QProcess p;
  p.setWorkingDirectory(home);
  QByteArray pendente;
  CliRun r;
  QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
    pendente += p.readAllStandardError();
    qsizetype nl;
    while ((nl = pendente.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pendente.left(nl));
      pendente.remove(0, nl + 1);
      r.err += line + '\n';
      if (onErrLine) onErrLine(line);
    }
  });
  p.start(VENTRA_CLI_PATH, args);
  if (!p.waitForStarted(5000)) return r;
  if (pid) *pid = p.processId();
  if (!PumpUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    return r;
  }
  r.err += QString::fromUtf8(pendente + p.readAllStandardError());
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  const QByteArray out = p.readAllStandardOutput();
  r.out = QString::fromUtf8(out);
  if (args.contains("--json")) {
    r.report = nlohmann::json::parse(out.toStdString(), nullptr, false);
    // every document carries exactly what the man page promises
    ManMembers::check(VENTRA_SOURCE_DIR "/packaging/man/ventraide-cli.1.in", r.report);
  }
  return r;
}
