#include "ScannerSim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "base/Crc64.h"
#include "protocol/FrameLayout.h"

namespace fs = std::filesystem;
using namespace FrameLayout;

namespace {
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint8_t bcd(const std::string &digits, size_t at) {
  if (digits.size() < at + 2) return 0;
  return uint8_t(((digits[at] - '0') << 4) | (digits[at + 1] - '0'));
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

uint32_t le32(const std::vector<uint8_t> &f, size_t at) {
  if (f.size() < at + 4) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// "CMD[:N]" with CMD in hex; N defaults to def.
bool parseCmdCount(const std::string &v, int &cmd, int &n, int def) {
  const auto colon = v.find(':');
  char *end = nullptr;
  const std::string c = v.substr(0, colon);
  cmd = int(std::strtol(c.c_str(), &end, 16));
  if (c.empty() || *end || cmd < 0 || cmd > 255) return false;
  n = colon == std::string::npos ? def : std::atoi(v.c_str() + colon + 1);
  return true;
}

// "AB CD EF" or "ABCDEF" to bytes; false when a digit is not hex or the count is odd.
bool parseHex(const std::string &text, std::vector<uint8_t> &out) {
  std::string digits;
  for (const char c : text)
    if (c != ' ') digits.push_back(c);
  if (digits.empty() || digits.size() % 2) return false;
  out.clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(digits[i])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
      return false;
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return true;
}

// Drops a partial frame that has not completed within this time, so one stray byte cannot
// wedge the link.
constexpr int64_t kPartialFrameTimeoutMs = 1000;
// A write whose content stops arriving is abandoned after this long (what arrived is kept).
constexpr int64_t kContentTimeoutMs = 5000;
constexpr uint32_t kBlock = 4096;
}  // namespace

// ---- LinePacer ----

void LinePacer::restart() {
  tokens_ = 0;
  last_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
}

void LinePacer::refill() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  tokens_ = std::min(kBurst, tokens_ + double(now - last_) / 1000.0 * perMs_);
  last_ = now;
}

size_t LinePacer::take(size_t want) {
  if (!active()) return want;
  refill();
  const size_t n = std::min(want, size_t(tokens_));
  tokens_ -= double(n);
  return n;
}

int LinePacer::msUntilNext() {
  if (!active()) return 0;
  refill();
  if (tokens_ >= 1) return 0;
  return std::max(1, int((1.0 - tokens_) / perMs_ + 0.999));
}

// ---- ScannerSim ----

ScannerSim::ScannerSim(Options opts) : opts_(std::move(opts)) {
  if (opts_.descriptorName.empty()) opts_.descriptorName = "ventra-sim-" + std::to_string(opts_.id.serial);
  rxPace_.setRate(opts_.paceBytesPerSec);
  txPace_.setRate(opts_.paceBytesPerSec);
}

ScannerSim::~ScannerSim() { pull(); }

bool ScannerSim::applyFault(Options &o, const std::string &verb, const std::string &value) {
  int cmd = 0, n = 0;
  if (verb == "silent") {
    if (!parseCmdCount(value, cmd, n, -1)) return false;
    o.silentCommands[cmd] = n;
  } else if (verb == "late") {
    if (!parseCmdCount(value, cmd, n, 1000)) return false;
    o.lateCommands[cmd] = n;
  } else if (verb == "bad-crc") {
    const auto colon = value.find(':');
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return false;
    o.badCrcBlocks[uint32_t(std::strtoul(value.substr(0, colon).c_str(), nullptr, 10))] =
        colon == std::string::npos ? 1 : std::atoi(value.c_str() + colon + 1);
  } else if (verb == "pull-after-rx") {
    o.pullAfterRx = std::atoll(value.c_str());
  } else if (verb == "pull-after-tx") {
    o.pullAfterTx = std::atoll(value.c_str());
  } else if (verb == "hold-rx") {
    int64_t n = 0;
    int ms = 1000;
    char *end = nullptr;
    n = std::strtoll(value.c_str(), &end, 10);
    if (end == value.c_str() || n < 0) return false;
    if (*end == ':')
      ms = std::atoi(end + 1);
    else if (*end)
      return false;
    if (ms < 0) return false;
    o.holdAfterRx = n;
    o.holdMs = ms;
  } else if (verb == "pull-at-cmd") {
    o.pullAtCommand = std::atoll(value.c_str());
  } else if (verb == "delay-ms") {
    o.replyDelayMs = std::atoi(value.c_str());
  } else if (verb == "refuse-block") {
    o.refuseBlocks = std::atoi(value.c_str());
  } else if (verb == "silent-after") {
    // CMD:K[:N]: answer K requests, leave N unanswered (no N = all), then answer again
    if (!parseCmdCount(value, cmd, n, 0) || n < 0) return false;
    int silent = -1;
    if (const auto second = value.find(':', value.find(':') + 1); second != std::string::npos) {
      char *end = nullptr;
      silent = int(std::strtol(value.c_str() + second + 1, &end, 10));
      if (*end || silent < 0) return false;
    }
    o.silentAfter[cmd] = {n, silent};
  } else if (verb == "refuse-file") {
    // a control line without a name ends every file refusal
    if (value.empty()) {
      o.refuseFiles.clear();
      return true;
    }
    o.refuseFiles.push_back(lower(value));
  } else if (verb == "pull-mid-block") {
    o.pullMidBlock = std::atoi(value.c_str());
  } else if (verb == "split-reply") {
    if (!parseCmdCount(value, cmd, n, -1)) return false;
    o.splitReplies[cmd] = n;
  } else if (verb == "block-bps") {
    o.blockBytesPerSec = std::atof(value.c_str());
  } else if (verb == "answer") {
    const auto eq = value.find('=');
    std::vector<uint8_t> f;
    if (eq == std::string::npos || !parseCmdCount(value.substr(0, eq), cmd, n, 0)) return false;
    if (eq + 1 == value.size()) {
      o.answer.erase(cmd);
      return true;
    }
    if (!parseHex(value.substr(eq + 1), f)) return false;
    o.answer[cmd] = f;
  } else if (verb == "prepend") {
    // CMD=HEX: the frame HEX (command and data) goes ahead of every reply to CMD; CMD= clears it
    const auto eq = value.find('=');
    if (eq == std::string::npos || !parseCmdCount(value.substr(0, eq), cmd, n, 0)) return false;
    std::vector<uint8_t> f;
    if (eq + 1 == value.size()) {
      o.prepend.erase(cmd);
      return true;
    }
    if (!parseHex(value.substr(eq + 1), f)) return false;
    o.prepend[cmd] = f;
  } else {
    return o.logs.apply(verb, value);
  }
  return true;
}

std::vector<uint8_t> ScannerSim::frameOf(uint8_t cmd, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 4);
  f.push_back(uint8_t(data.size() + 1));
  f.push_back(cmd);
  f.insert(f.end(), data.begin(), data.end());
  const uint16_t c = checksum(f.data(), f.size());
  f.push_back(uint8_t(c >> 8));
  f.push_back(uint8_t(c & 0xFF));
  return f;
}

