// The search engine behind seed_relay_pass, for code that instantiates it
// with its own tally (the benchmark counts what the candidate test decides).
// Everything a member of the family differs in is a template argument, so
// each member compiles to its own loop with no run-time switches in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "search/seed_relay.h"

namespace patchfield::seed_relay {

// What the candidate test decides, counted; the default counts nothing and
// compiles away.
struct NoTally {
  void visiting(uint32_t /*p*/) {}
  void tested() {}
  void duplicate() {}
  void excluded() {}
  void first_term() {}
  void later_term() {}
  void accepted() {}
};

// Which candidates a pass may take, asked as it goes: enter(p) as it comes to
// pixel p of A (false: p is skipped and keeps its list), admits(c) before it
// tests candidate c of B. The default takes every pixel and every candidate,
// and compiles away.
struct NoLimits {
  static constexpr bool enter(uint32_t /*p*/) { return true; }
  static constexpr bool admits(uint32_t /*c*/) { return true; }
};

// The exclusion of the minimum distance: |c - p| within radius - 1 of some
// r * b_rows, 0 <= r < radius (radius >= 1). The distance is least at the r
// nearest |c - p| / b_rows, so two comparisons decide.
inline bool within_exclusion(uint32_t p, uint32_t c, uint32_t radius, uint32_t b_rows) {
  const uint32_t d = c > p ? c - p : p - c;
  const uint32_t step = b_rows > 0 ? b_rows : 1u;
  const uint32_t r = std::min(d / step, radius - 1);  // r * step <= d
  if (d - r * step < radius) return true;
  return r + 1 < radius && uint64_t{r + 1} * step - d < radius;
}

// The exclusion of a pass's radius (SeedRelayPass::min_distance; 0 or less
// refuses nothing), with the reach (radius - 1) * b_rows + radius, the first
// |c - p| past the last band, capped at 2^32 - 1, which no distance between
// two pixels reaches: most candidates lie beyond it.
class ExclusionBands {
 public:
  ExclusionBands(int32_t radius, int32_t b_rows)
      : radius_(radius > 0 ? uint32_t(radius) : 0u), b_rows_(uint32_t(std::max(b_rows, 1))) {
    const uint64_t reach = radius_ > 0 ? uint64_t(radius_ - 1) * b_rows_ + radius_ : 0;
    reach_ = reach < 0xffffffffu ? static_cast<uint32_t>(reach) : 0xffffffffu;
  }
  bool refuses(uint32_t p, uint32_t c) const {
    const uint32_t d = c > p ? c - p : p - c;
    return d < reach_ && within_exclusion(p, c, radius_, b_rows_);
  }

 private:
  uint32_t radius_, b_rows_, reach_;
};

// The squared difference of two projections modulo 2^32. For int16 the
// difference is exact (|d| <= 65535) and so is its square (< 2^32); for int32
// both keep their low 32 bits.
template <class Proj> inline uint32_t squared_term(Proj a, Proj b) {
  const uint32_t d = static_cast<uint32_t>(static_cast<int32_t>(a)) -
                     static_cast<uint32_t>(static_cast<int32_t>(b));
  return d * d;
}

// A pass's views flattened, as both scans of the engine read them.
template <class Proj> struct FlatPass {
  // k-lists: slot i of position p at p * slots + i.
  uint32_t* errors;
  uint32_t* matches;
  uint32_t slots;
  int32_t a_rows, a_cols, b_rows;
  uint32_t b_pixels;
  const Proj* proj_a;
  const Proj* proj_b;
  std::size_t stride;  // values per position of a stack
  const uint32_t* codebook_a;
  const uint32_t* codebook_b;
  const uint32_t* table_a;
  const uint32_t* table_b;
  std::size_t bins;
  uint32_t entries_per_bin;  // read, at least 1

  explicit FlatPass(const SeedRelayPass<Proj>& pass)
      : errors(pass.lists.errors),
        matches(pass.lists.matches),
        slots(pass.lists.k),
        a_rows(pass.lists.rows),
        a_cols(pass.lists.cols),
        b_rows(pass.codebook_b.rows),
        b_pixels(static_cast<uint32_t>(pass.codebook_b.size)),
        proj_a(pass.stack_a.data),
        proj_b(pass.stack_b.data),
        stride(static_cast<std::size_t>(pass.stack_a.rows)),
        codebook_a(pass.codebook_a.data),
        codebook_b(pass.codebook_b.data),
        table_a(pass.table_a.data),
        table_b(pass.table_b.data),
        bins(static_cast<std::size_t>(pass.table_a.bins)),
        entries_per_bin(pass.entries_read > 0 ? pass.entries_read : 1) {}
};

// Columns [first, last) of A; by default all of them. every_position: as in
// scan_columns (the matching pipeline's tiled scan; never the modules').
struct ColumnRange {
  int32_t first = 0;
  int32_t last = std::numeric_limits<int32_t>::max();
  bool every_position = false;
};

// Columns [0, cols) cut into ranges of `width` (at least 1), each handed to
// range(ColumnRange) in the order in which a pass in that direction scans
// them; false from range() ends the loop.
template <class Range>
void in_scan_order(bool downward, int32_t cols, int32_t width, Range&& range) {
  const int32_t count = (cols + width - 1) / width;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t r = downward ? i : count - 1 - i;
    if (!range(ColumnRange{r * width, std::min(cols, (r + 1) * width)})) return;
  }
}

