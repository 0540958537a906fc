// Whole-process transfer benchmark: a simulated scanner paced at the real line rate
// (57600 baud 8N1 = 5760 bytes/s), a 64 KiB file written onto it and read back through the
// device session, and the achieved bytes/s of each direction against the line rate.
//
// usage: serial_transfer_bench [--sim PATH] [--size BYTES]
//   PATH defaults to $VENTRA_SIM, else ../tools/ventra-sim beside this program.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <random>

#include "BenchPeers.h"
#include "base/Crc64.h"
#include "protocol/VentraLib.h"

namespace {
using bench::pumpUntil;
using bench::waitLine;
// 57600 baud with 8N1 framing spends 10 bits per byte, so 57600 / 10 = 5760 bytes/s. Both ratios
// printed at the end divide the achieved rate by this value.
constexpr double kLineRate = 5760.0;

int fail(const char *what) {
  std::fprintf(stderr, "serial_transfer_bench: %s\n", what);
  return 1;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString simPath = qEnvironmentVariable("VENTRA_SIM");
  int size = 64 * 1024;
  // Arguments are taken in flag/value pairs, and a trailing flag with no value is ignored. A
  // non-numeric or zero --size gives atoi 0, which std::max raises to 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--sim")
      simPath = QString::fromLocal8Bit(argv[i + 1]);
    else if (a == "--size")
      size = std::max(1, std::atoi(argv[i + 1]));
  }
  if (simPath.isEmpty()) simPath = QCoreApplication::applicationDirPath() + "/../tools/ventra-sim";
  if (!QFileInfo(simPath).isExecutable()) return fail("ventra-sim not found (use --sim PATH)");

  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), files = tmp.filePath("files"), local = tmp.filePath("pc") + "/";
  for (const QString &d : {devices, files, local}) QDir().mkpath(d);
  qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
  qputenv("VENTRAIDE_HOME", tmp.path().toLocal8Bit());

  auto *lib = TClass_VentraLib::GetInstance();
  lib->SetHandle();
  bool connected = false, opened = false, listed = false;
  // The callbacks capture locals by reference and only set flags that pumpUntil polls. They are
  // installed before the simulator starts, so no connect, list or open event can be missed.
  lib->OnDeviceConnected = [&] { connected = true; };
  lib->OnDeviceListReady = [&] { listed = true; };
  lib->OnDeviceOpened = [&] { opened = true; };

  QProcess sim;
  sim.setProgram(simPath);
  sim.setArguments({"--pace", "--devices", devices, "--files", files});
  sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  sim.start();
  if (!sim.waitForStarted(5000) || waitLine(sim, "plugged ", 5000).isEmpty()) return fail("simulator did not start");
  // The steps run in a fixed order: arrival, then the port listing, then opening the first listed
  // port, then CheckSerial identification. Each step waits with its own timeout before the next
  // one starts.
  if (!pumpUntil([&] { return connected; }, 5000)) return fail("no arrival reported");
  lib->ListarPortasCOM();
  if (!pumpUntil([&] { return listed; }, 3000) || lib->ListaPortas().empty()) return fail("scanner not listed");
  const QString port = lib->ListaPortas()[0]->COM_NAME();
  if (!lib->OpenConnection(port)) return fail("port did not open");
  lib->CheckSerial();
  if (!pumpUntil([&] { return opened; }, 20000)) return fail("scanner not identified");

  QByteArray data(size, '\0');
  // A fixed seed of 42 makes every run write the same bytes, so the CRC printed at the end repeats
  // across runs of the same --size.
  std::mt19937 rng(42);
  for (auto &c : data) c = char(rng() & 0xFF);
  {
    // The scope closes the QFile, so the bytes are flushed to disk before GravaArquivo reads them.
    QFile f(local + "BENCH.BIN");
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) return fail("cannot write the local file");
  }

  QElapsedTimer t;
  t.start();
  if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
    lib->OnLog = [&](const QString &s) { std::printf("%8.3f %s\n", double(t.nsecsElapsed()) / 1e9, qPrintable(s)); };
  const bool wrote = lib->GravaArquivo(local, "BENCH.BIN");
  const double writeSec = double(t.nsecsElapsed()) / 1e9;
  if (!wrote) return fail("write failed");

  // The local copy is removed so that GetFileToFolder has to recreate it from the scanner. The
  // byte comparison then checks the round trip rather than the original file.
  QFile::remove(local + "BENCH.BIN");
  QString err;
  t.restart();
  const bool read = lib->GetFileToFolder(local, "BENCH.BIN", err);
  const double readSec = double(t.nsecsElapsed()) / 1e9;
  if (!read) return fail(qPrintable("read failed: " + err));
  QFile back(local + "BENCH.BIN");
  if (!back.open(QIODevice::ReadOnly) || back.readAll() != data) return fail("read-back differs");

  // For example, 65536 bytes in 12.0 s gives 5461.3 bytes/s and a ratio of 0.948.
  const double writeRate = size / writeSec, readRate = size / readSec;
  std::printf("file %d bytes, line rate %.0f bytes/s (57600 8N1)\n", size, kLineRate);
  std::printf("write  %8.3f s  %8.1f bytes/s  ratio %.3f\n", writeSec, writeRate, writeRate / kLineRate);
  std::printf("read   %8.3f s  %8.1f bytes/s  ratio %.3f\n", readSec, readRate, readRate / kLineRate);
  std::printf("crc %016llx, round trip byte-exact\n", static_cast<unsigned long long>(CalcCRC64Bytes(data)));

  TClass_VentraLib::FreeInstance();
  sim.write("quit\n");
  sim.waitForFinished(3000);
  return 0;
}
