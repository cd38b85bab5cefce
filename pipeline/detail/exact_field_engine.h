// The exact field's tile, compiled once per instruction set
// (exact_field.cpp, detail/exact_field_avx2.cpp) in that set's namespace.
#pragma once

#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including pipeline/detail/exact_field_engine.h"
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "cpu/isa.h"
#include "pipeline/match_limits.h"

namespace patchfield::exact {

#ifndef PATCHFIELD_EXACT_RUN
#define PATCHFIELD_EXACT_RUN
struct ExactRun {
  const ImageView& a;
  const ImageView& b;
  const MatchLimits& limits;
  int32_t side, k, min_distance;
  int32_t dr_low, dr_high, dc_low, dc_high;
  uint32_t* best;  // k SSDs per position of A, ascending; 2^31 - 1: empty (every SSD is below 2^26)
  int32_t* where;  // the matched position of B (column-major), -1: none
  uint32_t* worst;  // per position, its last SSD (0 for a position not computed: nothing enters)
  // Set when the run is stopped: a tile ends at its next displacement
  // column, leaving its positions unfinished. nullptr: never.
  const std::atomic<bool>* stop = nullptr;
};

// Rows [r0, r1) and columns [c0, c1) of A's positions against every
// displacement, by the body of one instruction set. scratch holds
// tile_scratch(run, r1 - r0) values (allocated by portable code: no library
// function is compiled for a wider instruction set).
inline std::size_t tile_scratch(const ExactRun& run, int32_t band) {
  return std::size_t(band + run.side) + band + std::size_t(run.side) * band;
}
template <cpu::Isa kIsa>
void tile(const ExactRun& run, int32_t r0, int32_t r1, int32_t c0, int32_t c1, uint32_t* scratch);
#endif

namespace PATCHFIELD_ISA_NAMESPACE {

// Inserts ssd d of B position q into a sorted list of k; equal SSDs keep the earlier entry first.
inline void insert(uint32_t* list, int32_t* at, int32_t k, uint32_t d, int32_t q) {
  int32_t s = k - 1;
  while (s > 0 && list[s - 1] > d) {
    list[s] = list[s - 1];
    at[s] = at[s - 1];
    --s;
  }
  list[s] = d;
  at[s] = q;
}

template <int32_t Side> inline uint32_t column_sum(const uint32_t* diff) {
  uint32_t s = 0;
  for (int32_t t = 0; t < Side; ++t) s += diff[t];
  return s;
}

// Rows [r0, r1) and columns [c0, c1) of A's positions against every
// displacement, for patches of side Side.
template <int32_t Side>
inline void tile_of_side(const ExactRun& run, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                         uint32_t* scratch) {
  const MatchLimits& L = run.limits;
  constexpr int32_t side = Side;
  const int32_t k = run.k, ha = L.a_rows, hb = L.b_rows;
  const int32_t channels = run.a.channels;
  const std::size_t a_plane = std::size_t(run.a.rows) * run.a.cols,
                    b_plane = std::size_t(run.b.rows) * run.b.cols;
  const int32_t band = r1 - r0;
  uint32_t* const diff = scratch;  // band + side - 1 squared differences of a pixel column
  uint32_t* const sums = diff + band + side;  // the patch sums of a position column
  uint32_t* const ring = sums + band;         // the column sums of the last `side` pixel columns
  for (int32_t dc = run.dc_low; dc <= run.dc_high; ++dc) {
    if (run.stop && run.stop->load(std::memory_order_relaxed)) return;
    const int32_t c_low = std::max(c0, -dc), c_high = std::min(c1, L.b_cols - dc);
    if (c_low >= c_high) continue;
    for (int32_t dr = run.dr_low; dr <= run.dr_high; ++dr) {
      if (std::abs(dr) < run.min_distance && std::abs(dc) < run.min_distance) continue;
      const int32_t r_low = std::max(r0, -dr), r_high = std::min(r1, hb - dr), n = r_high - r_low;
      if (n <= 0) continue;
      for (int32_t r = 0; r < n; ++r) sums[r] = 0;
      for (int32_t x = c_low; x < c_high + side - 1; ++x) {
        // The column sums of pixel column x replace those of column x - side
        // in the ring and in the patch sums.
        uint32_t* column = ring + std::size_t(x % side) * band;
        const int32_t m = n + side - 1;  // pixel rows r_low .. r_high + side - 2
        for (int32_t y = 0; y < m; ++y) diff[y] = 0;
        for (int32_t ch = 0; ch < channels; ++ch) {
          const uint8_t* pa = run.a.pixels + ch * a_plane + std::size_t(run.a.rows) * x + r_low;
          const uint8_t* pb =
              run.b.pixels + ch * b_plane + std::size_t(run.b.rows) * (x + dc) + r_low + dr;
          for (int32_t y = 0; y < m; ++y) {
            const int32_t d = int32_t(pa[y]) - int32_t(pb[y]);
            diff[y] += uint32_t(d * d);
          }
        }
        if (x >= c_low + side) {
          for (int32_t r = 0; r < n; ++r) {
            const uint32_t s = column_sum<Side>(diff + r);
            sums[r] += s - column[r];
            column[r] = s;
          }
        } else {
          for (int32_t r = 0; r < n; ++r) {
            const uint32_t s = column_sum<Side>(diff + r);
            sums[r] += s;
            column[r] = s;
          }
        }
        if (x < c_low + side - 1) continue;
        const int32_t c = x - side + 1;  // the position column whose patches the sums now cover
        const int32_t bc = c + dc;
        if (bc < L.col_low[c] || bc > L.col_high[c]) continue;
        uint32_t* best = run.best + std::size_t(ha) * c * k;
        int32_t* where = run.where + std::size_t(ha) * c * k;
        uint32_t* worst = run.worst + std::size_t(ha) * c + r_low;
        const uint8_t* usable =
            L.usable_b.empty() ? nullptr : L.usable_b.data() + std::size_t(hb) * bc + dr;
        const int32_t q0 = hb * bc + dr;
        // Blocks of 16 rows with a vector test first: after the first
        // displacements almost no sum enters.
        for (int32_t i0 = 0; i0 < n; i0 += 16) {
          const int32_t i1 = std::min(n, i0 + 16);
          // Every value is below 2^31, so the sign of the difference is the test.
          uint32_t below = 0;
          for (int32_t i = i0; i < i1; ++i) below |= uint32_t(int32_t(sums[i]) - int32_t(worst[i]));
          if (!(below >> 31)) continue;
          for (int32_t i = i0; i < i1; ++i) {
            const uint32_t d = sums[i];
            if (d >= worst[i]) continue;
            const int32_t r = r_low + i, br = r + dr;
            if (br < L.row_low[r] || br > L.row_high[r] || (usable && !usable[r])) continue;
            insert(best + std::size_t(r) * k, where + std::size_t(r) * k, k, d, q0 + r);
            worst[i] = best[std::size_t(r) * k + k - 1];
          }
        }
      }
    }
  }
}

inline void tile(const ExactRun& run, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                 uint32_t* scratch) {
  switch (run.side) {
    case 4: return tile_of_side<4>(run, r0, r1, c0, c1, scratch);
    case 8: return tile_of_side<8>(run, r0, r1, c0, c1, scratch);
    default: return tile_of_side<16>(run, r0, r1, c0, c1, scratch);
  }
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::exact
