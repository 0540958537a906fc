// Random cable pulls during a whole update: the demo service pack written onto a simulated V5
// paced at the line rate through the main window's update steps, while the link is pulled at
// points chosen by a seed. Each point is placed by the simulator's own counts (bytes received or
// requests served since the previous pull), not by wall-clock time, so a failing seed repeats;
// each pull is plugged back after a seeded delay.
//
// It checks that every pull inside the service-pack loop is followed by an automatic resume that
// goes back no further than the last control file written onto the scanner allows, that the
// scanner ends byte-exact against the prepared list, and that conf_local.jsn is valid JSON.
// A pull outside the loop ends the run; the program says so and presses the button once more.
//
// usage: random_pulls [--tools DIR] [--seed N]... [--pulls N] [--replug-ms MIN:MAX] [--no-pace]
//   DIR holds ventra-sim, ventra-maker-server and ventra-demo-data (default ../tools beside this program).
//   BENCH_VERBOSE=1 prints every trace line.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "BenchPeers.h"
#include "app/FrmPrincipal.h"
#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Log.h"
#include "base/ShellUi.h"
#include "protocol/VentraLib.h"
#include "update/FileCrcControl.h"
#include "update/ServicePackManager.h"

namespace {
using bench::Peer;
using bench::pumpUntil;

constexpr int kSerial = 512345;
const QString kCrcFile = QStringLiteral("C512345.BIN");

struct Rng {  // xorshift64*: the same sequence on every machine
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ULL;
  }
  int between(int lo, int hi) { return hi <= lo ? lo : lo + int(next() % uint64_t(hi - lo + 1)); }
};

// Answers every box with OK / No and remembers the texts.
class RecordingUi : public IShellUi {
 public:
  QStringList texts;
  TMsgResult MessageBox(TMsgKind, const QString &text, TMsgButtons buttons) override {
    texts << text;
    return buttons == TMsgButtons::YesNo ? TMsgResult::No : TMsgResult::OK;
  }
  TTypeResposta ShowMessageForm(const QString &m, const QString &, const QString &, int, int, int, bool,
                                bool) override {
    texts << m;
    return TTypeResposta::trNone;
  }
  void StatusShowMsg(const QString &) override {}
  void StatusClose() override {}
  std::unique_ptr<IDownloadView> CreateDownloadView(bool) override {
    struct Silent : IDownloadView {
      void setStatus1(const QString &) override {}
      void setStatus2(const QString &) override {}
      void setProgress(int) override {}
      void onCancel(std::function<void()>) override {}
      void pump() override {}
    };
    return std::make_unique<Silent>();
  }
};

enum class Phase { Idle, Preparing, Loop, End };
const char *phaseName(Phase p) {
  switch (p) {
    case Phase::Idle:
      return "idle";
    case Phase::Preparing:
      return "before the loop";
    case Phase::Loop:
      return "service-pack loop";
    case Phase::End:
      return "after the loop";
  }
  return "?";
}

struct Options {
  QString tools;
  std::vector<uint64_t> seeds;
  int pulls = 20;
  int replugMin = 1000, replugMax = 4000;
  bool pace = true;
  bool verbose = false;
};

