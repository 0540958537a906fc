// ventra-sim: a simulated Ventra scanner on a pseudo-terminal.
// Control lines on stdin (plug, pull, stats, reset-stats, quit, fault settings); status lines on stdout.
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ScannerSim.h"
#include "base/BuildConfig.h"

namespace {
// Holds the descriptor path as a plain char array so the signal handler can read it without
// std::string or the heap. It stays zero until main fills it, and an empty path makes the handler
// skip the unlink.
char g_descriptor[4096];

// Runs on SIGTERM or SIGINT. It removes the descriptor file and exits with status 0 through _exit,
// which runs no destructors or atexit handlers, so the ScannerSim object is not torn down on this
// path.
void onSignal(int) {
  if (g_descriptor[0]) ::unlink(g_descriptor);
  ::_exit(0);
}

// Written to stderr both for --help, which exits with 0, and after an unknown option, which exits
// with 2.
void usage() {
  std::fputs(
      "usage: ventra-sim [options]\n"
      "  --files DIR          folder that holds the scanner's files (default: ./sim-files)\n"
      "  --devices DIR        virtual-device folder (default: $VENTRAIDE_DEVICES or the runtime folder)\n"
      "  --name STEM          descriptor file stem\n"
      "  --type N             equipment type code (default 10, Ventra V5)\n"
      "  --serial N           serial number (default 512345)\n"
      "  --firmware WORD      firmware word, e.g. 0x0512 (default)\n"
      "  --sp N               service pack (default 40)\n"
      "  --lang N             language 0 PT, 1 ES, 2 EN\n"
      "  --fs N               file-system byte (1 = sound)\n"
      "  --company N  --uuid N  --update-date YYMMDD  --clock YYMMDDhhmmss  --sw N\n"
      "  --vid XXXX --pid XXXX  USB identity in the descriptor (default 2956/2001)\n"
      "  --pace               pace both directions at the real line rate (5760 bytes/s, 57600 8N1)\n"
      "  --pace-bps N         pace both directions at N bytes/s\n"
      "  --reset-delay-ms N   after a reset (0x76) stay unplugged N ms (default 1500)\n"
      "  --unplugged          start unplugged (plug on the control line)\n"
      "faults (also accepted as control lines, e.g. \"silent 69:2\"):\n"
      "  --silent CMD[:N]     leave N requests of command CMD (hex) unanswered; no N = all\n"
      "  --silent-after CMD:K[:N]  answer K requests of command CMD (hex), then leave N unanswered\n"
      "                       (no N = all), then answer again\n"
      "  --late CMD[:MS]      answer command CMD (hex) MS ms late (default 1000)\n"
      "  --delay-ms N         answer every request N ms late\n"
      "  --bad-crc B[:N]      give block B (position / 4096) a wrong CRC N times (default 1, -1 = always)\n"
      "  --pull-after-rx N    pull the link after receiving N bytes since plugging\n"
      "  --pull-after-tx N    pull the link after sending N bytes since plugging\n"
      "  --pull-at-cmd N      pull the link when the Nth request since plugging arrives, before answering it\n"
      "  --refuse-block N     answer the next N block requests (0xBF) with the refusal trailer\n"
      "  --refuse-file NAME   refuse every block of that file (repeatable; the control line\n"
      "                       \"refuse-file\" without a name ends every file refusal)\n"
      "  --refuse-delete NAME answer a delete of that file with FF and keep it (repeatable; the\n"
      "                       control line \"refuse-delete\" without a name ends the refusals)\n"
      "  --pull-mid-block N   pull the link halfway through the N-th block answer (1 = the next)\n"
      "  --prepend CMD=HEX    send the frame HEX (command and data) just ahead of every reply to CMD\n"
      "                       (e.g. 69=CC, 80=B101); CMD= clears it\n"
      "  --answer CMD=HEX     reply to CMD with the frame HEX (command and data) instead\n"
      "  --block-bps N        pace the block answers alone at N bytes/s\n"
      "  --split-reply CMD[:N]  send N replies to CMD (hex) in two writes 50 ms apart; no N = all\n"
      "  --hold-rx N[:MS]     stop taking bytes for MS ms (default 1000) once N were received since\n"
      "                       plugging: the PC's write in progress comes back short\n"
      "a hostile scanner:\n"
      "  --claim-size NAME=N  the size answer (0xC0) for NAME claims N bytes\n"
      "  --corrupt CMD[:N]    flip bit 0x04 of byte 4 (or the last byte) of N replies to CMD after their\n"
      "                       checksum was made; no N = all\n"
      "  --serial-after K:S   from the K-th serial request (0x69) on, answer serial S (0 = no answer)\n"
      "  --long-block N       every block answer carries N data bytes more than asked\n"
      "  --bad-trailer F      the block trailer's field F is wrong: len, cmd, pos, length, cks (none ends it)\n"
      "  --endless-block on   a block request is answered by bytes without end (paced by --block-bps),\n"
      "                       until the next request or a pull\n"
      "logs (written into the files folder at start):\n"
      "  --logs N  --nv4-logs N  number of .LOG / .NV4 logs, with their indexes LOG_SW.LOG / LOG_SW.NV4\n"
      "  --log-sizes A,B,...  log sizes in bytes, cycled over the logs (default 2048)\n"
      "  --damaged-index LOG|NV4  a record of that index carries the wrong number\n"
      "  --missing-log NAME   listed by its index but absent (repeatable)\n"
      "  --big-log NAME[:N]   exactly 4 MiB, or N bytes (at most 999999999; repeatable)\n"
      "  --log-mode on|off    LOG_MODE.LOG present or absent (on when logs are asked for)\n"
      "control lines on stdin: plug, pull, stats, reset-stats, send HEX (a frame: command and data),\n"
      "  send-raw HEX (bytes as given), quit and the options above;\n"
      "  pull-in-rx N / pull-in-cmds N: pull after N more bytes received / at the Nth further request\n"
      "a restart (0x76) boots the version of the last main image stored (app_<V>, ckl_<V>)\n"
      "status lines on stdout: plugged <pty>, pulled, restart (before the pull of a reset), sent,\n"
      "  stored <name> <bytes>, partial <name> <bytes>, clock <YYMMDDhhmmss>, holding <rx bytes>,\n"
      "  firmware <word>, stats total=N <CMD>=N ... AF/<SUB>=N ..., ok <verb>, error ...\n",
      stderr);
}

// Base 0 lets strtoull read 0x-prefixed hex and leading-zero octal as well as decimal: "0x0512"
// gives 1298 and "010" gives 8. Text that is not a number gives 0, with no error reported.
unsigned long long num(const char *s) { return std::strtoull(s, nullptr, 0); }

// Options that are also control lines: their value goes through ScannerSim::applyFault.
bool isFaultOption(const std::string &a) {
  // Each of these names takes exactly one value, read with next(), even a switch such as
  // --endless-block, which needs "on".
  static const char *const names[] = {
      "--silent",       "--late",         "--delay-ms",       "--bad-crc",     "--pull-after-rx", "--pull-after-tx",
      "--refuse-block", "--refuse-file",  "--pull-mid-block", "--prepend",     "--split-reply",   "--answer",
      "--block-bps",    "--logs",         "--nv4-logs",       "--log-sizes",   "--damaged-index", "--missing-log",
      "--big-log",      "--log-mode",     "--hold-rx",        "--pull-at-cmd", "--silent-after",  "--claim-size",
      "--corrupt",      "--serial-after", "--long-block",     "--bad-trailer", "--endless-block", "--refuse-delete"};
  for (const char *n : names)
    if (a == n) return true;
  return false;
}
}  // namespace