bool ScannerSim::sendFrame(const std::string &hex) {
  std::vector<uint8_t> b;
  if (!parseHex(hex, b)) return false;
  sendRaw(frameOf(b[0], std::vector<uint8_t>(b.begin() + 1, b.end())));
  return true;
}

void ScannerSim::say(const std::string &line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string ScannerSim::descriptorPath() const { return opts_.devicesDir + "/" + opts_.descriptorName + ".json"; }

void ScannerSim::writeDescriptor() {
  std::error_code ec;
  if (!fs::is_directory(opts_.devicesDir, ec)) {
    // the program reads only a folder that nobody else may write
    fs::path dir = fs::path(opts_.devicesDir).lexically_normal();
    if (dir.filename().empty()) dir = dir.parent_path();  // "a/b/" names b
    if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
    ::mkdir(dir.c_str(), 0700);
  }
  // Written aside and renamed, so a watcher never sees half a descriptor.
  const std::string tmp = opts_.devicesDir + "/." + opts_.descriptorName + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << "{\"port\":\"" << slaveName_ << "\",\"vid\":\"" << opts_.id.vid << "\",\"pid\":\"" << opts_.id.pid
        << "\",\"name\":\"" << opts_.id.name << "\",\"serial\":" << opts_.id.serial << ",\"plug\":\"" << ::getpid()
        << "-" << ++plugCount_ << "\"}\n";
  }
  fs::rename(tmp, descriptorPath(), ec);
}

