#pragma once
// Small helpers the simulator's parts share: the clock, BCD and little-endian fields, lower-case
// names, and the parsers of the fault options' values.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace simhelp {
inline int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline uint8_t bcd(const std::string &digits, size_t at) {
  if (digits.size() < at + 2) return 0;
  return uint8_t(((digits[at] - '0') << 4) | (digits[at + 1] - '0'));
}

inline std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

inline uint32_t le32(const std::vector<uint8_t> &f, size_t at) {
  if (f.size() < at + 4) return 0;
  return uint32_t(f[at]) | uint32_t(f[at + 1]) << 8 | uint32_t(f[at + 2]) << 16 | uint32_t(f[at + 3]) << 24;
}

// "CMD[:N]" with CMD in hex; N defaults to def.
inline bool parseCmdCount(const std::string &v, int &cmd, int &n, int def) {
  const auto colon = v.find(':');
  char *end = nullptr;
  const std::string c = v.substr(0, colon);
  cmd = int(std::strtol(c.c_str(), &end, 16));
  if (c.empty() || *end || cmd < 0 || cmd > 255) return false;
  n = colon == std::string::npos ? def : std::atoi(v.c_str() + colon + 1);
  return true;
}

// "AB CD EF" or "ABCDEF" to bytes; false when a digit is not hex or the count is odd.
inline bool parseHex(const std::string &text, std::vector<uint8_t> &out) {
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
inline constexpr int64_t kPartialFrameTimeoutMs = 1000;
// A write whose content stops arriving is abandoned after this long (what arrived is kept).
inline constexpr int64_t kContentTimeoutMs = 5000;
inline constexpr uint32_t kBlock = 4096;
}  // namespace simhelp
