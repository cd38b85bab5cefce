// The engine behind field_search_pass, compiled once per instruction set
// (field_search.cpp, detail/field_search_avx2.cpp) in that set's namespace
// (PATCHFIELD_ISA_NAMESPACE), each with its own distance kernel.
#pragma once

#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including pipeline/detail/field_search_engine.h"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "pipeline/field_search.h"
#include "pipeline/match_limits.h"
#include "search/seed_relay_engine.h"

namespace patchfield::field_search {
namespace PATCHFIELD_ISA_NAMESPACE {

// Kernel: static uint64_t distance(const int16_t* a, const int16_t* b, uint32_t stride),
// the exact sum of squared differences; static bool contains(const uint32_t*
// list, uint32_t slots, uint32_t c); static void prefetch(const void*).
// The largest lists and bins the engine serves.
inline constexpr std::size_t kMostSlots = 64, kMostEntries = 2;

// Limits: seed_relay::NoLimits, or CandidateFilter for a pass with limits.
template <class Kernel, uint32_t FixedSlots, bool FourShifts, class Limits = seed_relay::NoLimits>
class Engine {
 public:
  Engine(const FieldSearchPass& pass, int32_t strip_cols, const uint32_t* snapshot)
      : s_(pass),
        limits_(limits_of(pass)),
        slots_(FixedSlots ? FixedSlots : pass.slots),
        strip_cols_(strip_cols),
        strip_pixels_(uint32_t(strip_cols) * uint32_t(pass.a_rows)),
        snapshot_(snapshot) {}

  // One strip of columns [first, last) in the order of the sequential scan.
  void run_strip(bool downward, int32_t first, int32_t last) {
    const int32_t h = s_.a_rows, w = s_.a_cols;
    if (h < 2 || w < 2) return;
    const uint32_t column_step = static_cast<uint32_t>(s_.b_rows);
    strip_ = first / strip_cols_;
    if (downward) {
      for (int32_t col = std::max(first, 1); col < last; ++col)
        for (int32_t row = 1; row < h; ++row) {
          const uint32_t p = static_cast<uint32_t>(col * h + row);
          visit(p, p - h, p - 1, column_step, 1u, p + 1);
        }
    } else {
      for (int32_t col = std::min(last, w - 1) - 1; col >= first; --col)
        for (int32_t row = h - 2; row >= 0; --row) {
          const uint32_t p = static_cast<uint32_t>(col * h + row);
          visit(p, p + h, p + 1, 0u - column_step, 0u - 1u, p - 1);
        }
    }
  }

 private:
  uint32_t slots() const { return FixedSlots ? FixedSlots : slots_; }
  static Limits limits_of(const FieldSearchPass& pass) {
    if constexpr (std::is_same_v<Limits, seed_relay::NoLimits>)
      return {};
    else
      return *pass.limits;
  }

  // A bin-mate's list: live in this strip and in the strips of the other
  // parity (not written meanwhile), else as it was when this half began.
  const uint32_t* list_of(uint32_t q) const {
    if (!snapshot_) return s_.matches + std::size_t(q) * slots();
    const uint32_t strip = q / strip_pixels_;
    if (strip == uint32_t(strip_) || ((strip ^ uint32_t(strip_)) & 1u))
      return s_.matches + std::size_t(q) * slots();
    const std::size_t compact =
        std::size_t(strip >> 1) * strip_pixels_ + (q - strip * strip_pixels_);
    return snapshot_ + compact * slots();
  }

  void add_bin(uint32_t bin, const uint32_t* table) {
    for (uint32_t e = 0; e < s_.entries_per_bin; ++e)
      candidates_[count_++] = table[bin + e * s_.bins] - 1;
  }
  void add_shifted(uint32_t c) {
    if (c >= s_.b_pixels) return;  // moved off B (wrapped below 0 included)
    candidates_[count_++] = c;
    add_bin(s_.codebook_b[c] - 1, s_.table_b);
  }
  void add_relayed(uint32_t neighbour, uint32_t along, uint32_t across) {
    const uint32_t* list = s_.matches + std::size_t(neighbour) * slots();
    for (uint32_t i = 0; i < slots(); ++i) {
      const uint32_t m = list[i];
      add_shifted(m + along);
      if constexpr (FourShifts) {
        add_shifted(m - along);
        add_shifted(m + across);
        add_shifted(m - across);
      }
    }
  }