void ScannerSim::removeDescriptor() {
  std::error_code ec;
  fs::remove(descriptorPath(), ec);
}

bool ScannerSim::plug() {
  if (master_ >= 0) return true;
  replugAtMs_ = 0;
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    say(std::string("error cannot open a pseudo-terminal: ") + std::strerror(errno));
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    return false;
  }
  slaveName_ = ::ptsname(master_);
  slaveKeep_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeep_ >= 0) {
    termios tio{};
    ::tcgetattr(slaveKeep_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveKeep_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  rx_.clear();
  rxSincePlug_ = txSincePlug_ = cmdsSincePlug_ = 0;
  rxPace_.restart();
  txPace_.restart();
  writeDescriptor();
  say("plugged " + slaveName_);
  return true;
}

void ScannerSim::pull() {
  if (master_ < 0) return;
  if (recv_.active) finishReceive(false);
  removeDescriptor();
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  ::close(master_);
  master_ = slaveKeep_ = -1;
  rx_.clear();
  partialSinceMs_ = 0;
  holdUntilMs_ = 0;
  say("pulled");
}

void ScannerSim::sendRaw(const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    size_t want = bytes.size() - done;
    bool pullNow = false;
    if (opts_.pullAfterTx >= 0 && txSincePlug_ + int64_t(want) >= opts_.pullAfterTx) {
      want = size_t(std::max<int64_t>(0, opts_.pullAfterTx - txSincePlug_));
      pullNow = true;
    }
    LinePacer &pace = inBlock_ && blockPace_.active() ? blockPace_ : txPace_;
    const size_t allowed = pace.take(want);
    if (allowed == 0 && want > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pace.msUntilNext()));
      continue;
    }
    size_t sent = 0;
    while (master_ >= 0 && sent < allowed) {
      const ssize_t n = ::write(master_, bytes.data() + done + sent, allowed - sent);
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        pollfd p{master_, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        return;
      }
    }
    done += sent;
    txSincePlug_ += int64_t(sent);
    if (pullNow && sent == want) {
      opts_.pullAfterTx = -1;
      ::tcdrain(master_);
      pull();
      return;
    }
  }
}

void ScannerSim::reply(uint8_t cmd, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> f = frameOf(cmd, data);
  if (auto a = opts_.answer.find(request_); a != opts_.answer.end() && !a->second.empty())
    f = frameOf(a->second[0], std::vector<uint8_t>(a->second.begin() + 1, a->second.end()));
  size_t cut = 2;  // where a split reply is cut: after the frame sent ahead, else inside the reply
  if (auto p = opts_.prepend.find(request_); p != opts_.prepend.end() && !p->second.empty()) {
    std::vector<uint8_t> ahead = frameOf(p->second[0], std::vector<uint8_t>(p->second.begin() + 1, p->second.end()));
    f.insert(f.begin(), ahead.begin(), ahead.end());
    cut = ahead.size();
  }
  auto split = opts_.splitReplies.find(request_);
  if (split != opts_.splitReplies.end() && split->second != 0 && f.size() > cut) {
    if (split->second > 0) --split->second;
    // two writes with a pause between them: the reader sees two chunks
    sendRaw(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendRaw(std::vector<uint8_t>(f.begin() + long(cut), f.end()));
    return;
  }
  sendRaw(f);
}

std::string ScannerSim::resolveFile(const std::string &name) const {
  // The scanner's file system ignores case, like the FAT volume of the real unit.
  const std::string want = lower(name);
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(opts_.filesDir, ec)) {
    if (e.is_regular_file() && lower(e.path().filename().string()) == want) return e.path().string();
  }
  return {};
}