// The scan order of a pass over columns [first, last) of A (h x w, both at
// least 2). Downward: column after column from the left, each from the top,
// but the first row and column; upward: the mirror. For each position p,
// visit(p, column_neighbour, row_neighbour, column_shift, row_shift, next):
// the neighbours visited just before p, the shifts that move their matches
// one step along the scan in B (column_step: B's column height), and the
// position after p in its column's order. every_position: also row 0 of the
// last column (downward) and the last row of column 0 (upward), which no
// pass of the modules' scan visits; their row neighbour is the position
// visited just before them, the end of the column before.
template <class Visit>
[[gnu::always_inline]] inline void scan_columns(bool downward, int32_t h, int32_t w, int32_t first,
                                                int32_t last, uint32_t column_step, Visit&& visit,
                                                bool every_position = false) {
  if (downward) {
    for (int32_t col = std::max(first, 1); col < last; ++col) {
      for (int32_t row = every_position && col == w - 1 ? 0 : 1; row < h; ++row) {
        const uint32_t p = static_cast<uint32_t>(col * h + row);
        visit(p, p - h, p - 1, column_step, 1u, p + 1);
      }
    }
  } else {
    for (int32_t col = std::min(last, w - 1) - 1; col >= first; --col) {
      for (int32_t row = every_position && col == 0 ? h - 1 : h - 2; row >= 0; --row) {
        const uint32_t p = static_cast<uint32_t>(col * h + row);
        visit(p, p + h, p + 1, 0u - column_step, 0u - 1u, p - 1);
      }
    }
  }
}

// The k-list of one position of A during its visit, and the slot rule that
// every scan of the search follows. FixedSlots: the length when it is known
// at compile time (1 for the single-best list), 0 for `slots` read at run
// time. worst and worst_slot hold what find_worst() last found. Always
// inlined: the strip scan's AVX2 body calls it too, and an out-of-line copy
// compiled for AVX2 could be the one that the linker hands to portable code.
template <uint32_t FixedSlots> struct KList {
  uint32_t* errors;
  uint32_t* matches;
  uint32_t slots;
  uint32_t worst = 0, worst_slot = 0;

  uint32_t size() const { return FixedSlots ? FixedSlots : slots; }
  [[gnu::always_inline]] bool holds(uint32_t c) const {
    for (uint32_t i = 0; i < size(); ++i) {
      if (matches[i] == c) return true;
    }
    return false;
  }
  // The first slot holding the largest error; slot 1 when all are 0 and
  // there are two slots or more.
  [[gnu::always_inline]] void find_worst() {
    worst = 0;
    worst_slot = size() >= 2 ? 1 : 0;
    for (uint32_t i = 0; i < size(); ++i) {  // conditional moves: the outcome is random
      const bool larger = errors[i] > worst;
      worst = larger ? errors[i] : worst;
      worst_slot = larger ? i : worst_slot;
    }
  }
  // An entry: c, at distance d (at most worst), takes slot 0, and slot 0's
  // entry moves to the worst slot.
  [[gnu::always_inline]] void enter(uint32_t c, uint32_t d) {
    errors[worst_slot] = errors[0];
    matches[worst_slot] = matches[0];
    errors[0] = d;
    matches[0] = c;
  }
  // The candidate test on a distance formed whole: c enters when d is at
  // most the largest error and the list does not hold it (Lookup::contains,
  // the duplicate test of an instruction set); the worst slot follows.
  template <class Lookup> [[gnu::always_inline]] bool offer(uint32_t c, uint64_t d) {
    if (d > worst || Lookup::contains(matches, size(), c)) return false;
    enter(c, static_cast<uint32_t>(d));
    find_worst();
    return true;
  }
};

