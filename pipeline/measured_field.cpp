#include "pipeline/measured_field.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

#include "evaluate/patch_ssd.h"
#include "hashing/exact_divisor.h"
#include "pipeline/work_team.h"

namespace patchfield {

namespace {

// The outputs sized for A's positions, k slots each.
void size_field(Field& field, const PatchGrid& grid_a, const PatchGrid& grid_b, int threads) {
  field.rows = grid_a.rows;
  field.cols = grid_a.cols;
  field.target_rows = grid_b.rows;
  field.target_cols = grid_b.cols;
  const std::size_t values = grid_a.positions() * field.k;
  // Zeroing the outputs faults in their pages: four threads take one each.
  for_each_item(threads, 4, [&](int64_t output, int32_t) {
    switch (output) {
      case 0: return field.match_row.resize(values);
      case 1: return field.match_col.resize(values);
      case 2: return field.error.resize(values);
      default: return field.ssd.resize(values);
    }
  });
}

// Columns [first_col, last_col) of A's positions measured into the sized
// field, on the calling thread.
void measure_columns(const ImageView& a, const ImageView& b, const KLists& lists,
                     const PatchGrid& grid_a, const PatchGrid& grid_b, Field& field,
                     int32_t first_col, int32_t last_col, const MatchLimits* limits) {
  const MeasuredMatch none{std::numeric_limits<float>::infinity(), -1, -1,
                           std::numeric_limits<uint64_t>::max()};
  const int32_t length = lists.k, k = field.k;
  const int32_t side = field.patch_side;
  const PatchSsds patch_ssds = patch_ssds_of(side, a.channels);
  const ExactDivisor rows_b(static_cast<uint32_t>(grid_b.rows));
  std::vector<MeasuredMatch> measured(length);
  std::vector<int32_t> chosen(k), slot_of(length), row_of(length), col_of(length);
  std::vector<std::size_t> at_b(length);
  std::vector<uint64_t> ssd(length);
  const auto report = [&](std::size_t slot, const MeasuredMatch& match) {
    std::tie(field.error[slot], field.match_col[slot], field.match_row[slot], field.ssd[slot]) =
        match;
  };
  // Every slot of the list measured on the pixels, the patch of A read once
  // for all; the error is the square root in double stored as float, as
  // mapping_error gives it.
  for (int32_t c = first_col; c < last_col; ++c)
    for (int32_t r = 0; r < grid_a.rows; ++r) {
      const std::size_t p = r + static_cast<std::size_t>(grid_a.rows) * c;
      const std::size_t at_a = r + static_cast<std::size_t>(a.rows) * c;
      if (limits && !limits->computes(p)) {
        for (int32_t s = 0; s < k; ++s) report(p * k + s, none);
        continue;
      }
      int32_t admitted = 0;
      for (int32_t s = 0; s < length; ++s) {
        const uint32_t m = lists.matches[p * length + s];
        const uint32_t column = rows_b.quotient(m);
        const int32_t br = static_cast<int32_t>(m - column * rows_b.divisor()),
                      bc = static_cast<int32_t>(column);
        if (limits && !limits->admits(r, c, br, bc)) continue;
        at_b[admitted] = br + static_cast<std::size_t>(b.rows) * bc;
        row_of[admitted] = br;
        col_of[admitted] = bc;
        slot_of[admitted++] = s;
      }
      patch_ssds(a, at_a, b, at_b.data(), std::size_t(admitted), side, ssd.data());
      // A patch SSD is below 2^26 (3 planes of 16 x 16 x 255^2): converted as signed, in one instruction.
      const auto error_of = [&](int32_t i) {
        return static_cast<float>(std::sqrt(static_cast<double>(static_cast<int64_t>(ssd[i]))));
      };
      const auto match_of = [&](int32_t i) {
        return MeasuredMatch{error_of(i), col_of[i], row_of[i], ssd[i]};
      };
      if (k == 1) {  // the first of the sorted list, "no match" last
        int32_t best = -1;
        float best_error = 0;
        for (int32_t i = 0; i < admitted; ++i) {
          const float error = error_of(i);
          if (best < 0 || std::tie(error, col_of[i], row_of[i], ssd[i]) <
                              std::tie(best_error, col_of[best], row_of[best], ssd[best])) {
            best = i;
            best_error = error;
          }
        }
        if (best < 0) {
          report(p, none);
        } else {
          field.error[p] = best_error;
          field.match_col[p] = col_of[best];
          field.match_row[p] = row_of[best];
          field.ssd[p] = ssd[best];
        }
        continue;
      }
      std::fill(measured.begin(), measured.end(), none);
      for (int32_t i = 0; i < admitted; ++i) measured[slot_of[i]] = match_of(i);
      best_distinct(measured.data(), length, k, chosen.data());
      // "No match" sorts last: a list short of allowed matches repeats its last allowed one.
      for (int32_t s = 1; s < k; ++s)
        if (measured[chosen[s]] == none && !(measured[chosen[s - 1]] == none))
          chosen[s] = chosen[s - 1];
      for (int32_t s = 0; s < k; ++s) report(p * k + s, measured[chosen[s]]);
    }
}

}  // namespace

void measure_field(const ImageView& a, const ImageView& b, const KLists& lists,
                   const PatchGrid& grid_a, const PatchGrid& grid_b, Field& field, int threads,
                   const MatchLimits* limits) {
  size_field(field, grid_a, grid_b, threads);
  constexpr int32_t kColumns = 4;
  for_each_item(threads, (grid_a.cols + kColumns - 1) / kColumns, [&](int64_t part, int32_t) {
    const int32_t first = int32_t(part) * kColumns;
    measure_columns(a, b, lists, grid_a, grid_b, field, first,
                    std::min(grid_a.cols, first + kColumns), limits);
  });
}

void best_distinct(MeasuredMatch* list, int32_t length, int32_t k, int32_t* chosen) {
  if (k == 1) {  // the first of the sorted list, found without sorting
    chosen[0] = static_cast<int32_t>(std::min_element(list, list + length) - list);
    return;
  }
  std::sort(list, list + length);
  const int32_t distinct = static_cast<int32_t>(std::unique(list, list + length) - list);
  for (int32_t s = 0; s < k; ++s) chosen[s] = std::min(s, distinct - 1);
}

}  // namespace patchfield
