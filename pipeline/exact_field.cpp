#include "pipeline/exact_field.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "cpu/detail/dispatch.h"
#include "pipeline/match_limits.h"

// Must be defined before the engine header is included; the portable tile below calls into this
// namespace.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "pipeline/detail/exact_field_engine.h"

namespace patchfield {
namespace exact {

template <>
void tile<cpu::Isa::portable>(const ExactRun& run, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                              uint32_t* scratch) {
  baseline::tile(run, r0, r1, c0, c1, scratch);
}

}  // namespace exact

namespace {

using exact::ExactRun;
constexpr uint32_t kNone =
    0x7fffffff;  // an empty slot; patch SSDs are below 2^26 (255^2 x 16^2 x 3)
// Tiles of A's positions that threads take: a few side - 1 wide margins
// recomputed per tile, and enough tiles to share.
constexpr int32_t kTileRows = 128, kTileCols = 64;

// The displacement range [low, high] that some position's window reaches.
void displacements(const std::vector<int32_t>& low, const std::vector<int32_t>& high, int32_t& from,
                   int32_t& to) {
  from = std::numeric_limits<int32_t>::max();
  to = std::numeric_limits<int32_t>::min();
  // With three positions that may each reach targets 0 to 2, the last gives from = 0 - 2 = -2 and
  // the first gives to = 2 - 0 = 2.
  for (std::size_t i = 0; i < low.size(); ++i) {
    from = std::min(from, low[i] - int32_t(i));
    to = std::max(to, high[i] - int32_t(i));
  }
}

// Runs `tiles` (which counts its finished tiles in `done`) and, when there
// is a progress hook, calls it from this thread as the run starts and about
// every 50 ms, the tiles running on a thread of their own meanwhile. When the
// hook throws, `stop` ends the tiles at their next displacement column and
// the exception leaves here once they have.
template <class Tiles>
void watch_tiles(const MatchOptions& o, int32_t total, std::atomic<int32_t>& done,
                 std::atomic<bool>& stop, Tiles tiles) {
  if (!o.progress) return tiles();
  o.progress(MatchStage::exact, 0, total);
  std::mutex mutex;
  std::condition_variable finished;
  bool over = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      tiles();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex);
    over = true;
    finished.notify_one();
  });
  std::exception_ptr stopped;
  try {
    std::unique_lock<std::mutex> lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(50), [&] { return over; })) {
      lock.unlock();
      o.progress(MatchStage::exact, done.load(), total);
      lock.lock();
    }
  } catch (...) {
    stopped = std::current_exception();
    stop = true;
  }
  worker.join();
  if (stopped) std::rethrow_exception(stopped);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Field exact_field(const ImageView& a, const ImageView& b, const MatchOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  const MatchLimits limits = match_limits(a, b, o);
  const int32_t k = o.k;
  const std::size_t positions = std::size_t(limits.a_rows) * limits.a_cols;
  std::vector<uint32_t> best(positions * k, kNone);
  std::vector<int32_t> where(positions * k, -1);
  std::vector<uint32_t> worst(positions, kNone);
  for (std::size_t p = 0; p < positions; ++p)
    if (!limits.computes(p)) worst[p] = 0;  // nothing enters
  ExactRun run{
      a, b, limits,      o.patch_side, k,           o.same_image ? o.min_distance : 0, 0, 0,
      0, 0, best.data(), where.data(), worst.data()};
  displacements(limits.row_low, limits.row_high, run.dr_low, run.dr_high);
  displacements(limits.col_low, limits.col_high, run.dc_low, run.dc_high);
  const int32_t bands = (limits.a_rows + kTileRows - 1) / kTileRows;
  const int32_t strips = (limits.a_cols + kTileCols - 1) / kTileCols;
  std::atomic<bool> stop{false};
  std::atomic<int32_t> tiles_done{0};
  run.stop = &stop;
  watch_tiles(o, bands * strips, tiles_done, stop, [&] {
    cpu::dispatch<cpu::Isa::avx2>(cpu::kFastest, [&](auto isa) {
      constexpr cpu::Isa kIsa = decltype(isa)::value;
#pragma omp parallel num_threads(o.threads)
      {
        std::vector<uint32_t> scratch(exact::tile_scratch(run, kTileRows));
#pragma omp for schedule(dynamic, 1)
        for (int32_t t = 0; t < bands * strips; ++t) {
          const int32_t band = t % bands, strip = t / bands;
          exact::tile<kIsa>(run, band * kTileRows, std::min(limits.a_rows, (band + 1) * kTileRows),
                            strip * kTileCols, std::min(limits.a_cols, (strip + 1) * kTileCols),
                            scratch.data());
          ++tiles_done;
        }
      }
    });
  });

  Field field;
  field.rows = limits.a_rows;
  field.cols = limits.a_cols;
  field.k = k;
  field.patch_side = o.patch_side;
  field.target_rows = limits.b_rows;
  field.target_cols = limits.b_cols;
  field.list_length = k;
  field.min_distance = run.min_distance;
  const std::size_t slots = positions * k;
  field.match_row.assign(slots, -1);
  field.match_col.assign(slots, -1);
  field.ssd.assign(slots, std::numeric_limits<uint64_t>::max());
  field.error.assign(slots, std::numeric_limits<float>::infinity());
  for (std::size_t i = 0; i < slots; ++i) {
    if (where[i] < 0) continue;
    field.match_row[i] = where[i] % limits.b_rows;
    field.match_col[i] = where[i] / limits.b_rows;
    field.ssd[i] = best[i];
    field.error[i] = static_cast<float>(std::sqrt(double(best[i])));
  }
  field.times.search =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return field;
}

}  // namespace patchfield
