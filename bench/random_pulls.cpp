// Random cable pulls during a whole update: the demo service pack, a few extra files and new
// firmware written onto a simulated V5 paced at the line rate through the main window's update
// steps, while the link is pulled at points chosen by a seed. Each point is placed by the
// simulator's own counts (bytes received or requests served from the moment a phase begins), not
// by wall-clock time, so a failing seed repeats; each pull is plugged back after a seeded delay.
//
// The pulls are spread over the phases of the update: the firmware images, the reset that boots
// them, the extra-file loop, the writes of the scanner's CRC control file, the steps before the
// service-pack loop and the loop itself. A pull inside the loops (the control file's writes
// included) must be followed by an automatic resume that goes back no further than the last
// control file written onto the scanner allows. A pull elsewhere may end the run: the program
// says so and presses the update button once more. At the end the scanner must hold every file
// byte-exact, run the new firmware, and conf_local.jsn must be valid JSON. Per phase it prints
// the pulls, the automatic resumes and the runs that ended.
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
#include <array>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "BenchPeers.h"
#include "RecordingUi.h"
#include "app/FrmPrincipal.h"
#include "base/ConfLocal.h"
#include "base/Crc64.h"
#include "base/Log.h"
#include "base/ShellUi.h"
#include "protocol/VentraLib.h"
#include "update/FileCrcControl.h"
#include "update/ServicePackManager.h"
#include "update/VersionManager.h"

namespace {
using bench::Peer;
using bench::pumpUntil;

constexpr int kSerial = 512345;
const QString kCrcFile = QStringLiteral("C512345.BIN");
// the demo's firmware for every family; the simulated V5 starts on 5.18 and needs it
constexpr int kFirmware = 600;
const QString kFirmwareWord = QStringLiteral("0x0600");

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

// Where a pull lands. The loops (extra files, service pack) and the control file's writes inside
// them resume by themselves; the others may end the run.
enum class Phase { Firmware, Reset, Extras, ControlFile, BeforeLoop, Loop, Other, Count };
constexpr int kPhases = int(Phase::Count);
const char *phaseName(Phase p) {
  switch (p) {
    case Phase::Firmware:
      return "firmware images";
    case Phase::Reset:
      return "reset after the firmware";
    case Phase::Extras:
      return "extra-file loop";
    case Phase::ControlFile:
      return "scanner's CRC control file";
    case Phase::BeforeLoop:
      return "before the service-pack loop";
    case Phase::Loop:
      return "service-pack loop";
    case Phase::Other:
      return "elsewhere";
    case Phase::Count:
      break;
  }
  return "?";
}
bool resumesByItself(Phase p) { return p == Phase::Extras || p == Phase::ControlFile || p == Phase::Loop; }

struct PhaseCounts {
  int pulls = 0, resumed = 0, ended = 0;
};
using Table = std::array<PhaseCounts, kPhases>;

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

  const Table &table() const { return table_; }

  bool go() {
    if (!setUp()) return false;
    plan();
    bool ok = true;
    // one press, and one more after every run that a pull outside the loops ended
    for (int press = 0; ok; ++press) {
      ok = pressAndFollow();
      if (!ok || finished_) break;
      if (!endedByPull_) {
        ok = fail("the run ended without success and without a pull that ends it: " + ui_.texts.join(" | "));
        break;
      }
      if (press > o_.pulls) {
        ok = fail("too many presses");
        break;
      }
      std::printf("  seed %llu: pull %d (%s) ended the run; the update button is pressed once more\n",
                  (unsigned long long)seed_, pulls_, phaseName(lastPullPhase_));
      // the scanner is back and identified before the press
      if (!pumpUntil([&] { return readyAfterPull_; }, o_.replugMax + 60000)) {
        ok = fail("the scanner was not identified again after the pull");
        break;
      }
    }
    ok = checkScanner() && ok;  // also after a failure: what the scanner holds tells why
    ok = checkConf() && ok;
    if (!plan_.empty() && ok)
      std::printf("  seed %llu: %zu planned pull(s) found no place before the end\n", (unsigned long long)seed_,
                  plan_.size());
    std::printf("  seed %llu: %d pulls, %d resumed by themselves, %d ended the run: %s\n", (unsigned long long)seed_,
                pulls_, totalResumed(), pulls_ - totalResumed(), ok ? "ok" : "FAILED");
    tearDown();
    return ok;
  }

