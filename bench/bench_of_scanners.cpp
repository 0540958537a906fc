// Bench-of-scanners benchmark: 1, 2 and 4 simulated V5 scanners, each on its own pseudo-terminal
// and paced at the real line rate (57600 baud 8N1 = 5760 bytes/s), updated from empty with the
// demo service pack through `ventraide-cli update --all --yes --json`, side by side in one run.
// For each bench size it reports the wall time and its ratio to the single scanner's, when each
// scanner's update started and ended (they must overlap), the peak memory of the whole bench (the
// coordinator and its workers, sampled), how many times each service-pack file and signature was
// downloaded, and whether every scanner ended byte-exact.
//
// usage: bench_of_scanners [--tools DIR] [--cli PATH] [--sizes 1,2,4] [--no-pace]
//   DIR holds ventra-sim, ventra-maker-server and ventra-demo-data (default ../tools beside this
//   program); PATH is ventraide-cli (default ../src/ventraide-cli).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "BenchPeers.h"

namespace {
using bench::pumpUntil;

// Prints the reason on stderr and gives 1, so main can return it directly as the exit status.
int fail(const char *what) {
  std::fprintf(stderr, "bench_of_scanners: %s\n", what);
  return 1;
}

// A missing or unreadable file gives an empty array rather than an error, so a /proc entry of a
// process that has just exited adds nothing.
QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Resident memory of a process and of every process below it, in KiB (Linux /proc).
qint64 treeRssKiB(qint64 pid) {
  qint64 total = 0;
  const QByteArray status = readAll(QStringLiteral("/proc/%1/status").arg(pid));
  // A line such as "VmRSS:   10240 kB" loses its 6-character tag, is trimmed and split on spaces,
  // and its first field, 10240, is added.
  for (const QByteArray &line : status.split('\n'))
    if (line.startsWith("VmRSS:")) total += line.mid(6).trimmed().split(' ').value(0).toLongLong();
  // Each thread lists its children in /proc/PID/task/TID/children as space-separated PIDs. Each
  // child is walked recursively, so workers started by any thread, and their own children, are
  // summed. Empty fields parse as 0 and fail the c > 0 test.
  for (const QString &task :
       QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    for (const QByteArray &child : readAll(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(task)).split(' '))
      if (const qint64 c = child.trimmed().toLongLong(); c > 0) total += treeRssKiB(c);
  return total;
}

// One simulated scanner and what the run learned about it. startMs and endMs stay -1 until its
// stderr shows a first progress line or a "fim: " line, and both are measured on runBench's clock.
struct Scanner {
  int serial = 0;
  QString files;
  std::unique_ptr<bench::Peer> sim;
  qint64 startMs = -1, endMs = -1;
  QString result;
  // Set true only when the JSON report gives "done". It is cleared again if any written file that
  // also exists in the content directory differs from it; written counts the report's filesWritten
  // entries.
  bool byteExact = false;
  int written = 0;
};

// The measurements of one bench size. exitCode stays -1 when the command-line program did not exit
// normally.
struct Outcome {
  int n = 0;
  int exitCode = -1;
  double seconds = 0;
  qint64 peakKiB = 0;
  std::vector<Scanner> scanners;
  // packFiles counts distinct .zip paths under the pack folder served with status 200, and
  // packMaxDownloads is the highest count any one of them reached.
  int packFiles = 0, packMaxDownloads = 0, listDownloads = 0, signatureDownloads = 0;
};

// Runs one bench of n scanners in a fresh temporary directory: it builds the demo data, starts the
// server and n simulators, runs the update once and fills out. It returns false only when the data
// builder or a peer fails. A failed update still returns true, with the failure recorded in out.
// On an early return, the Peer destructors stop the peers.
bool runBench(int n, const QString &tools, const QString &cli, bool pace, Outcome &out) {
  out.n = n;
  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), home = tmp.filePath("home") + "/", served = tmp.filePath("served"),
                content = tmp.filePath("content") + "/";
  for (const QString &d : {devices, home, served, content}) QDir().mkpath(d);
  QFile::setPermissions(devices, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // execute gives the tool's exit code, or a negative value when it could not run; either way,
  // anything but 0 aborts this bench.
  if (QProcess::execute(tools + "/ventra-demo-data",
                        {"--out", served, "--sp", "41", "--content", content, "--fw-version", "500"}) != 0)
    return false;

  bench::Peer server;
  if (!server.start(tools + "/ventra-maker-server", {"--port", "0", "--root", served, "--backoffice-any-scanner"},
                    "listening "))
    return false;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString base = "http://127.0.0.1:" + server.lines.filter("listening ").value(0).section(':', -1) + "/";
  env.insert("VENTRAIDE_DEVICES", devices);
  env.insert("VENTRAIDE_HOME", home);
  env.insert("VENTRAIDE_DOWNLOAD_URL", base + "ventraide/files/");
  env.insert("VENTRAIDE_PROBE_URL", base + "generate_204");
  env.insert("VENTRAIDE_PORTAL_URL", base + "portal/");
  env.insert("VENTRAIDE_CEP_URL", base + "cep/");
  // Runtime files the program keeps under the XDG runtime directory stay inside this run's
  // temporary directory.
  env.insert("XDG_RUNTIME_DIR", tmp.path());
  bench::pointAtBackOffice(server.lines, &env);

  // The vector is sized before any simulator starts and never grows afterwards, so the Scanner
  // pointers that scannerOf hands out stay valid.
  out.scanners.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    Scanner &s = out.scanners[size_t(i)];
    // Consecutive serials keep each simulator distinct in the CLI's stderr and in its JSON report.
    s.serial = 512345 + i;
    s.files = tmp.filePath(QStringLiteral("sim%1").arg(i));
    QDir().mkpath(s.files);
    s.sim = std::make_unique<bench::Peer>();
    QStringList args{"--devices", devices, "--files", s.files, "--type",   "10",
                     "--sp",      "40",    "--fs",    "1",     "--serial", QString::number(s.serial)};
    if (pace) args << "--pace";
    // start returns only after the simulator prints "plugged ", so every device exists before the
    // update begins.
    if (!s.sim->start(tools + "/ventra-sim", args, "plugged ")) return false;
  }

  QProcess p;
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(home);
  QElapsedTimer clock;
  QByteArray pending;
  QMap<QString, int> serialOfPort;
  // who is a port name or a serial. A port already announced maps to its serial; otherwise who is
  // read as a number, which is 0 when it is not one. No scanner has serial 0, so unknown prefixes
  // give nullptr.
  auto scannerOf = [&](const QString &who) -> Scanner * {
    const int serial = serialOfPort.value(who, who.toInt());
    for (Scanner &s : out.scanners)
      if (s.serial == serial) return &s;
    return nullptr;
  };
  static const QRegularExpression progress(QStringLiteral("^\\d+/\\d+ "));
  // A read can end mid-line, so stderr bytes are buffered in pending and only complete lines are
  // handled. Each line has the form "who: what".
  QObject::connect(&p, &QProcess::readyReadStandardError, [&] {
    pending += p.readAllStandardError();
    qsizetype nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const QString line = QString::fromUtf8(pending.left(nl));
      pending.remove(0, nl + 1);
      const QString who = line.section(QStringLiteral(": "), 0, 0), what = line.section(QStringLiteral(": "), 1);
      // An identification line ends with the port name and carries the serial as its prefix, so
      // later lines prefixed with that port are charged to that scanner.
      if (what.startsWith(QLatin1String("identificado na porta "))) serialOfPort[what.section(' ', -1)] = who.toInt();
      Scanner *s = scannerOf(who);
      if (!s) continue;
      // an update starts with its first file and ends when its worker does
      if (s->startMs < 0 && progress.match(what).hasMatch()) s->startMs = clock.elapsed();
      if (what.startsWith(QLatin1String("fim: "))) s->endMs = clock.elapsed();
    }
  });
  clock.start();
  p.start(cli, {"update", "--all", "--yes", "--json"});
  if (!p.waitForStarted(5000)) return false;
  const qint64 pid = p.processId();
  QElapsedTimer sample;
  sample.start();
  // Events keep flowing, so stderr lines are timed as they arrive. The tree's RSS is sampled at
  // most every 100 ms, which makes peakKiB a sampled maximum. The wait gives up after 30 minutes.
  pumpUntil(
      [&] {
        if (sample.elapsed() >= 100) {
          sample.restart();
          out.peakKiB = std::max(out.peakKiB, treeRssKiB(pid));
        }
        return p.state() == QProcess::NotRunning;
      },
      30 * 60 * 1000);
  out.seconds = double(clock.elapsed()) / 1000.0;
  out.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  // Parsing runs with exceptions off. Unparsable output becomes a discarded value that is not an
  // object, so the loop is skipped and every scanner keeps an empty result and byteExact false.
  const auto report = nlohmann::json::parse(p.readAllStandardOutput().toStdString(), nullptr, false);

