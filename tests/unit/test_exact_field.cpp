// The exact field against a naive search that measures every allowed patch
// of B pixel by pixel and checks the masks, the window and the minimum
// distance on its own, over a table of shapes and fuzzed masks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include "pipeline/exact_field.h"
#include "pipeline/match.h"
#include "support/random_images.h"

namespace patchfield {
namespace {

using testing::Image;
using testing::random_image;
using testing::random_mask;

// Slot lists (ssd, column, row) of every position, as a naive search gives them.
using Naive = std::vector<std::vector<std::tuple<uint64_t, int32_t, int32_t>>>;
// Tries every patch position of B for each position of A and keeps all allowed ones, not just k,
// so a list's length tells how many slots can be filled. A position that mask_a excludes keeps an
// empty list.
Naive naive_field(const Image& a, const Image& b, const MatchOptions& o) {
  const int32_t side = o.patch_side, ha = a.rows - side + 1, wa = a.cols - side + 1;
  const int32_t hb = b.rows - side + 1, wb = b.cols - side + 1;
  const auto prop = [](int32_t i, int32_t na, int32_t nb) {
    // Scales a position of A to B's range, rounding down, so that first maps to first and last to
    // last. With 15 positions in A and 27 in B, position 5 gives 5 * 26 / 14 = 9. A single
    // position maps to 0, which avoids dividing by zero.
    return na > 1 ? i * (nb - 1) / (na - 1) : 0;
  };
  Naive lists(std::size_t(ha) * wa);
  for (int32_t c = 0; c < wa; ++c)
    for (int32_t r = 0; r < ha; ++r) {
      // Mask A is read only at the patch's top-left pixel, whereas mask B below must be nonzero at
      // every pixel of the patch.
      if (o.mask_a && !o.mask_a[r + a.rows * c]) continue;
      auto& list = lists[r + std::size_t(ha) * c];
      for (int32_t bc = 0; bc < wb; ++bc)
        for (int32_t br = 0; br < hb; ++br) {
          // The window is a square around the scaled position; a negative max_offset turns it off.
          if (o.max_offset >= 0 && (std::abs(br - prop(r, ha, hb)) > o.max_offset ||
                                    std::abs(bc - prop(c, wa, wb)) > o.max_offset))
            continue;
          // A match is too close only when both distances are below the minimum. With 3, a patch 3
          // rows away in the same column is allowed, one 2 rows and 2 columns away is not.
          if (o.same_image && std::abs(br - r) < o.min_distance &&
              std::abs(bc - c) < o.min_distance)
            continue;
          uint64_t ssd = 0;
          bool usable = true;
          for (int32_t dc = 0; dc < side; ++dc)
            for (int32_t dr = 0; dr < side; ++dr) {
              usable = usable && (!o.mask_b || o.mask_b[(br + dr) + b.rows * (bc + dc)]);
              for (int32_t ch = 0; ch < a.channels; ++ch) {
                const int d = a.pixels[(r + dr) + a.rows * (c + dc + a.cols * ch)] -
                              b.pixels[(br + dr) + b.rows * (bc + dc + b.cols * ch)];
                ssd += uint64_t(d * d);
              }
            }
          if (usable) list.emplace_back(ssd, bc, br);
        }
      // Tuples sort by SSD, then column, then row, which fixes the order of equal SSDs that the
      // field has to reproduce.
      std::sort(list.begin(), list.end());
    }
  return lists;
}

TEST(ExactField, IsTheNaiveSearchWithMasksWindowAndMinimumDistance) {
  struct Case {
    int32_t side, channels, k, a_rows, a_cols, b_rows, b_cols, max_offset;
    bool masks, same_image;
  };
  const std::vector<Case> cases = {
      {4, 1, 1, 20, 23, 20, 23, -1, false, false}, {8, 1, 3, 21, 19, 25, 17, -1, false, false},
      {4, 3, 2, 15, 18, 13, 22, -1, false, false}, {16, 1, 1, 24, 20, 22, 26, -1, false, false},
      {4, 1, 2, 20, 23, 20, 23, 3, false, false},  {4, 1, 1, 18, 16, 30, 12, 2, false, false},
      {4, 1, 2, 19, 17, 22, 21, -1, true, false},  {8, 3, 1, 20, 22, 21, 24, 5, true, false},
      {4, 1, 2, 22, 21, 22, 21, -1, false, true},  {4, 1, 1, 21, 22, 21, 22, 6, true, true},
  };
  for (uint32_t seed = 1; seed <= 4; ++seed)
    for (const Case& t : cases) {
      std::mt19937 random(seed * 977 + t.side);
      const Image a = random_image(t.a_rows, t.a_cols, t.channels, random);
      const Image b = t.same_image ? a : random_image(t.b_rows, t.b_cols, t.channels, random);
      // Declared outside the branch below because the options keep bare pointers to them until
      // exact_field has run.
      std::vector<uint8_t> mask_a, mask_b;
      MatchOptions o;
      o.patch_side = t.side;
      o.k = t.k;
      o.max_offset = t.max_offset;
      o.same_image = t.same_image;
      o.min_distance = t.same_image ? 3 : 0;
      // The seed doubles as the thread count, so the same expectations are applied with 1 to 4
      // threads.
      o.threads = int32_t(seed);
      if (t.masks) {
        mask_a = random_mask(a.rows, a.cols, 0.7, random);
        // For side 8, a patch of B is usable only about 0.97^64 = 14% of the time, so candidates
        // become scarce.
        mask_b = random_mask(b.rows, b.cols, 0.97,
                             random);  // a patch of side 4 is usable about 60% of the time
        o.mask_a = mask_a.data();
        o.mask_b = mask_b.data();
      }
      const Field field = exact_field(a.view(), b.view(), o);
      const Naive naive = naive_field(a, b, o);
      // The row count is the stride into the naive lists, so a mismatch has to stop the test
      // before they are indexed.
      ASSERT_EQ(field.rows, a.rows - t.side + 1);
      for (int32_t c = 0; c < field.cols; ++c)
        for (int32_t r = 0; r < field.rows; ++r) {
          const auto& list = naive[r + std::size_t(field.rows) * c];
          for (int32_t s = 0; s < t.k; ++s) {
            const std::size_t i = field.slot(r, c, s);
            // When fewer than k patches are allowed, the remaining slots must hold the largest SSD
            // and -1 for column and row. For a position masked out in A, this applies to all k
            // slots.
            const auto expected =
                s < int32_t(list.size())
                    ? list[s]
                    : std::make_tuple(std::numeric_limits<uint64_t>::max(), -1, -1);
            ASSERT_EQ(std::make_tuple(field.ssd[i], field.match_col[i], field.match_row[i]),
                      expected)
                << "seed " << seed << " side " << t.side << " k " << t.k << " offset "
                << t.max_offset << " masks " << t.masks << " self " << t.same_image << " at " << r
                << ", " << c << " slot " << s;
          }
        }
    }
}

// The exact field reports its tiles from the calling thread, as it starts
// and while they run, and a hook that throws stops it with that exception.
TEST(ExactField, ProgressFollowsTheTilesAndAThrowStopsTheRun) {
  std::mt19937 random(5);
  const Image a = random_image(200, 150, 1, random), b = random_image(200, 150, 1, random);
  MatchOptions o;
  o.exact = true;
  o.threads = 1;
  std::vector<std::tuple<MatchStage, int32_t, int32_t>> calls;
  o.progress = [&](MatchStage stage, int32_t done, int32_t total) {
    calls.emplace_back(stage, done, total);
  };
  match(a.view(), b.view(), o);
  ASSERT_GE(calls.size(), 2u);  // the start, then every 50 ms of some tenths of a second
  EXPECT_EQ(calls.front(), std::make_tuple(MatchStage::exact, 0, 6));  // 2 bands of 3 strips
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(std::get<0>(calls[i]), MatchStage::exact);
    EXPECT_LE(std::get<1>(calls[i - 1]), std::get<1>(calls[i]));
    EXPECT_LE(std::get<1>(calls[i]), 6);
  }

  struct Stop {};
  int reports = 0;
  o.progress = [&](MatchStage, int32_t, int32_t) {
    if (++reports == 2) throw Stop{};  // while the tiles run
  };
  EXPECT_THROW(match(a.view(), b.view(), o), Stop);
  EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace patchfield