std::string ScannerSim::pathForNewFile(const std::string &name) const {
  // Only plain names inside the files folder; anything else is refused.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos)
    return {};
  const std::string existing = resolveFile(name);
  return existing.empty() ? opts_.filesDir + "/" + name : existing;
}

std::string ScannerSim::clockNow() const {
  std::tm tm{};
  std::time_t t = std::time(nullptr);
  if (clockSet_.size() == 12 || opts_.id.clock.size() == 12) {
    const std::string &base = clockSet_.size() == 12 ? clockSet_ : opts_.id.clock;
    auto two = [&](size_t at) { return (base[at] - '0') * 10 + (base[at + 1] - '0'); };
    tm.tm_year = 100 + two(0);
    tm.tm_mon = two(2) - 1;
    tm.tm_mday = two(4);
    tm.tm_hour = two(6);
    tm.tm_min = two(8);
    tm.tm_sec = two(10);
    // a clock set by 0x77 runs on from the moment it was set
    t = ::timegm(&tm) + (clockSet_.size() == 12 ? std::time(nullptr) - clockSetAtSec_ : 0);
    ::gmtime_r(&t, &tm);
  } else {
    ::localtime_r(&t, &tm);
  }
  char buf[16];
  std::strftime(buf, sizeof buf, "%y%m%d%H%M%S", &tm);
  return buf;
}

std::vector<uint8_t> ScannerSim::identificationData() const {
  const auto &id = opts_.id;
  std::vector<uint8_t> d(Id72::DataLen, 0);
  auto at = [&](size_t off) -> uint8_t & { return d[off - 2]; };
  at(Id72::Firmware) = uint8_t(id.firmware >> 8);
  at(Id72::Firmware + 1) = uint8_t(id.firmware);
  at(Id72::Type) = uint8_t(id.typeCode);
  const uint16_t sp = id.typeCode == 2 ? 0 : id.servicePack;
  at(Id72::ServicePack) = uint8_t(sp >> 8);
  at(Id72::ServicePack + 1) = uint8_t(sp);
  at(Id72::Language) = id.language;
  at(Id72::FileSystem) = id.fileSystem;
  at(Id72::Company) = id.company;
  for (int i = 0; i < 8; ++i) at(Id72::Uuid + size_t(i)) = uint8_t(id.uuid >> (8 * i));
  for (int i = 0; i < 3; ++i) at(Id72::UpdateDate + size_t(i)) = bcd(id.updateDate, size_t(2 * i));
  const std::string clock = clockNow();
  for (int i = 0; i < 6; ++i) at(Id72::Clock + size_t(i)) = bcd(clock, size_t(2 * i));
  return d;
}

void ScannerSim::count(uint8_t cmd) {
  ++served_[cmd];
  ++totalServed_;
}

// Every request that arrives counts, answered or not; the pull lands before the answer.
bool ScannerSim::pullAtThisCommand() {
  ++cmdsSincePlug_;
  if (opts_.pullAtCommand < 0 || cmdsSincePlug_ < opts_.pullAtCommand) return false;
  opts_.pullAtCommand = -1;
  pull();
  return true;
}

// The main image ("app_" or "ckl_" + version) is what the unit boots from at its next restart.
void ScannerSim::noteStored(const std::string &name) {
  const std::string n = lower(name);
  if (n.size() < 5 || (n.rfind("app_", 0) != 0 && n.rfind("ckl_", 0) != 0)) return;
  const std::string digits = n.substr(4);
  if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  const int v = std::atoi(digits.c_str());
  // the word reads back as two decimal pairs: version 519 is 0x05 0x13 ("0519")
  if (v / 100 > 0xFF) return;
  givenFirmware_ = uint16_t(((v / 100) << 8) | (v % 100));
}

