/*
 * Builds the simulated scanner's usage logs on disk. `SimLogOptions::apply` fills the options from
 * option and value pairs. `make` then rebuilds each log kind whose count is set: it clears that
 * kind's numbered files and index, writes one index record per log and one content file per log
 * not listed as missing, and finally sets or removes `LOG_MODE.LOG`. Log contents come from
 * `logContent`, so the same name and size always give the same bytes.
 */
#include "SimLogs.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Each option is checked in full before the field changes, so a bad value returns false and leaves
// the options as they were. `log-sizes` replaces the whole list, while `missing-log` and `big-log`
// append.
bool SimLogOptions::apply(const std::string &option, const std::string &value) {
  auto number = [&](int &out) {
    if (value.empty() || !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); }))
      return false;
    out = std::atoi(value.c_str());
    return true;
  };
  if (option == "logs") return number(dotLog);
  if (option == "nv4-logs") return number(dotNv4);
  if (option == "log-sizes") {
    std::vector<uint32_t> out;
    std::stringstream in(value);
    std::string part;
    while (std::getline(in, part, ',')) {
      if (part.empty() || !std::isdigit(static_cast<unsigned char>(part[0]))) return false;
      const unsigned long v = std::strtoul(part.c_str(), nullptr, 10);
      if (v == 0) return false;
      out.push_back(uint32_t(v));
    }
    if (out.empty()) return false;
    sizes = out;
    return true;
  }
  if (option == "damaged-index") {
    if (value != "LOG" && value != "NV4") return false;
    damagedIndex = value;
    return true;
  }
  if (option == "missing-log") {
    if (value.empty()) return false;
    missing.push_back(value);
    return true;
  }
  if (option == "big-log") {
    // NAME or NAME:BYTES
    const size_t colon = value.find(':');
    const std::string name = value.substr(0, colon);
    uint32_t size = SimLogs::kBigLog;
    if (colon != std::string::npos) {
      const std::string bytes = value.substr(colon + 1);
      // At most nine digits keeps the value below 10^9, so it fits in `uint32_t` without overflow.
      if (bytes.empty() || bytes.size() > 9 ||
          !std::all_of(bytes.begin(), bytes.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
      size = uint32_t(std::strtoul(bytes.c_str(), nullptr, 10));
      if (size == 0) return false;
    }
    if (name.empty()) return false;
    big.emplace_back(name, size);
    return true;
  }
  if (option == "log-mode") {
    if (value != "on" && value != "off") return false;
    logMode = value == "on" ? 1 : 0;
    return true;
  }
  return false;
}

namespace SimLogs {
namespace {
void putName(std::vector<uint8_t> &r, size_t at, const std::string &s) {
  // Copies at most 20 bytes. The name fields start 21 bytes apart (8, 29, 50, 71), so each field's
  // last byte stays zero.
  for (size_t i = 0; i < s.size() && i < 20; ++i) r[at + i] = uint8_t(s[i]);  // byte 21 stays 00
}

bool writeFile(const fs::path &p, const std::vector<uint8_t> &bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

const char *kMakers[] = {"FIAT", "VW", "GM", "FORD", "RENAULT"};
const char *kSystems[] = {"INJECAO", "ABS", "AIRBAG", "CAMBIO"};
}  // namespace

std::string logName(int n, const char *ext) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08d%s", n, ext);
  return buf;
}

std::vector<uint8_t> indexRecord(uint32_t n, uint32_t recordSize) {
  // The record is built at least 92 bytes long so the last name field (71 to 90) fits. It is then
  // resized to `recordSize`, which leaves a zero tail in a 112-byte `NV4` record.
  std::vector<uint8_t> r(std::max<uint32_t>(recordSize, kRecordLog), 0);
  for (int i = 0; i < 4; ++i) r[size_t(i)] = uint8_t(n >> (8 * i));
  // Worked example: n = 9 gives modelo 109, sistema 200 + 9 % 7 = 202, maker "RENAULT" and system
  // "ABS".
  const uint16_t modelo = uint16_t(100 + n), sistema = uint16_t(200 + n % 7);
  r[4] = uint8_t(modelo);
  r[5] = uint8_t(modelo >> 8);
  r[6] = uint8_t(sistema);
  r[7] = uint8_t(sistema >> 8);
  putName(r, 8, kMakers[n % 5]);
  putName(r, 29, "GRUPO " + std::to_string(n % 3));
  putName(r, 50, "MODELO " + std::to_string(n));
  putName(r, 71, kSystems[n % 4]);
  r.resize(recordSize);
  return r;
}

std::vector<uint8_t> logContent(const std::string &name, uint32_t size) {
  // An FNV-1a hash of the name, mixed with the size, seeds an xorshift generator. Each output byte
  // is bits 24 to 31 of the state.
  uint64_t x = 0xcbf29ce484222325ULL;
  for (const char c : name) x = (x ^ uint8_t(c)) * 0x100000001b3ULL;
  x ^= size;
  std::vector<uint8_t> out(size);
  for (uint32_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = uint8_t(x >> 24);
  }
  return out;
}

std::string make(const std::string &dir, const SimLogOptions &o) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  const fs::path root(dir);
  size_t nextSize = 0;
  auto one = [&](int count, const char *indexName, const char *ext, uint32_t recordSize, const char *kind) -> bool {
    // A negative count leaves this kind's files untouched.
    if (count < 0) return true;
    // earlier logs of this kind go: the index is the whole truth
    for (const auto &e : fs::directory_iterator(root, ec)) {
      const std::string n = e.path().filename().string();
      // Only names of exactly eight digits plus this extension match, such as `00000003.LOG`, so
      // the index file itself is not caught here and is removed separately.
      if (n.size() == 12 && n.compare(8, 4, ext) == 0 && std::all_of(n.begin(), n.begin() + 8, ::isdigit))
        fs::remove(e.path(), ec);
    }
    fs::remove(root / indexName, ec);
    if (count == 0) return true;
    std::vector<uint8_t> index;
    for (int n = 0; n < count; ++n) {
      uint32_t number = uint32_t(n);
      // The damaged record is the second one, or the first when there is only one log. With three
      // logs, record 1 carries number 6, while its file is still named `00000001`.
      if (o.damagedIndex == kind && n == std::min(count - 1, 1)) number = 5 + uint32_t(n);
      const auto rec = indexRecord(number, recordSize);
      index.insert(index.end(), rec.begin(), rec.end());
      const std::string name = logName(n, ext);
      // A missing log keeps its index record but gets no file and takes no size from the list.
      if (std::find(o.missing.begin(), o.missing.end(), name) != o.missing.end()) continue;
      // `nextSize` is shared by both kinds. With sizes {100, 200} and three `.LOG` logs, those
      // take 100, 200 and 100, and the first `.NV4` log takes 200.
      uint32_t size = o.sizes[nextSize++ % o.sizes.size()];
      for (const auto &[grande, tamanho] : o.big)
        if (grande == name) size = tamanho;
      if (!writeFile(root / name, logContent(name, size))) return false;
    }
    return writeFile(root / indexName, index);
  };
  if (!one(o.dotLog, "LOG_SW.LOG", ".LOG", kRecordLog, "LOG")) return "cannot write the .LOG logs in " + dir;
  if (!one(o.dotNv4, "LOG_SW.NV4", ".NV4", kRecordNv4, "NV4")) return "cannot write the .NV4 logs in " + dir;
  int mode = o.logMode;
  // An unset mode becomes "on" when any logs are made. A mode set explicitly to off still removes
  // the switch file.
  if (mode < 0 && (o.dotLog > 0 || o.dotNv4 > 0)) mode = 1;  // logs imply the log mode
  if (mode == 1 && !writeFile(root / "LOG_MODE.LOG", {'1', '\n'})) return "cannot write LOG_MODE.LOG";
  if (mode == 0) fs::remove(root / "LOG_MODE.LOG", ec);
  // An empty text means every requested file was written.
  return {};
}

}  // namespace SimLogs
