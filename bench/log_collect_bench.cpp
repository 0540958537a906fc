// Log collection benchmark: a simulated scanner holding 1 MiB of logs (ten files from 4 KB to
// 300 KB) read through the log workflow's stack (ping before every command, each file in four
// block requests), once as fast as the pseudo-terminal goes and once paced at the real line
// rate (57600 baud 8N1 = 5760 bytes/s). The elapsed time is set against the bytes on the wire
// divided by 5760, the time is split by command, and the same files are read again through the
// first stack's 4 KB block reads for comparison.
//
// usage: log_collect_bench [--sim PATH] [--unpaced-only] [--scale F] [--verbose]
//   PATH defaults to $VENTRA_SIM, else ../tools/ventra-sim beside this program; F scales the log
//   sizes (0.25 gives a quarter of the bytes, for a quick look); --verbose lists every command
//   of the log stack with its time.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <map>
#include <vector>

#include "BenchPeers.h"
#include "protocol/LogIndiceFile.h"
#include "protocol/ProtocoloVentraComLog.h"
#include "protocol/VentraLib.h"

namespace {
using bench::pumpUntil;
using bench::waitLine;
// Wire bytes are divided by this to get the time the line itself needs; for example 11520 bytes
// take 2 s.
constexpr double kLineRate = 5760.0;
// There are ten entries, one per file (kDotLog + kDotNv4), passed to the simulator in this order;
// at scale 1 they sum to 1048576 bytes.
const std::vector<int> kSizes{4000, 12000, 30000, 60000, 100000, 150000, 200000, 300000, 96288, 96288};
// The counts are passed to the simulator, and segundaPilha only sets ok when the stack counts
// exactly these.
constexpr int kDotLog = 8, kDotNv4 = 2;

// Owns the simulator process. start succeeds only if the process starts within 5 s and prints a
// line beginning "plugged " within 10 s; the destructor asks a running simulator to quit and waits
// up to 5 s.
struct Sim {
  QProcess proc;
  bool start(const QString &path, const QStringList &args) {
    proc.setProgram(path);
    proc.setArguments(args);
    // stderr passes straight through, so stdout stays free for waitLine to read the simulator's
    // lines.
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.start();
    return proc.waitForStarted(5000) && !waitLine(proc, "plugged ", 10000).isEmpty();
  }
  ~Sim() {
    if (proc.state() == QProcess::NotRunning) return;
    proc.write("quit\n");
    proc.waitForFinished(5000);
  }
};

// Per-command tally: how many frames were sent, the seconds charged to them and the bytes they
// carried.
struct Parcial {
  int vezes = 0;
  double segundos = 0;
  qint64 bytesEnviados = 0;
};

struct Resultado {
  double segundos = 0;
  qint64 bytesLidos = 0;  // file content
  qint64 bytesLinha = 0;  // everything that crossed the line, both directions
  // Keyed by command name; std::map keeps the report in sorted command order.
  std::map<QString, Parcial> porComando;
  bool ok = false;
};

bool g_verbose = false;

// The second stack: counts and reads every log the way the log window does.
Resultado segundaPilha(const QString &pasta) {
  Resultado r;
  TClassProtocoloVentraComLog p(pasta);
  struct Envio {
    qint64 ns;
    QString cmd;
    int bytes;
  };
  std::vector<Envio> envios;
  QElapsedTimer t;
  qint64 recebidos = 0;
  // Each sent frame is recorded with its send time, command and the HexaCount of its text, which
  // is later added to the wire bytes.
  p.OnFrameEnviado = [&](const TClassFrameVentra &f) {
    envios.push_back({t.nsecsElapsed(), f.Comando, HexaCount(f.FrameToString())});
  };
  // Only log lines starting with "<<< " count as received bytes, measured after the four-character
  // prefix is stripped.
  p.OnLog = [&](const QString &l) {
    if (l.startsWith(QLatin1String("<<< "))) recebidos += HexaCount(l.mid(4).trimmed());
  };
  if (!p.LocalizaVentra()) return r;
  // LocalizaVentra's own traffic is dropped here, so only counting and reading the logs is timed
  // and tallied.
  envios.clear();
  recebidos = 0;
  t.start();
  const uint32_t qtdLog = p.GetQtdLogsDotLog(), qtdNv4 = p.GetQtdLogsDotNV4();
  bool ok = true;
  // The loop stops at the first failed read; the .NV4 loop below is then skipped because ok is
  // false.
  for (uint32_t n = 0; n < qtdLog && ok; ++n) {
    bool naoExiste = false, grande = false;
    ok = p.GetArquivoNovoComando(LogIndice::NomeLog(n, ".LOG"), naoExiste, grande);
  }
  for (uint32_t n = 0; n < qtdNv4 && ok; ++n) {
    bool naoExiste = false;
    ok = p.GetArquivoNovoComando(LogIndice::NomeLog(n, ".NV4"), naoExiste);
  }
  const qint64 fim = t.nsecsElapsed();
  r.segundos = double(fim) / 1e9;
  r.ok = ok && qtdLog == kDotLog && qtdNv4 == kDotNv4;
  // A command is charged the time until the next frame was sent, or until the end for the last
  // frame, so reply waiting counts against the request. For example, frames at 0.10 s and 0.35 s
  // give the first one 250 ms.
  for (size_t i = 0; i < envios.size(); ++i) {
    const qint64 ate = i + 1 < envios.size() ? envios[i + 1].ns : fim;
    if (g_verbose)
      std::printf("    %9.3f %s %8.3f ms\n", double(envios[i].ns) / 1e9, qPrintable(envios[i].cmd),
                  double(ate - envios[i].ns) / 1e6);
    Parcial &pc = r.porComando[envios[i].cmd];
    ++pc.vezes;
    pc.segundos += double(ate - envios[i].ns) / 1e9;
    pc.bytesEnviados += envios[i].bytes;
    r.bytesLinha += envios[i].bytes;
  }
  r.bytesLinha += recebidos;
  // Content bytes come from the files left on disk, not from the protocol's counts.
  for (const QString &f : QDir(pasta).entryList({"0*.LOG", "0*.NV4"}, QDir::Files))
    r.bytesLidos += QFileInfo(pasta + f).size();
  return r;
}

// The first stack: the device session's file read, 4 KB blocks each with its own request and CRC.
Resultado primeiraPilha(const QString &pasta, const QStringList &nomes) {
  Resultado r;
  auto *lib = TClass_VentraLib::GetInstance();
  lib->SetHandle();
  bool listed = false, opened = false;
  lib->OnDeviceListReady = [&] { listed = true; };
  lib->OnDeviceOpened = [&] { opened = true; };
  lib->ListarPortasCOM();
  // Waits up to 5 s for the port list, then uses only the first port.
  if (!pumpUntil([&] { return listed; }, 5000) || lib->ListaPortas().empty()) return r;
  if (!lib->OpenConnection(lib->ListaPortas()[0]->COM_NAME())) return r;
  lib->CheckSerial();
  // Waits up to 30 s for the device to open after CheckSerial.
  if (!pumpUntil([&] { return opened; }, 30000)) return r;
  QElapsedTimer t;
  t.start();
  bool ok = true;
  QString err;
  // Because of the short-circuit, no further file is requested after one fails.
  for (const QString &n : nomes) ok = ok && lib->GetFileToFolder(pasta, n, err);
  r.segundos = double(t.nsecsElapsed()) / 1e9;
  r.ok = ok;
  for (const QString &n : nomes) r.bytesLidos += QFileInfo(pasta + n).size();
  // This is a ceiling division over the total bytes, not per file, so it estimates the block
  // requests rather than counting them.
  const qint64 blocos = (r.bytesLidos + TClass_VentraLib::kBlockSize - 1) / TClass_VentraLib::kBlockSize;
  // All the time is charged to "BF" with no bytes sent, so bytesLinha stays 0 and relatorio skips
  // the wire line for this stack.
  r.porComando["BF"] = {int(blocos), r.segundos, 0};
  TClass_VentraLib::FreeInstance();
  return r;
}

// The elapsed-to-wire ratio is printed only for the paced pass. Each command's share is its
// seconds over the total, and its per-call time is seconds divided by vezes.
void relatorio(const char *titulo, const Resultado &r, bool pacing) {
  std::printf("\n%s\n", titulo);
  std::printf("  %lld bytes of logs in %.3f s (%.0f bytes/s)\n", static_cast<long long>(r.bytesLidos), r.segundos,
              r.segundos > 0 ? double(r.bytesLidos) / r.segundos : 0.0);
  if (r.bytesLinha > 0) {
    const double linha = double(r.bytesLinha) / kLineRate;
    std::printf("  on the wire %lld bytes (both directions): bytes/5760 = %.3f s", static_cast<long long>(r.bytesLinha),
                linha);
    if (pacing) std::printf(", elapsed / wire time = %.3f", r.segundos / linha);
    std::printf("\n");
  }
  for (const auto &[cmd, pc] : r.porComando)
    std::printf("  %-3s x%-5d %8.3f s  %5.1f %%  (%.2f ms each)\n", qPrintable(cmd), pc.vezes, pc.segundos,
                r.segundos > 0 ? pc.segundos / r.segundos * 100 : 0.0, pc.vezes ? pc.segundos / pc.vezes * 1000 : 0.0);
}

int fail(const char *what) {
  std::fprintf(stderr, "log_collect_bench: %s\n", what);
  return 1;
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString simPath = qEnvironmentVariable("VENTRA_SIM");
  bool soSemRitmo = false;
  double escala = 1.0;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    if (a == "--sim" && i + 1 < argc)
      simPath = QString::fromLocal8Bit(argv[++i]);
    else if (a == "--unpaced-only")
      soSemRitmo = true;
    else if (a == "--verbose")
      g_verbose = true;
    else if (a == "--scale" && i + 1 < argc)
      escala = std::max(0.01, QString::fromLocal8Bit(argv[++i]).toDouble());
  }
  // $VENTRA_SIM is used first and --sim overrides it; only when both are empty is the path beside
  // this program used.
  if (simPath.isEmpty()) simPath = QCoreApplication::applicationDirPath() + "/../tools/ventra-sim";
  if (!QFileInfo(simPath).isExecutable()) return fail("ventra-sim not found (use --sim PATH)");
  QStringList tamanhos;
  qint64 total = 0;
  for (const int s : kSizes) {
    // Each size is kept at least 1 byte. With --scale 0.25, 4000 becomes 1000 and 96288 becomes
    // 24072, for a total of 262144.
    const int v = std::max(1, int(s * escala));
    tamanhos << QString::number(v);
    total += v;
  }
  QStringList nomes;
  // The names are built with the same LogIndice::NomeLog calls that segundaPilha uses, so the
  // three copies compared below line up.
  for (int n = 0; n < kDotLog; ++n) nomes << LogIndice::NomeLog(uint32_t(n), ".LOG");
  for (int n = 0; n < kDotNv4; ++n) nomes << LogIndice::NomeLog(uint32_t(n), ".NV4");
  std::printf("logs: %d .LOG and %d .NV4, %lld bytes (%s)\n", kDotLog, kDotNv4, static_cast<long long>(total),
              qPrintable(tamanhos.join(',')));