void ScannerSim::bootGivenFirmware() {
  if (givenFirmware_ == 0) return;
  opts_.id.firmware = givenFirmware_;
  givenFirmware_ = 0;
  char word[8];
  std::snprintf(word, sizeof word, "0x%04X", opts_.id.firmware);
  say(std::string("firmware ") + word);
}

void ScannerSim::startReceive(const std::string &name, uint32_t size) {
  recv_.active = true;
  recv_.name = name;
  recv_.path = pathForNewFile(name);
  recv_.expected = size;
  recv_.got = 0;
  recv_.lastByteMs = nowMs();
  if (!recv_.path.empty()) recv_.out.open(recv_.path, std::ios::binary | std::ios::trunc);
  ack(Cmd::WriteFile);
  if (size == 0) finishReceive(true);
}

void ScannerSim::consumeContent() {
  if (!recv_.active || rx_.empty()) return;
  const size_t n = std::min<size_t>(rx_.size(), recv_.expected - recv_.got);
  if (recv_.out.is_open()) recv_.out.write(reinterpret_cast<const char *>(rx_.data()), std::streamsize(n));
  rx_.erase(rx_.begin(), rx_.begin() + long(n));
  recv_.got += uint32_t(n);
  recv_.lastByteMs = nowMs();
  if (recv_.got == recv_.expected) finishReceive(true);
}

void ScannerSim::finishReceive(bool complete) {
  // what arrived stays on the file system, as on the real unit: a later CRC check tells
  if (recv_.out.is_open()) recv_.out.close();
  recv_.active = false;
  say(std::string(complete ? "stored " : "partial ") + recv_.name + " " + std::to_string(recv_.got));
  if (complete) noteStored(recv_.name);
  if (complete) ack(Cmd::WriteFile);
}

void ScannerSim::readBlock(uint32_t pos, uint32_t len, const std::string &name) {
  const std::string path = resolveFile(name);
  std::vector<uint8_t> data;
  bool ok = !path.empty();
  if (ok) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    ok = !ec && len > 0 && uint64_t(pos) + len <= size;
    if (ok) {
      std::ifstream in(path, std::ios::binary);
      in.seekg(std::streamoff(pos));
      data.resize(len);
      in.read(reinterpret_cast<char *>(data.data()), std::streamsize(len));
      ok = in.gcount() == std::streamsize(len);
    }
  }
  std::vector<uint8_t> out;
  if (opts_.refuseBlocks > 0) {
    --opts_.refuseBlocks;
    ok = false;
  }
  if (std::find(opts_.refuseFiles.begin(), opts_.refuseFiles.end(), lower(name)) != opts_.refuseFiles.end()) ok = false;
  if (!ok) {
    // the refusal: the trailer alone, with FF where the position and length would be and no CRC
    out.assign(BlockTrailer::Checked, 0);
    out[0] = BlockTrailer::Len;
    out[1] = Cmd::ReadBlock;
    std::fill_n(out.begin() + BlockTrailer::Pos, 8, 0xFF);
  } else {
    uint64_t crc = CalcCRC64Buffer(data.data(), data.size());
    auto bad = opts_.badCrcBlocks.find(pos / kBlock);
    if (bad != opts_.badCrcBlocks.end() && bad->second != 0) {
      if (bad->second > 0) --bad->second;
      crc ^= 0x1;
    }
    out = data;
    out.push_back(BlockTrailer::Len);
    out.push_back(Cmd::ReadBlock);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(pos >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(len >> (8 * i)));
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  }
  const size_t trailer = out.size() - BlockTrailer::Checked;
  const uint16_t c = checksum(out.data() + trailer, BlockTrailer::Checked);
  out.push_back(uint8_t(c >> 8));
  out.push_back(uint8_t(c & 0xFF));
  inBlock_ = true;
  blockPace_.setRate(opts_.blockBytesPerSec);
  blockPace_.restart();
  struct EndBlock {
    bool &b;
    ~EndBlock() { b = false; }
  } endBlock{inBlock_};
  if (opts_.pullMidBlock > 0 && --opts_.pullMidBlock == 0) {
    // the cable comes out while the block streams
    sendRaw(std::vector<uint8_t>(out.begin(), out.begin() + long(out.size() / 2)));
    if (master_ >= 0) ::tcdrain(master_);
    pull();
    return;
  }
  sendRaw(out);
}

