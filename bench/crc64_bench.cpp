// CRC-64 throughput side by side: the plain byte-at-a-time table, slicing-by-16 and carry-less
// multiplication folding (PCLMULQDQ), with their ratios to the byte table.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/Crc64.h"

namespace {
const QByteArray &payload() {
  static const QByteArray data = [] {
    QByteArray d(8 << 20, Qt::Uninitialized);
    std::mt19937_64 rng(42);
    for (auto &c : d) c = char(rng());
    return d;
  }();
  return data;
}

void BM_Crc64_Bytewise(benchmark::State &state) {
  const QByteArray &d = payload();
  for (auto _ : state) benchmark::DoNotOptimize(~Crc64::updateBytewise(~0ULL, d.constData(), size_t(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * d.size());
}

void BM_Crc64_SlicingBy16(benchmark::State &state) {
  const QByteArray &d = payload();
  for (auto _ : state) benchmark::DoNotOptimize(~Crc64::updateSlicing(~0ULL, d.constData(), size_t(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * d.size());
}

void BM_Crc64_Folding(benchmark::State &state) {
  const QByteArray &d = payload();
  if (!Crc64::foldingAvailable()) state.SkipWithError("no PCLMULQDQ on this CPU: folding runs the tables");
  for (auto _ : state) benchmark::DoNotOptimize(~Crc64::updateFolding(~0ULL, d.constData(), size_t(d.size())));
  state.SetBytesProcessed(int64_t(state.iterations()) * d.size());
}

// What callers get (CalcCRC64Buffer) on 4 KiB blocks, the size a file is read and sent in.
void BM_Crc64_Chosen4KiB(benchmark::State &state) {
  const QByteArray &d = payload();
  size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CalcCRC64Buffer(d.constData() + at, 4096));
    at = (at + 4096) % size_t(d.size());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}

BENCHMARK(BM_Crc64_Bytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64_SlicingBy16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64_Folding)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc64_Chosen4KiB)->Unit(benchmark::kMicrosecond);

// Collects the throughputs and prints them side by side, as ratios to the byte table, after the
// usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto &r : runs) {
      if (r.error_occurred) continue;
      const auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      rows_.emplace_back(r.benchmark_name().substr(9), double(it->second) / 1e6);  // drop "BM_Crc64_"
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (rows_.empty()) return;
    const double base = rows_.front().second;
    std::printf("\nCRC-64/WE throughput (%s):\n", Crc64::foldingAvailable() ? "PCLMULQDQ present" : "no PCLMULQDQ");
    for (const auto &[name, mbps] : rows_)
      std::printf("  %-14s %9.0f MB/s  %6.2fx the byte table\n", name.c_str(), mbps, base > 0 ? mbps / base : 0);
  }

 private:
  std::vector<std::pair<std::string, double>> rows_;
};
}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
