#include "pipeline/exact_field.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "pipeline/match_limits.h"

namespace patchfield {
namespace {

constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
constexpr int32_t kStripCols = 16;

struct ExactRun {
  const ImageView& a;
  const ImageView& b;
  const MatchLimits& limits;
  int32_t side, k, min_distance;
  int32_t dr_low, dr_high, dc_low, dc_high;
  uint32_t* best;  // k SSDs per position of A, ascending; kNone: empty
  int32_t* where;  // the matched position of B (column-major), -1: none
};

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

// Columns [c0, c1) of A's positions against every displacement.
void exact_strip(const ExactRun& run, int32_t c0, int32_t c1) {
  const MatchLimits& L = run.limits;
  const int32_t side = run.side, k = run.k, ha = L.a_rows, hb = L.b_rows;
  const int32_t channels = run.a.channels;
  const std::size_t a_plane = std::size_t(run.a.rows) * run.a.cols, b_plane = std::size_t(run.b.rows) * run.b.cols;
  std::vector<uint32_t> diff(run.a.rows), sums(ha);
  std::vector<uint32_t> ring(std::size_t(side) * ha);  // the column sums of the last `side` pixel columns
  for (int32_t dc = run.dc_low; dc <= run.dc_high; ++dc) {
    const int32_t c_low = std::max(c0, -dc), c_high = std::min(c1, L.b_cols - dc);
    if (c_low >= c_high) continue;
    for (int32_t dr = run.dr_low; dr <= run.dr_high; ++dr) {
      if (std::abs(dr) < run.min_distance && std::abs(dc) < run.min_distance) continue;
      const int32_t r_low = std::max(0, -dr), r_high = std::min(ha, hb - dr), n = r_high - r_low;
      if (n <= 0) continue;
      std::fill(sums.begin(), sums.begin() + n, 0u);
      for (int32_t x = c_low; x < c_high + side - 1; ++x) {
        // The column sums of pixel column x replace those of column x - side
        // in the ring and in the patch sums.
        uint32_t* column = ring.data() + std::size_t(x % side) * ha;
        if (x >= c_low + side)
          for (int32_t r = 0; r < n; ++r) sums[r] -= column[r];
        const int32_t m = n + side - 1;  // pixel rows r_low .. r_high + side - 2
        std::fill(diff.begin(), diff.begin() + m, 0u);
        for (int32_t ch = 0; ch < channels; ++ch) {
          const uint8_t* pa = run.a.pixels + ch * a_plane + std::size_t(run.a.rows) * x + r_low;
          const uint8_t* pb = run.b.pixels + ch * b_plane + std::size_t(run.b.rows) * (x + dc) + r_low + dr;
          for (int32_t y = 0; y < m; ++y) {
            const int32_t d = int32_t(pa[y]) - int32_t(pb[y]);
            diff[y] += uint32_t(d * d);
          }
        }
        for (int32_t r = 0; r < n; ++r) column[r] = diff[r];
        for (int32_t t = 1; t < side; ++t)
          for (int32_t r = 0; r < n; ++r) column[r] += diff[r + t];
        for (int32_t r = 0; r < n; ++r) sums[r] += column[r];
        if (x < c_low + side - 1) continue;
        const int32_t c = x - side + 1;  // the position column whose patches the sums now cover
        const int32_t bc = c + dc;
        if (bc < L.col_low[c] || bc > L.col_high[c]) continue;
        uint32_t* best = run.best + std::size_t(ha) * c * k;
        int32_t* where = run.where + std::size_t(ha) * c * k;
        const uint8_t* usable = L.usable_b.empty() ? nullptr : L.usable_b.data() + std::size_t(hb) * bc + dr;
        const int32_t q0 = hb * bc + dr;
        for (int32_t r = r_low; r < r_high; ++r) {
          const uint32_t d = sums[r - r_low];
          if (d >= best[std::size_t(r) * k + k - 1]) continue;
          const int32_t br = r + dr;
          if (br < L.row_low[r] || br > L.row_high[r] || (usable && !usable[r])) continue;
          insert(best + std::size_t(r) * k, where + std::size_t(r) * k, k, d, q0 + r);
        }
      }
    }
  }
}

// The displacement range [low, high] that some position's window reaches.
void displacements(const std::vector<int32_t>& low, const std::vector<int32_t>& high, int32_t& from, int32_t& to) {
  from = std::numeric_limits<int32_t>::max();
  to = std::numeric_limits<int32_t>::min();
  for (std::size_t i = 0; i < low.size(); ++i) {
    from = std::min(from, low[i] - int32_t(i));
    to = std::max(to, high[i] - int32_t(i));
  }
}

}  // namespace

Field exact_field(const ImageView& a, const ImageView& b, const MatchOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  const MatchLimits limits = match_limits(a, b, o);
  const int32_t k = o.k;
  const std::size_t positions = std::size_t(limits.a_rows) * limits.a_cols;
  std::vector<uint32_t> best(positions * k, kNone);
  std::vector<int32_t> where(positions * k, -1);
  for (std::size_t p = 0; p < positions; ++p)
    if (!limits.computes(p)) std::fill_n(best.begin() + p * k, k, 0u);  // nothing enters
  ExactRun run{a, b, limits, o.patch_side, k, o.same_image ? o.min_distance : 0, 0, 0, 0, 0, best.data(), where.data()};
  displacements(limits.row_low, limits.row_high, run.dr_low, run.dr_high);
  displacements(limits.col_low, limits.col_high, run.dc_low, run.dc_high);
  const int32_t strips = (limits.a_cols + kStripCols - 1) / kStripCols;
#pragma omp parallel for schedule(dynamic, 1) num_threads(o.threads)
  for (int32_t s = 0; s < strips; ++s)
    exact_strip(run, s * kStripCols, std::min(limits.a_cols, (s + 1) * kStripCols));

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
  field.times.search = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return field;
}

}  // namespace patchfield
