// Memory and deadline of the log workflow's link against a simulated scanner:
//  1. peak RSS while a 64 MiB .NV4 log is read from the unpaced simulator, against the idle RSS
//     measured just before in the same run (goal: at most twice the log's size above idle);
//  2. a scanner that trickles a block (5 bytes/s) ends the read by the block's deadline instead
//     of holding it for as long as bytes keep coming.
//
// usage: scanner_log_memory [--sim PATH] [--mib N]
//   PATH defaults to $VENTRA_SIM, else ../tools/ventra-sim beside this program.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <string>

#include "BenchPeers.h"
#include "protocol/ProtocoloVentraComLog.h"

namespace {
using bench::waitLine;

int fail(const char *what) {
  std::fprintf(stderr, "scanner_log_memory: %s\n", what);
  return 1;
}

// A field of /proc/self/status in KiB (VmRSS, VmHWM).
long statusKiB(const char *field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  return -1;
}

// Resets the peak (VmHWM) to the current RSS.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return bool(out);
}

bool writeLog(const QString &path, qint64 size) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  QByteArray chunk(1 << 20, '\0');
  uint32_t x = 2463534242u;
  for (qint64 done = 0; done < size; done += chunk.size()) {
    for (auto &c : chunk) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = char(x);
    }
    if (f.write(chunk.constData(), std::min<qint64>(chunk.size(), size - done)) < 0) return false;
  }
  return true;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString simPath = qEnvironmentVariable("VENTRA_SIM");
  qint64 mib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--sim")
      simPath = QString::fromLocal8Bit(argv[i + 1]);
    else if (a == "--mib")
      mib = std::max(1, std::atoi(argv[i + 1]));
  }
  if (simPath.isEmpty()) simPath = QCoreApplication::applicationDirPath() + "/../tools/ventra-sim";
  if (!QFileInfo(simPath).isExecutable()) return fail("ventra-sim not found (use --sim PATH)");

  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), files = tmp.filePath("files"), pasta = tmp.filePath("pc") + "/";
  for (const QString &d : {devices, files, pasta}) QDir().mkpath(d);
  QFile::setPermissions(devices, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  const qint64 size = mib * 1024 * 1024;
  if (!writeLog(files + "/00000000.NV4", size)) return fail("cannot write the log");
  if (!writeLog(files + "/00000001.NV4", 200)) return fail("cannot write the small log");

  QProcess sim;
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start(simPath, {"--files", files, "--devices", devices, "--type", "10"});
  if (!sim.waitForStarted(5000) || waitLine(sim, "plugged", 5000).isEmpty()) return fail("simulator did not plug");

  int rc = 0;
  {
    TClassProtocoloVentraComLog p(pasta);
    if (!p.LocalizaVentra()) return fail("scanner not found");
    // 1. memory
    const long idle = statusKiB("VmRSS");
    if (!resetPeak()) return fail("cannot reset the peak RSS (/proc/self/clear_refs)");
    QElapsedTimer t;
    t.start();
    bool naoExiste = false;
    const bool ok = p.GetArquivoNovoComando("00000000.NV4", naoExiste);
    const qint64 ms = t.elapsed();
    const long peak = statusKiB("VmHWM");
    const double above = double(peak - idle) * 1024.0;
    const double ratio = above / double(size);
    std::printf("log read: %s, %lld MiB in %.1f s\n", ok ? "ok" : "FAILED", static_cast<long long>(mib),
                double(ms) / 1000.0);
    std::printf("idle RSS %ld KiB, peak RSS %ld KiB, peak above idle = %.2f x the log's size (goal <= 2.00)\n", idle,
                peak, ratio);
    if (!ok || QFileInfo(pasta + "00000000.NV4").size() != size || ratio > 2.0) rc = 1;
    QFile::remove(pasta + "00000000.NV4");

    // 2. a trickling scanner
    sim.write("block-bps 5\n");
    sim.waitForBytesWritten(1000);
    waitLine(sim, "ok block-bps", 3000);
    t.restart();
    const bool trickled = p.GetArquivoNovoComando("00000001.NV4", naoExiste);
    const qint64 trickleMs = t.elapsed();
    // blocks of 50 bytes plus their trailer; the first one meets the deadline
    const qint64 prazo = ProtocoloVentra::PrazoMs(50 + 20, ProtocoloVentra::kBlocoSilencioMs);
    std::printf(
        "trickling scanner (5 bytes/s, a 70-byte block takes 14 s): read %s after %.2f s, block deadline "
        "%.2f s (%.2f x the deadline)\n",
        trickled ? "COMPLETED" : "ended", double(trickleMs) / 1000.0, double(prazo) / 1000.0,
        double(trickleMs) / double(prazo));
    if (trickled) rc = 1;
  }
  sim.kill();
  sim.waitForFinished(3000);
  return rc;
}
