// The tile scan of the search engine (search/strip_scan.h, ScanPlan::tiles),
// compiled once per instruction set beside the strip scan
// (detail/strip_scan_engine.h), with the same kernels, limits, snapshot and
// refinement draws. Only the matching pipeline links it.
#pragma once

#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including search/detail/tile_scan_engine.h"
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "search/detail/strip_scan_engine.h"

namespace patchfield::strip_scan {
namespace PATCHFIELD_ISA_NAMESPACE {

// Limits: as for Engine. Every position of the tile keeps its own copy,
// since enter() keeps the visited position's window.
template <class Kernel, uint32_t FixedSlots, bool FourShifts, class Limits>
class TileEngine {
 public:
  TileEngine(const StripPass& pass, int32_t strip_cols, const uint32_t* snapshot,
             const Limits& limits)
      : s_(pass),
        limits_(copies(limits, std::make_index_sequence<kTile>{})),
        slots_(FixedSlots ? FixedSlots : pass.slots),
        strip_cols_(strip_cols),
        strip_lists_(pass, strip_cols, snapshot),
        b_rows_divider_(uint32_t(pass.b_rows)),
        b_cols_(int32_t(pass.b_pixels / uint32_t(std::max(pass.b_rows, 1)))) {}

  // Columns [first, last) of one strip in the order of the sequential scan,
  // each column tile by tile (tiles at rows 0, kTile, 2 kTile, ... of A in
  // both directions). Every position is visited.
  void run_strip(bool downward, int32_t first, int32_t last, const Refinement& refinement) {
    const int32_t h = s_.a_rows;
    if (h < 1 || s_.a_cols < 1) return;
    strip_lists_.enter_strip(first / strip_cols_);
    draws_.plan(refinement);
    const int32_t tiles = (h + int32_t(kTile) - 1) / int32_t(kTile);
    for (int32_t i = 0; i < last - first; ++i) {
      const int32_t col = downward ? first + i : last - 1 - i;
      for (int32_t t = 0; t < tiles; ++t) {
        const int32_t r0 = (downward ? t : tiles - 1 - t) * int32_t(kTile);
        visit_tile(downward, col, r0, std::min(h, r0 + int32_t(kTile)));
      }
    }
  }

 private:
  static constexpr uint32_t kTile = uint32_t(kTileRows);
  using List = seed_relay::KList<FixedSlots>;

  template <std::size_t... I>
  static std::array<Limits, kTile> copies(const Limits& limits, std::index_sequence<I...>) {
    return {{(void(I), limits)...}};
  }

  uint32_t slots() const { return FixedSlots ? FixedSlots : slots_; }
  const int16_t* row_a(uint32_t p) const { return s_.row_a(p); }
  int32_t column_of(uint32_t c) const { return int32_t(b_rows_divider_.quotient(c)); }

  // The candidate c at the tile's position j, distance d: the slot rule of
  // the module engine, where the limits allow it.
  void offer(uint32_t j, uint32_t c, uint64_t d) {
    if (d > worst_[j] || !limits_[j].admits(c)) return;
    if (lists_[j].template offer<Kernel>(c, d)) worst_[j] = lists_[j].worst;
  }

  void visit_tile(bool downward, int32_t col, int32_t r0, int32_t r1) {
    const uint32_t h = uint32_t(s_.a_rows), slots = this->slots();
    const uint32_t n = uint32_t(r1 - r0), p0 = uint32_t(col) * h + uint32_t(r0);
    prefetch_ahead(downward, p0, n);
    uint32_t active = 0;
    for (uint32_t j = 0; j < n; ++j) {
      if (!limits_[j].enter(p0 + j)) continue;
      active |= 1u << j;
      uint32_t* errors = s_.errors + std::size_t(p0 + j) * slots;
      uint32_t* matches = s_.matches + std::size_t(p0 + j) * slots;
      measure_initial<Kernel>(s_, limits_[j], row_a(p0 + j), errors, matches, slots);
      lists_[j] = List{errors, matches, slots};
      lists_[j].find_worst();
      worst_[j] = lists_[j].worst;
    }
    if (active == 0) return;
    test_bins(p0, active);
    offsets_ = 0;
    ++stamp_;
    if (stamp_ == 0) std::fill_n(seen_stamp_, kSeenSlots, 0u);  // the stamps wrapped
    gather_offsets(downward, col, r0, r1, active);
    test_offsets(p0, n, active, 0);
    if (draws_.count > 0) refine(p0, n, active);
  }