int main(int argc, char **argv) {
  // Fields not set here keep ScannerSim::Options' own defaults. The files folder is relative to
  // the current directory.
  ScannerSim::Options o;
  o.filesDir = "sim-files";
  o.devicesDir = BuildConfig::devicesFolder().toStdString();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the following argument as this option's value and moves i past it, so a value such as
    // "-1" is never read as an option. A missing value ends the program with status 2.
    auto next = [&]() -> const char * {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ventra-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    // Values are narrowed by the casts below, so --firmware 0x10512 keeps 0x0512. --pace sets 5760
    // bytes/s, which is 57600 baud over the ten bits that an 8N1 byte takes on the line.
    if (a == "--files")
      o.filesDir = next();
    else if (a == "--devices")
      o.devicesDir = next();
    else if (a == "--name")
      o.descriptorName = next();
    else if (a == "--type")
      o.id.typeCode = int(num(next()));
    else if (a == "--serial")
      o.id.serial = uint32_t(num(next()));
    else if (a == "--firmware")
      o.id.firmware = uint16_t(num(next()));
    else if (a == "--sp")
      o.id.servicePack = uint16_t(num(next()));
    else if (a == "--lang")
      o.id.language = uint8_t(num(next()));
    else if (a == "--fs")
      o.id.fileSystem = uint8_t(num(next()));
    else if (a == "--company")
      o.id.company = uint8_t(num(next()));
    else if (a == "--uuid")
      o.id.uuid = num(next());
    else if (a == "--update-date")
      o.id.updateDate = next();
    else if (a == "--clock")
      o.id.clock = next();
    else if (a == "--sw")
      o.id.softwareVersion = uint8_t(num(next()));
    else if (a == "--vid")
      o.id.vid = next();
    else if (a == "--pid")
      o.id.pid = next();
    else if (a == "--pace")
      o.paceBytesPerSec = 5760;
    else if (a == "--pace-bps")
      o.paceBytesPerSec = double(num(next()));
    else if (a == "--reset-delay-ms")
      o.resetDelayMs = int(num(next()));
    else if (a == "--unplugged")
      o.startPlugged = false;
    else if (isFaultOption(a)) {
      // The name is passed without its leading "--", so "--silent 69:2" reaches applyFault as
      // ("silent", "69:2"), the same pair a control line gives. A rejected value stops with status
      // 2 before any simulation starts.
      if (!ScannerSim::applyFault(o, a.substr(2), next())) {
        std::fprintf(stderr, "ventra-sim: bad value for %s\n", a.c_str());
        return 2;
      }
    } else if (a == "--help" || a == "-h") {
      // Help ends the program at once, even when options follow it.
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "ventra-sim: unknown option %s\n", a.c_str());
      usage();
      return 2;
    }
  }
  // All options are final at this point. The descriptor path below is derived from the same
  // options.
  ScannerSim sim(o);
  // Without --name the stem comes from the serial, so serial 512345 gives
  // <devices>/ventra-sim-512345.json.
  const std::string stem = o.descriptorName.empty() ? "ventra-sim-" + std::to_string(o.id.serial) : o.descriptorName;
  // snprintf truncates a path longer than 4095 characters instead of writing past the buffer.
  std::snprintf(g_descriptor, sizeof g_descriptor, "%s/%s.json", o.devicesDir.c_str(), stem.c_str());
  // The handlers are installed only after g_descriptor is filled, so an interrupt from here on
  // sees the full path.
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  // With SIGPIPE ignored, a write to a closed reader returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  // The simulator's return value becomes the program's exit status.
  return sim.run();
}