  // Keyed by the pacing flag; std::map orders false first, so the unpaced row prints before the
  // paced one.
  std::map<bool, std::pair<Resultado, Resultado>> medidas;
  for (const bool ritmo : {false, true}) {
    if (ritmo && soSemRitmo) break;
    // Each pass gets a fresh directory. sim is declared after tmp, so the simulator is told to
    // quit before the directory is removed.
    QTemporaryDir tmp;
    const QString devices = tmp.filePath("devices"), files = tmp.filePath("files");
    const QString pasta2 = tmp.filePath("second") + "/", pasta1 = tmp.filePath("first") + "/";
    for (const QString &d : {devices, files, pasta1, pasta2}) QDir().mkpath(d);
    // These are set before either stack runs in this pass; the simulator gets the same devices
    // folder through its arguments.
    qputenv("VENTRAIDE_DEVICES", devices.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", tmp.path().toLocal8Bit());
    QStringList args{"--devices",   devices,
                     "--files",     files,
                     "--logs",      QString::number(kDotLog),
                     "--nv4-logs",  QString::number(kDotNv4),
                     "--log-sizes", tamanhos.join(',')};
    if (ritmo) args << "--pace";
    Sim sim;
    if (!sim.start(simPath, args)) return fail("simulator did not start");
    // Both stacks read from the same simulator in turn, the log stack first.
    Resultado segunda = segundaPilha(pasta2);
    if (!segunda.ok) return fail("the log stack did not read every log");
    Resultado primeira = primeiraPilha(pasta1, nomes);
    if (!primeira.ok) return fail("the device session did not read every log");
    // Every file from both stacks must match byte for byte what the simulator was given in its
    // files folder.
    for (const QString &n : nomes) {
      QFile a(pasta1 + n), b(pasta2 + n), c(files + "/" + n);
      if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || !c.open(QIODevice::ReadOnly))
        return fail("a log is missing");
      const QByteArray orig = c.readAll();
      if (a.readAll() != orig || b.readAll() != orig) return fail("a log read back differs");
    }
    const char *modo = ritmo ? "paced at 5760 bytes/s" : "unpaced (pseudo-terminal speed)";
    relatorio(qPrintable(QStringLiteral("log stack, %1").arg(modo)), segunda, ritmo);
    relatorio(qPrintable(QStringLiteral("device session 4 KB blocks, %1").arg(modo)), primeira, ritmo);
    medidas[ritmo] = {segunda, primeira};
  }
  std::printf("\nside by side (seconds)        log stack   4 KB blocks   ratio\n");
  for (const auto &[ritmo, par] : medidas)
    std::printf("  %-26s %9.3f   %11.3f   %5.2f\n", ritmo ? "paced" : "unpaced", par.first.segundos,
                par.second.segundos, par.second.segundos > 0 ? par.first.segundos / par.second.segundos : 0.0);
  // At scale 1 this is 1048576 / 5760 ≈ 182.044 s, the floor for the content without any framing.
  std::printf("  bytes/5760 for the content alone: %.3f s\n", double(total) / kLineRate);
  return 0;
}
