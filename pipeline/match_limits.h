// What matches a run may report: the positions of A it computes (the A
// mask), the patches of B it may match (the B mask: every pixel usable) and
// the search window. Every candidate source of the search and the exact
// field ask the same predicate, so that no reported match breaks a limit.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/match_options.h"
#include "search/candidate_filter.h"

namespace patchfield {

struct MatchLimits {
  int32_t a_rows = 0, a_cols = 0, b_rows = 0, b_cols = 0;  // patch positions
  std::vector<uint8_t> computed_a;  // per position of A (column-major); empty: all
  std::vector<uint8_t>
      usable_b;  // per position of B: 1 when every pixel of its patch is usable; empty: all
  // The window: rows row_low[r] .. row_high[r] of B for positions of A's row
  // r, columns col_low[c] .. col_high[c] for its column c (B's whole extent
  // without a window).
  std::vector<int32_t> row_low, row_high, col_low, col_high;

  bool computes(std::size_t a_position) const {
    return computed_a.empty() || computed_a[a_position];
  }
  bool admits(int32_t a_row, int32_t a_col, int32_t b_row, int32_t b_col) const {
    return b_row >= row_low[a_row] && b_row <= row_high[a_row] && b_col >= col_low[a_col] &&
           b_col <= col_high[a_col] &&
           (usable_b.empty() || usable_b[b_row + std::size_t(b_rows) * b_col]);
  }
  bool limited() const { return !computed_a.empty() || !usable_b.empty() || windowed; }
  bool windowed = false;
};

// Per position of B: its row | column << 16, or 0xffffffff for a patch
// with a masked pixel (row 0xffff lies in no window: B has at most 65535 - 3
// patch rows).
std::vector<uint32_t> candidate_places(const MatchLimits& limits);

// The views of the search's filter (search/candidate_filter.h) into the
// limits and the places, which must outlive the filter.
CandidateLimits candidate_limits(const MatchLimits& limits, const std::vector<uint32_t>& place);

// The limits of a run (resolved options; b is a in the same-image mode). The
// window of radius R around position (r, c) of A is centred on the
// proportional position (r * (HB - 1) / (HA - 1), c * (WB - 1) / (WA - 1))
// of B, the one the search starts from (integer division; (r, c) itself
// for images of one size), and spans R positions of B each way, clipped to B.
MatchLimits match_limits(const ImageView& a, const ImageView& b, const MatchOptions& resolved);

}  // namespace patchfield