// FixedSlots: the list length when it is known at compile time (1 for the
// single-best list), 0 for k slots read at run time.
template <class Proj, uint32_t FixedSlots, bool FourShifts, bool MatchesOfMatches, bool Exclusion,
          class Tally = NoTally, class Limits = NoLimits>
class Engine {
 public:
  Engine(const SeedRelayPass<Proj>& pass, Tally& tally, const Limits& limits = {})
      : s_(pass),
        downward_(pass.downward),
        exclusion_(pass.min_distance, pass.codebook_b.rows),
        tally_(tally),
        limits_(limits) {}

  // One pass in scan order. Pixels are processed strictly one after another:
  // later pixels read the lists that earlier ones have just improved.
  void run() { run(ColumnRange{}); }
  // The part of the pass over A's columns [first, last): ranges that cover
  // the columns, run in the scan's order (in_scan_order), leave the lists
  // that run() leaves.
  void run(ColumnRange columns) {
    const int32_t h = s_.a_rows, w = s_.a_cols;
    if (h < 2 || w < 2) return;
    scan_columns(downward_, h, w, std::max(columns.first, 0), std::min(columns.last, w),
                 static_cast<uint32_t>(s_.b_rows),
                 [&](uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour,
                     uint32_t column_shift, uint32_t row_shift, uint32_t /*next*/) {
                   if (!limits_.enter(p)) return;
                   tally_.visiting(p);
                   visit(p, column_neighbour, row_neighbour, column_shift, row_shift);
                 },
                 columns.every_position);
  }

  // The candidate test: c (a pixel of B) enters p's list when it is not in it
  // yet and its distance is at most the list's largest error. The sum stops
  // as soon as what is left of that budget cannot pay the next term or pair.
  [[gnu::always_inline]] void try_candidate(uint32_t p, const Proj* a, uint32_t c) {
    tally_.tested();
    if (!limits_.admits(c)) return tally_.excluded();
    KList<FixedSlots> list{s_.errors + static_cast<std::size_t>(p) * slots(),
                           s_.matches + static_cast<std::size_t>(p) * slots(), slots()};
    if (list.holds(c)) return tally_.duplicate();
    if constexpr (Exclusion) {
      if (exclusion_.refuses(p, c)) return tally_.excluded();
    }
    list.find_worst();
    const Proj* b = s_.proj_b + static_cast<std::size_t>(c) * s_.stride;
    uint32_t budget = list.worst;
    const uint32_t first = squared_term(a[0], b[0]);
    if (first > budget) return tally_.first_term();
    budget -= first;
    std::size_t j = 1;
    for (; j + 1 < s_.stride; j += 2) {
      const uint32_t pair = squared_term(a[j], b[j]) + squared_term(a[j + 1], b[j + 1]);
      if (pair > budget) return tally_.later_term();
      budget -= pair;
    }
    if (j < s_.stride) {  // an even count leaves the last term unpaired
      const uint32_t last = squared_term(a[j], b[j]);
      if (last > budget) return tally_.later_term();
      budget -= last;
    }
    tally_.accepted();
    list.enter(c, list.worst - budget);
  }

 private:
  uint32_t slots() const { return FixedSlots ? FixedSlots : s_.slots; }
  const Proj* projections_of_a(uint32_t p) const {
    return s_.proj_a + static_cast<std::size_t>(p) * s_.stride;
  }

