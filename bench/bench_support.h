// The physical reference of the benchmarks: how long a plain memcpy takes to
// move the same traffic as a routine. A routine that reads R bytes and writes
// W bytes is compared with a memcpy of (R + W) / 2 bytes, which reads and
// writes R + W bytes in all.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

namespace patchfield::bench {

inline double memcpy_seconds(std::size_t read_bytes, std::size_t written_bytes) {
  const std::size_t bytes = std::max<std::size_t>((read_bytes + written_bytes) / 2, 64);
  std::vector<char> from(bytes, 1), to(bytes, 0);
  double best = 1e30;
  for (int repeat = 0; repeat < 15; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::ClobberMemory();
    const auto stop = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(stop - start).count());
  }
  benchmark::DoNotOptimize(to.data());
  return best;
}

// Adds ns per element and the ratio to memcpy of the same traffic; call after
// the timing loop, with the elements and bytes of one iteration.
inline void report_against_memcpy(benchmark::State& state, std::size_t elements,
                                  std::size_t read_bytes, std::size_t written_bytes) {
  const double reference = memcpy_seconds(read_bytes, written_bytes);
  state.counters["ns_per_px"] =
      benchmark::Counter(static_cast<double>(elements) * state.iterations() * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["memcpy_ns_per_px"] = reference * 1e9 / static_cast<double>(elements);
  state.counters["x_memcpy"] = benchmark::Counter(
      reference * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(read_bytes + written_bytes));
}

}  // namespace patchfield::bench
