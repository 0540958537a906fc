// The simulator's fault options and control lines: what a test can make go wrong, and when.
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

// Applies one verb/value pair to o; handleControl uses it for control lines at run time. Returns
// false when the value does not parse. Verbs not listed here go to o.logs.apply, whose answer
// decides.
bool ScannerSim::applyFault(Options &o, const std::string &verb, const std::string &value) {
  int cmd = 0, n = 0;
  if (verb == "silent") {
    // Counts stored for silent, split-reply and corrupt are decremented only while positive, so a
    // negative count keeps the fault on for every request of that command.
    if (!parseCmdCount(value, cmd, n, -1)) return false;
    o.silentCommands[cmd] = n;
  } else if (verb == "late") {
    // handleFrame adds the stored number to replyDelayMs as extra milliseconds for that command's
    // reply.
    if (!parseCmdCount(value, cmd, n, 1000)) return false;
    o.lateCommands[cmd] = n;
  } else if (verb == "bad-crc") {
    const auto colon = value.find(':');
    // BLOCK[:N] is keyed by block index, because readBlock looks up pos / kBlock. Without ":N"
    // only the next read of that block gets the wrong CRC.
    if (value.empty() || !std::isdigit(static_cast<unsigned char>(value[0]))) return false;
    o.badCrcBlocks[uint32_t(std::strtoul(value.substr(0, colon).c_str(), nullptr, 10))] =
        colon == std::string::npos ? 1 : std::atoi(value.c_str() + colon + 1);
  } else if (verb == "pull-after-rx") {
    // Byte limits count from the last plug. sendRaw and onLinkReadable compare them with
    // txSincePlug_ and rxSincePlug_, then set them back to -1 once they have fired.
    o.pullAfterRx = std::atoll(value.c_str());
  } else if (verb == "pull-after-tx") {
    o.pullAfterTx = std::atoll(value.c_str());
  } else if (verb == "hold-rx") {
    // N[:MS]: after N bytes received since plug, onLinkReadable stops reading for MS ms, or 1000
    // ms without ":MS". For example, "200:50" holds after byte 200 for 50 ms.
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
    // pullAtThisCommand counts every arriving request and pulls on the one whose count reaches
    // this number.
    o.pullAtCommand = std::atoll(value.c_str());
  } else if (verb == "delay-ms") {
    o.replyDelayMs = std::atoi(value.c_str());
  } else if (verb == "refuse-block") {
    // This is the number of following block reads that get the refusal trailer; readBlock counts
    // it down.
    o.refuseBlocks = std::atoi(value.c_str());
  } else if (verb == "silent-after") {
    // CMD:K[:N]: answer K requests, leave N unanswered (no N = all), then answer again
    if (!parseCmdCount(value, cmd, n, 0) || n < 0) return false;
    int silent = -1;
    // The second colon is searched after the first. "70:3:2" stores silent 2, and "70:3" keeps -1,
    // which means silent for good. handleFrame erases the entry when a positive silent count runs
    // out, so answers resume.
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
    // Names are stored lower-case, and readBlock compares them with lower(name), matching the
    // case-blind file lookup.
    o.refuseFiles.push_back(lower(value));
  } else if (verb == "refuse-delete") {
    // a control line without a name ends every delete refusal
    if (value.empty()) {
      o.refuseDeletes.clear();
      return true;
    }
    o.refuseDeletes.push_back(lower(value));
  } else if (verb == "pull-mid-block") {
    // The N-th following block read sends half its answer and then pulls; readBlock counts this
    // down.
    o.pullMidBlock = std::atoi(value.c_str());
  } else if (verb == "split-reply") {
    if (!parseCmdCount(value, cmd, n, -1)) return false;
    o.splitReplies[cmd] = n;
  } else if (verb == "block-bps") {
    // readBlock sets this rate on blockPace_ afresh at each block read.
    o.blockBytesPerSec = std::atof(value.c_str());
  } else if (verb == "answer") {
    const auto eq = value.find('=');
    std::vector<uint8_t> f;
    if (eq == std::string::npos || !parseCmdCount(value.substr(0, eq), cmd, n, 0)) return false;
    // "CMD=" with nothing after '=' removes the override.
    if (eq + 1 == value.size()) {
      o.answer.erase(cmd);
      return true;
    }
    // The first byte of HEX becomes the reply's command and the rest its data. reply() frames this
    // in place of the real answer to that request.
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
  } else if (verb == "claim-size") {
    // NAME=N: the size answer for that file says N, whatever the file holds
    const auto eq = value.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) return false;
    char *end = nullptr;
    // Base 0 lets strtoull read "0x100" as hex and a leading 0 as octal. Values above 32 bits are
    // refused, since the size reply carries four bytes.
    const uint64_t size = std::strtoull(value.c_str() + eq + 1, &end, 0);
    if (*end || size > 0xFFFFFFFFull) return false;
    o.claimSize[lower(value.substr(0, eq))] = size;
  } else if (verb == "corrupt") {
    if (!parseCmdCount(value, cmd, n, -1)) return false;
    o.corrupt[cmd] = n;
  } else if (verb == "serial-after") {
    // K:SERIAL: from the K-th serial request on, answer SERIAL (0: leave them unanswered)
    const auto colon = value.find(':');
    if (colon == std::string::npos) return false;
    // handleFrame compares K with its running count of serial requests; a K below 1 is refused.
    o.serialChangeAt = std::atoll(value.substr(0, colon).c_str());
    o.serialChangeTo = uint32_t(std::strtoul(value.c_str() + colon + 1, nullptr, 10));
    if (o.serialChangeAt < 1) return false;
  } else if (verb == "long-block") {
    o.longBlock = std::atoi(value.c_str());
    if (o.longBlock < 0) return false;
  } else if (verb == "bad-trailer") {
    if (value != "len" && value != "cmd" && value != "pos" && value != "length" && value != "cks" && value != "none")
      return false;
    // "none" stores an empty string, which readBlock treats as an undamaged trailer.
    o.badTrailer = value == "none" ? std::string() : value;
  } else if (verb == "endless-block") {
    // Any other value, "off" included, turns it off; handleControl then ends a running stream.
    o.endlessBlock = value == "1" || value == "on";
  } else {
    return o.logs.apply(verb, value);
  }
  return true;
}

// Handles one control line from stdin. Link actions, raw sends and statistics are handled here,
// and everything else goes through applyFault. Every answer goes to stdout through say.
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
    // Each command appears as two hex digits and each sub-command under an "AF/" prefix, after the
    // total.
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
    // substr(5) skips "send " (the verb and one space); sendFrame then uses the first byte as the
    // command.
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
    if (!opts_.endlessBlock) streaming_ = false;  // "endless-block off" ends a stream at once
    // A throwaway SimLogOptions tells whether the verb was a log option. Only then are the log
    // files made again.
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
