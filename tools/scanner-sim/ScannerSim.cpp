// The simulated scanner itself: its replies, its file system, file writes and block reads.
#include "ScannerSim.h"
#include "SimHelpers.h"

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
using namespace simhelp;

// With no name given, the descriptor is named after the serial: serial 512345 gives
// "ventra-sim-512345".
ScannerSim::ScannerSim(Options opts) : opts_(std::move(opts)) {
  if (opts_.descriptorName.empty()) opts_.descriptorName = "ventra-sim-" + std::to_string(opts_.id.serial);
  rxPace_.setRate(opts_.paceBytesPerSec);
  txPace_.setRate(opts_.paceBytesPerSec);
}

ScannerSim::~ScannerSim() { pull(); }

// Builds the reply for the current request_ and applies, in order, the answer override, the
// prepended frame, and then either a split into two writes or a one-byte corruption. A split reply
// is never corrupted.
void ScannerSim::reply(uint8_t cmd, const std::vector<uint8_t> &data) {
  std::vector<uint8_t> f = frameOf(cmd, data);
  if (auto a = opts_.answer.find(request_); a != opts_.answer.end() && !a->second.empty())
    f = frameOf(a->second[0], std::vector<uint8_t>(a->second.begin() + 1, a->second.end()));
  // Without a prepended frame, the cut after 2 bytes separates LEN and CMD from the rest. With
  // one, the cut falls between the two frames.
  size_t cut = 2;  // where a split reply is cut: after the frame sent ahead, else inside the reply
  if (auto p = opts_.prepend.find(request_); p != opts_.prepend.end() && !p->second.empty()) {
    std::vector<uint8_t> ahead = frameOf(p->second[0], std::vector<uint8_t>(p->second.begin() + 1, p->second.end()));
    f.insert(f.begin(), ahead.begin(), ahead.end());
    cut = ahead.size();
  }
  auto split = opts_.splitReplies.find(request_);
  // f.size() > cut keeps the second write non-empty. A count of -1 splits every reply; a positive
  // count splits that many.
  if (split != opts_.splitReplies.end() && split->second != 0 && f.size() > cut) {
    if (split->second > 0) --split->second;
    // two writes with a pause between them: the reader sees two chunks
    sendRaw(std::vector<uint8_t>(f.begin(), f.begin() + long(cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sendRaw(std::vector<uint8_t>(f.begin() + long(cut), f.end()));
    return;
  }
  if (auto c = opts_.corrupt.find(request_); c != opts_.corrupt.end() && c->second != 0) {
    if (c->second > 0) --c->second;
    // damaged on the line after the checksum was made: for an identification, the model byte
    const size_t at = std::min<size_t>(4, f.size() - 3);
    f[at] ^= 0x04;
  }
  sendRaw(f);
}

// Scans the files folder in order and returns the first case-blind match. It returns empty when
// the file is absent or the folder cannot be read.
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
  // An existing file keeps its own spelling, so "APP.BIN" overwrites "app.bin" instead of adding a
  // second file.
  return existing.empty() ? opts_.filesDir + "/" + name : existing;
}

std::string ScannerSim::clockNow() const {
  std::tm tm{};
  std::time_t t = std::time(nullptr);
  // A 12-digit clock from SetClock wins over the configured one. Both are converted with timegm
  // and gmtime_r, so no time zone shifts them. With neither, the host's local time is used.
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
  // Id72 offsets count from the frame start, while d holds only the data after LEN and CMD, hence
  // off - 2.
  auto at = [&](size_t off) -> uint8_t & { return d[off - 2]; };
  at(Id72::Firmware) = uint8_t(id.firmware >> 8);
  at(Id72::Firmware + 1) = uint8_t(id.firmware);
  at(Id72::Type) = uint8_t(id.typeCode);
  // Type code 2 reports service pack 0 here; its service pack travels only in the extended
  // identification reply.
  const uint16_t sp = id.typeCode == 2 ? 0 : id.servicePack;
  at(Id72::ServicePack) = uint8_t(sp >> 8);
  at(Id72::ServicePack + 1) = uint8_t(sp);
  at(Id72::Language) = id.language;
  at(Id72::FileSystem) = id.fileSystem;
  at(Id72::Company) = id.company;
  // The uuid goes out low byte first.
  for (int i = 0; i < 8; ++i) at(Id72::Uuid + size_t(i)) = uint8_t(id.uuid >> (8 * i));
  // Each byte holds two decimal digits as BCD, taken from the YYMMDD text.
  for (int i = 0; i < 3; ++i) at(Id72::UpdateDate + size_t(i)) = bcd(id.updateDate, 2 * size_t(i));
  const std::string clock = clockNow();
  for (int i = 0; i < 6; ++i) at(Id72::Clock + size_t(i)) = bcd(clock, 2 * size_t(i));
  return d;
}

void ScannerSim::count(uint8_t cmd) {
  ++served_[cmd];
  ++totalServed_;
}

// Every request that arrives counts, answered or not; the pull lands before the answer.
bool ScannerSim::pullAtThisCommand() {
  // Every request counts here before silence or delay is applied, so pull-at-cmd also counts
  // unanswered ones.
  ++cmdsSincePlug_;
  if (opts_.pullAtCommand < 0 || cmdsSincePlug_ < opts_.pullAtCommand) return false;
  opts_.pullAtCommand = -1;
  pull();
  return true;
}

// The main image ("app_" or "ckl_" + version) is what the unit boots from at its next restart.
void ScannerSim::noteStored(const std::string &name) {
  const std::string n = lower(name);
  // Only "app_" or "ckl_" followed by 1 to 5 digits qualifies. "APP_519" passes, while
  // "app_519.bin" is ignored because '.' is not a digit.
  if (n.size() < 5 || (n.rfind("app_", 0) != 0 && n.rfind("ckl_", 0) != 0)) return;
  const std::string digits = n.substr(4);
  if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return;
  const int v = std::atoi(digits.c_str());
  // the word reads back as two decimal pairs: version 519 is 0x05 0x13 ("0519")
  if (v / 100 > 0xFF) return;
  // For example, 1203 becomes 0x0C03.
  givenFirmware_ = uint16_t(((v / 100) << 8) | (v % 100));
}

// Only a Reset calls this. The firmware noted by the last qualifying stored file takes effect once
// and is then forgotten.
void ScannerSim::bootGivenFirmware() {
  if (givenFirmware_ == 0) return;
  opts_.id.firmware = givenFirmware_;
  givenFirmware_ = 0;
  char word[8];
  std::snprintf(word, sizeof word, "0x%04X", opts_.id.firmware);
  say(std::string("firmware ") + word);
}

// WriteFile is acknowledged at once and again when the announced size has arrived, so a zero-size
// write gets both acknowledgements here.
void ScannerSim::startReceive(const std::string &name, uint32_t size) {
  recv_.active = true;
  recv_.name = name;
  // A name that pathForNewFile refuses still consumes its bytes, counted but not stored, so the
  // byte stream stays in step.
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
  // Takes no more than the announced size; bytes beyond it stay in rx_ and are parsed as frames.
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
  // A partial write gets no final acknowledgement.
  if (complete) ack(Cmd::WriteFile);
}

// Answers a block read with the data followed by a trailer of LEN, CMD, position, length and
// CRC64, then a checksum over the trailer. A refusal sends the trailer alone.
void ScannerSim::readBlock(uint32_t pos, uint32_t len, const std::string &name) {
  const std::string path = resolveFile(name);
  std::vector<uint8_t> data;
  bool ok = !path.empty();
  if (ok) {
    std::error_code ec;
    const uint64_t size = fs::file_size(path, ec);
    // The block must be non-empty and lie inside the file: pos 4096 with len 4096 in an 8000-byte
    // file is refused.
    ok = !ec && len > 0 && uint64_t(pos) + len <= size;
    if (ok) {
      std::ifstream in(path, std::ios::binary);
      in.seekg(std::streamoff(pos));
      data.resize(len);
      in.read(reinterpret_cast<char *>(data.data()), std::streamsize(len));
      ok = in.gcount() == std::streamsize(len);
    }
  }
  // Endless mode ignores the data and any refusal; streamMore sends bytes from here on until a new
  // request arrives.
  if (opts_.endlessBlock) {
    streaming_ = true;
    inBlock_ = true;
    blockPace_.setRate(opts_.blockBytesPerSec);
    blockPace_.restart();
    return;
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
    // The fault is keyed by block index: with kBlock bytes per block, pos / kBlock.
    auto bad = opts_.badCrcBlocks.find(pos / kBlock);
    if (bad != opts_.badCrcBlocks.end() && bad->second != 0) {
      if (bad->second > 0) --bad->second;
      // Flipping the lowest bit makes the CRC disagree with the data while the trailer checksum
      // stays right.
      crc ^= 0x1;
    }
    out = data;
    if (opts_.longBlock > 0) {
      // more than was asked, with a CRC over all of it
      for (int i = 0; i < opts_.longBlock; ++i) out.push_back(uint8_t(0x5A ^ i));
      crc = CalcCRC64Buffer(out.data(), out.size());
    }
    const std::string &wrong = opts_.badTrailer;
    // Position and length go out low byte first and the CRC high byte first; each damage kind
    // alters only its own field.
    const uint32_t tPos = wrong == "pos" ? pos + 1 : pos, tLen = wrong == "length" ? len + 1 : len;
    out.push_back(wrong == "len" ? uint8_t(BlockTrailer::Len + 1) : BlockTrailer::Len);
    out.push_back(wrong == "cmd" ? uint8_t(Cmd::ReadBlock ^ 0x01) : Cmd::ReadBlock);
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tPos >> (8 * i)));
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(tLen >> (8 * i)));
    for (int i = 7; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
  }
  // The checksum covers only the trailer's Checked bytes, never the data. For a refusal, out holds
  // just those bytes, so trailer is 0.
  const size_t trailer = out.size() - BlockTrailer::Checked;
  uint16_t c = checksum(out.data() + trailer, BlockTrailer::Checked);
  // Checksum damage applies only to an accepted block.
  if (ok && opts_.badTrailer == "cks") c ^= 0x0100;
  out.push_back(uint8_t(c >> 8));
  out.push_back(uint8_t(c & 0xFF));
  inBlock_ = true;
  blockPace_.setRate(opts_.blockBytesPerSec);
  blockPace_.restart();
  // EndBlock clears inBlock_ on every return path, so the block pace stops governing later
  // replies.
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

void ScannerSim::streamMore() {
  // bytes that look like nothing in particular, as fast as the line (or the block pace) lets;
  // never blocking, so control lines are still served while the PC does not read
  static const std::vector<uint8_t> junk(256, 0xA5);
  if (master_ < 0) {
    streaming_ = false;
    return;
  }
  // Writes at most one pacer allowance per call. Bytes the non-blocking write does not take go
  // back to the pacer instead of waiting.
  const size_t n = blockPace_.take(junk.size());
  if (n == 0) return;
  const ssize_t w = ::write(master_, junk.data(), n);
  if (w > 0) txSincePlug_ += w;
  if (w < 0 || size_t(w) < n) blockPace_.refund(n - size_t(std::max<ssize_t>(w, 0)));
}

void ScannerSim::handleFrame(const std::vector<uint8_t> &f) {
  const uint8_t cmd = f[1];
  // Any new request ends an endless answer before anything else happens.
  if (streaming_) {
    streaming_ = false;  // a new request ends an endless answer
    inBlock_ = false;
  }
  // The pull lands before silence or the reply, so the request that triggers it goes unanswered
  // and is not counted in stats.
  if (pullAtThisCommand()) return;
  request_ = cmd;
  // Silenced requests still set request_ but skip count(), so stats show only requests that
  // reached the switch.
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
  // The delay sleeps in the single loop, so control lines and link bytes also wait.
  int delay = opts_.replyDelayMs;
  if (auto late = opts_.lateCommands.find(cmd); late != opts_.lateCommands.end()) delay += late->second;
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  auto nameAt = [&](size_t off) {
    std::string s;
    // A name runs from its offset to a NUL or to the two checksum bytes, whichever comes first.
    for (size_t i = off; i < f.size() - 2 && f[i] != 0; ++i) s.push_back(char(f[i]));
    return s;
  };
  switch (cmd) {
    case Cmd::SerialNumber: {
      count(cmd);
      uint32_t s = opts_.id.serial;
      // serialRequests_ grows only while serial-after is set. With "3:99", requests 1 and 2 give
      // the configured serial and the third on give 99.
      if (opts_.serialChangeAt > 0 && int64_t(++serialRequests_) >= opts_.serialChangeAt) {
        if (opts_.serialChangeTo == 0) break;  // stops answering it
        s = opts_.serialChangeTo;
      }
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
      // A missing file answers size 0, sent low byte first; a claim-size entry overrides either
      // case.
      uint32_t size = path.empty() ? 0 : uint32_t(fs::file_size(path, ec));
      if (auto claim = opts_.claimSize.find(lower(nameAt(Req::NamedName))); claim != opts_.claimSize.end())
        size = uint32_t(claim->second);
      reply(cmd, {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)});
      break;
    }
    case Cmd::FileCrc: {
      count(cmd);
      const std::string path = resolveFile(nameAt(Req::NamedName));
      // A file it does not hold answers 1: callers read "greater than 1" as present.
      uint64_t crc = 1;
      // A CRC that cannot be computed also answers 1, so the file reads as absent.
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
      if (std::find(opts_.refuseDeletes.begin(), opts_.refuseDeletes.end(), lower(nameAt(Req::NamedName))) !=
          opts_.refuseDeletes.end()) {
        // A refused delete is answered with the Refused command and no data; the file stays.
        reply(Cmd::Refused, {});
        break;
      }
      const std::string path = resolveFile(nameAt(Req::NamedName));
      std::error_code ec;
      // The delete is acknowledged even when no such file exists.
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
      // Each byte is printed as two hex digits, so BCD bytes 0x26 0x01 read "2601". Fewer than six
      // bytes leave a shorter string, which clockNow ignores.
      for (int i = 0; i < 6 && Req::Data + size_t(i) < f.size() - 2; ++i)
        std::snprintf(buf + 2 * size_t(i), 3, "%02X", f[Req::Data + size_t(i)]);
      clockSet_ = buf;
      clockSetAtSec_ = std::time(nullptr);
      ack(Cmd::SetClock);
      say("clock " + clockSet_);
      break;
    }
    case Cmd::Reset:
      count(cmd);
      say("restart");
      // The reset swaps in any stored firmware, pulls the link and schedules a replug after
      // resetDelayMs, with a negative delay treated as 0; run performs the replug.
      bootGivenFirmware();
      // the unit restarts: gone from the bus for a while, then back with the same identity and files
      pull();
      replugAtMs_ = nowMs() + std::max(opts_.resetDelayMs, 0);
      break;
    default:
      break;  // unknown commands go unanswered, like the real unit
  }
}
