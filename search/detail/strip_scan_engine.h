// The strip scan of the search engine (search/strip_scan.h), compiled once
// per instruction set (strip_scan.cpp, detail/strip_scan_avx2.cpp) in that
// set's namespace (PATCHFIELD_ISA_NAMESPACE), each with its own distance
// kernel. Only the matching pipeline links it.
#pragma once

#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including search/detail/strip_scan_engine.h"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "search/seed_relay_engine.h"
#include "search/strip_scan.h"

namespace patchfield::strip_scan {
namespace PATCHFIELD_ISA_NAMESPACE {

// A pass as the strip scan reads it: the module pass flattened, and the
// rows its distance compares.
struct StripPass : seed_relay::FlatPass<int16_t> {
  bool mixed;
  const int16_t* narrow_steps;  // of mixed rows: their steps, zero past `narrow`
  uint32_t narrow;

  std::size_t a_first = 0;  // the position whose row proj_a points at

  // A's rows from the pass's stack, or (strip_rows_a) the strip's own rows
  // from the position at its first column on.
  StripPass(const SeedRelayPass<int16_t>& pass, const PassPolicies& policies, int32_t first,
            const int16_t* strip_rows_a)
      : FlatPass(pass),
        mixed(policies.mixed_rows != nullptr),
        narrow_steps(mixed ? policies.mixed_rows->steps.data() : nullptr),
        narrow(mixed ? policies.mixed_rows->narrow : 0) {
    if (!strip_rows_a) return;
    proj_a = strip_rows_a;
    a_first = std::size_t(first) * std::size_t(a_rows);
  }
  uint32_t narrow_chunks() const { return (narrow + kNarrowChunk - 1) / kNarrowChunk; }
  const int16_t* row_a(uint32_t p) const { return proj_a + (std::size_t(p) - a_first) * stride; }

