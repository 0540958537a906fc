// The simulator's link: the pseudo-terminal, its descriptor file, plugging and pulling, pacing and the byte stream.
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

// Empties the bucket and restarts its clock, so after a plug or a new block nothing flows until
// time has passed.
void LinePacer::restart() {
  tokens_ = 0;
  last_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
              .count();
}

void LinePacer::refill() {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  // This is a token bucket: it adds perMs_ tokens per elapsed millisecond, up to kBurst. At 2
  // tokens per ms, 3000 µs adds 6 tokens.
  tokens_ = std::min(kBurst, tokens_ + double(now - last_) / 1000.0 * perMs_);
  last_ = now;
}

size_t LinePacer::take(size_t want) {
  // An inactive pacer lets every byte through at once.
  if (!active()) return want;
  refill();
  // size_t(tokens_) drops the fraction, so 2.7 tokens allow 2 bytes and 0.7 stays for later.
  const size_t n = std::min(want, size_t(tokens_));
  tokens_ -= double(n);
  return n;
}

int LinePacer::msUntilNext() {
  if (!active()) return 0;
  refill();
  if (tokens_ >= 1) return 0;
  // Rounds the wait for the missing part of one token up to whole milliseconds, at least 1. With
  // 0.4 tokens at 0.1 per ms: (0.6 / 0.1 + 0.999) gives 6 ms.
  return std::max(1, int((1.0 - tokens_) / perMs_ + 0.999));
}

// A frame is LEN (data size plus one for the command), CMD, the data, then a 16-bit checksum over
// everything before it, high byte first. Two data bytes make a 6-byte frame.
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
  // The first parsed byte is the command and the rest is the data; frameOf adds LEN and the
  // checksum.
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
    // The JSON is written by hand with the values unescaped. plugCount_ grows on each write, so a
    // watcher can tell a replug of the same port by the "pid-N" plug field.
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
  // A second plug is a no-op. Clearing replugAtMs_ stops a replug pending after a reset from
  // firing on top of this one.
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
  // The simulator keeps its own handle on the slave. cfmakeraw turns off echo and line editing, so
  // frame bytes pass through unchanged.
  slaveKeep_ = ::open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slaveKeep_ >= 0) {
    termios tio{};
    ::tcgetattr(slaveKeep_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slaveKeep_, TCSANOW, &tio);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  rx_.clear();
  // pull-after-rx, pull-after-tx, hold-rx and pull-at-cmd all count from here.
  rxSincePlug_ = txSincePlug_ = cmdsSincePlug_ = 0;
  rxPace_.restart();
  txPace_.restart();
  // The descriptor appears only after the slave exists and is in raw mode.
  writeDescriptor();
  say("plugged " + slaveName_);
  return true;
}

void ScannerSim::pull() {
  if (master_ < 0) return;
  // An unfinished file write is closed as partial before the link goes.
  if (recv_.active) finishReceive(false);
  removeDescriptor();
  if (slaveKeep_ >= 0) ::close(slaveKeep_);
  ::close(master_);
  master_ = slaveKeep_ = -1;
  rx_.clear();
  partialSinceMs_ = 0;
  holdUntilMs_ = 0;
  streaming_ = false;
  inBlock_ = false;
  say("pulled");
}

