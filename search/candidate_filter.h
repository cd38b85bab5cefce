// Which candidates a search may take when a run has masks or a window, asked
// candidate by candidate (the limits policy of search/seed_relay_engine.h,
// in place of NoLimits): enter(p) once per visit of position p of A, false
// when p is not computed; admits(c) for every candidate c of B (column-major
// patch positions). Each engine holds its own copy, since enter() keeps the
// visited position's window. Its tests are always inlined: the engine of
// each instruction set calls them, and an out-of-line copy compiled for AVX2
// could be the one that the linker hands to portable code.
#pragma once

#include <cstdint>

namespace patchfield {

// The views the filter reads, all owned by the caller and outliving it.
struct CandidateLimits {
  uint32_t a_rows = 0;                  // A's patch rows: p = column * a_rows + row
  const uint8_t* computed_a = nullptr;  // per position of A, nonzero: computed; nullptr: all
  // The window: rows row_low[r] .. row_high[r] of B for positions of A's row
  // r, columns col_low[c] .. col_high[c] for its column c.
  const int32_t* row_low = nullptr;
  const int32_t* row_high = nullptr;
  const int32_t* col_low = nullptr;
  const int32_t* col_high = nullptr;
  // Per position of B: its row | column << 16, or 0xffffffff for a patch
  // that may not be matched (row 0xffff lies in no window: B has at most
  // 65535 - 3 patch rows).
  const uint32_t* place = nullptr;
};

class CandidateFilter {
 public:
  explicit CandidateFilter(const CandidateLimits& limits) : limits_(limits) {}
  [[gnu::always_inline]] bool enter(uint32_t p) {
    if (limits_.computed_a && !limits_.computed_a[p]) return false;
    const uint32_t r = p % limits_.a_rows, c = p / limits_.a_rows;
    row_from_ = uint32_t(limits_.row_low[r]);
    row_span_ = uint32_t(limits_.row_high[r]) - row_from_;
    col_from_ = uint32_t(limits_.col_low[c]);
    col_span_ = uint32_t(limits_.col_high[c]) - col_from_;
    return true;
  }
  [[gnu::always_inline]] bool admits(uint32_t c) const {
    const uint32_t place = limits_.place[c];
    return (place & 0xffffu) - row_from_ <= row_span_ && (place >> 16) - col_from_ <= col_span_;
  }

 private:
  CandidateLimits limits_;
  uint32_t row_from_ = 0, row_span_ = 0, col_from_ = 0, col_span_ = 0;
};

}  // namespace patchfield