  const QStringList pack = QDir(content).entryList(QDir::Files);
  if (report.is_object() && report.contains("scanners"))
    for (const auto &r : report["scanners"]) {
      Scanner *s = scannerOf(QString::fromStdString(r["scanner"].value("serial", "")));
      if (!s) continue;
      s->result = QString::fromStdString(r.value("result", ""));
      s->byteExact = s->result == QLatin1String("done");
      for (const auto &f : r["filesWritten"]) {
        const QString name = QString::fromStdString(f.get<std::string>());
        ++s->written;
        // Only names present in the content directory are compared byte for byte against the
        // scanner's copy.
        if (pack.contains(name) && readAll(s->files + "/" + name) != readAll(content + name)) s->byteExact = false;
      }
    }

  // the stand-in says "served GET <path> <status>" for each reply
  std::map<QString, int> downloads;
  // Server lines still in flight after the CLI exits get 300 ms of event pumping to reach
  // server.lines before they are counted.
  bench::pumpFor(300);
  for (const QString &l : server.lines) {
    const QStringList parts = l.split(' ');
    // For example, "served GET /ventraide/files/sp/sp41/manifest.json 200" counts one download of
    // that path; lines with any other status are ignored.
    if (parts.size() == 4 && parts[0] == "served" && parts[1] == "GET" && parts[3] == "200") ++downloads[parts[2]];
  }
  const QString sp = "/ventraide/files/sp/sp41/";
  for (const auto &[path, count] : downloads) {
    if (!path.startsWith(sp)) continue;
    if (path.endsWith(".zip")) {
      ++out.packFiles;
      out.packMaxDownloads = std::max(out.packMaxDownloads, count);
    }
  }
  // operator[] yields 0 for a path that was never served.
  out.listDownloads = downloads[sp + "manifest.json"];
  out.signatureDownloads = downloads[sp + "manifest.json.minisig"];
  // Each stop sends "quit" and kills the peer if it has not exited within 3 s.
  for (Scanner &s : out.scanners) s.sim->stop();
  server.stop();
  return true;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString tools = QCoreApplication::applicationDirPath() + "/../tools";
  QString cli = QCoreApplication::applicationDirPath() + "/../src/ventraide-cli";
  // The first size is the baseline for the N/first column.
  QList<int> sizes{1, 2, 4};
  bool pace = true;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--tools" && i + 1 < argc) {
      tools = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--cli" && i + 1 < argc) {
      cli = QString::fromLocal8Bit(argv[++i]);
    } else if (a == "--sizes" && i + 1 < argc) {
      sizes.clear();
      // Entries that are not positive integers are dropped, so "1,x,4" keeps 1 and 4.
      for (const QString &n : QString::fromLocal8Bit(argv[++i]).split(','))
        if (n.toInt() > 0) sizes << n.toInt();
    } else if (a == "--no-pace") {
      pace = false;
    }
  }
  for (const char *exe : {"ventra-sim", "ventra-maker-server", "ventra-demo-data"})
    if (!QFileInfo(tools + "/" + exe).isExecutable()) return fail("tools not found (use --tools DIR)");
  if (!QFileInfo(cli).isExecutable()) return fail("ventraide-cli not found (use --cli PATH)");

  std::vector<Outcome> outcomes;
  for (const int n : sizes) {
    Outcome o;
    // A peer that fails to start ends the program with exit 1, before any table is printed.
    if (!runBench(n, tools, cli, pace, o)) return fail("a peer did not start");
    outcomes.push_back(std::move(o));
  }
  const double one = outcomes.front().seconds;
  bool ok = true;
  std::printf("bench of scanners, %s, demo service pack from empty, ventraide-cli update --all --yes\n",
              pace ? "paced at 5760 bytes/s" : "unpaced");
  std::printf("%3s %9s %8s %6s %10s %12s %10s %9s  %s\n", "N", "wall s", "N/first", "exit", "peak MiB", "pack files",
              "max dl", "list/sig", "scanners (start..end s, files written, result, byte-exact)");
  for (const Outcome &o : outcomes) {
    // The updates overlapped when the latest start comes before the earliest end. For example,
    // starts at 0.4, 0.5 and 0.6 s with ends at 40.1 and 40.3 s overlap. A scanner with no end is
    // left out of firstEnd.
    qint64 lastStart = 0, firstEnd = std::numeric_limits<qint64>::max();
    QString per;
    bool exact = true;
    for (const Scanner &s : o.scanners) {
      lastStart = std::max(lastStart, s.startMs);
      if (s.endMs >= 0) firstEnd = std::min(firstEnd, s.endMs);
      exact = exact && s.byteExact;
      per += QStringLiteral("%1 %2..%3 %4 %5 %6; ")
                 .arg(s.serial)
                 .arg(double(s.startMs) / 1000.0, 0, 'f', 1)
                 .arg(double(s.endMs) / 1000.0, 0, 'f', 1)
                 .arg(s.written)
                 .arg(s.result, s.byteExact ? QStringLiteral("exact") : QStringLiteral("NOT EXACT"));
    }
    // A bench of one scanner always counts as overlapping.
    const bool overlap = o.scanners.size() < 2 || lastStart < firstEnd;
    ok = ok && exact && overlap && o.exitCode == 0 && o.packMaxDownloads == 1 && o.listDownloads == 1 &&
         o.signatureDownloads == 1;
    std::printf("%3d %9.1f %8.3f %6d %10.1f %12d %10d %6d/%d  %s%s\n", o.n, o.seconds, o.seconds / one, o.exitCode,
                double(o.peakKiB) / 1024.0, o.packFiles, o.packMaxDownloads, o.listDownloads, o.signatureDownloads,
                qPrintable(per), overlap ? "" : "(updates did not overlap)");
  }
  // The time ratio is printed as a goal only and never enters ok.
  std::printf(
      "goal: N=4 over N=1 at most 1.10 (done when at most 1.25 on two cores); every pack file and its\n"
      "signed list downloaded once; every scanner byte-exact; the updates overlapping\n");
  // The exit is 0 only when every bench size met all the checks.
  return ok ? 0 : 1;
}
