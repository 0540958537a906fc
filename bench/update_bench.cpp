// Whole-update benchmark: the demo service pack written onto a simulated V5 paced at the real
// line rate (57600 baud 8N1 = 5760 bytes/s) through the main window's update steps, against the
// bound bytes / 5760 + 500 ms per written file + 10 ms per 16 KiB; then the same update again on
// the now up-to-date scanner, with the device commands it cost.
//
// With --profile, the first update's time is split by what the program was doing (from its trace
// lines, one interval per line, charged to the last marker line seen): the serial bytes and the
// described waits against everything else.
//
// usage: update_bench [--tools DIR] [--no-pace] [--profile]
//   DIR holds ventra-sim, ventra-maker-server and ventra-demo-data (default ../tools beside this program).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BenchPeers.h"
#include "app/FrmPrincipal.h"
#include "base/ConfLocal.h"
#include "base/JsonLib.h"
#include "base/Log.h"
#include "protocol/VentraLib.h"

namespace {
using bench::pumpUntil;
constexpr double kLineRate = 5760.0;

// Reads the process's lines as they come; remembers the simulator's "stored" lines.
struct Lines {
  QProcess &p;
  QStringList seen;
  // Returns the first line that starts with prefix, or an empty string on timeout. Every line
  // read, matching or not, is kept in seen, so later scans can find lines consumed while waiting
  // for another prefix. Lines after the match stay unread in the device. Polling in 50 ms steps
  // makes the timeout accurate only to about 50 ms.
  QString wait(const QString &prefix, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
      while (p.canReadLine()) {
        const QString line = QString::fromUtf8(p.readLine()).trimmed();
        seen << line;
        if (line.startsWith(prefix)) return line;
      }
      p.waitForReadyRead(50);
    }
    return {};
  }
  // Waits once, for up to 100 ms, then takes only the complete lines already buffered. A line that
  // arrives later is not collected.
  void drain() {
    p.waitForReadyRead(100);
    while (p.canReadLine()) seen << QString::fromUtf8(p.readLine()).trimmed();
  }
};

// What each trace line starts: the interval up to the next line is charged to it.
const char *categoryOf(const QString &t, const char *current) {
  // Order matters here: "GravaArquivo: C" is tested before the general "GravaArquivo: ", otherwise
  // the control-file write would be charged to the serial file bytes. A line that matches nothing
  // keeps the current category.
  if (t.startsWith(QLatin1String("Index: "))) return "compare: scanner's size and CRC, configuration save";
  if (t.startsWith(QStringLiteral("Crc não bate"))) return "record reset, local copy save";
  if (t.startsWith(QLatin1String("FTPFolder: "))) return "archive download: HEAD and GET";
  if (t.startsWith(QLatin1String("copiado com sucesso"))) return "unzip and CRC of the local copy";
  if (t.startsWith(QLatin1String("GravaArquivo: C"))) return "scanner's CRC control file written";
  if (t.startsWith(QLatin1String("GravaArquivo: "))) return "serial: file bytes (bound)";
  if (t.startsWith(QLatin1String("Aguardando Ack"))) return "serial: last ack and the 0.5 s wait (bound)";
  if (t.startsWith(QLatin1String("Ack - OK")) || t.startsWith(QLatin1String("Arquivo atualizado com sucesso")))
    return "bookkeeping: counters, local copy save";
  if (t.startsWith(QLatin1String("Acabou os arquivos"))) return "end of the loop";
  return current;
}

void printProfile(const std::vector<std::pair<qint64, QString>> &timed, qint64 bytes, int files) {
  std::map<std::string, double> spent;
  const char *current = "before the loop";
  // Each interval from line i to line i+1 is charged to the category in effect after line i, and
  // the last line gets no interval. Timestamps are in microseconds. For example, an "Index: " line
  // at 0, a "GravaArquivo: X" line at 300000 and a final line at 800000 charge 0.3 s to compare
  // and 0.5 s to serial.
  for (size_t i = 0; i + 1 < timed.size(); ++i) {
    current = categoryOf(timed[i].second, current);
    spent[current] += double(timed[i + 1].first - timed[i].first) / 1e6;
  }
  double total = 0;
  for (const auto &[k, v] : spent) total += v;
  std::printf("profile of the first update (%.2f s, %d files, %lld bytes; bytes/5760 = %.2f s, waits %.2f s)\n", total,
              files, static_cast<long long>(bytes), double(bytes) / kLineRate, 0.5 * files);
  std::vector<std::pair<double, std::string>> rows;
  for (const auto &[k, v] : spent) rows.emplace_back(v, k);
  // Sorting through reverse iterators orders the rows by seconds, largest first. Equal times fall
  // back to the category name in descending order.
  std::sort(rows.rbegin(), rows.rend());
  for (const auto &[v, k] : rows)
    std::printf("  %7.2f s  %5.1f ms/file  %s\n", v, files ? 1000.0 * v / files : 0.0, k.c_str());
}