  // Candidates of p, in order: B's bin of p's code, the matches of A's bin,
  // the column neighbour's and the row neighbour's matches moved on, and,
  // within one image, the matches of p's matches.
  void visit(uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour, uint32_t column_shift,
             uint32_t row_shift) {
    const Proj* a = projections_of_a(p);
    const std::size_t bin = s_.codebook_a[p] - 1;
    for (uint32_t e = 0; e < s_.entries_per_bin; ++e)
      try_candidate(p, a, s_.table_b[bin + e * s_.bins] - 1);
    for (uint32_t e = 0; e < s_.entries_per_bin; ++e) {
      const uint32_t q = s_.table_a[bin + e * s_.bins] - 1;
      for (uint32_t i = 0; i < slots(); ++i) try_candidate(p, a, match(q, i));
    }
    relay(p, a, column_neighbour, column_shift, row_shift);
    relay(p, a, row_neighbour, row_shift, column_shift);
    if constexpr (MatchesOfMatches) {
      for (uint32_t i = 0; i < slots(); ++i) {
        const uint32_t m = match(p, i);  // p's list as the tests so far have left it
        if (m == p) continue;
        for (uint32_t j = 0; j < slots(); ++j) {
          const uint32_t second = match(m, j);
          if (second != p) try_candidate(p, a, second);
        }
      }
    }
  }

  // A neighbour's matches moved one step along the scan (and, for four
  // shifts, back, and both ways across it), each followed by its bin in B.
  void relay(uint32_t p, const Proj* a, uint32_t neighbour, uint32_t along, uint32_t across) {
    for (uint32_t i = 0; i < slots(); ++i) {
      const uint32_t m = match(neighbour, i);
      offer_shifted(p, a, m + along);
      if constexpr (FourShifts) {
        offer_shifted(p, a, m - along);
        offer_shifted(p, a, m + across);
        offer_shifted(p, a, m - across);
      }
    }
  }

  void offer_shifted(uint32_t p, const Proj* a, uint32_t c) {
    if (c >= s_.b_pixels) return;  // moved off B (wrapped below 0 included)
    try_candidate(p, a, c);
    const std::size_t bin = s_.codebook_b[c] - 1;
    for (uint32_t e = 0; e < s_.entries_per_bin; ++e)
      try_candidate(p, a, s_.table_b[bin + e * s_.bins] - 1);
  }

  uint32_t match(uint32_t pixel, uint32_t slot) const {
    return s_.matches[static_cast<std::size_t>(pixel) * slots() + slot];
  }

  const FlatPass<Proj> s_;
  const bool downward_;
  const ExclusionBands exclusion_;
  Tally& tally_;
  Limits limits_;  // its state follows the pixel visited
};

// The list lengths with an engine of their own, 4 and 8 (what the matching
// pipeline keeps for k = 1, 2 and 4): with k known at compile time the slot
// loops (the duplicate scan, the worst-slot scan, the sources that read a
// whole list) unroll, and a k = 4 pass takes about 0.8 of the time. Any other
// k runs the engine that reads k.
template <class Next> void with_slots(bool single_best, uint32_t k, Next&& next) {
  using std::integral_constant;
  if (single_best) return next(integral_constant<uint32_t, 1>{});
  switch (k) {
    case 4: return next(integral_constant<uint32_t, 4>{});
    case 8: return next(integral_constant<uint32_t, 8>{});
    default: return next(integral_constant<uint32_t, 0>{});
  }
}

// A run-time flag as a compile-time one: next(std::true_type) or next(std::false_type).
template <class Next> void with_flag(bool flag, Next&& next) {
  if (flag) {
    next(std::true_type{});
  } else {
    next(std::false_type{});
  }
}

// Turns the mode, the list length and the pass's radius into the engine's
// template arguments.
// `columns`: the part of the pass to run (Engine::run).
template <class Proj, class Tally, class Limits = NoLimits>
void run_engine(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode, Tally& tally,
                const Limits& limits = {}, ColumnRange columns = {}) {
  with_slots(mode.single_best, pass.lists.k, [&](auto slots) {
    with_flag(mode.four_shifts, [&](auto four) {
      with_flag(mode.matches_of_matches, [&](auto self) {
        with_flag(pass.min_distance > 0, [&](auto exclusion) {
          Engine<Proj, decltype(slots)::value, decltype(four)::value, decltype(self)::value,
                 decltype(exclusion)::value, Tally, Limits>(pass, tally, limits)
              .run(columns);
        });
      });
    });
  });
}

}  // namespace patchfield::seed_relay