 private:
  using FlatPass::proj_a;  // A's rows are read through row_a alone
};

// Kernel: static void distances(const StripPass& pass, const int16_t* a,
// const uint32_t* candidates, uint32_t count, uint64_t* out), the exact
// distance of A's row a and B's row of each candidate: the sum of squared
// differences of int16 rows, or mixed_distance of mixed rows; static bool
// contains(const uint32_t* list, uint32_t slots, uint32_t c); static void
// prefetch(const void*); static void draw_offsets(uint32_t spread, const
// uint32_t* salt, const uint32_t* span, const int32_t* radius, uint32_t n,
// int32_t* row_offset, int32_t* col_offset), n a multiple of 8: for each k the
// hash h = draw_hash(spread, salt[k]) and the offsets
// ((h mod 2^16) span[k]) / 2^16 - radius[k] and ((h / 2^16) span[k]) / 2^16 - radius[k];
// static uint64_t place_draws(const int32_t* row_offset, const int32_t*
// col_offset, uint32_t first, uint32_t end, int32_t centre_row, int32_t
// centre_col, uint32_t rows_b, uint32_t cols_b, uint32_t* out), end a
// multiple of 8: of the draws k in [first, end), those that land on B (rows_b
// x cols_b) and off the centre, their positions row + col * rows_b in order
// at out (which has room for 8 more), and the mask of them (bit k: draw k).
inline constexpr uint32_t kUnmeasured = 0xffffffffu;  // the error of an initial list entry

// The refinement's integer hash of a draw, from spread = p * 0x9e3779b9 and the
// draw's salt (its round, radius and index, premixed for the pass).
inline uint32_t draw_hash(uint32_t spread, uint32_t salt) {
  uint32_t h = spread ^ salt;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Exact unsigned division by a divisor fixed for the pass, by a multiplication
// (M = ceil(2^64 / d) gives n / d exactly for every 32-bit n and d >= 2).
struct Divider {
  uint32_t d;
  uint64_t m;
  explicit Divider(uint32_t divisor) : d(divisor), m(divisor > 1 ? ~uint64_t{0} / divisor + 1 : 0) {}
  uint32_t quotient(uint32_t n) const {
    return d > 1 ? uint32_t((static_cast<unsigned __int128>(m) * n) >> 64) : n;
  }
};

// The lists a strip reads of other positions, all of them bin-mates (entries
// of A's table): live in this strip and in the strips of the other parity
// (not written meanwhile), else as they were when this half began (the
// snapshot holds the list of entry t at t * slots; nullptr for the
// sequential scan).
class StripLists {
 public:
  StripLists(const StripPass& pass, int32_t strip_cols, const uint32_t* snapshot)
      : matches_(pass.matches),
        strip_pixels_(uint32_t(strip_cols) * uint32_t(pass.a_rows)),
        snapshot_(snapshot),
        strip_divider_(strip_pixels_) {}
  void enter_strip(int32_t strip) { strip_ = uint32_t(strip); }
  // The list of bin-mate q, entry `entry` of A's table.
  [[gnu::always_inline]] const uint32_t* list_of(uint32_t q, uint32_t entry,
                                                 uint32_t slots) const {
    // Chosen without a branch: which strip a bin-mate lies in is anyone's guess.
    const uint32_t strip = strip_divider_.quotient(q);
    const bool live = (snapshot_ == nullptr) | (strip == strip_) | (((strip ^ strip_) & 1u) != 0);
    const uint32_t* const base = live ? matches_ : snapshot_;
    return base + std::size_t(live ? q : entry) * slots;
  }

 private:
  const uint32_t* matches_;
  uint32_t strip_pixels_;
  const uint32_t* snapshot_;
  Divider strip_divider_;
  uint32_t strip_ = 0;
};

// The minimum distance of the same-image mode over other limits: the
// candidates of position p that the module engine's exclusion refuses are
// refused wherever the limits are asked (every candidate source, the
// refinement's draws, the initial matches measured), so the decisions stay
// the module engine's.
template <class Limits> class Excluding {
 public:
  Excluding(const Limits& limits, const seed_relay::ExclusionBands& bands)
      : limits_(limits), bands_(bands) {}
  bool enter(uint32_t p) {
    p_ = p;
    return limits_.enter(p);
  }
  bool admits(uint32_t c) const { return limits_.admits(c) && !bands_.refuses(p_, c); }

 private:
  Limits limits_;
  seed_relay::ExclusionBands bands_;
  uint32_t p_ = 0;
};

// The refinement's draws of a pass: radius r_j = radius >> j down to 1,
// `draws` at each, kMostDraws in all at most. Draw k of position p hashes p
// and y = round * 64 + 4 r_j + draw: draw_hash(p * 0x9e3779b9, salt), where
// salt = (y + 0x7f4a7c15) * 0x85ebca6b is fixed for the pass, formed here once.
struct DrawPlan {
  static constexpr uint32_t kMostDraws = 64;  // all radii together
  uint32_t count = 0, padded = 0, radii = 0;
  uint32_t first[kMostDraws + 1] = {};  // of each radius
  uint32_t salt[kMostDraws], span[kMostDraws];
  int32_t radius[kMostDraws];

  void plan(const Refinement& refinement) {
    count = 0;
    radii = 0;
    const int32_t draws = std::min<int32_t>(refinement.draws, kMostDraws);
    if (draws <= 0) return;
    for (int32_t r = refinement.radius; r >= 1 && count + uint32_t(draws) <= kMostDraws;
         r /= 2, ++radii) {
      first[radii] = count;
      for (int32_t draw = 0; draw < draws; ++draw, ++count) {
        const uint32_t y = refinement.round * 64u + uint32_t(r) * 4u + uint32_t(draw);
        salt[count] = (y + 0x7f4a7c15u) * 0x85ebca6bu;
        span[count] = uint32_t(2 * r + 1);
        radius[count] = r;
      }
    }
    first[radii] = count;
    padded = (count + 7) & ~7u;  // whole vectors of 8 draws
    std::fill(salt + count, salt + padded, 0u);
    std::fill(span + count, span + padded, 1u);
    std::fill(radius + count, radius + padded, 0);
  }
  // The row and column offsets of every draw for a hash spread (Kernel::draw_offsets).
  template <class Kernel>
  void offsets(uint32_t spread, int32_t* row_offset, int32_t* col_offset) const {
    Kernel::draw_offsets(spread, salt, span, radius, padded, row_offset, col_offset);
  }
};

// Before its first visit a list holds its initial matches, unmeasured (by
// default one match in every slot): the first slot of each match gets its
// distance, so that the match keeps its place while the repeats are
// replaced. The list's measured entries would be refused (the pipeline's
// own rules).
template <class Kernel, class Limits>
[[gnu::always_inline]] inline void measure_initial(const StripPass& pass, const Limits& limits, const int16_t* a,
                     uint32_t* errors, const uint32_t* matches, uint32_t slots) {
  // The earlier slots searched by a loop of its own: std::find compiled in an
  // instruction set's body could be the copy that the linker hands to others.
  const auto first_of_its_match = [&](uint32_t i) {
    for (uint32_t j = 0; j < i; ++j)
      if (matches[j] == matches[i]) return false;
    return true;
  };
  for (uint32_t i = 0; i < slots; ++i)
    if (errors[i] == kUnmeasured && limits.admits(matches[i]) && first_of_its_match(i)) {
      uint64_t d;
      Kernel::distances(pass, a, matches + i, 1, &d);
      errors[i] = static_cast<uint32_t>(std::min<uint64_t>(d, kUnmeasured));
    }
}

// SkipRepeats: each candidate is tested once per visit (the pipeline's own
// rules); without it every candidate is offered as the module engine offers
// it. The two differ only where an entry evicted during the visit would come
// back on a tie, and where a list holds unmeasured entries. Lean (with
// SkipRepeats only): the lean scan's sources and short visits (LeanScan in
// search/strip_scan.h). Limits: seed_relay::NoLimits, or CandidateFilter for
// a pass with limits, either under Excluding for a pass with a minimum
// distance.
template <class Kernel, uint32_t FixedSlots, bool FourShifts, bool SkipRepeats, bool Lean,
          class Limits = seed_relay::NoLimits>
class Engine {
  static_assert(SkipRepeats || !Lean, "the lean scan follows the pipeline's own rules");

 public:
  Engine(const StripPass& pass, int32_t strip_cols, const uint32_t* snapshot, const Limits& limits)
      : s_(pass),
        limits_(limits),
        slots_(FixedSlots ? FixedSlots : pass.slots),
        strip_cols_(strip_cols),
        strip_lists_(pass, strip_cols, snapshot),
        b_rows_divider_(uint32_t(pass.b_rows)),
        b_cols_(int32_t(pass.b_pixels / uint32_t(std::max(pass.b_rows, 1)))) {}

  // One strip of columns [first, last) in the order of the sequential scan,
  // each visit followed by the refinement of its list; every_position as in
  // seed_relay::scan_columns.
  void run_strip(bool downward, int32_t first, int32_t last, const Refinement& refinement,
                 bool every_position) {
    const int32_t h = s_.a_rows, w = s_.a_cols;
    if (h < 2 || w < 2) return;
    const uint32_t column_step = static_cast<uint32_t>(s_.b_rows);
    strip_lists_.enter_strip(first / strip_cols_);
    plan_draws(refinement);
    // A position that the limits leave out is not visited.
    seed_relay::scan_columns(downward, h, w, first, last, column_step,
                             [&](uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour,
                                 uint32_t column_shift, uint32_t row_shift, uint32_t next) {
                               if (!limits_.enter(p)) return;
                               const bool short_visit =
                                   Lean && settled(p, column_neighbour, row_neighbour,
                                                   column_shift, row_shift);
                               visit(p, column_neighbour, row_neighbour, column_shift, row_shift,
                                     next, short_visit);
                               if (draws_.count > 0) refine(p, next, row_shift);
                             },
                             every_position);
  }

  // The closing pass over columns [first, last) (ScanPlan::best_relay_only).
  void relay_best_strip(bool downward, int32_t first, int32_t last, bool every_position) {
    const int32_t h = s_.a_rows, w = s_.a_cols;
    if (h < 2 || w < 2) return;
    seed_relay::scan_columns(downward, h, w, first, last, static_cast<uint32_t>(s_.b_rows),
                             [&](uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour,
                                 uint32_t column_shift, uint32_t row_shift, uint32_t /*next*/) {
                               if (!limits_.enter(p)) return;
                               relay_best(p, column_neighbour, row_neighbour, column_shift,
                                          row_shift);
                             },
                             every_position);
  }

 private:
  void plan_draws(const Refinement& refinement) {
    draws_.plan(refinement);
    offsets_of_ = ~0u;
  }

  // The slot of q's smallest error (the first of equals).
  uint32_t best_slot(uint32_t q) const {
    const uint32_t* errors = s_.errors + std::size_t(q) * slots();
    uint32_t best = 0;
    for (uint32_t i = 1; i < slots(); ++i) best = errors[i] < errors[best] ? i : best;
    return best;
  }
  // Whether p's visit is a short one (the lean scan): p's best match is
  // measured and is the best match of its column neighbour or of its row
  // neighbour moved one step along the scan, as the relay offers it.
  bool settled(uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour,
               uint32_t column_shift, uint32_t row_shift) const {
    const auto best_match = [&](uint32_t q) {
      return s_.matches[std::size_t(q) * slots() + best_slot(q)];
    };
    const uint32_t best = best_slot(p);
    if (s_.errors[std::size_t(p) * slots() + best] == kUnmeasured) return false;
    const uint32_t own = s_.matches[std::size_t(p) * slots() + best];
    return own == best_match(column_neighbour) + column_shift ||
           own == best_match(row_neighbour) + row_shift;
  }

  // The best match of each neighbour, moved along the scan, offered to p.
  void relay_best(uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour,
                  uint32_t column_shift, uint32_t row_shift) {
    const uint32_t slots = this->slots();
    uint32_t count = 0;
    const auto add = [&](uint32_t q, uint32_t shift) {
      const uint32_t c = s_.matches[std::size_t(q) * slots + best_slot(q)] + shift;
      candidates_[count] = c;
      count += c < s_.b_pixels;  // moved off B (wrapped below 0 included): dropped
    };
    add(column_neighbour, column_shift);
    add(row_neighbour, row_shift);
    const int16_t* a = s_.row_a(p);
    Kernel::distances(s_, a, candidates_, count, distances_);
    List list = list_of_slots(s_.errors + std::size_t(p) * slots,
                              s_.matches + std::size_t(p) * slots);
    for (uint32_t i = 0; i < count; ++i)
      if (limits_.admits(candidates_[i]))
        list.template offer<Kernel>(candidates_[i], distances_[i]);
  }

  // Around p's best match, the planned draws of each radius, largest first:
  // row and column offsets drawn from p, the round and the radius alone, so
  // no thread or order enters. The draws of one radius go through the same
  // test together; the best entry becomes the centre of the smaller radii.
  void refine(uint32_t p, uint32_t next, uint32_t row_shift) {
    uint32_t* errors = s_.errors + std::size_t(p) * slots();
    uint32_t* matches = s_.matches + std::size_t(p) * slots();
    const int16_t* a = s_.row_a(p);
    // Every offset first, eight draws at a time where the instruction set
    // allows (the refinement before formed them, unless p is not the position
    // it expected).
    if (offsets_of_ != p) draw_offsets_of(p);
    const int32_t *row_offset = draw_dr_[offsets_buffer_], *col_offset = draw_dc_[offsets_buffer_];
    uint32_t best = 0;
    for (uint32_t i = 1; i < slots(); ++i) best = errors[i] < errors[best] ? i : best;
    const int32_t b_rows = s_.b_rows, b_cols = b_cols_;
    const uint32_t centre = matches[best];
    uint32_t centre_error = errors[best];
    const uint32_t centre_column = b_rows_divider_.quotient(centre);
    int32_t centre_row = int32_t(centre - centre_column * uint32_t(b_rows)),
            centre_col = int32_t(centre_column);
    List list = list_of_slots(errors, matches);
    // The draws of all radii are formed around the centre at once and their
    // distances taken together; when a radius moves the centre, the smaller
    // radii are formed again around the new one, so every test is the one
    // that forming radius by radius gives.
    uint32_t* const candidates = draw_candidates_;
    uint64_t* const distances = draw_distances_;
    uint32_t ends[kMostDraws];
    const uint32_t radii = draws_.radii;
    const uint32_t rows_b = uint32_t(b_rows), cols_b = uint32_t(b_cols);
    // Candidates [from, ...) formed from radius first_radius on, all draws
    // at once (Kernel::place_draws drops those off B or on the centre
    // without a branch: where the draws land is anyone's guess); returns
    // their end.
    const auto form = [&](uint32_t first_radius, uint32_t from) {
      const uint64_t kept =
          Kernel::place_draws(row_offset, col_offset, draws_.first[first_radius], draws_.padded,
                              centre_row, centre_col, rows_b, cols_b, candidates + from);
      for (uint32_t j = first_radius; j < radii; ++j) {
        // The draws of radii up to j: 1 to kMostDraws (64) of them.
        const uint64_t before = ~uint64_t{0} >> (64 - draws_.first[j + 1]);
        ends[j] = from + uint32_t(__builtin_popcountll(kept & before));
      }
      const uint32_t count = from + uint32_t(__builtin_popcountll(kept));
      Kernel::distances(s_, a, candidates + from, count - from, distances + from);
      return count;
    };
    form(0, 0);
    for (uint32_t j = 0, i = 0; j < radii; ++j) {
      bool moved = false;
      for (; i < ends[j]; ++i)
        if (limits_.admits(candidates[i]) &&
            list.template offer<Kernel>(candidates[i], distances[i]) &&
            distances[i] < centre_error) {
          const uint32_t column = b_rows_divider_.quotient(candidates[i]);
          centre_row = int32_t(candidates[i] - column * rows_b);
          centre_col = int32_t(column);
          centre_error = static_cast<uint32_t>(distances[i]);
          moved = true;
        }
      if (moved && j + 1 < radii) form(j + 1, i);
    }
    // The next position's best match is most likely this centre moved along
    // the scan: its draws' rows around that are started now, a visit ahead.
    if (next >= uint32_t(s_.a_rows) * uint32_t(s_.a_cols)) return;
    draw_offsets_of(next);
    const int32_t next_row = centre_row + int32_t(row_shift);
    const int32_t *next_dr = draw_dr_[offsets_buffer_], *next_dc = draw_dc_[offsets_buffer_];
    uint32_t ahead[kMostDraws];
    for (uint32_t k = 0; k < draws_.count; ++k) {  // clamped to B rather than tested: no branch
      const int32_t row = std::clamp(next_row + next_dr[k], 0, b_rows - 1),
                    col = std::clamp(centre_col + next_dc[k], 0, b_cols - 1);
      ahead[k] = uint32_t(row) + uint32_t(col) * rows_b;
    }
    for (uint32_t k = 0; k < draws_.count; ++k) prefetch_row(ahead[k]);
  }
  // Into the other of the two buffers of offsets (the current one may be in use).
  void draw_offsets_of(uint32_t p) {
    offsets_buffer_ ^= 1;
    draws_.offsets<Kernel>(p * 0x9e3779b9u, draw_dr_[offsets_buffer_], draw_dc_[offsets_buffer_]);
    offsets_of_ = p;
  }

  uint32_t slots() const { return FixedSlots ? FixedSlots : slots_; }

  // use(e) for each of a bin's `entries` entries, unrolled (a loop of one or
  // two turns costs as much as its body).
  template <class Use> [[gnu::always_inline]] static void for_entries(uint32_t entries, Use&& use) {
    static_assert(kMostEntries == 2);
    use(0u);
    if (entries > 1) use(1u);
  }

  using List = seed_relay::KList<FixedSlots>;
  List list_of_slots(uint32_t* errors, uint32_t* matches) const {
    List list{errors, matches, slots()};
    list.find_worst();
    return list;
  }

  const uint32_t* list_of(uint32_t q, uint32_t entry) const {
    return strip_lists_.list_of(q, entry, slots());
  }

  // Both ends of B's row c: a row that is not a multiple of 64 bytes may span two cache lines.
  void prefetch_row(uint32_t c) const {
    const int16_t* row = s_.proj_b + std::size_t(c) * s_.stride;
    Kernel::prefetch(row);
    Kernel::prefetch(row + s_.stride - 1);
  }

  // The reads of the next visits, started early: the scattered reads of a
  // visit form chains (a table entry, then the row or list it names) that a
  // visit alone would wait for, so each link is started a visit before the
  // next one needs it. Three visits ahead: the table rows of the bin and the
  // codebook entries of the column neighbour's shifted matches; two ahead:
  // the stack rows of the bin's entries, the bin-mates' lists, the rows of
  // the shifted matches and the table rows of their bins; one ahead: the
  // rows of the bin-mates' matches and of the shifted matches' bin entries.
  // Inlined: a call of a function that only prefetches counts as free of
  // effects, and the compiler drops it.
  [[gnu::always_inline]] void prefetch_ahead(uint32_t p, uint32_t next, uint32_t to_column_neighbour,
                      uint32_t column_shift) const {
    const uint32_t positions = uint32_t(s_.a_rows) * uint32_t(s_.a_cols), bins = s_.bins;
    const uint32_t entries = s_.entries_per_bin, slots = this->slots();
    // The lean scan reads fewer of the bin-mates' matches and relayed bins.
    const uint32_t mate_slots = Lean ? std::min(slots, lean::kMateSlots) : slots;
    const uint32_t binned_slots = Lean ? std::min(slots, lean::kBinnedSlots) : slots;
    const uint32_t step = next - p;
    // q's column neighbour's shifted matches, of its first `count` slots
    const auto shifted = [&](uint32_t q, uint32_t count, auto&& use) {
      const uint32_t neighbour = q + to_column_neighbour;
      if (neighbour >= positions) return;
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t c = s_.matches[std::size_t(neighbour) * slots + i] + column_shift;
        if (c < s_.b_pixels) use(c, i);
      }
    };
    if (const uint32_t q = next + 2 * step; q < positions) {
      const uint32_t bin = s_.codebook_a[q] - 1;
      for_entries(entries, [&](uint32_t e) {
        Kernel::prefetch(s_.table_b + bin + e * bins);
        Kernel::prefetch(s_.table_a + bin + e * bins);
      });
      shifted(q, binned_slots, [&](uint32_t c, uint32_t) { Kernel::prefetch(s_.codebook_b + c); });
    }
    if (const uint32_t q = next + step; q < positions) {
      const uint32_t bin = s_.codebook_a[q] - 1;
      for_entries(entries, [&](uint32_t e) {
        prefetch_row(s_.table_b[bin + e * bins] - 1);
        Kernel::prefetch(list_of(s_.table_a[bin + e * bins] - 1, bin + e * bins));
      });
      shifted(q, slots, [&](uint32_t c, uint32_t i) {
        prefetch_row(c);
        if (!Lean || i < binned_slots) {
          const uint32_t relayed_bin = s_.codebook_b[c] - 1;
          for_entries(entries,
                      [&](uint32_t e) { Kernel::prefetch(s_.table_b + relayed_bin + e * bins); });
        }
      });
    }
    if (next >= positions) return;
    const uint32_t bin = s_.codebook_a[next] - 1;
    for_entries(entries, [&](uint32_t e) {
      const uint32_t mate = s_.table_a[bin + e * bins] - 1;
      if (mate == next) return;
      const uint32_t* list = list_of(mate, bin + e * bins);
      for (uint32_t i = 0; i < mate_slots; ++i) prefetch_row(list[i]);
    });
    shifted(next, binned_slots, [&](uint32_t c, uint32_t) {
      const uint32_t relayed_bin = s_.codebook_b[c] - 1;
      for_entries(entries,
                  [&](uint32_t e) { prefetch_row(s_.table_b[relayed_bin + e * bins] - 1); });
    });
  }

  // Every candidate of p is known before the first test: the neighbours'
  // lists and the bin-mates' lists do not change during p's visit (p's own
  // list, as a bin-mate of itself, offers only entries it holds: skipped).
  // So all distances are formed first, and the list then takes them in turn.
  // The lean scan's visits: bin-mates offer their first lean::kMateSlots
  // slots, and only the relayed matches of the first lean::kBinnedSlots
  // slots of a neighbour's list bring their bins; a short visit tests the
  // relayed matches alone.
  void visit(uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour, uint32_t column_shift,
             uint32_t row_shift, uint32_t next, bool short_visit_asked) {
    const bool short_visit = Lean && short_visit_asked;
    // Locals, so that the stores into the candidates alias nothing the loops read.
    const uint32_t bins = s_.bins, entries = s_.entries_per_bin, b_pixels = s_.b_pixels;
    const uint32_t *table_a = s_.table_a, *table_b = s_.table_b, *codebook_b = s_.codebook_b;
    const uint32_t* all_matches = s_.matches;
    const uint32_t slots = this->slots();
    uint32_t* const candidates = candidates_;
    uint32_t count = 0;
    // A visit's candidates so far, in a direct-mapped table of keys (the
    // visit's stamp, the candidate): a collision only lets a repeat through.
    uint64_t* const seen = seen_;
    visits_ = visits_ + 1;
    if (SkipRepeats && visits_ == 0) std::fill_n(seen_, kSeenSlots, 0);  // the stamps wrapped
    const uint64_t stamp = uint64_t(visits_) << 32;
    const auto slot_of = [&](uint32_t c) -> uint64_t& {
      return seen[(c * 2654435761u) >> (32 - kSeenBits)];
    };
    const auto fresh = [&](uint32_t c) {
      if constexpr (!SkipRepeats) return true;
      // Without a branch: whether a candidate repeats is anyone's guess.
      uint64_t& slot = slot_of(c);
      const bool seen_before = slot == (stamp | c);
      slot = stamp | c;
      return !seen_before;
    };
    const auto add = [&](uint32_t c) {
      candidates[count] = c;
      count += fresh(c);
    };
    const auto add_bin = [&](uint32_t bin, const uint32_t* table) {
      for_entries(entries, [&](uint32_t e) { add(table[bin + e * bins] - 1); });
    };
    // A repeated shifted match repeats its bin's entries too: all skipped.
    const uint32_t mate_slots = Lean ? std::min(slots, lean::kMateSlots) : slots;
    const uint32_t binned_slots = short_visit ? 0u : std::min(slots, lean::kBinnedSlots);
    const auto add_shifted = [&](uint32_t c, bool with_bin) {
      if (c >= b_pixels) return;  // moved off B (wrapped below 0 included)
      add(c);
      if (with_bin) add_bin(codebook_b[c] - 1, table_b);
    };
    const auto add_relayed = [&](uint32_t neighbour, uint32_t along, uint32_t across) {
      const uint32_t* list = all_matches + std::size_t(neighbour) * slots;
      for (uint32_t i = 0; i < slots; ++i) {
        const uint32_t m = list[i];
        const bool with_bin = !Lean || i < binned_slots;
        add_shifted(m + along, with_bin);
        if constexpr (FourShifts) {
          add_shifted(m - along, with_bin);
          add_shifted(m + across, with_bin);
          add_shifted(m - across, with_bin);
        }
      }
    };

    const int16_t* a = s_.row_a(p);
    const uint32_t bin = s_.codebook_a[p] - 1;
    prefetch_ahead(p, next, column_neighbour - p, column_shift);
    uint32_t* const errors = s_.errors + std::size_t(p) * slots;
    uint32_t* const matches = s_.matches + std::size_t(p) * slots;
    if constexpr (SkipRepeats) {
      measure_initial<Kernel>(s_, limits_, a, errors, matches, slots);
      for (uint32_t i = 0; i < slots; ++i)
        if (errors[i] != kUnmeasured) fresh(matches[i]);
    }
    if (!short_visit) {
      add_bin(bin, table_b);
      for_entries(entries, [&](uint32_t e) {
        const uint32_t q = table_a[bin + e * bins] - 1;
        if (q == p) return;
        const uint32_t* list = list_of(q, bin + e * bins);
        for (uint32_t i = 0; i < mate_slots; ++i) add(list[i]);
      });
    }
    add_relayed(column_neighbour, column_shift, row_shift);
    add_relayed(row_neighbour, row_shift, column_shift);
    Kernel::distances(s_, a, candidates, count, distances_);
    // Past the candidates, distances that no list takes: the masks below are
    // formed in whole vectors, with no tail of single tests.
    std::fill_n(distances_ + count, kDistancePadding, ~uint64_t{0});
    const uint32_t padded = (count + kDistancePadding - 1) & ~(kDistancePadding - 1);
    List list = list_of_slots(errors, matches);
    // The largest error only falls during a visit: a candidate above it now
    // is refused whenever it comes, so only the others are taken in turn.
    const uint64_t worst = list.worst;
    for (uint32_t first = 0; first < count; first += 64) {
      const uint32_t last = std::min(padded, first + 64);
      uint64_t open = 0;
      for (uint32_t i = first; i < last; ++i)
        open |= uint64_t(distances_[i] <= worst) << (i - first);
      for (; open; open &= open - 1) {
        const uint32_t i = first + uint32_t(__builtin_ctzll(open));
        if (limits_.admits(candidates[i]))
          list.template offer<Kernel>(candidates[i], distances_[i]);
      }
    }
  }

  const StripPass& s_;
  Limits limits_;  // its state follows the position visited
  const uint32_t slots_;
  const int32_t strip_cols_;
  StripLists strip_lists_;
  const Divider b_rows_divider_;
  const int32_t b_cols_;
  // Most candidates a visit can form: two bins' entries, the slots of A's
  // two bin-mates, and per neighbour slot four shifts, each with its bin.
  static constexpr std::size_t kMostCandidates =
      kMostEntries + kMostEntries * kMostSlots + 2 * kMostSlots * 4 * (1 + kMostEntries);
  static constexpr uint32_t kMostDraws = DrawPlan::kMostDraws;
  uint32_t candidates_[kMostCandidates];
  static constexpr uint32_t kSeenBits = 9, kSeenSlots = 1u << kSeenBits;
  uint64_t seen_[kSeenSlots] = {};
  uint32_t visits_ = 0;
  static constexpr uint32_t kDistancePadding = 8;  // divides 64
  uint64_t distances_[kMostCandidates + kDistancePadding];
  DrawPlan draws_;
  // The offsets of this and the next visit.
  int32_t draw_dr_[2][kMostDraws], draw_dc_[2][kMostDraws];
  uint32_t offsets_of_ = ~0u, offsets_buffer_ = 0;
  uint32_t draw_candidates_[kMostDraws + 8];  // place_draws stores whole vectors
  uint64_t draw_distances_[kMostDraws];
};

template <class Kernel, uint32_t FixedSlots, bool FourShifts, class Limits>
class TileEngine;  // detail/tile_scan_engine.h

// A list length as a compile-time one where an engine of it is compiled:
// 1, 4 (the default), 5 (the lean scan's) and 8; 0 for the others, read at
// run time.
template <class Next> void with_slots(uint32_t slots, Next&& next) {
  using std::integral_constant;
  switch (slots) {
    case 1: return next(integral_constant<uint32_t, 1>{});
    case 4: return next(integral_constant<uint32_t, 4>{});
    case 5: return next(integral_constant<uint32_t, 5>{});
    case 8: return next(integral_constant<uint32_t, 8>{});
    default: return next(integral_constant<uint32_t, 0>{});
  }
}

// Columns [first, last) of A, one strip of width strip_cols, by the engine
// of the pass's design, list length, shifts and rules.
template <class Kernel>
void scan_strip(const SeedRelayPass<int16_t>& module_pass, const SeedRelayMode& mode,
                const PassPolicies& policies, const ScanPlan& plan, int32_t first, int32_t last,
                int32_t strip_cols, const uint32_t* snapshot, const int16_t* strip_rows_a) {
  const StripPass pass(module_pass, policies, first, strip_rows_a);
  // The tiled scan visits every position; the sequential one those that the
  // modules' scan visits.
  const bool every_position = plan.strip_cols > 0;
  with_slots(pass.slots, [&](auto slots) {
    seed_relay::with_flag(mode.four_shifts, [&](auto four_shifts) {
      seed_relay::with_flag(plan.skip_repeats, [&](auto skip) {
        const auto with = [&](auto limits) {
          constexpr uint32_t kSlots = std::decay_t<decltype(slots)>::value;
          constexpr bool kFour = std::decay_t<decltype(four_shifts)>::value;
          using Plain = Engine<Kernel, kSlots, kFour, decltype(skip)::value, false, decltype(limits)>;
          if (plan.best_relay_only)
            return Plain(pass, strip_cols, snapshot, limits)
                .relay_best_strip(module_pass.downward, first, last, every_position);
          if constexpr (decltype(skip)::value) {
            if (plan.tiles)
              return TileEngine<Kernel, kSlots, kFour, decltype(limits)>(pass, strip_cols,
                                                                          snapshot, limits)
                  .run_strip(module_pass.downward, first, last, plan.refinement);
            if (plan.lean)
              return Engine<Kernel, kSlots, kFour, true, true, decltype(limits)>(
                         pass, strip_cols, snapshot, limits)
                  .run_strip(module_pass.downward, first, last, plan.refinement, every_position);
          }
          Plain(pass, strip_cols, snapshot, limits)
              .run_strip(module_pass.downward, first, last, plan.refinement, every_position);
        };
        const auto with_exclusion = [&](auto limits) {
          if (module_pass.min_distance > 0)
            return with(Excluding<decltype(limits)>(
                limits, seed_relay::ExclusionBands(module_pass.min_distance, pass.b_rows)));
          return with(limits);
        };
        if (policies.limits) return with_exclusion(*policies.limits);
        return with_exclusion(seed_relay::NoLimits{});
      });
    });
  });
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::strip_scan