QByteArray readAll(const QString &name) {
  QFile f(name);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One seeded run: returns true when every check held.
class Run {
 public:
  Run(const Options &o, uint64_t seed) : o_(o), seed_(seed), rng_{seed * 0x9E3779B97F4A7C15ULL + 1} {}

  bool go() {
    if (!setUp()) return false;
    bool ok = pressAndFollow(true);
    if (ok && !finished_) {
      std::printf("  seed %llu: the run ended outside the loop; the update button is pressed once more\n",
                  (unsigned long long)seed_);
      ok = pressAndFollow(false);
    }
    ok = finished_ && ok;
    ok = checkScanner() && ok;  // also after a failure: what the scanner holds tells why
    ok = checkConf() && ok;
    std::printf("  seed %llu: resumed/pulls %d/%d (in the loop %d), %s\n", (unsigned long long)seed_, resumed_, pulls_,
                pullsInLoop_, ok ? "ok" : "FAILED");
    tearDown();
    return ok;
  }

 private:
  bool fail(const QString &what) {
    std::printf("  seed %llu: %s\n", (unsigned long long)seed_, qPrintable(what));
    if (o_.verbose) return false;
    std::printf("  last traces:\n");
    for (qsizetype i = std::max<qsizetype>(0, traces_.size() - 25); i < traces_.size(); ++i)
      std::printf("    %s\n", qPrintable(traces_[i]));
    return false;
  }

  bool setUp() {
    const QString root = tmp_.path();
    devices_ = root + "/devices";
    home_ = root + "/home/";
    content_ = root + "/content/";
    simFiles_ = root + "/sim";
    const QString served = root + "/served";
    for (const QString &d : {devices_, home_, content_, simFiles_, served}) QDir().mkpath(d);
    qputenv("VENTRAIDE_DEVICES", devices_.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home_.toLocal8Bit());
    QDir::setCurrent(home_);
    QProcess demo;
    demo.start(o_.tools + "/ventra-demo-data",
               {"--out", served, "--sp", "41", "--content", content_, "--fw-version", "500"});
    if (!demo.waitForFinished(60000) || demo.exitCode() != 0) return fail("demo data not built");
    // the back office takes the simulated scanner at its login (logs off, terms answered)
    if (!server_.start(o_.tools + "/ventra-maker-server",
                       {"--port", "0", "--root", served, "--backoffice-any-scanner"}, "listening ", 10000))
      return fail("stand-in did not start");
    const QString base = "http://127.0.0.1:" + server_.lines.last().section(':', -1) + "/";
    qputenv("VENTRAIDE_DOWNLOAD_URL", (base + "ventraide/files/").toLocal8Bit());
    qputenv("VENTRAIDE_PROBE_URL", (base + "generate_204").toLocal8Bit());
    qputenv("VENTRAIDE_PORTAL_URL", (base + "portal/").toLocal8Bit());
    bench::pointAtBackOffice(server_.lines);
    expected_ = preparedList(served + "/sp/sp41/");
    if (expected_.isEmpty()) return fail("no prepared list");
    for (const QString &n : expected_) loopBytes_ += QFileInfo(content_ + n).size();

    sim_.onLine = [this](const QString &l) { simLine(l); };
    QStringList args{"--devices",
                     devices_,
                     "--files",
                     simFiles_,
                     "--type",
                     "10",
                     "--sp",
                     "40",
                     "--serial",
                     QString::number(kSerial),
                     "--fs",
                     "1",
                     "--reset-delay-ms",
                     "1500"};
    if (o_.pace) args << "--pace";
    if (!sim_.start(o_.tools + "/ventra-sim", args, "plugged ")) return fail("simulator did not start");

    ShellUi::install(&ui_);
    Trace::setSink([this](const QString &l) { trace(l.mid(14)); });
    frm_ = std::make_unique<TfrmPrincipal>();
    frm_->FormCreate();
    if (!frm_->FormShow()) return fail("main window did not start");
    if (!pumpUntil([&] { return traces_.contains("11 - LiberaBotoes"); }, 60000)) return fail("scanner not ready");
    return true;
  }

  void tearDown() {
    frm_.reset();
    Trace::setSink({});
    ShellUi::install(nullptr);
    TClass_VentraLib::FreeInstance();
    TClassConfLocal::FreeInstance();
    sim_.stop();
    server_.stop();
  }

  // The service-pack files an empty V5 needs, as the program prepares them.
  QStringList preparedList(const QString &spFolder) {
    TClassServicePackManager sp(tmp_.path() + "/prep/", tmp_.path() + "/prep/vt/", "41", "512345");
    QDir().mkpath(sp.PathSp());
    QFile::copy(spFolder + "FileCrcControl.json", sp.PathSp() + "FileCrcControl.json");
    sp.CrcManager().LoadCrcFileContent();
    sp.PrepareListToUpdate(TType_Equipamento::VentraV5, 0);
    QStringList names;
    for (const auto &e : sp.FilesToUpdate()) names << e->Fn();
    return names;
  }

  int conf(const char *key) { return TClassConfLocal::GetInstance().ConfLocal_ReadInteger("ATUALIZACAO", key, -1); }

  // Arms the next pull: after a seeded number of bytes received or of requests, counted by the
  // simulator from now on. The spacing spreads the pulls over the loop.
  void arm() {
    if (armed_ || pulls_ >= o_.pulls || !withPulls_) return;
    armed_ = true;
    // on average the pulls cover the loop once; the files after each resume come on top
    if (rng_.next() % 2 == 0) {
      const int spacing = int(std::max<qint64>(64, loopBytes_ / (o_.pulls + 1)));
      sim_.send(QString("pull-in-rx %1").arg(rng_.between(1, 2 * spacing - 1)));
    } else {
      const int spacing = std::max(2, int(expected_.size()) * 3 / (o_.pulls + 1));
      sim_.send(QString("pull-in-cmds %1").arg(rng_.between(1, 2 * spacing - 1)));
    }
  }
  void disarm() {
    if (!armed_) return;
    armed_ = false;
    sim_.send("pull-after-rx -1");
    sim_.send("pull-at-cmd -1");
  }

  void simLine(const QString &l) {
    if (l == "restart") {
      restarting_ = true;  // the scanner's own reset: it plugs itself back
      return;
    }
    if (l != "pulled") return;
    if (restarting_) {
      restarting_ = false;
      return;
    }
    armed_ = true;
    disarm();  // the other count may still be armed
    ++pulls_;
    const bool inLoop = phase_ == Phase::Loop;
    if (inLoop) ++pullsInLoop_;
    waitingResume_ = inLoop;
    pullPhase_ = phase_;
    // the first file not yet known to be on the scanner: a resume must not start after it
    indexAtPull_ = lastIndex_ + (lastDone_ ? 1 : 0);
    if (o_.verbose) std::printf("PULL %d in %s at index %d\n", pulls_, phaseName(phase_), lastIndex_);
    const int delay = rng_.between(o_.replugMin, o_.replugMax);
    QTimer::singleShot(delay, [this] { sim_.send("plug"); });
    if (!inLoop) outsideLoop_ = true;
  }

  void trace(const QString &t) {
    traces_ << t;
    if (o_.verbose) std::printf("%s\n", qPrintable(t));
    if (t == QLatin1String("Scanner Update 0X - AtualizaMnu"))
      phase_ = Phase::Preparing;
    else if (t == QLatin1String("Acabou os arquivos") && phase_ == Phase::Loop) {
      phase_ = Phase::End;
      disarm();
    } else if (t.startsWith(QLatin1String("DeviceOpened")) && waitingResume_) {
      // read before the resume moves LAST_INDEX back
      savedAtReopen_ = conf("LAST_CRC_SAVED");
      indexAtReopen_ = conf("LAST_INDEX");
      reopened_ = true;
    } else if (t.startsWith(QLatin1String("Arquivo atualizado com sucesso: "))) {
      lastDone_ = true;
    } else if (t.startsWith(QLatin1String("Index: ")) && t.contains(QLatin1String(" - Arq: "))) {
      lastIndex_ = t.section(' ', 1, 1).toInt();
      lastDone_ = false;
      if (phase_ == Phase::Preparing) {
        phase_ = Phase::Loop;
        arm();
      } else if (waitingResume_ && reopened_) {
        waitingResume_ = reopened_ = false;
        ++resumed_;
        const int allowed = savedAtReopen_ > 0 ? savedAtReopen_ - 1 : indexAtReopen_;
        if (lastIndex_ < allowed || lastIndex_ > indexAtPull_) {
          resumeRuleBroken_ = true;
          if (o_.verbose)
            std::printf("RESUME at %d: allowed from %d, pulled at %d\n", lastIndex_, allowed, indexAtPull_);
        }
        arm();
      }
    }
  }

  // Presses the update button and follows the run to its end.
  bool pressAndFollow(bool withPulls) {
    withPulls_ = withPulls;
    finished_ = false;
    outsideLoop_ = false;
    phase_ = Phase::Idle;
    ui_.texts.clear();
    frm_->acBtnAtualizar();
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    qsizetype seen = traces_.size();
    for (;;) {
      bench::pumpFor(50);
      if (traces_.size() != seen) {
        seen = traces_.size();
        sinceProgress.restart();
      }
      const bool ended = frm_->Tela().bitAtualizarVisible && !frm_->Tela().bitCancelaAtualizacaoVisible &&
                         !frm_->StepPending() && !waitingResume_;
      if (ended) break;
      // a pull waits for its replug and the reconnection; beyond that, silence means a lost run
      if (sinceProgress.elapsed() > o_.replugMax + 45000) {
        disarm();
        return fail(QString("the run stopped: %1 pull(s), the last in %2, waiting for a resume: %3, DESCONECTADO %4")
                        .arg(pulls_)
                        .arg(phaseName(pullPhase_))
                        .arg(waitingResume_ ? "yes" : "no")
                        .arg(TClassConfLocal::GetInstance().ConfLocal_ReadBoolean("ATUALIZACAO", "DESCONECTADO", false)
                                 ? "true"
                                 : "false"));
      }
    }
    disarm();
    bench::pumpFor(300);  // a pull landing just now is seen before the verdict
    if (waitingResume_) return fail("a pull in the loop was not resumed");
    if (resumeRuleBroken_) return fail("a resume did not follow the resume rule");
    finished_ = std::any_of(ui_.texts.begin(), ui_.texts.end(),
                            [](const QString &s) { return s.startsWith(QStringLiteral("Atualização terminada!")); });
    if (!finished_ && !outsideLoop_)
      return fail("the run ended without a pull outside the loop and without success: " + ui_.texts.join(" | "));
    return true;
  }

  bool checkScanner() {
    TClassFileCrcControlManagerVT vt(simFiles_ + "/", "C", QString::number(kSerial));
    if (!QFile::exists(simFiles_ + "/" + kCrcFile)) return fail("the scanner has no control file");
    try {
      vt.LoadCrcFileContent();
    } catch (const std::exception &e) {
      return fail(QString("the scanner's control file does not load: ") + e.what());
    }
    int bad = 0;
    for (const QString &n : expected_) {
      const QByteArray want = readAll(content_ + n);
      const auto *rec = vt.GetInfoCrc(n);
      if (readAll(simFiles_ + "/" + n) != want || !rec || rec->Crc() != QString::number(CalcCRC64Bytes(want))) {
        if (++bad <= 5)
          std::printf("  seed %llu: %s differs on the scanner\n", (unsigned long long)seed_, qPrintable(n));
      }
    }
    if (bad) return fail(QString("%1 of %2 files not byte-exact").arg(bad).arg(expected_.size()));
    return true;
  }

  bool checkConf() {
    const QByteArray text = readAll(home_ + "conf_local.jsn");
    const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return fail("conf_local.jsn is not valid JSON");
    return true;
  }

  const Options &o_;
  uint64_t seed_;
  Rng rng_;
  QTemporaryDir tmp_;
  QString devices_, home_, content_, simFiles_;
  Peer server_, sim_;
  RecordingUi ui_;
  std::unique_ptr<TfrmPrincipal> frm_;
  QStringList traces_, expected_;
  qint64 loopBytes_ = 0;
  Phase phase_ = Phase::Idle, pullPhase_ = Phase::Idle;
  bool withPulls_ = true, armed_ = false, restarting_ = false, waitingResume_ = false, reopened_ = false;
  bool lastDone_ = false, resumeRuleBroken_ = false, finished_ = false, outsideLoop_ = false;
  int pulls_ = 0, pullsInLoop_ = 0, resumed_ = 0, lastIndex_ = -1, indexAtPull_ = -1;
  int savedAtReopen_ = 0, indexAtReopen_ = 0;
};
}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  Options o;
  o.tools = QCoreApplication::applicationDirPath() + "/../tools";
  o.verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
  for (int i = 1; i < argc; ++i) {
    const QString a = QString::fromLocal8Bit(argv[i]);
    const QString v = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString();
    if (a == "--tools" && !v.isEmpty())
      o.tools = v, ++i;
    else if (a == "--seed" && !v.isEmpty())
      o.seeds.push_back(v.toULongLong()), ++i;
    else if (a == "--pulls" && !v.isEmpty())
      o.pulls = v.toInt(), ++i;
    else if (a == "--replug-ms" && v.contains(':')) {
      o.replugMin = v.section(':', 0, 0).toInt();
      o.replugMax = v.section(':', 1, 1).toInt();
      ++i;
    } else if (a == "--no-pace")
      o.pace = false;
    else {
      std::fprintf(stderr,
                   "usage: random_pulls [--tools DIR] [--seed N]... [--pulls N] [--replug-ms MIN:MAX] [--no-pace]\n");
      return 2;
    }
  }
  if (o.seeds.empty()) o.seeds = {1, 2, 3};
  o.tools = QFileInfo(o.tools).absoluteFilePath();  // each run works in a folder of its own
  for (const char *exe : {"ventra-sim", "ventra-maker-server", "ventra-demo-data"})
    if (!QFileInfo(o.tools + "/" + exe).isExecutable()) {
      std::fprintf(stderr, "random_pulls: tools not found (use --tools DIR)\n");
      return 2;
    }
  std::printf("random pulls: %d per run, replugged after %d..%d ms, %s\n", o.pulls, o.replugMin, o.replugMax,
              o.pace ? "paced at 5760 bytes/s" : "unpaced");
  int failed = 0;
  for (uint64_t seed : o.seeds) {
    Run run(o, seed);
    if (!run.go()) ++failed;
  }
  std::printf("%zu seed(s), %d failed\n", o.seeds.size(), failed);
  return failed ? 1 : 0;
}
