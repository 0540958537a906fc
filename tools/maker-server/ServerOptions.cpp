/*
 * Turns the maker server's command line into a ServerOptions value. parseServerOptions walks argv
 * from index 1 and reads each option's value through one shared helper. It hands every --fault
 * text to parseFault, which splits PATH=KIND[:ARG][@TIMES] into a FileFault. Numbers go through
 * toNumber, which accepts only a whole decimal string. The first failure stops the parse, fills
 * error and returns nullopt; serverUsage supplies the text printed alongside.
 */
#include "ServerOptions.h"

#include <cstdlib>

namespace {
// Succeeds only when strtoll consumes the whole string: "12" gives 12, while "12x" and "" are
// refused. A sign or leading whitespace that strtoll accepts still passes, so callers check the
// range themselves.
bool toNumber(const std::string &s, long long &out) {
  if (s.empty()) return false;
  char *end = nullptr;
  out = std::strtoll(s.c_str(), &end, 10);
  return end && *end == '\0';
}
}  // namespace

const char *serverUsage() {
  return "usage: ventra-maker-server [--host H] [--port N] [--root DIR] [--no-length]\n"
         "                           [--probe-status N] [--fault PATH=KIND[:ARG][@TIMES]]...\n"
         "  --port 0 binds an ephemeral port; the bound address is printed as \"listening HOST:PORT\"\n"
         "  KIND: 404 | 500 | short:BYTES | slow:MS_PER_16KIB | nolength | endless | length:BYTES |\n"
         "  trickle:MS_PER_BYTE | stall:BYTES; PATH is relative to the files\n"
         "  folder or * for every file; @TIMES limits the fault to the first TIMES GET requests\n"
         "  stdin: \"quit\" or end of input stops the server\n";
}

std::optional<FileFault> parseFault(const std::string &text, std::string &error) {
  const auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    error = "fault without PATH=: " + text;
    return std::nullopt;
  }
  FileFault f;
  f.path = text.substr(0, eq);
  std::string rest = text.substr(eq + 1);
  // @TIMES is cut off before the kind is read, so "a.bin=short:100@2" leaves "short:100" with
  // times 2. Anything after the first '@' must be a plain number, so a second '@' is refused.
  if (const auto at = rest.find('@'); at != std::string::npos) {
    long long n = 0;
    if (!toNumber(rest.substr(at + 1), n) || n < 0) {
      error = "bad @TIMES in fault: " + text;
      return std::nullopt;
    }
    f.times = int(n);
    rest.resize(at);
  }
  // Without a colon the whole rest is the kind and arg stays empty. The numeric kinds then refuse
  // it, because toNumber rejects an empty string.
  std::string kind = rest, arg;
  if (const auto colon = rest.find(':'); colon != std::string::npos) {
    kind = rest.substr(0, colon);
    arg = rest.substr(colon + 1);
  }
  using K = FileFault::Kind;
  if (kind == "404") {
    f.kind = K::NotFound;
  } else if (kind == "500") {
    f.kind = K::ServerError;
  } else if (kind == "nolength") {
    f.kind = K::NoLength;
  } else if (kind == "endless") {
    f.kind = K::Endless;
  } else if (kind == "short" || kind == "slow" || kind == "length" || kind == "trickle" || kind == "stall") {
    f.kind = kind == "short"     ? K::ShortBody
             : kind == "slow"    ? K::Slow
             : kind == "length"  ? K::Length
             : kind == "trickle" ? K::Trickle
                                 : K::Stall;
    if (!toNumber(arg, f.arg) || f.arg < 0) {
      error = "fault " + kind + " needs a number: " + text;
      return std::nullopt;
    }
  } else {
    error = "unknown fault kind: " + text;
    return std::nullopt;
  }
  return f;
}

std::optional<ServerOptions> parseServerOptions(int argc, char **argv, std::string &error) {
  ServerOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // next consumes the following argv entry and advances i so the loop skips it. It fills error
    // itself, which is why the number branch writes its own message only while error is still
    // empty.
    auto next = [&](std::string &out) {
      if (i + 1 >= argc) {
        error = "missing value for " + a;
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    long long n = 0;
    if (a == "--host") {
      if (!next(o.host)) return std::nullopt;
    } else if (a == "--port" || a == "--probe-status") {
      // --port and --probe-status share the range 0..65535; for --port, 0 asks for an ephemeral
      // port.
      if (!next(v) || !toNumber(v, n) || n < 0 || n > 65535) {
        if (error.empty()) error = "bad number for " + a;
        return std::nullopt;
      }
      (a == "--port" ? o.port : o.probeStatus) = int(n);
    } else if (a == "--root") {
      if (!next(o.filesRoot)) return std::nullopt;
    } else if (a == "--no-length") {
      o.noLength = true;
    } else if (a == "--fault") {
      if (!next(v)) return std::nullopt;
      auto f = parseFault(v, error);
      if (!f) return std::nullopt;
      // Faults accumulate in command-line order, so --fault may be given more than once.
      o.faults.push_back(*f);
    } else {
      // Anything not listed, including a positional argument, ends the parse.
      error = "unknown option: " + a;
      return std::nullopt;
    }
  }
  return o;
}