  // Each position's own hash candidates, tested there alone: the entries of
  // its bin in B and the matches of its bin-mates in A.
  void test_bins(uint32_t p0, uint32_t active) {
    const uint32_t bins = uint32_t(s_.bins), entries = s_.entries_per_bin, slots = this->slots();
    for (uint32_t open = active; open; open &= open - 1) {
      const uint32_t j = uint32_t(__builtin_ctz(open)), p = p0 + j;
      const uint32_t bin = s_.codebook_a[p] - 1;
      uint32_t count = 0;
      for (uint32_t e = 0; e < entries; ++e) candidates_[count++] = s_.table_b[bin + e * bins] - 1;
      for (uint32_t e = 0; e < entries; ++e) {
        const uint32_t q = s_.table_a[bin + e * bins] - 1;
        if (q == p) continue;
        const uint32_t* list = strip_lists_.list_of(q, bin + e * bins, slots);
        for (uint32_t i = 0; i < slots; ++i) candidates_[count++] = list[i];
      }
      Kernel::distances(s_, row_a(p), candidates_, count, distances_);
      for (uint32_t i = 0; i < count; ++i) offer(j, candidates_[i], distances_[i]);
    }
  }

  // An offset as the candidate of the tile's first row, (row, col) of B,
  // row possibly above B; kept once per tile (a collision in the table only
  // lets a repeat through).
  void add_offset(int32_t row, int32_t col) {
    const uint64_t key = (uint64_t(uint32_t(col)) << 32) | uint32_t(row + kRowBias);
    const uint32_t slot = uint32_t((key * 0x9e3779b97f4a7c15ull) >> (64 - kSeenBits));
    const bool seen = seen_stamp_[slot] == stamp_ && seen_key_[slot] == key;
    seen_stamp_[slot] = stamp_;
    seen_key_[slot] = key;
    offset_row_[offsets_] = row;
    offset_col_[offsets_] = col;
    offsets_ += !seen;
  }
  // The best match of list q as an offset of the tile's row j, moved by
  // (dr, dc): a list's other matches cost a test at every position and
  // rarely serve more than their own.
  void add_best(std::size_t q, int32_t j, int32_t dr, int32_t dc) {
    const uint32_t* errors = s_.errors + q * slots();
    uint32_t best = 0;
    for (uint32_t i = 1; i < slots(); ++i) best = errors[i] < errors[best] ? i : best;
    const uint32_t m = s_.matches[q * slots() + best];
    const int32_t col = column_of(m), row = int32_t(m) - col * s_.b_rows - j + dr;
    add_offset(row, col + dc);
    if constexpr (FourShifts) {
      add_offset(row, col - dc);
      add_offset(row + 1, col);
      add_offset(row - 1, col);
    }
  }

  // The tile's own best matches, its column neighbours' moved one column
  // along the scan, and that of the position before the tile moved one row
  // along it.
  void gather_offsets(bool downward, int32_t col, int32_t r0, int32_t r1, uint32_t active) {
    const uint32_t h = uint32_t(s_.a_rows);
    const int32_t n = r1 - r0;
    for (uint32_t open = active; open; open &= open - 1) {
      const uint32_t j = uint32_t(__builtin_ctz(open));
      add_best(std::size_t(col) * h + uint32_t(r0) + j, int32_t(j), 0, 0);
    }
    const int32_t along = downward ? 1 : -1, neighbour = col - along;
    if (neighbour >= 0 && neighbour < s_.a_cols)
      for (int32_t j = 0; j < n; ++j)
        add_best(std::size_t(neighbour) * h + uint32_t(r0 + j), j, 0, along);
    if (downward && r0 > 0)
      add_best(std::size_t(col) * h + uint32_t(r0 - 1), -1, 0, 0);
    if (!downward && r1 < s_.a_rows)
      add_best(std::size_t(col) * h + uint32_t(r1), n, 0, 0);
  }

  // Offsets [from, offsets_), each at every position of the tile whose
  // candidate lies in B.
  void test_offsets(uint32_t p0, uint32_t n, uint32_t active, uint32_t from) {
    const int32_t b_rows = s_.b_rows;
    for (uint32_t k = from; k < offsets_; ++k) {
      const int32_t row = offset_row_[k], col = offset_col_[k];
      if (col < 0 || col >= b_cols_) continue;
      const int32_t lo = std::max(0, -row), hi = std::min(int32_t(n), b_rows - row);
      if (lo >= hi) continue;
      const uint32_t first = uint32_t(row + lo) + uint32_t(col) * uint32_t(b_rows);
      Kernel::paired_distances(s_, row_a(p0 + uint32_t(lo)),
                               s_.proj_b + std::size_t(first) * s_.stride, uint32_t(hi - lo),
                               distances_);
      uint32_t open = 0;
      for (int32_t j = lo; j < hi; ++j) open |= uint32_t(distances_[j - lo] <= worst_[j]) << j;
      for (open &= active; open; open &= open - 1) {
        const uint32_t j = uint32_t(__builtin_ctz(open));
        offer(j, first + j - uint32_t(lo), distances_[j - uint32_t(lo)]);
      }
    }
  }