int fail(const char *what) {
  std::fprintf(stderr, "update_bench: %s\n", what);
  return 1;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString tools = QCoreApplication::applicationDirPath() + "/../tools";
  bool pace = true, profile = false;
  // Flags are single words. A --tools with no following value is skipped.
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--tools" && i + 1 < argc)
      tools = QString::fromLocal8Bit(argv[++i]);
    else if (a == "--no-pace")
      pace = false;
    else if (a == "--profile")
      profile = true;
  }
  for (const char *exe : {"ventra-sim", "ventra-maker-server", "ventra-demo-data"})
    if (!QFileInfo(tools + "/" + exe).isExecutable()) return fail("tools not found (use --tools DIR)");

  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), simFiles = tmp.filePath("sim"), home = tmp.filePath("home") + "/",
                served = tmp.filePath("served");
  for (const QString &d : {devices, simFiles, home, served}) QDir().mkpath(d);
  qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  qputenv("VENTRAIDE_HOME", home.toLocal8Bit());
  // Any relative path used by the program now resolves inside the temporary home.
  QDir::setCurrent(home);
  // The demo data is built into served before the server starts, because the server's --root
  // points at it.
  if (QProcess::execute(tools + "/ventra-demo-data", {"--out", served, "--sp", "41", "--fw-version", "500"}) != 0)
    return fail("demo data not built");

  QProcess server;
  server.setProgram(tools + "/ventra-maker-server");
  // the back office takes the simulated scanner at its login (logs off, terms answered)
  server.setArguments({"--port", "0", "--root", served, "--backoffice-any-scanner"});
  server.start();
  Lines serverLines{server, {}};
  const QString listening = serverLines.wait("listening ", 5000);
  if (listening.isEmpty()) return fail("stand-in did not start");
  const QString base = "http://127.0.0.1:" + listening.section(':', -1) + "/";
  qputenv("VENTRAIDE_DOWNLOAD_URL", (base + "ventraide/files/").toLocal8Bit());
  qputenv("VENTRAIDE_PROBE_URL", (base + "generate_204").toLocal8Bit());
  qputenv("VENTRAIDE_PORTAL_URL", (base + "portal/").toLocal8Bit());
  // the log step asks the stand-in's back office (its ports were announced before "listening")
  qputenv("VENTRAIDE_API_HOST", "http://127.0.0.1");
  // The backoffice lines came before "listening", so wait already stored them in seen. For
  // example, "backoffice logs ...:40200" sets VENTRAIDE_API_PORT_LOGS to 40200. Names outside the
  // map are ignored.
  for (const QString &l : serverLines.seen) {
    static const QMap<QString, const char *> vars{{"core", "VENTRAIDE_API_PORT_CORE"},
                                                  {"logs", "VENTRAIDE_API_PORT_LOGS"},
                                                  {"support", "VENTRAIDE_API_PORT_SUPPORT"}};
    if (l.startsWith("backoffice ") && vars.contains(l.section(' ', 1, 1)))
      qputenv(vars[l.section(' ', 1, 1)], l.section(':', -1).toLocal8Bit());
  }

  QProcess sim;
  sim.setProgram(tools + "/ventra-sim");
  QStringList simArgs{"--devices", devices, "--files", simFiles, "--type", "10", "--sp", "40", "--fs", "1"};
  if (pace) simArgs << "--pace";
  sim.setArguments(simArgs);
  sim.start();
  Lines simLines{sim, {}};
  if (simLines.wait("plugged ", 5000).isEmpty()) return fail("simulator did not start");

  QStringList traces;
  std::vector<std::pair<qint64, QString>> timed;  // first update only, for the profile
  QElapsedTimer clock;
  clock.start();
  bool timing = false;
  const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
  Trace::setSink([&](const QString &l) {
    // The first 14 characters of each trace line are dropped, so the exact-text checks below
    // compare only the rest. timed is filled, in microseconds, only while timing is set.
    traces << l.mid(14);
    if (timing) timed.emplace_back(clock.nsecsElapsed() / 1000, l.mid(14));
    if (verbose) std::printf("%s\n", qPrintable(l));
  });
  // synced saves during the first update, by file
  std::map<QString, int> saves;
  // Saves are counted by completeBaseName, which drops only the last suffix, so "conf.json.tmp"
  // counts under "conf.json".
  TJsonLib::SetBeforeReplaceHook([&](const QString &temp) {
    if (timing) ++saves[QFileInfo(temp).completeBaseName()];
  });
  int rc = 0;
  {
    TfrmPrincipal frm;
    frm.FormCreate();
    if (!frm.FormShow()) return fail("main window did not start");
    if (!pumpUntil([&] { return traces.contains("11 - LiberaBotoes"); }, 60000)) return fail("scanner not ready");

    // traces is cleared so that the first update's end markers cannot end the second update at
    // once. The update also counts as done only when no step is pending, and gives up after one
    // hour.
    auto runUpdate = [&](double &seconds) {
      traces.clear();
      QElapsedTimer t;
      t.start();
      frm.acBtnAtualizar();
      const bool done = pumpUntil(
          [&] {
            return (traces.contains("Scanner Update 0X - FinalizaMnu") ||
                    traces.contains("Scanner Update 0X - InterrompeAtualizacao")) &&
                   !frm.StepPending();
          },
          3600000);
      seconds = double(t.nsecsElapsed()) / 1e9;
      return done;
    };

    double first = 0;
    // timing is on only with --profile, so timed and saves stay empty otherwise.
    timing = profile;
    if (!runUpdate(first)) return fail("first update did not end");
    timing = false;
    // Collects any "stored" lines still buffered. In each such line, the third space-separated
    // field is the byte count added to the total.
    simLines.drain();
    qint64 bytes = 0;
    int files = 0;
    for (const QString &l : simLines.seen)
      if (l.startsWith("stored ")) {
        bytes += l.section(' ', 2, 2).toLongLong();
        ++files;
      }
    // For example, 65536 bytes over 4 files gives 11.38 + 2.0 + 0.04 = 13.42 s.
    const double bound = bytes / kLineRate + 0.5 * files + 0.01 * (double(bytes) / 16384.0);
    // A value of -1 shows that the key was not found.
    const int errors = TClassConfLocal::GetInstance().ConfLocal_ReadInteger("ATUALIZACAO", "ERROR_COUNT", -1);
    std::printf("update of an empty V5 (%s)\n", pace ? "paced at 5760 bytes/s" : "unpaced");
    std::printf("  elapsed %.2f s, %d writes acknowledged, %lld bytes written, %d errors\n", first, files,
                static_cast<long long>(bytes), errors);
    std::printf("  bound %.2f s (bytes/5760 + 0.5 s per file + 10 ms per 16 KiB), ratio %.3f (aim <= 1.10)\n", bound,
                first / bound);

    if (profile) {
      printProfile(timed, bytes, files);
      std::printf("synced saves (temporary file, fsync, rename):");
      for (const auto &[name, n] : saves)
        std::printf(" %s %d (%.2f/file)", qPrintable(name), n, files ? double(n) / files : 0.0);
      std::printf("\n");
    }

    // Statistics are reset after the first update, so the stats reply covers only the second
    // update. mid(6) drops the "stats " prefix.
    sim.write("reset-stats\n");
    simLines.wait("ok", 3000);
    double second = 0;
    // A failed second update sets rc to 1, but the stats are still requested and printed.
    if (!runUpdate(second)) rc = fail("second update did not end");
    sim.write("stats\n");
    const QString stats = simLines.wait("stats ", 3000);
    std::printf("second update of the up-to-date scanner\n  elapsed %.2f s, device commands: %s\n", second,
                qPrintable(stats.mid(6)));
  }
  // The sink and the hook are cleared here, while the locals their lambdas capture still exist.
  Trace::setSink({});
  TJsonLib::SetBeforeReplaceHook({});
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  sim.write("quit\n");
  sim.waitForFinished(3000);
  server.write("quit\n");
  server.waitForFinished(3000);
  return rc;
}