  // The first slot holding the largest error; slot 1 when all are 0 and there are two or more.
  void find_worst(const uint32_t* errors) {
    worst_ = 0;
    worst_slot_ = slots() >= 2 ? 1 : 0;
    for (uint32_t i = 0; i < slots(); ++i)
      if (errors[i] > worst_) {
        worst_ = errors[i];
        worst_slot_ = i;
      }
  }

 public:
  // Around p's best match, `draws` candidates at each radius radius,
  // radius / 2, ..., 1: row and column offsets drawn from p, the round and the
  // radius alone, so no thread or order enters. Each goes through the same
  // test; an entry better than the best becomes the new centre.
  void refine(uint32_t p, uint32_t round, int32_t radius, int32_t draws) {
    if (!limits_.enter(p)) return;
    uint32_t* errors = s_.errors + std::size_t(p) * slots();
    uint32_t* matches = s_.matches + std::size_t(p) * slots();
    const int16_t* a = s_.proj_a + std::size_t(p) * s_.stride;
    uint32_t best = 0;
    for (uint32_t i = 1; i < slots(); ++i)
      if (errors[i] < errors[best]) best = i;
    uint32_t centre = matches[best], centre_error = errors[best];
    const int32_t b_rows = s_.b_rows, b_cols = static_cast<int32_t>(s_.b_pixels / uint32_t(b_rows));
    find_worst(errors);
    for (int32_t r = radius; r >= 1; r /= 2)
      for (int32_t draw = 0; draw < draws; ++draw) {
        const uint32_t h = mix(p, round * 64u + uint32_t(r) * 4u + uint32_t(draw));
        const int32_t span = 2 * r + 1;
        const int32_t dr = int32_t(h % uint32_t(span)) - r,
                      dc = int32_t((h >> 16) % uint32_t(span)) - r;
        const int32_t row = int32_t(centre % uint32_t(b_rows)) + dr,
                      col = int32_t(centre / uint32_t(b_rows)) + dc;
        if ((dr == 0 && dc == 0) || row < 0 || row >= b_rows || col < 0 || col >= b_cols) continue;
        const uint32_t c = uint32_t(row) + uint32_t(col) * uint32_t(b_rows);
        const uint64_t d = try_candidate(errors, matches, a, c);
        if (d < centre_error) {
          centre = c;
          centre_error = static_cast<uint32_t>(d);
        }
      }
  }

 private:
  static uint32_t mix(uint32_t x, uint32_t y) {
    uint32_t h = x * 0x9e3779b9u ^ (y + 0x7f4a7c15u) * 0x85ebca6bu;
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
  }

  // Every candidate of p is known before the first test: the neighbours'
  // lists and the bin-mates' lists do not change during p's visit (p's own
  // list, as a bin-mate of itself, offers only entries it holds: skipped).
  void visit(uint32_t p, uint32_t column_neighbour, uint32_t row_neighbour, uint32_t column_shift,
             uint32_t row_shift, uint32_t next) {
    if (!limits_.enter(p)) return;
    const int16_t* a = s_.proj_a + std::size_t(p) * s_.stride;
    const uint32_t bin = s_.codebook_a[p] - 1;
    if (next < uint32_t(s_.a_rows) * uint32_t(s_.a_cols)) {
      const uint32_t next_bin = s_.codebook_a[next] - 1;
      Kernel::prefetch(s_.table_b + next_bin);
      Kernel::prefetch(s_.table_a + next_bin);
    }
    count_ = 0;
    add_bin(bin, s_.table_b);
    for (uint32_t e = 0; e < s_.entries_per_bin; ++e) {
      const uint32_t q = s_.table_a[bin + e * s_.bins] - 1;
      if (q == p) continue;
      const uint32_t* list = list_of(q);
      for (uint32_t i = 0; i < slots(); ++i) candidates_[count_++] = list[i];
    }
    add_relayed(column_neighbour, column_shift, row_shift);
    add_relayed(row_neighbour, row_shift, column_shift);
    for (uint32_t i = 0; i < count_; ++i)
      Kernel::prefetch(s_.proj_b + std::size_t(candidates_[i]) * s_.stride);

    uint32_t* errors = s_.errors + std::size_t(p) * slots();
    uint32_t* matches = s_.matches + std::size_t(p) * slots();
    find_worst(errors);
    for (uint32_t i = 0; i < count_; ++i) try_candidate(errors, matches, a, candidates_[i]);
  }