void ScannerSim::handleFrame(const std::vector<uint8_t> &f) {
  const uint8_t cmd = f[1];
  if (pullAtThisCommand()) return;
  request_ = cmd;
  auto silent = opts_.silentCommands.find(cmd);
  if (silent != opts_.silentCommands.end() && silent->second != 0) {
    if (silent->second > 0) --silent->second;
    return;
  }
  if (auto after = opts_.silentAfter.find(cmd); after != opts_.silentAfter.end()) {
    auto &a = after->second;
    if (a.answer > 0) {
      --a.answer;
    } else if (a.silent != 0) {
      if (a.silent > 0 && --a.silent == 0) opts_.silentAfter.erase(after);
      return;
    }
  }
  int delay = opts_.replyDelayMs;
  if (auto late = opts_.lateCommands.find(cmd); late != opts_.lateCommands.end()) delay += late->second;
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  auto nameAt = [&](size_t off) {
    std::string s;
    for (size_t i = off; i < f.size() - 2 && f[i] != 0; ++i) s.push_back(char(f[i]));
    return s;
  };
  switch (cmd) {
    case Cmd::SerialNumber: {
      count(cmd);
      const uint32_t s = opts_.id.serial;
      reply(cmd, {uint8_t(s >> 24), uint8_t(s >> 16), uint8_t(s >> 8), uint8_t(s)});
      break;
    }
    case Cmd::Identification:
      count(cmd);
      reply(cmd, identificationData());
      break;
    case Cmd::Presence:
      count(cmd);
      ack(Cmd::Presence);
      break;
    case Cmd::SubCommand:
      count(cmd);
      if (f.size() > 4) ++servedSub_[f[Req::Data]];
      if (f.size() > 4 && f[Req::Data] == SubCmd::ExtendedIdentification) {
        const uint16_t sp = opts_.id.servicePack;
        reply(cmd, {SubCmd::ExtendedIdentification, uint8_t(sp >> 8), uint8_t(sp), opts_.id.softwareVersion});
      } else {
        ack(Cmd::SubCommand);
      }
      break;
    case Cmd::FileSize: {
      count(cmd);
      const std::string path = resolveFile(nameAt(Req::NamedName));
      std::error_code ec;
      const uint32_t size = path.empty() ? 0 : uint32_t(fs::file_size(path, ec));
      reply(cmd, {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
      break;
    }
    case Cmd::FileCrc: {
      count(cmd);
      const std::string path = resolveFile(nameAt(Req::NamedName));
      // A file it does not hold answers 1: callers read "greater than 1" as present.
      uint64_t crc = 1;
      if (!path.empty()) crc = TryCalcCRC64File(QString::fromStdString(path)).value_or(1);
      std::vector<uint8_t> d;
      for (int i = 7; i >= 0; --i) d.push_back(uint8_t(crc >> (8 * i)));
      reply(cmd, d);
      break;
    }
    case Cmd::WriteFile:
      count(cmd);
      startReceive(nameAt(Req::WriteName), le32(f, Req::WriteSize));
      break;
    case Cmd::ReadBlock:
      count(cmd);
      readBlock(le32(f, Req::BlockPos), le32(f, Req::BlockLen), nameAt(Req::BlockName));
      break;
    case Cmd::DeleteFile: {
      count(cmd);
      const std::string path = resolveFile(nameAt(Req::NamedName));
      std::error_code ec;
      if (!path.empty()) fs::remove(path, ec);
      ack(Cmd::DeleteFile);
      break;
    }
    case Cmd::SetLanguage:
      count(cmd);
      if (f.size() > 4) opts_.id.language = f[Req::Data];
      ack(Cmd::SetLanguage);
      break;
    case Cmd::SetClock: {
      count(cmd);
      char buf[16] = {};
      for (int i = 0; i < 6 && Req::Data + size_t(i) < f.size() - 2; ++i)
        std::snprintf(buf + 2 * i, 3, "%02X", f[Req::Data + size_t(i)]);
      clockSet_ = buf;
      clockSetAtSec_ = std::time(nullptr);
      ack(Cmd::SetClock);
      say("clock " + clockSet_);
      break;
    }
    case Cmd::Reset:
      count(cmd);
      say("restart");
      bootGivenFirmware();
      // the unit restarts: gone from the bus for a while, then back with the same identity and files
      pull();
      replugAtMs_ = nowMs() + std::max(opts_.resetDelayMs, 0);
      break;
    default:
      break;  // unknown commands go unanswered, like the real unit
  }
}

void ScannerSim::processRx() {
  while (!rx_.empty() && master_ >= 0) {
    if (recv_.active) {
      consumeContent();
      continue;
    }
    const size_t len = rx_[0];
    if (len == 0) {  // no frame starts with LEN 0: resynchronise
      rx_.erase(rx_.begin());
      continue;
    }
    if (rx_.size() < len + 3) {
      if (partialSinceMs_ == 0) partialSinceMs_ = nowMs();
      return;
    }
    partialSinceMs_ = 0;
    std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + long(len + 3));
    const uint16_t c = checksum(frame.data(), len + 1);
    if (frame[len + 1] != (c >> 8) || frame[len + 2] != (c & 0xFF)) {
      rx_.erase(rx_.begin());  // damaged: slide one byte and look again
      continue;
    }
    rx_.erase(rx_.begin(), rx_.begin() + long(len + 3));
    handleFrame(frame);
  }
  partialSinceMs_ = 0;
}

void ScannerSim::onLinkReadable() {
  uint8_t buf[4096];
  bool pullNow = false;
  for (;;) {
    size_t want = sizeof buf;
    if (opts_.pullAfterRx >= 0) {
      want = size_t(std::clamp<int64_t>(opts_.pullAfterRx - rxSincePlug_, 0, int64_t(sizeof buf)));
      if (want == 0) {
        pullNow = true;
        break;
      }
    }
    if (opts_.holdAfterRx >= 0) {
      want = std::min(want, size_t(std::clamp<int64_t>(opts_.holdAfterRx - rxSincePlug_, 0, int64_t(sizeof buf))));
      if (want == 0) {
        opts_.holdAfterRx = -1;
        holdUntilMs_ = nowMs() + opts_.holdMs;
        say("holding " + std::to_string(rxSincePlug_));
        break;
      }
    }
    want = rxPace_.take(want);
    if (want == 0) break;
    const ssize_t n = ::read(master_, buf, want);
    if (n <= 0) rxPace_.refund(want);
    if (n > 0) {
      rx_.insert(rx_.end(), buf, buf + n);
      rxSincePlug_ += n;
      if (size_t(n) < want) rxPace_.refund(want - size_t(n));  // unused budget stays for next time
      continue;
    }
    break;  // EAGAIN, or EIO while no client holds the slave: nothing to do
  }
  processRx();
  if (pullNow || (opts_.pullAfterRx >= 0 && rxSincePlug_ >= opts_.pullAfterRx)) {
    opts_.pullAfterRx = -1;
    pull();
  }
}

void ScannerSim::handleControl(const std::string &line) {
  std::istringstream in(line);
  std::string verb, value;
  in >> verb >> value;
  if (verb == "quit") {
    quit_ = true;
  } else if (verb == "pull") {
    pull();
  } else if (verb == "plug") {
    if (!plug()) say("error plug failed");
  } else if (verb == "stats") {
    std::ostringstream out;
    out << "stats total=" << totalServed_;
    for (const auto &[cmd, n] : served_) {
      char key[8];
      std::snprintf(key, sizeof key, "%02X", cmd);
      out << " " << key << "=" << n;
    }
    for (const auto &[sub, n] : servedSub_) {
      char key[8];
      std::snprintf(key, sizeof key, "AF/%02X", sub);
      out << " " << key << "=" << n;
    }
    say(out.str());
  } else if (verb == "send") {
    const std::string hex = line.size() > 5 ? line.substr(5) : std::string();
    if (master_ < 0)
      say("error not plugged");
    else if (sendFrame(hex))
      say("sent");
    else
      say("error bad frame: " + hex);
  } else if (verb == "send-raw") {
    // bytes as they are, e.g. the start of a frame that never completes
    std::vector<uint8_t> b;
    if (master_ < 0)
      say("error not plugged");
    else if (!parseHex(line.size() > 9 ? line.substr(9) : std::string(), b))
      say("error bad bytes: " + line);
    else {
      sendRaw(b);
      say("sent");
    }
  } else if (verb == "reset-stats") {
    served_.clear();
    servedSub_.clear();
    totalServed_ = 0;
    say("stats reset");
  } else if (verb == "pull-in-rx" || verb == "pull-in-cmds") {
    // relative to what the link has carried so far, so a pull can be placed from outside
    const int64_t n = std::atoll(value.c_str());
    if (n <= 0) {
      say("error bad value: " + line);
    } else {
      if (verb == "pull-in-rx")
        opts_.pullAfterRx = rxSincePlug_ + n;
      else
        opts_.pullAtCommand = cmdsSincePlug_ + n;
      say("ok " + verb);
    }
  } else if (applyFault(opts_, verb, value)) {
    SimLogOptions probe;
    if (probe.apply(verb, value)) {
      // a log option given while running lays the logs out again
      const std::string err = SimLogs::make(opts_.filesDir, opts_.logs);
      if (!err.empty()) {
        say("error " + err);
        return;
      }
    }
    say("ok " + verb);
  } else if (!verb.empty()) {
    say("error unknown control command: " + line);
  }
}

int ScannerSim::run() {
  if (opts_.logs.any()) {
    const std::string err = SimLogs::make(opts_.filesDir, opts_.logs);
    if (!err.empty()) {
      say("error " + err);
      return 1;
    }
  }
  if (opts_.startPlugged && !plug()) return 1;
  std::string ctl;
  bool stdinOpen = true;
  while (!quit_) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {stdinOpen ? STDIN_FILENO : -1, POLLIN, 0};
    int timeout = 1000;
    if (partialSinceMs_) timeout = int(kPartialFrameTimeoutMs);
    if (holdUntilMs_ && nowMs() >= holdUntilMs_) holdUntilMs_ = 0;
    if (master_ >= 0) {
      int wait = rxPace_.msUntilNext();
      if (holdUntilMs_) wait = std::max(wait, int(holdUntilMs_ - nowMs()));
      // a paced or held line takes no byte before its time
      fds[n++] = {master_, short(wait > 0 ? 0 : POLLIN), 0};
      if (wait > 0) timeout = std::min(timeout, wait);
    }
    if (replugAtMs_) timeout = int(std::clamp<int64_t>(replugAtMs_ - nowMs(), 0, timeout));
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
    if (stdinOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      if (r <= 0) {
        stdinOpen = false;
        quit_ = true;  // the parent went away
      } else {
        ctl.append(buf, size_t(r));
        size_t nl;
        while ((nl = ctl.find('\n')) != std::string::npos) {
          handleControl(ctl.substr(0, nl));
          ctl.erase(0, nl + 1);
        }
      }
    }
    if (master_ >= 0 && n > 1 && (fds[1].revents & POLLIN)) onLinkReadable();
    if (partialSinceMs_ && nowMs() - partialSinceMs_ > kPartialFrameTimeoutMs) {
      rx_.clear();
      partialSinceMs_ = 0;
    }
    if (recv_.active && !holdUntilMs_ && nowMs() - recv_.lastByteMs > kContentTimeoutMs) finishReceive(false);
    if (replugAtMs_ && nowMs() >= replugAtMs_) plug();
  }
  pull();
  return 0;
}