// Writes bytes through the pacer and blocks the caller, sleeping or polling, until all are sent or
// the link is gone. A write error other than EAGAIN or EINTR drops the rest.
void ScannerSim::sendRaw(const std::vector<uint8_t> &bytes) {
  size_t done = 0;
  while (master_ >= 0 && done < bytes.size()) {
    size_t want = bytes.size() - done;
    bool pullNow = false;
    // pull-after-tx trims the chunk to the bytes left before the limit. With limit 10, 7 already
    // sent and 8 wanted, it sends 3 and then pulls.
    if (opts_.pullAfterTx >= 0 && txSincePlug_ + int64_t(want) >= opts_.pullAfterTx) {
      want = size_t(std::max<int64_t>(0, opts_.pullAfterTx - txSincePlug_));
      pullNow = true;
    }
    // Inside a block read, blockPace_ paces when it has a rate; otherwise the line pace applies.
    LinePacer &pace = inBlock_ && blockPace_.active() ? blockPace_ : txPace_;
    const size_t allowed = pace.take(want);
    // want is 0 when the limit was already reached. Then nothing is written and the pull below
    // fires without sleeping.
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

// Cuts frames out of rx_. While a file write is active, the bytes are file content instead.
// Otherwise a frame needs LEN+3 bytes: LEN, then LEN bytes of command and data, then two checksum
// bytes.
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
    // Starts the partial-frame clock that run uses to drop a frame that never completes.
    if (rx_.size() < len + 3) {
      if (partialSinceMs_ == 0) partialSinceMs_ = nowMs();
      return;
    }
    partialSinceMs_ = 0;
    std::vector<uint8_t> frame(rx_.begin(), rx_.begin() + long(len + 3));
    // The checksum covers LEN+1 bytes: the LEN byte plus the command and data.
    const uint16_t c = checksum(frame.data(), len + 1);
    if (frame[len + 1] != (c >> 8) || frame[len + 2] != (c & 0xFF)) {
      rx_.erase(rx_.begin());  // damaged: slide one byte and look again
      continue;
    }
    rx_.erase(rx_.begin(), rx_.begin() + long(len + 3));
    // handleFrame may pull the link, and then master_ < 0 ends the loop.
    handleFrame(frame);
  }
  // rx_ is empty or the link is gone, so no partial frame is left to time.
  partialSinceMs_ = 0;
}

void ScannerSim::onLinkReadable() {
  uint8_t buf[4096];
  bool pullNow = false;
  for (;;) {
    size_t want = sizeof buf;
    if (opts_.pullAfterRx >= 0) {
      // pull-after-rx caps each read at the bytes left before the limit. Once none are left,
      // reading stops, and the pull comes after the bytes already in hand are processed.
      want = size_t(std::clamp<int64_t>(opts_.pullAfterRx - rxSincePlug_, 0, int64_t(sizeof buf)));
      if (want == 0) {
        pullNow = true;
        break;
      }
    }
    if (opts_.holdAfterRx >= 0) {
      // hold-rx caps reads the same way. At the limit it fires once: the option is disarmed, and
      // run stops polling the master for input until holdUntilMs_.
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
    // refund returns the tokens taken for a read that brought nothing.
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
  // The second test covers a read that reached the limit exactly, with no further pass through the
  // loop.
  if (pullNow || (opts_.pullAfterRx >= 0 && rxSincePlug_ >= opts_.pullAfterRx)) {
    opts_.pullAfterRx = -1;
    pull();
  }
}

// A single-threaded loop. It polls stdin for control lines and the master for bytes. It also wakes
// for the partial-frame timeout, a pending replug, a paced or held line, and every 2 ms while
// streaming.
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
    // poll ignores a negative descriptor, so once stdin has closed it stays in the array at no
    // cost.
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
    // The wait is shortened to the replug deadline, never below 0.
    if (replugAtMs_) timeout = int(std::clamp<int64_t>(replugAtMs_ - nowMs(), 0, timeout));
    if (streaming_) timeout = std::min(timeout, 2);
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
    if (stdinOpen && (fds[0].revents & (POLLIN | POLLHUP))) {
      char buf[512];
      const ssize_t r = ::read(STDIN_FILENO, buf, sizeof buf);
      // End of input or a read error on stdin ends the simulator.
      if (r <= 0) {
        stdinOpen = false;
        quit_ = true;  // the parent went away
      } else {
        ctl.append(buf, size_t(r));
        size_t nl;
        // Control text can arrive split across reads, so only complete lines are handled and the
        // rest waits.
        while ((nl = ctl.find('\n')) != std::string::npos) {
          handleControl(ctl.substr(0, nl));
          ctl.erase(0, nl + 1);
        }
      }
    }
    if (master_ >= 0 && n > 1 && (fds[1].revents & POLLIN)) onLinkReadable();
    // A partial frame older than kPartialFrameTimeoutMs is dropped together with everything else
    // in rx_.
    if (partialSinceMs_ && nowMs() - partialSinceMs_ > kPartialFrameTimeoutMs) {
      rx_.clear();
      partialSinceMs_ = 0;
    }
    // A stalled file write ends as partial after kContentTimeoutMs, but not while a hold keeps the
    // bytes from being read.
    if (recv_.active && !holdUntilMs_ && nowMs() - recv_.lastByteMs > kContentTimeoutMs) finishReceive(false);
    if (replugAtMs_ && nowMs() >= replugAtMs_) plug();
    if (streaming_) streamMore();
  }
  // run always ends by pulling the link, which removes the descriptor file.
  pull();
  return 0;
}