  // The candidate test, on a list whose worst slot find_worst has found: c
  // enters when it is not in the list and its distance is at most the
  // largest error; it takes slot 0, and slot 0's entry moves to the worst
  // slot. Returns the distance of an entry, else a value above every error.
  uint64_t try_candidate(uint32_t* errors, uint32_t* matches, const int16_t* a, uint32_t c) {
    constexpr uint64_t kRefused = uint64_t{1} << 32;
    if (!limits_.admits(c)) return kRefused;
    if (Kernel::contains(matches, slots(), c)) return kRefused;
    const uint64_t d = Kernel::distance(a, s_.proj_b + std::size_t(c) * s_.stride, s_.stride);
    if (d > worst_) return kRefused;
    errors[worst_slot_] = errors[0];
    matches[worst_slot_] = matches[0];
    errors[0] = static_cast<uint32_t>(d);
    matches[0] = c;
    find_worst(errors);
    return d;
  }

 public:
 private:
  const FieldSearchPass& s_;
  Limits limits_;  // its state follows the position visited
  const uint32_t slots_;
  const int32_t strip_cols_;
  const uint32_t strip_pixels_;
  const uint32_t* const snapshot_;
  int32_t strip_ = 0;
  // Most candidates a visit can form: two bins' entries, the slots of A's
  // two bin-mates, and per neighbour slot four shifts, each with its bin.
  static constexpr std::size_t kMostCandidates =
      kMostEntries + kMostEntries * kMostSlots + 2 * kMostSlots * 4 * (1 + kMostEntries);
  uint32_t candidates_[kMostCandidates];
  uint32_t count_ = 0;
  uint32_t worst_ = 0, worst_slot_ = 0;
};

// The refinement of every position of columns [first, last) of A.
template <class Kernel>
void refine_columns(const FieldSearchPass& pass, int32_t first, int32_t last, uint32_t round,
                    int32_t radius, int32_t draws) {
  const auto refine = [&](auto slots) {
    const auto with = [&](auto limits) {
      Engine<Kernel, decltype(slots)::value, false, decltype(limits)> engine(
          pass, std::max(pass.a_cols, 1), nullptr);
      for (int32_t col = first; col < last; ++col)
        for (int32_t row = 0; row < pass.a_rows; ++row)
          engine.refine(uint32_t(col * pass.a_rows + row), round, radius, draws);
    };
    if (pass.limits) return with(*pass.limits);
    return with(seed_relay::NoLimits{});
  };
  switch (pass.slots) {
    case 1: return refine(std::integral_constant<uint32_t, 1>{});
    case 4: return refine(std::integral_constant<uint32_t, 4>{});
    case 8: return refine(std::integral_constant<uint32_t, 8>{});
    default: return refine(std::integral_constant<uint32_t, 0>{});
  }
}

// Columns [first, last) of A, one strip of width strip_cols (the whole
// width without a snapshot: the sequential scan), by the engine of the
// pass's list length and shifts.
template <class Kernel>
void scan_strip(const FieldSearchPass& pass, bool downward, int32_t first, int32_t last,
                int32_t strip_cols, const uint32_t* snapshot) {
  const auto with_shifts = [&](auto slots) {
    constexpr uint32_t kSlots = decltype(slots)::value;
    const auto with = [&](auto limits) {
      using Limits = decltype(limits);
      if (pass.four_shifts)
        return Engine<Kernel, kSlots, true, Limits>(pass, strip_cols, snapshot)
            .run_strip(downward, first, last);
      return Engine<Kernel, kSlots, false, Limits>(pass, strip_cols, snapshot)
          .run_strip(downward, first, last);
    };
    if (pass.limits) return with(*pass.limits);
    return with(seed_relay::NoLimits{});
  };
  switch (pass.slots) {
    case 1: return with_shifts(std::integral_constant<uint32_t, 1>{});
    case 4: return with_shifts(std::integral_constant<uint32_t, 4>{});
    case 8: return with_shifts(std::integral_constant<uint32_t, 8>{});
    default: return with_shifts(std::integral_constant<uint32_t, 0>{});
  }
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::field_search
