// CRC-64/WE by carry-less multiplication (PCLMULQDQ): the message is folded 128 bytes at a time in
// eight independent 128-bit lanes, the lanes are folded into one, and the table finishes the last
// 128 bits and the tail. The intrinsics stay in this file, compiled per function for the target.
#include <atomic>
#include <cstring>

#include "base/Crc64.h"

namespace {

// x^n mod P, the polynomial's coefficients of x^0..x^63 as bits 0..63.
constexpr uint64_t xPowModP(unsigned n) {
  uint64_t r = 1;
  for (unsigned i = 0; i < n; ++i) r = (r & 0x8000000000000000ULL) ? (r << 1) ^ Crc64::kPoly : (r << 1);
  return r;
}

// Folding a 128-bit value X = H*x^64 + L forward by d bits: X*x^d = H*x^(d+64) + L*x^d, and both
// powers reduce mod P to 64-bit constants.
struct FoldKey {
  uint64_t lo, hi;  // x^d mod P, x^(d+64) mod P
};
constexpr FoldKey foldKey(unsigned bits) { return {xPowModP(bits), xPowModP(bits + 64)}; }

constexpr int kLanes = 8;
constexpr size_t kStride = size_t{16} * kLanes;
// kLaneKeys[j] moves a lane forward by j lanes (j * 128 bits); kLaneKeys[kLanes] is the main stride.
constexpr FoldKey kLaneKeys[kLanes + 1] = {foldKey(0),       foldKey(128),     foldKey(2 * 128),
                                           foldKey(3 * 128), foldKey(4 * 128), foldKey(5 * 128),
                                           foldKey(6 * 128), foldKey(7 * 128), foldKey(8 * 128)};

std::atomic<bool> gForceSlicing{false};

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define VENTRA_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace {

VENTRA_CLMUL_TARGET inline __m128i byteReverse() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

// 16 message bytes as one 128-bit polynomial: first byte's top bit at bit 127.
VENTRA_CLMUL_TARGET inline __m128i loadBlock(const unsigned char *p, __m128i rev) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), rev);
}

VENTRA_CLMUL_TARGET inline __m128i keyOf(const FoldKey &k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

VENTRA_CLMUL_TARGET inline __m128i fold(__m128i x, __m128i key) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, key, 0x11), _mm_clmulepi64_si128(x, key, 0x00));
}

VENTRA_CLMUL_TARGET uint64_t updateClmul(uint64_t reg, const unsigned char *p, size_t len) {
  const __m128i rev = byteReverse();
  __m128i lane[kLanes];
  for (int i = 0; i < kLanes; ++i) lane[i] = loadBlock(p + 16 * size_t(i), rev);
  // The register enters as the first 64 message bits: (reg*x^(8n-64) + M) * x^64 mod P.
  lane[0] = _mm_xor_si128(lane[0], _mm_set_epi64x(static_cast<long long>(reg), 0));
  p += kStride;
  len -= kStride;

  const __m128i stride = keyOf(kLaneKeys[kLanes]);
  while (len >= kStride) {
    for (int i = 0; i < kLanes; ++i) lane[i] = _mm_xor_si128(fold(lane[i], stride), loadBlock(p + 16 * size_t(i), rev));
    p += kStride;
    len -= kStride;
  }
  __m128i acc = lane[kLanes - 1];
  for (int i = 0; i < kLanes - 1; ++i) acc = _mm_xor_si128(acc, fold(lane[i], keyOf(kLaneKeys[kLanes - 1 - i])));

  const __m128i one = keyOf(kLaneKeys[1]);
  while (len >= 16) {
    acc = _mm_xor_si128(fold(acc, one), loadBlock(p, rev));
    p += 16;
    len -= 16;
  }
  // acc is now congruent to the message so far; the CRC register is acc * x^64 mod P, which is what
  // the table computes when it runs acc's 16 bytes from a zero register.
  unsigned char bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(bytes), _mm_shuffle_epi8(acc, rev));
  reg = Crc64::updateSlicing(0, bytes, sizeof bytes);
  return Crc64::updateSlicing(reg, p, len);
}

bool cpuHasClmul() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

}  // namespace

namespace Crc64 {
bool foldingAvailable() {
  static const bool has = cpuHasClmul();
  return has;
}

uint64_t updateFolding(uint64_t reg, const void *data, size_t len) {
  if (len < kFoldingMinimum || !foldingAvailable()) return updateSlicing(reg, data, len);
  return updateClmul(reg, static_cast<const unsigned char *>(data), len);
}
}  // namespace Crc64

#else

namespace Crc64 {
bool foldingAvailable() { return false; }
uint64_t updateFolding(uint64_t reg, const void *data, size_t len) { return updateSlicing(reg, data, len); }
}  // namespace Crc64

#endif

namespace Crc64 {
void forceSlicing(bool on) { gForceSlicing.store(on, std::memory_order_relaxed); }

Method activeMethod() {
  return foldingAvailable() && !gForceSlicing.load(std::memory_order_relaxed) ? Method::Folding : Method::Slicing;
}
}  // namespace Crc64