 private:
  int totalResumed() const {
    int n = 0;
    for (const auto &c : table_) n += c.resumed;
    return n;
  }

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
    for (const QString &d : {devices_, home_, content_, simFiles_, served, home_ + "files"}) QDir().mkpath(d);
    qputenv("VENTRAIDE_DEVICES", devices_.toLocal8Bit());
    qputenv("VENTRAIDE_HOME", home_.toLocal8Bit());
    QDir::setCurrent(home_);
    QProcess demo;
    demo.start(o_.tools + "/ventra-demo-data",
               {"--out", served, "--sp", "41", "--content", content_, "--fw-version", QString::number(kFirmware)});
    if (!demo.waitForFinished(60000) || demo.exitCode() != 0) return fail("demo data not built");
    // the back office takes the simulated scanner at its login (logs off, terms answered)
    if (!server_.start(o_.tools + "/ventra-maker-server", {"--port", "0", "--root", served, "--backoffice-any-scanner"},
                       "listening ", 10000))
      return fail("stand-in did not start");
    const QString base = "http://127.0.0.1:" + server_.lines.last().section(':', -1) + "/";
    qputenv("VENTRAIDE_DOWNLOAD_URL", (base + "ventraide/files/").toLocal8Bit());
    qputenv("VENTRAIDE_PROBE_URL", (base + "generate_204").toLocal8Bit());
    qputenv("VENTRAIDE_PORTAL_URL", (base + "portal/").toLocal8Bit());
    bench::pointAtBackOffice(server_.lines);
    expected_ = preparedList(served + "/sp/sp41/");
    if (expected_.isEmpty()) return fail("no prepared list");
    for (const QString &n : expected_) loopSizes_ << QFileInfo(content_ + n).size();
    if (!firmwareImages(served + "/fw/oficial/")) return fail("no firmware images for the V5");
    makeExtras();