  // The refinement: around each of the tile's kCentres most common best
  // offsets, the pass's draws, each tested at every position of the tile.
  void refine(uint32_t p0, uint32_t n, uint32_t active) {
    int32_t row[kTile], col[kTile];
    uint32_t votes[kTile], centres = 0;
    const int32_t b_rows = s_.b_rows;
    for (uint32_t open = active; open; open &= open - 1) {
      const uint32_t j = uint32_t(__builtin_ctz(open));
      const List& list = lists_[j];
      uint32_t best = 0;
      for (uint32_t i = 1; i < slots(); ++i) best = list.errors[i] < list.errors[best] ? i : best;
      const uint32_t m = list.matches[best];
      const int32_t c = column_of(m), r = int32_t(m) - c * b_rows - int32_t(j);
      uint32_t k = 0;
      while (k < centres && (row[k] != r || col[k] != c)) ++k;
      if (k == centres) {
        row[k] = r;
        col[k] = c;
        votes[k] = 0;
        ++centres;
      }
      ++votes[k];
    }
    const uint32_t from = offsets_;
    for (uint32_t round = 0; round < kCentres && round < centres; ++round) {
      uint32_t top = 0;  // the most votes, the first centre among equals
      for (uint32_t k = 1; k < centres; ++k) top = votes[k] > votes[top] ? k : top;
      votes[top] = 0;
      draws_.offsets<Kernel>((p0 + round * 0x632be5abu) * 0x9e3779b9u, draw_dr_, draw_dc_);
      for (uint32_t d = 0; d < draws_.count; ++d)
        add_offset(row[top] + draw_dr_[d], col[top] + draw_dc_[d]);
    }
    test_offsets(p0, n, active, from);
  }

  // The reads of the next tiles' own bins, started early: the table rows of
  // the bins two tiles ahead, then a tile ahead the stack rows of their
  // entries in B and the bin-mates' lists.
  void prefetch_ahead(bool downward, uint32_t p0, uint32_t n) const {
    const uint32_t positions = uint32_t(s_.a_rows) * uint32_t(s_.a_cols);
    const uint32_t bins = uint32_t(s_.bins), entries = s_.entries_per_bin;
    const auto tile_at = [&](uint32_t ahead, auto&& use) {
      const int64_t start = downward ? int64_t(p0) + int64_t(n) + int64_t(ahead - 1) * kTile
                                     : int64_t(p0) - int64_t(ahead) * kTile;
      for (int64_t q = std::max<int64_t>(start, 0);
           q < std::min<int64_t>(start + kTile, positions); ++q)
        use(uint32_t(q));
    };
    tile_at(2, [&](uint32_t q) {
      const uint32_t bin = s_.codebook_a[q] - 1;
      for (uint32_t e = 0; e < entries; ++e) {
        Kernel::prefetch(s_.table_b + bin + e * bins);
        Kernel::prefetch(s_.table_a + bin + e * bins);
      }
    });
    tile_at(1, [&](uint32_t q) {
      const uint32_t bin = s_.codebook_a[q] - 1;
      for (uint32_t e = 0; e < entries; ++e) {
        Kernel::prefetch(s_.proj_b + std::size_t(s_.table_b[bin + e * bins] - 1) * s_.stride);
        Kernel::prefetch(
            strip_lists_.list_of(s_.table_a[bin + e * bins] - 1, bin + e * bins, slots()));
      }
    });
  }

  const StripPass& s_;
  std::array<Limits, kTile> limits_;
  const uint32_t slots_;
  const int32_t strip_cols_;
  StripLists strip_lists_;
  const Divider b_rows_divider_;
  const int32_t b_cols_;
  DrawPlan draws_;
  static constexpr uint32_t kCentres = 2;
  // The lists of the tile's positions and their largest errors.
  List lists_[kTile] = {};
  uint64_t worst_[kTile] = {};
  // Most offsets of a tile: for every position, its column neighbour and the
  // position before, four shifts; then the draws.
  static constexpr std::size_t kMostOffsets = (2 * kTile + 1) * 4 + kCentres * DrawPlan::kMostDraws;
  int32_t offset_row_[kMostOffsets], offset_col_[kMostOffsets];
  uint32_t offsets_ = 0;
  static constexpr int32_t kRowBias = 1 << 20;  // rows above B stay positive in a key
  static constexpr uint32_t kSeenBits = 10, kSeenSlots = 1u << kSeenBits;
  uint64_t seen_key_[kSeenSlots];
  uint32_t seen_stamp_[kSeenSlots] = {};
  uint32_t stamp_ = 0;
  // A position's bin candidates: its bin's entries and its bin-mates' lists.
  uint32_t candidates_[kMostEntries * (1 + kMostSlots)];
  uint64_t distances_[std::max<std::size_t>(kTile, kMostEntries * (1 + kMostSlots))];
  int32_t draw_dr_[DrawPlan::kMostDraws], draw_dc_[DrawPlan::kMostDraws];
};

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::strip_scan
