// Crashes during an update: the program is killed with SIGKILL at seeded saves of conf_local.jsn
// and of the local copy of the scanner's CRC control file, between writing the temporary file and
// renaming it over the old one (the narrowest window of a save), then started again and the
// update button pressed. After every kill both files must still be whole JSON; a last run without
// kills must end the update with the scanner byte-exact against the prepared list.
//
// usage: crash_kills [--tools DIR] [--seed N] [--kills N] [--pace]
//   The program runs itself as the killed child (--child); BENCH_VERBOSE=1 shows the child's traces.
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "BenchPeers.h"
#include "RecordingUi.h"
#include "app/FrmPrincipal.h"
#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/JsonLib.h"
#include "base/Log.h"
#include "base/ShellUi.h"
#include "protocol/VentraLib.h"
#include "update/FileCrcControl.h"
#include "update/ServicePackManager.h"

namespace {
using bench::Peer;
using bench::pumpUntil;

const QString kCrcFile = QStringLiteral("C512345.BIN");

QByteArray readAll(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The child: the program with a kill armed at the Nth replacement of one file
// (VENTRA_KILL_AT="conf_local.jsn:N"); it presses the update button and follows the run.
int childMain() {
  const QString killAt = qEnvironmentVariable("VENTRA_KILL_AT");
  const QString target = killAt.section(':', 0, 0) + QStringLiteral(".tmp");
  const int at = killAt.section(':', 1, 1).toInt();
  int seen = 0;
  if (!killAt.isEmpty())
    TJsonLib::SetBeforeReplaceHook([&](const QString &temp) {
      if (QFileInfo(temp).fileName() != target || ++seen < at) return;
      std::printf("killed at %s %d\n", qPrintable(target), seen);
      std::fflush(stdout);
      ::kill(::getpid(), SIGKILL);
    });
  bench::RecordingUi ui;
  ShellUi::install(&ui);
  QStringList traces;
  const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
  Trace::setSink([&](const QString &l) {
    traces << l.mid(14);
    if (verbose) std::printf("  | %s\n", qPrintable(l.mid(14)));
  });
  int rc = 3;
  {
    TfrmPrincipal frm;
    frm.FormCreate();
    if (!frm.FormShow() || !pumpUntil([&] { return traces.contains("11 - LiberaBotoes"); }, 60000)) {
      std::printf("not ready\n");
      return 4;
    }
    frm.acBtnAtualizar();
    pumpUntil(
        [&] {
          return frm.Tela().bitAtualizarVisible && !frm.Tela().bitCancelaAtualizacaoVisible && !frm.StepPending();
        },
        600000);
    for (const QString &t : ui.texts)
      // a run before this one may have finished the update already
      if (t.startsWith(QStringLiteral("Atualização terminada!")) ||
          t.startsWith(QStringLiteral("Equipamento atualizado com os arquivos do SP")))
        rc = 0;
    std::printf("end: %s\n", qPrintable(ui.texts.join(" | ").replace('\r', ' ')));
  }
  Trace::setSink({});
  ShellUi::install(nullptr);
  TClass_VentraLib::FreeInstance();
  TClassConfLocal::FreeInstance();
  return rc;
}

struct Rng {
  uint64_t s;
  int between(int lo, int hi) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return lo + int((s * 2685821657736338717ULL) % uint64_t(hi - lo + 1));
  }
};

bool wholeJson(const QString &file, bool array) {
  if (!QFile::exists(file)) return true;  // never written yet: nothing to lose
  const QByteArray text = readAll(file);
  const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
  return !doc.is_discarded() && (array ? doc.is_array() : doc.is_object());
}
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString tools = QCoreApplication::applicationDirPath() + "/../tools";
  uint64_t seed = 1;
  int kills = 10;
  bool pace = false;
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    const QString v = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
    if (a == "--child") return childMain();
    if (a == "--tools" && !v.isEmpty())
      tools = v, ++i;
    else if (a == "--seed" && !v.isEmpty())
      seed = v.toULongLong(), ++i;
    else if (a == "--kills" && !v.isEmpty())
      kills = v.toInt(), ++i;
    else if (a == "--pace")
      pace = true;
    else {
      std::fprintf(stderr, "usage: crash_kills [--tools DIR] [--seed N] [--kills N] [--pace]\n");
      return 2;
    }
  }
  tools = QFileInfo(tools).absoluteFilePath();
  QTemporaryDir tmp;
  const QString devices = tmp.filePath("devices"), home = tmp.filePath("home") + "/",
                content = tmp.filePath("content") + "/", simFiles = tmp.filePath("sim"),
                served = tmp.filePath("served");
  for (const QString &d : {devices, home, content, simFiles, served}) QDir().mkpath(d);
  QProcess demo;
  demo.start(tools + "/ventra-demo-data", {"--out", served, "--sp", "41", "--content", content, "--fw-version", "500"});
  if (!demo.waitForFinished(60000) || demo.exitCode() != 0) return std::printf("demo data not built\n"), 1;
  Peer server, sim;
  // the back office takes the simulated scanner at its login (logs off, terms answered)
  if (!server.start(tools + "/ventra-maker-server", {"--port", "0", "--root", served, "--backoffice-any-scanner"},
                    "listening "))
    return std::printf("stand-in did not start\n"), 1;
  const QString base = "http://127.0.0.1:" + server.lines.last().section(':', -1) + "/";
  QStringList simArgs{"--devices", devices, "--files", simFiles, "--type", "10", "--sp", "40", "--serial", "512345"};
  if (pace) simArgs << "--pace";
  if (!sim.start(tools + "/ventra-sim", simArgs, "plugged ")) return std::printf("simulator did not start\n"), 1;

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VENTRAIDE_DEVICES", devices);
  env.insert("VENTRAIDE_HOME", home);
  env.insert("VENTRAIDE_DOWNLOAD_URL", base + "ventraide/files/");
  env.insert("VENTRAIDE_PROBE_URL", base + "generate_204");
  env.insert("VENTRAIDE_PORTAL_URL", base + "portal/");
  bench::pointAtBackOffice(server.lines, &env);
  auto runChild = [&](const QString &killAt, QString &out) {
    QProcess child;
    QProcessEnvironment e = env;
    if (!killAt.isEmpty()) e.insert("VENTRA_KILL_AT", killAt);
    child.setProcessEnvironment(e);
    child.setWorkingDirectory(home);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"--child"});
    // the peers' lines keep arriving meanwhile
    pumpUntil([&] { return child.state() == QProcess::NotRunning; }, 900000);
    out = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE")) std::printf("%s\n", qPrintable(out));
    return child.exitStatus() == QProcess::CrashExit ? -SIGKILL : child.exitCode();
  };

  std::printf("crash kills: %d, seed %llu, %s\n", kills, (unsigned long long)seed, pace ? "paced" : "unpaced");
  Rng rng{seed * 0x9E3779B97F4A7C15ULL + 7};
  int killed = 0, broken = 0;
  for (int k = 0; k < kills; ++k) {
    // the configuration is saved a few times before the loop and then with every tenth file, the
    // local copy about once per file
    const bool conf = rng.between(0, 1) == 0;
    const QString killAt = QString("%1:%2").arg(conf ? "conf_local.jsn" : kCrcFile).arg(rng.between(1, conf ? 12 : 15));
    QString out;
    const int rc = runChild(killAt, out);
    const bool confOk = wholeJson(home + "conf_local.jsn", false);
    const bool copyOk = wholeJson(home + "vt/" + kCrcFile, true);
    if (rc == -SIGKILL) ++killed;
    if (!confOk || !copyOk) ++broken;
    std::printf("  kill %d at %s: %s; conf_local.jsn %s, local CRC copy %s\n", k + 1, qPrintable(killAt),
                rc == -SIGKILL ? "killed" : "the run ended first", confOk ? "whole" : "BROKEN",
                copyOk ? "whole" : "BROKEN");
  }
  QString out;
  const int last = runChild(QString(), out);
  int bad = 0;
  QStringList expected;
  {
    TClassServicePackManager sp(tmp.filePath("prep") + "/", tmp.filePath("prep") + "/vt/", "41", "512345");
    QDir().mkpath(sp.PathSp());
    QFile::copy(served + "/sp/sp41/FileCrcControl.json", sp.PathSp() + "FileCrcControl.json");
    sp.CrcManager().LoadCrcFileContent();
    sp.PrepareListToUpdate(TType_Equipamento::VentraV5, 0);
    for (const auto &e : sp.FilesToUpdate()) expected << e->Fn();
  }
  TClassFileCrcControlManagerVT vt(simFiles + "/", "C", "512345");
  try {
    vt.LoadCrcFileContent();
  } catch (const std::exception &e) {
    std::printf("  the scanner's control file does not load: %s\n", e.what());
    ++bad;
  }
  for (const QString &n : expected) {
    const QByteArray want = readAll(content + n);
    const auto *rec = vt.GetInfoCrc(n);
    if (readAll(simFiles + "/" + n) != want || !rec || rec->Crc() != QString::number(CalcCRC64Bytes(want))) {
      if (++bad <= 5) std::printf("  %s differs on the scanner\n", qPrintable(n));
    }
  }
  const bool ok = last == 0 && bad == 0 && broken == 0 && !expected.isEmpty();
  std::printf("killed %d of %d; files broken after a kill: %d; last run %s; scanner %s against %lld files: %s\n",
              killed, kills, broken, last == 0 ? "ended the update" : qPrintable("failed: " + out),
              bad ? "NOT byte-exact" : "byte-exact", (long long)expected.size(), ok ? "ok" : "FAILED");
  sim.stop();
  server.stop();
  return ok ? 0 : 1;
}