    sim_.onLine = [this](const QString &l) { simLine(l); };
    QStringList args{"--devices",  devices_, "--files", simFiles_,  "--type",
                     "10",         "--sp",   "40",      "--serial", QString::number(kSerial),
                     "--firmware", "0x0512", "--fs",    "1",        "--reset-delay-ms",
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
    sim_.onLine = nullptr;  // the run is judged: what the peers say now is not part of it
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

  // The V5's images in writing order, with their sizes.
  bool firmwareImages(const QString &folder) {
    TVersionInfo info;
    try {
      info = TVersionInfo::FromJsonText(readAll(folder + "info_fw.json"));
    } catch (const std::exception &) {
      return false;
    }
    for (const auto &img : FirmwareImagesFor(info, TType_Equipamento::VentraV5)) {
      const qint64 size = QFileInfo(folder + img.localName).size();
      if (size <= 0) return false;
      fwImages_ << img.scannerName;
      fwBytes_ += size;
    }
    return !fwImages_.isEmpty();
  }

  // A few files of the extra-file folder, of seeded sizes and content.
  void makeExtras() {
    const char *names[] = {"XTRA01.mnu", "XTRA02.bmp", "XTRA03.FLX", "XTRA04.mnu", "XTRA05.bmp", "XTRA06.smk"};
    for (const char *n : names) {
      QByteArray data(rng_.between(1500, 6000), '\0');
      for (char &c : data) c = char(rng_.next() >> 56);
      QFile f(home_ + "files/" + n);
      if (f.open(QIODevice::WriteOnly)) f.write(data);
      extras_ << n;
      extrasSizes_ << data.size();
    }
  }

  // Which phase each pull goes for, in the order the update meets them: every phase gets its
  // share, the loops the rest.
  void plan() {
    std::vector<Phase> once{Phase::Firmware,    Phase::Reset,      Phase::Extras,
                            Phase::ControlFile, Phase::BeforeLoop, Phase::Loop};
    std::array<int, kPhases> n{};
    int left = o_.pulls;
    // with few pulls, a seeded choice among the phases
    while (left > 0 && !once.empty() && left < int(once.size()) + 1) {
      const size_t k = size_t(rng_.between(0, int(once.size()) - 1));
      ++n[size_t(once[k])];
      once.erase(once.begin() + long(k));
      --left;
    }
    for (Phase p : once) {
      ++n[size_t(p)];
      --left;
    }
    // the rest: a run-ending phase now and then, mostly the loops and the control file
    const Phase weighted[] = {Phase::Firmware, Phase::Extras,      Phase::Extras, Phase::ControlFile,
                              Phase::Loop,     Phase::ControlFile, Phase::Loop,   Phase::Loop};
    for (; left > 0; --left) ++n[size_t(weighted[rng_.between(0, int(std::size(weighted)) - 1)])];
    // the firmware phase comes back after each pull in it; the reset once; the extras' control
    // file write is the first control file; the service-pack loop mixes its pulls with the
    // control file's writes within it
    for (int i = 0; i < n[size_t(Phase::Firmware)]; ++i) plan_.push_back(Phase::Firmware);
    for (int i = 0; i < n[size_t(Phase::Reset)]; ++i) plan_.push_back(Phase::Reset);
    const int controlInExtras = n[size_t(Phase::ControlFile)] > 0 ? 1 : 0;
    for (int i = 0; i < n[size_t(Phase::Extras)]; ++i) plan_.push_back(Phase::Extras);
    if (controlInExtras) plan_.push_back(Phase::ControlFile);
    for (int i = 0; i < n[size_t(Phase::BeforeLoop)]; ++i) plan_.push_back(Phase::BeforeLoop);
    std::vector<Phase> loop;
    for (int i = 0; i < n[size_t(Phase::Loop)]; ++i) loop.push_back(Phase::Loop);
    for (int i = controlInExtras; i < n[size_t(Phase::ControlFile)]; ++i) loop.push_back(Phase::ControlFile);
    for (size_t i = loop.size(); i > 1; --i) std::swap(loop[i - 1], loop[size_t(rng_.between(0, int(i) - 1))]);
    plan_.insert(plan_.end(), loop.begin(), loop.end());
    if (o_.verbose) {
      std::printf("PLAN:");
      for (Phase p : plan_) std::printf(" [%s]", phaseName(p));
      std::printf("\n");
    }
  }

  int conf(const char *key) { return TClassConfLocal::GetInstance().ConfLocal_ReadInteger("ATUALIZACAO", key, -1); }

  // Sends one pull order to the simulator, counted from now on.
  void armRx(Phase target, int bytes) {
    armed_ = true;
    armedFor_ = target;
    sim_.send(QString("pull-in-rx %1").arg(std::max(1, bytes)));
    if (o_.verbose) std::printf("ARM %s: after %d more bytes\n", phaseName(target), bytes);
  }
  void armCmds(Phase target, int requests) {
    armed_ = true;
    armedFor_ = target;
    sim_.send(QString("pull-in-cmds %1").arg(std::max(1, requests)));
    if (o_.verbose) std::printf("ARM %s: at the %dth further request\n", phaseName(target), requests);
  }
  void disarm() {
    if (!armed_) return;
    armed_ = false;
    sim_.send("pull-after-rx -1");
    sim_.send("pull-at-cmd -1");
  }
  bool canArm(Phase p) const {
    return !armed_ && !waitingResume_ && !plan_.empty() && plan_.front() == p && pulls_ < o_.pulls;
  }
  // A planned pull whose phase went by without it (nothing reached its count) goes to the phase
  // that comes next, so that every planned pull finds a place.
  void phaseOver(Phase p) {
    if (armed_ && armedFor_ == p) {
      disarm();
      if (!plan_.empty() && plan_.front() == p) plan_.front() = following(p);
      if (o_.verbose) std::printf("MISSED %s\n", phaseName(p));
    }
  }
  static Phase following(Phase p) {
    switch (p) {
      case Phase::Firmware:
        return Phase::Reset;
      case Phase::Reset:
        return Phase::Extras;
      case Phase::BeforeLoop:
        return Phase::Loop;
      default:
        return Phase::ControlFile;  // the write at the end of each loop, again after each pull in it
    }
  }

  // Bytes of the service-pack files from index i to the end of the loop.
  qint64 loopBytesFrom(int i) const {
    qint64 n = 0;
    for (qsizetype k = std::max(0, i); k < loopSizes_.size(); ++k) n += loopSizes_[k];
    return n;
  }
  int plannedAhead(Phase p) const { return int(std::count(plan_.begin(), plan_.end(), p)); }

  void enter(Phase p) {
    if (phase_ == p) return;
    const Phase was = phase_;
    phase_ = p;
    // the control file's writes inside a loop interrupt the loop without ending it
    if (was != Phase::ControlFile && p != Phase::ControlFile) phaseOver(was);
    // the reset's pull counts requests: past the firmware it would land anywhere
    if (p != Phase::Firmware) phaseOver(Phase::Reset);
    if (o_.verbose) std::printf("PHASE %s\n", phaseName(p));
  }

  void simLine(const QString &l) {
    if (l.startsWith("firmware ")) {
      booted_ = l.section(' ', 1, 1);
      return;
    }
    if (l.startsWith("partial ")) {
      cutFile_ = l.section(' ', 1, 1);
      return;
    }
    if (l == "restart") {
      restarting_ = true;  // the scanner's own reset: it plugs itself back
      return;
    }
    if (l.startsWith("stored ")) {
      cutFile_.clear();
      return;
    }
    if (l != "pulled") return;
    if (restarting_) {
      restarting_ = false;
      return;
    }
    // where it landed: the file it cut, else the phase it was placed in
    Phase where = armed_ ? armedFor_ : phase_;
    if (cutFile_ == kCrcFile)
      where = Phase::ControlFile;
    else if (fwImages_.contains(cutFile_))
      where = Phase::Firmware;
    else if (extras_.contains(cutFile_))
      where = Phase::Extras;
    else if (expected_.contains(cutFile_))
      where = Phase::Loop;
    cutFile_.clear();
    armed_ = true;
    disarm();  // the other count may still be armed
    if (!plan_.empty()) plan_.erase(plan_.begin());
    ++pulls_;
    ++table_[size_t(where)].pulls;
    lastPullPhase_ = where;
    waitingResume_ = true;
    reopened_ = false;
    readyAfterPull_ = false;
    // the first file not yet known to be on the scanner: a resume must not start after it
    indexAtPull_ = lastIndex_ + (lastDone_ ? 1 : 0);
    pullInLoop_ = phase_ == Phase::Loop || (phase_ == Phase::ControlFile && inServicePack_);
    if (o_.verbose) std::printf("PULL %d in %s (index %d)\n", pulls_, phaseName(where), lastIndex_);
    const int delay = rng_.between(o_.replugMin, o_.replugMax);
    QTimer::singleShot(delay, [this] { sim_.send("plug"); });
  }

  // A step of the update after the reconnection: the pull was taken up without a press.
  void progressed() {
    if (!waitingResume_ || !reopened_) return;
    waitingResume_ = reopened_ = false;
    ++table_[size_t(lastPullPhase_)].resumed;
    if (o_.verbose) std::printf("RESUMED after the pull in %s\n", phaseName(lastPullPhase_));
  }

  void trace(const QString &t) {
    traces_ << t;
    if (o_.verbose) std::printf("%s\n", qPrintable(t));
    if (t.startsWith(QLatin1String("DeviceOpened")) && waitingResume_) {
      // read before the resume moves LAST_INDEX back
      savedAtReopen_ = conf("LAST_CRC_SAVED");
      indexAtReopen_ = conf("LAST_INDEX");
      reopened_ = true;
      return;
    }
    if (t == QLatin1String("11 - LiberaBotoes")) {
      readyAfterPull_ = true;
      return;
    }
    if (t == QLatin1String("Scanner Update 01 - AtualizaFirmware")) {
      enter(Phase::Firmware);
      // a firmware pull lands inside an image; a reset pull on the reset request itself, which
      // follows each image's write and CRC request
      if (canArm(Phase::Firmware))
        armRx(Phase::Firmware, rng_.between(1, int(fwBytes_)));
      else if (canArm(Phase::Reset))
        armCmds(Phase::Reset, 2 * int(fwImages_.size()) + 1);
      return;
    }
    if (t == QLatin1String("Scanner Update 02 - FinalizaFirmware")) {
      progressed();
      enter(Phase::Other);
      return;
    }
    if (t == QLatin1String("Scanner Update 03 - VerificaArquivosExtras")) {
      progressed();
      enter(Phase::Other);
      inServicePack_ = false;
      return;
    }
    if (t == QLatin1String("Scanner Update 04 - BaixarLogs")) {
      progressed();
      enter(Phase::Other);
      return;
    }
    if (t == QLatin1String("Scanner Update 0X - AtualizaMnu")) {
      progressed();
      enter(Phase::BeforeLoop);
      inServicePack_ = true;
      // the control file is read from the scanner: size, then blocks
      if (canArm(Phase::BeforeLoop)) armCmds(Phase::BeforeLoop, rng_.between(1, 3));
      return;
    }
    if (t.startsWith(QLatin1String("GravaArquivo: ")) && t.endsWith(kCrcFile)) {
      enter(Phase::ControlFile);
      // what the loop left goes to the write at its end, which comes back after each pull in it
      if (loopEnded_ && !armed_ && !waitingResume_ && !plan_.empty()) plan_.front() = Phase::ControlFile;
      if (canArm(Phase::ControlFile)) {
        // the request's frame, then the file as just saved
        const int size = int(QFileInfo(home_ + "vt/" + kCrcFile).size());
        armRx(Phase::ControlFile, rng_.between(1, std::max(2, size)));
      }
      return;
    }
    if (t == QLatin1String("Acabou os arquivos")) {
      lastDone_ = false;
      if (armed_ && (armedFor_ == Phase::Loop || armedFor_ == Phase::Extras)) phaseOver(armedFor_);
      loopEnded_ = inServicePack_;
      enter(Phase::Other);
      return;
    }
    if (t.startsWith(QLatin1String("Arquivo atualizado com sucesso: "))) {
      lastDone_ = true;
      return;
    }
    if (!t.startsWith(QLatin1String("Index: "))) return;

    const int index = t.section(' ', 1, 1).toInt();
    if (!t.contains(QLatin1String(" - Arq: "))) {  // the extra-file loop
      progressed();
      enter(Phase::Extras);
      if (canArm(Phase::Extras)) {
        qint64 rest = 0;
        for (qsizetype k = index; k < extrasSizes_.size(); ++k) rest += extrasSizes_[k];
        const int spacing = int(std::max<qint64>(64, rest / (plannedAhead(Phase::Extras) + 1)));
        armRx(Phase::Extras, rng_.between(1, 2 * spacing - 1));
      }
      return;
    }
    lastIndex_ = index;
    lastDone_ = false;
    loopEnded_ = false;
    if (waitingResume_ && reopened_ && pullInLoop_) {
      const int allowed = savedAtReopen_ > 0 ? savedAtReopen_ - 1 : indexAtReopen_;
      if (lastIndex_ < allowed || lastIndex_ > indexAtPull_) {
        resumeRuleBroken_ = true;
        if (o_.verbose) std::printf("RESUME at %d: allowed from %d, pulled at %d\n", lastIndex_, allowed, indexAtPull_);
      }
    }
    progressed();
    enter(Phase::Loop);
    if (canArm(Phase::Loop)) {
      // on average the loop's pulls cover what is left of it
      const int spacing = int(std::max<qint64>(64, loopBytesFrom(index) / (plannedAhead(Phase::Loop) + 1)));
      armRx(Phase::Loop, rng_.between(1, 2 * spacing - 1));
    }
  }

  // Presses the update button and follows the run to its end.
  bool pressAndFollow() {
    finished_ = false;
    endedByPull_ = false;
    inServicePack_ = false;
    phase_ = Phase::Other;
    ui_.texts.clear();
    frm_->acBtnAtualizar();
    QElapsedTimer sinceProgress, endingSince;
    sinceProgress.start();
    qsizetype seen = traces_.size();
    for (;;) {
      bench::pumpFor(50);
      if (traces_.size() != seen) {
        seen = traces_.size();
        sinceProgress.restart();
      }
      const bool idle =
          frm_->Tela().bitAtualizarVisible && !frm_->Tela().bitCancelaAtualizacaoVisible && !frm_->StepPending();
      if (idle && !waitingResume_) break;
      if (idle && waitingResume_ && !resumesByItself(lastPullPhase_) && readyAfterPull_) {
        // a pull outside the loops: the scanner is back and identified; if the update does not
        // go on by itself within a moment, the pull ended the run
        if (!endingSince.isValid()) endingSince.start();
        if (endingSince.elapsed() > 3000) {
          waitingResume_ = false;
          endedByPull_ = true;
          ++table_[size_t(lastPullPhase_)].ended;
          break;
        }
      } else {
        endingSince.invalidate();
      }
      // a pull waits for its replug and the reconnection; beyond that, silence means a lost run
      if (sinceProgress.elapsed() > o_.replugMax + 45000) {
        disarm();
        return fail(QString("the run stopped: %1 pull(s), the last in %2, waiting for a resume: %3, DESCONECTADO %4")
                        .arg(pulls_)
                        .arg(phaseName(lastPullPhase_))
                        .arg(waitingResume_ ? "yes" : "no")
                        .arg(TClassConfLocal::GetInstance().ConfLocal_ReadBoolean("ATUALIZACAO", "DESCONECTADO", false)
                                 ? "true"
                                 : "false"));
      }
    }
    disarm();
    bench::pumpFor(300);  // a pull landing just now is seen before the verdict
    if (waitingResume_ && resumesByItself(lastPullPhase_))
      return fail(QString("a pull in the %1 was not resumed").arg(phaseName(lastPullPhase_)));
    if (resumeRuleBroken_) return fail("a resume did not follow the resume rule");
    finished_ = std::any_of(ui_.texts.begin(), ui_.texts.end(),
                            [](const QString &s) { return s.startsWith(QStringLiteral("Atualização terminada!")); });
    if (finished_) endedByPull_ = false;
    return true;
  }

  bool sameOnScanner(const QString &name, const QByteArray &want, const TClassFileCrcControlManagerVT &vt, int &bad) {
    const auto *rec = vt.GetInfoCrc(name);
    if (readAll(simFiles_ + "/" + name) == want && rec && rec->Crc() == QString::number(CalcCRC64Bytes(want)))
      return true;
    if (++bad <= 5)
      std::printf("  seed %llu: %s differs on the scanner\n", (unsigned long long)seed_, qPrintable(name));
    return false;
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
    for (const QString &n : expected_) sameOnScanner(n, readAll(content_ + n), vt, bad);
    for (const QString &n : extras_) sameOnScanner(n, readAll(home_ + "files/" + n), vt, bad);
    if (bad) return fail(QString("%1 of %2 files not byte-exact").arg(bad).arg(expected_.size() + extras_.size()));
    if (booted_ != kFirmwareWord) return fail("the scanner does not run the new firmware (runs " + booted_ + ")");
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
  bench::RecordingUi ui_{QStringLiteral("arquivos individuais")};
  std::unique_ptr<TfrmPrincipal> frm_;
  QStringList traces_, expected_, extras_, fwImages_;
  QList<qint64> loopSizes_, extrasSizes_;
  qint64 fwBytes_ = 0;
  std::vector<Phase> plan_;
  Table table_{};
  Phase phase_ = Phase::Other, armedFor_ = Phase::Other, lastPullPhase_ = Phase::Other;
  QString cutFile_, booted_ = QStringLiteral("0x0512");
  bool armed_ = false, restarting_ = false, waitingResume_ = false, reopened_ = false, readyAfterPull_ = false;
  bool pullInLoop_ = false, inServicePack_ = false, loopEnded_ = false;
  bool lastDone_ = false, resumeRuleBroken_ = false, finished_ = false, endedByPull_ = false;
  int pulls_ = 0, lastIndex_ = -1, indexAtPull_ = -1;
  int savedAtReopen_ = 0, indexAtReopen_ = 0;
};

void printTable(const char *title, const Table &t) {
  std::printf("%s\n  %-30s %6s %10s %6s\n", title, "phase", "pulls", "resumed", "ended");
  PhaseCounts sum;
  for (int p = 0; p < kPhases; ++p) {
    const PhaseCounts &c = t[size_t(p)];
    if (c.pulls == 0 && Phase(p) == Phase::Other) continue;
    std::printf("  %-30s %6d %10d %6d\n", phaseName(Phase(p)), c.pulls, c.resumed, c.ended);
    sum.pulls += c.pulls;
    sum.resumed += c.resumed;
    sum.ended += c.ended;
  }
  std::printf("  %-30s %6d %10d %6d\n", "all", sum.pulls, sum.resumed, sum.ended);
}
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
  Table all{};
  for (uint64_t seed : o.seeds) {
    Run run(o, seed);
    if (!run.go()) ++failed;
    printTable(qPrintable(QString("seed %1, per phase:").arg(seed)), run.table());
    for (int p = 0; p < kPhases; ++p) {
      all[size_t(p)].pulls += run.table()[size_t(p)].pulls;
      all[size_t(p)].resumed += run.table()[size_t(p)].resumed;
      all[size_t(p)].ended += run.table()[size_t(p)].ended;
    }
  }
  if (o.seeds.size() > 1) printTable(qPrintable(QString("%1 seeds, per phase:").arg(o.seeds.size())), all);
  std::printf("%zu seed(s), %d failed\n", o.seeds.size(), failed);
  return failed ? 1 : 0;
}
