/*
 * Turns a run's masks and search radius into lookup tables, so that asking whether a match is
 * allowed takes a few array reads and no look at pixels. match_limits() fills them per patch
 * position, not per pixel; candidate_places() then packs each position of B into one word, and
 * candidate_limits() hands raw pointers to both results to the search's filter. A mask that was
 * not given leaves its table empty, which stands for no restriction, while the window tables are
 * always filled.
 */
#include "pipeline/match_limits.h"

#include <algorithm>

namespace patchfield {
namespace {

// The proportional position of B for position i of n of A, as the search's first lists hold it.
int32_t proportional(int32_t i, int32_t n_a, int32_t n_b) {
  // The product is taken in 64 bits because two extents near 65535 overflow 32. With n_a 5 and n_b
  // 9, position 2 gives 2 * 8 / 4 = 4; a single position of A would divide by zero.
  return n_a > 1 ? int32_t(int64_t(i) * (n_b - 1) / (n_a - 1)) : 0;
}

void window(int32_t n_a, int32_t n_b, int32_t radius, std::vector<int32_t>& low,
            std::vector<int32_t>& high) {
  low.resize(n_a);
  high.resize(n_a);
  for (int32_t i = 0; i < n_a; ++i) {
    const int32_t centre = proportional(i, n_a, n_b);
    // Centre 4 with radius 3 and 6 positions of B gives 1 to 5. The centre lies inside B, so no
    // range comes out empty.
    low[i] = radius < 0 ? 0 : std::max(0, centre - radius);
    high[i] = radius < 0 ? n_b - 1 : std::min(n_b - 1, centre + radius);
  }
}

}  // namespace

MatchLimits match_limits(const ImageView& a, const ImageView& b, const MatchOptions& o) {
  const int32_t side = o.patch_side;
  MatchLimits limits;
  limits.a_rows = a.rows - side + 1;
  limits.a_cols = a.cols - side + 1;
  limits.b_rows = b.rows - side + 1;
  limits.b_cols = b.cols - side + 1;
  if (o.mask_a) {
    limits.computed_a.resize(std::size_t(limits.a_rows) * limits.a_cols);
    // A position follows the mask pixel at its patch's top-left corner, so the mask's last side -
    // 1 rows and columns are not read.
    for (int32_t c = 0; c < limits.a_cols; ++c)
      for (int32_t r = 0; r < limits.a_rows; ++r)
        limits.computed_a[r + std::size_t(limits.a_rows) * c] =
            o.mask_a[r + std::size_t(a.rows) * c] != 0;
  }
  if (o.mask_b) {
    // A patch is usable when no pixel of it is masked: box counts of the
    // masked pixels over an integral image.
    const std::size_t rows = b.rows + 1;
    std::vector<int32_t> masked(rows * (b.cols + 1), 0);
    for (int32_t c = 0; c < b.cols; ++c)
      for (int32_t r = 0; r < b.rows; ++r)
        masked[(r + 1) + rows * (c + 1)] = (o.mask_b[r + std::size_t(b.rows) * c] == 0) +
                                           masked[r + rows * (c + 1)] + masked[(r + 1) + rows * c] -
                                           masked[r + rows * c];
    limits.usable_b.resize(std::size_t(limits.b_rows) * limits.b_cols);
    for (int32_t c = 0; c < limits.b_cols; ++c)
      for (int32_t r = 0; r < limits.b_rows; ++r) {
        // Four corner sums give the masked pixels of the patch at (r, c); the zero first row and
        // column of `masked` spare the patches at the border a special case.
        const int32_t count = masked[(r + side) + rows * (c + side)] -
                              masked[r + rows * (c + side)] - masked[(r + side) + rows * c] +
                              masked[r + rows * c];
        limits.usable_b[r + std::size_t(limits.b_rows) * c] = count == 0;
      }
  }
  limits.windowed = o.max_offset >= 0;
  window(limits.a_rows, limits.b_rows, o.max_offset, limits.row_low, limits.row_high);
  window(limits.a_cols, limits.b_cols, o.max_offset, limits.col_low, limits.col_high);
  return limits;
}

std::vector<uint32_t> candidate_places(const MatchLimits& limits) {
  std::vector<uint32_t> place(std::size_t(limits.b_rows) * limits.b_cols);
  for (int32_t c = 0; c < limits.b_cols; ++c)
    for (int32_t r = 0; r < limits.b_rows; ++r) {
      const std::size_t i = r + std::size_t(limits.b_rows) * c;
      place[i] = limits.usable_b.empty() || limits.usable_b[i] ? uint32_t(r) | uint32_t(c) << 16
                                                               : 0xffffffffu;
    }
  return place;
}

CandidateLimits candidate_limits(const MatchLimits& limits, const std::vector<uint32_t>& place) {
  CandidateLimits views;
  views.a_rows = uint32_t(limits.a_rows);
  views.computed_a = limits.computed_a.empty() ? nullptr : limits.computed_a.data();
  views.row_low = limits.row_low.data();
  views.row_high = limits.row_high.data();
  views.col_low = limits.col_low.data();
  views.col_high = limits.col_high.data();
  views.place = place.data();
  return views;
}

}  // namespace patchfield
