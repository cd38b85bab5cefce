/*
 * Builds the k-lists that a search begins with and picks the member of the search family that runs
 * it. starting_lists fills every slot with a position of B proportional to the one in A, then lets
 * the warm start overwrite slots from an earlier field. That order matters, since a slot that the
 * warm start refuses keeps what the first step wrote. Both steps hand out whole columns of A,
 * whose list entries are contiguous, so threads write disjoint ranges without a lock.
 */
#include "pipeline/search_start.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>

#include "pipeline/search_passes.h"
#include "pipeline/work_team.h"
#include "search/seed_relay_engine.h"

namespace patchfield {

// Slot s of position (r, c) lies at (r + c * rows) * k + s in both arrays, the layout that the
// warm start relies on. An axis of A with a single patch divides by 1 instead of 0 and maps to
// index 0 of B.
KLists initial_lists(const PatchGrid& a, const PatchGrid& b, const MatchOptions& o, int threads) {
  KLists lists;
  const int32_t k = o.list_length;
  lists.k = k;
  const PageSize pages = pages_for(a.positions() * k * sizeof(uint32_t), threads);
  lists.errors = LargeArray<uint32_t>(a.positions() * k, pages);
  lists.matches = LargeArray<uint32_t>(a.positions() * k, pages);
  const int32_t shift = o.same_image ? o.min_distance : 0;
  for_each_item(threads, a.cols, [&](int64_t column, int32_t) {
    const int32_t c = int32_t(column);
    int64_t bc = int64_t(c) * (b.cols - 1) / std::max(a.cols - 1, 1);
    // With 5 columns in A, 9 in B and c = 3, bc is 3 * 8 / 4 = 6. A shift of 2 moves it to 8; a
    // shift of 4 would reach 10, past the border, and so goes left to 2.
    if (shift > 0) bc = bc + shift < b.cols ? bc + shift : bc - shift;
    const std::size_t first = static_cast<std::size_t>(a.rows) * c * k;
    std::fill_n(lists.errors.data() + first, std::size_t(a.rows) * k,
                std::numeric_limits<uint32_t>::max());
    for (int32_t r = 0; r < a.rows; ++r) {
      const int64_t br = int64_t(r) * (b.rows - 1) / std::max(a.rows - 1, 1);
      std::fill_n(lists.matches.data() + first + std::size_t(r) * k, k,
                  static_cast<uint32_t>(br + bc * b.rows));
    }
  });
  return lists;
}

namespace {

// The warm start of A's columns [first, last), a_rows the rows of their
// positions (from the first position of column first on).
template <class Proj>
void warm_start_columns(KLists& lists, const Proj* a_rows, std::size_t a_stride, int64_t first,
                        int64_t last, const StackView<Proj>& b, const MatchLimits& limits,
                        const MatchOptions& o, const MixedRows* mixed) {
  // The initial field has `given` slots per position and the lists have `length`, so each is
  // indexed by its own stride: with given = 3 and length = 2, slots 0 and 1 are read from p * 3 on
  // and written from p * 2 on.
  const int32_t length = lists.k, given = o.initial_k, slots = std::min(length, given);
  const int32_t radius = o.same_image ? o.min_distance : 0;
  const std::size_t values = std::max(a_stride, std::size_t(1));
  // p counts from A's first column, but a_rows starts at column first. With 100 rows and first =
  // 8, position (5, 9) is p = 905 and its values begin 105 strides into a_rows.
  const std::size_t first_position = std::size_t(limits.a_rows) * std::size_t(first);
  for (int64_t c = first; c < last; ++c)
    for (int32_t r = 0; r < limits.a_rows; ++r) {
      const std::size_t p = r + std::size_t(limits.a_rows) * c;
      if (!limits.computes(p)) continue;
      const Proj* a = a_rows + (p - first_position) * a_stride;
      for (int32_t s = 0; s < slots; ++s) {
        const int32_t br = o.initial_rows[p * given + s], bc = o.initial_cols[p * given + s];
        // The range is tested before m is formed, because a negative row or column cast to
        // unsigned would name some other position.
        if (br < 0 || bc < 0 || br >= limits.b_rows || bc >= limits.b_cols ||
            !limits.admits(r, int32_t(c), br, bc))
          continue;
        const uint32_t m = uint32_t(br) + uint32_t(limits.b_rows) * uint32_t(bc);
        if (radius > 0 &&
            seed_relay::within_exclusion(uint32_t(p), m, uint32_t(radius), uint32_t(limits.b_rows)))
          continue;
        uint32_t distance = 0;  // modulo 2^32, as the module engine sums
        if constexpr (sizeof(Proj) == 2) {
          // The mixed distance is clamped while still 64 bits wide, so a very large one stays the
          // largest error instead of wrapping round to a small one.
          if (mixed)
            distance = static_cast<uint32_t>(std::min<uint64_t>(
                mixed_distance(a, b.values + m * b.stride, mixed->steps.data(), mixed->narrow),
                std::numeric_limits<uint32_t>::max()));
        }
        if (!mixed)
          for (std::size_t j = 0; j < values; ++j)
            distance += seed_relay::squared_term(a[j], b.values[m * b.stride + j]);
        lists.matches[p * length + s] = m;
        lists.errors[p * length + s] = distance;
      }
    }
}

}  // namespace

template <class Proj>
void warm_start(KLists& lists, const StackView<Proj>& a, const StackView<Proj>& b,
                const MatchLimits& limits, const MatchOptions& o, const MixedRows* mixed) {
  if (!o.initial_rows) return;
  for_each_item(o.threads, limits.a_cols, [&](int64_t c, int32_t) {
    warm_start_columns(lists, a.values + std::size_t(limits.a_rows) * c * a.stride, a.stride, c,
                       c + 1, b, limits, o, mixed);
  });
}

template void warm_start<int16_t>(KLists&, const StackView<int16_t>&, const StackView<int16_t>&,
                                  const MatchLimits&, const MatchOptions&, const MixedRows*);
template void warm_start<int32_t>(KLists&, const StackView<int32_t>&, const StackView<int32_t>&,
                                  const MatchLimits&, const MatchOptions&, const MixedRows*);

template <class Proj>
KLists starting_lists(const ProjectionStacks<Proj>& stacks, const MatchLimits& limits,
                      const MatchOptions& o) {
  KLists lists = initial_lists(stacks.a.grid, stacks.target().grid, o, o.threads);
  const MixedRows* mixed = stacks.mixed ? &stacks.format : nullptr;
  if constexpr (sizeof(Proj) == 2) {
    if (stacks.streamed_a && o.initial_rows) {  // A's rows strip by strip
      const int32_t cols = stacks.a.grid.cols, width = widest_strip(o, cols);
      StripProjections strips(stacks, o, width, o.threads);
      const int32_t count = (cols + width - 1) / width;
      // As many threads as the search's strips take at once, so that the
      // start holds no more than the search.
      for_each_item(strips_at_once(o, cols), count, [&](int64_t i, int32_t worker) {
        // Strips are whole columns, so workers still write separate parts of the lists. With 1000
        // columns and width 300 there are 4 strips, the last one being [900, 1000).
        const int32_t first = int32_t(i) * width, last = std::min(cols, first + width);
        warm_start_columns(lists, strips.rows(worker, first, last), stacks.b.stride, first, last,
                           stacks.b.view(), limits, o, mixed);
      });
      return lists;
    }
  }
  warm_start(lists, stacks.a.view(), stacks.target().view(), limits, o, mixed);
  return lists;
}

template KLists starting_lists<int16_t>(const ProjectionStacks<int16_t>&, const MatchLimits&,
                                        const MatchOptions&);
template KLists starting_lists<int32_t>(const ProjectionStacks<int32_t>&, const MatchLimits&,
                                        const MatchOptions&);

const SeedRelayMember& search_member(const MatchOptions& o) {
  const ProjectionType projections =
      o.patch_side <= 8 ? ProjectionType::int16 : ProjectionType::int32;
  const bool exclusion = o.same_image && o.min_distance > 0;
  // A minimum distance forces four shifts and rules out matches of matches, even when the options
  // do not ask for four-way propagation.
  const Propagation propagation =
      o.four_way_propagation || exclusion ? Propagation::four_shifts : Propagation::one_shift;
  const Sources sources = o.same_image && !exclusion && !o.four_way_propagation
                              ? Sources::plus_matches_of_matches
                              : Sources::tables_and_neighbours;
  const Exclusion refusal = exclusion ? Exclusion::min_distance : Exclusion::none;
  const SeedRelayMember* member = nullptr;
  // A list of one looks for a single-best member first; a null result falls through to the member
  // that takes k as an argument, with the other criteria unchanged.
  if (o.list_length == 1)
    member = find_seed_relay_member(projections, ListLength::one, propagation, sources, refusal);
  if (!member)
    member =
        find_seed_relay_member(projections, ListLength::k_argument, propagation, sources, refusal);
  // Only four shifts on int32 projections have no member; validate_match refuses them.
  if (!member)
    throw std::invalid_argument("no search member serves patch side " +
                                std::to_string(o.patch_side) +
                                " with four-way propagation; it runs on 16-bit projections");
  return *member;
}

}  // namespace patchfield
