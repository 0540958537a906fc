#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The scanner's usage logs as the simulator lays them out in its file system: the two index
// files ("LOG_SW.LOG", 92-byte records; "LOG_SW.NV4", 112-byte records), the logs they list
// (00000000.LOG, 00000001.LOG, ...) and the log-mode switch file "LOG_MODE.LOG".
struct SimLogOptions {
  int dotLog = -1;                    // number of .LOG logs; -1 leaves the files folder's logs alone
  int dotNv4 = -1;                    // number of .NV4 logs
  std::vector<uint32_t> sizes{2048};  // log sizes, cycled over the logs in order
  std::string damagedIndex;           // "LOG" or "NV4": a record carries the wrong number
  std::vector<std::string> missing;   // listed by the index but absent
  // made exactly 4 MiB (the limited read refuses them), or the size given with the name
  std::vector<std::pair<std::string, uint32_t>> big;
  int logMode = -1;  // 1 present, 0 absent, -1 left alone

  bool any() const { return dotLog >= 0 || dotNv4 >= 0 || logMode >= 0; }
  // One option with its value ("logs", "3"); false when unknown or bad.
  bool apply(const std::string &option, const std::string &value);
};

namespace SimLogs {
constexpr uint32_t kRecordLog = 92;
constexpr uint32_t kRecordNv4 = 112;
constexpr uint32_t kBigLog = 4194304;

std::string logName(int n, const char *ext);  // 7 -> "00000007.LOG"
// Index record n (INDICE, MODELO_ID, SISTEMA_ID and the four names), padded to recordSize.
std::vector<uint8_t> indexRecord(uint32_t n, uint32_t recordSize);
// Content of a log: bytes that depend only on the name and the size.
std::vector<uint8_t> logContent(const std::string &name, uint32_t size);
// Writes the files the options ask for into dir; returns an error text or empty.
std::string make(const std::string &dir, const SimLogOptions &o);
}  // namespace SimLogs
