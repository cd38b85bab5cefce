// The masks, the window and the warm start in the hashed search: cases whose
// answer is known, and fuzzed masks, windows and initial fields over every
// search path (the pipeline's engine, sequential and tiled; the module
// engine of the same-image mode and of side 16), each reported match checked
// against the limits on the pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/match.h"
#include "support/random_images.h"

namespace patchfield {
namespace {

using testing::Image;
using testing::random_image;
using testing::random_mask;

int32_t proportional(int32_t i, int32_t n_a, int32_t n_b) {
  return n_a > 1 ? i * (n_b - 1) / (n_a - 1) : 0;
}

uint64_t patch_ssd(const Image& a, const Image& b, int32_t side, int32_t r, int32_t c, int32_t br,
                   int32_t bc) {
  return testing::naive_patch_ssd(a.view(), b.view(), side, r, c, br, bc);
}

// Open but for 'count' rectangular holes and 0.2% of scattered pixels.
std::vector<uint8_t> holes(int32_t rows, int32_t cols, int32_t count, std::mt19937& random) {
  std::vector<uint8_t> mask = random_mask(rows, cols, 0.998, random);
  for (int32_t h = 0; h < count; ++h) {
    const int32_t r0 = int32_t(random() % rows), c0 = int32_t(random() % cols);
    const int32_t r1 = std::min(rows, r0 + 1 + int32_t(random() % (rows / 3))),
                  c1 = std::min(cols, c0 + 1 + int32_t(random() % (cols / 3)));
    for (int32_t c = c0; c < c1; ++c)
      for (int32_t r = r0; r < r1; ++r) mask[r + std::size_t(rows) * c] = 0;
  }
  return mask;
}

bool is_none(const Field& f, std::size_t i) {
  return f.match_row[i] == -1 && f.match_col[i] == -1 &&
         f.ssd[i] == std::numeric_limits<uint64_t>::max() && std::isinf(f.error[i]);
}

// Every slot: no match where A is masked; else no match, or a patch of B
// inside the window, clear of masked pixels and (same image) of the minimum
// distance, with its true SSD. Returns the slots that hold a match.
int64_t expect_within_limits(const Image& a, const Image& b, const MatchOptions& o, const Field& f,
                             const std::string& label) {
  const int32_t side = o.patch_side;
  int64_t matched = 0;
  for (int32_t c = 0; c < f.cols; ++c)
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t s = 0; s < f.k; ++s) {
        const std::size_t i = f.slot(r, c, s);
        const bool computed = !o.mask_a || o.mask_a[r + std::size_t(a.rows) * c];
        if (!computed || is_none(f, i)) {
          EXPECT_TRUE(is_none(f, i)) << label << " masked A position " << r << ", " << c;
          continue;
        }
        ++matched;
        const int32_t br = f.match_row[i], bc = f.match_col[i];
        EXPECT_TRUE(br >= 0 && bc >= 0 && br < f.target_rows && bc < f.target_cols) << label;
        if (br < 0 || bc < 0 || br >= f.target_rows || bc >= f.target_cols) continue;
        if (o.max_offset >= 0) {
          EXPECT_LE(std::abs(br - proportional(r, f.rows, f.target_rows)), o.max_offset) << label;
          EXPECT_LE(std::abs(bc - proportional(c, f.cols, f.target_cols)), o.max_offset) << label;
        }
        if (o.mask_b)
          for (int32_t dc = 0; dc < side; ++dc)
            for (int32_t dr = 0; dr < side; ++dr)
              EXPECT_NE(o.mask_b[(br + dr) + std::size_t(b.rows) * (bc + dc)], 0)
                  << label << " position " << r << ", " << c << " matches " << br << ", " << bc;
        if (o.same_image)
          EXPECT_FALSE(std::abs(br - r) < o.min_distance && std::abs(bc - c) < o.min_distance)
              << label;
        EXPECT_EQ(f.ssd[i], patch_ssd(a, b, side, r, c, br, bc)) << label;
      }
  return matched;
}

struct SearchPath {
  int32_t side = 4, channels = 1, k = 1;
  int32_t a_rows = 30, a_cols = 40, b_rows = 30, b_cols = 40;
  bool same_image = false, sequential = false, tiles = false, lean = false;
};

std::string describe(const SearchPath& t, uint32_t seed) {
  return "seed " + std::to_string(seed) + " side " + std::to_string(t.side) + " k " +
         std::to_string(t.k) + " A " + std::to_string(t.a_rows) + "x" + std::to_string(t.a_cols) +
         " B " + std::to_string(t.b_rows) + "x" + std::to_string(t.b_cols) +
         (t.same_image ? " self" : "") +
         (t.sequential ? " sequential" : t.tiles ? " tile scan" : t.lean ? " lean" : " tiled");
}

MatchOptions options_of(const SearchPath& t) {
  MatchOptions o;
  o.patch_side = t.side;
  o.k = t.k;
  o.same_image = t.same_image;
  o.sequential = t.sequential;
  o.tile_scan = t.tiles;
  o.lean_scan = t.lean;
  o.threads = 3;
  o.iterations = 2;
  return o;
}

// The search paths: the pipeline's engine (sides 4 and 8, sequential,
// tiled, in tiles and lean), the module engine (same image, side 16).
const std::vector<SearchPath> kRuns = {
    {4, 1, 1, 30, 40, 26, 45, false, false},       {4, 1, 3, 30, 40, 30, 40, false, true},
    {8, 3, 1, 28, 36, 33, 30, false, false},       {16, 1, 3, 34, 38, 36, 40, false, false},
    {4, 1, 1, 30, 40, 30, 40, true, false},        {8, 1, 3, 32, 36, 32, 36, true, true},
    {4, 1, 3, 29, 41, 27, 44, false, false, true}, {8, 3, 1, 28, 36, 33, 30, false, false, true},
    {4, 1, 2, 30, 40, 30, 40, true, false, true},
    {4, 1, 3, 29, 41, 27, 44, false, false, false, true},
    {8, 3, 1, 28, 36, 33, 30, false, false, false, true},
    {4, 1, 2, 30, 40, 30, 40, true, false, false, true},
};

TEST(MatchLimits, FuzzedMasksWindowsAndWarmStartsKeepEveryLimit) {
  for (uint32_t seed = 1; seed <= 6; ++seed)
    for (const SearchPath& t : kRuns) {
      std::mt19937 random(seed * 7919 + t.side * 31 + t.k);
      const Image a = random_image(t.a_rows, t.a_cols, t.channels, random, 16, 16);
      const Image b =
          t.same_image ? a : random_image(t.b_rows, t.b_cols, t.channels, random, 16, 16);
      MatchOptions o = options_of(t);
      o.seed = seed;
      // A masks from 40% to 90% open; B masks of a few holes and scattered
      // pixels; windows from none to 9.
      const std::vector<uint8_t> mask_a = random_mask(a.rows, a.cols, 0.3 + 0.1 * seed, random);
      const std::vector<uint8_t> mask_b = holes(b.rows, b.cols, 1 + seed % 4, random);
      if (seed % 3 != 0) o.mask_a = mask_a.data();
      if (seed % 2 == 1 || t.same_image) o.mask_b = mask_b.data();
      o.max_offset = seed % 3 == 1 ? -1 : int32_t(2 * seed - 3);
      // Half the runs start warm from random matches, some outside B's
      // patches, some masked, some empty.
      const int32_t initial_k = 2, ha = a.rows - t.side + 1, wa = a.cols - t.side + 1;
      std::vector<int32_t> rows(std::size_t(initial_k) * ha * wa), cols(rows.size());
      for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i] = int32_t(random() % (b.rows + 1)) - 1;
        cols[i] = int32_t(random() % (b.cols + 1)) - 1;
      }
      if (seed % 2 == 0) {
        o.initial_rows = rows.data();
        o.initial_cols = cols.data();
        o.initial_k = initial_k;
      }
      const std::string label = describe(t, seed);
      const Field f = match(a.view(), b.view(), o);
      expect_within_limits(a, t.same_image ? a : b, o, f, label);
      // The search finds an allowed match for most positions that have one
      // (a sanity check; docs/pipeline.md measures the quality).
      MatchOptions exact = o;
      exact.exact = true;
      const Field truth = match(a.view(), b.view(), exact);
      int64_t found = 0, exist = 0;
      for (std::size_t p = 0; p < std::size_t(f.rows) * f.cols; ++p) {
        found += !is_none(f, p * f.k);
        exist += !is_none(truth, p * f.k);
      }
      EXPECT_GE(found, exist / 2) << label;
    }
}

// Limits that forbid nothing take the limited path and give the field of a
// run without them, byte for byte.
TEST(MatchLimits, LimitsThatForbidNothingChangeNothing) {
  for (const SearchPath& t : kRuns) {
    std::mt19937 random(t.side * 101 + t.k);
    const Image a = random_image(t.a_rows, t.a_cols, t.channels, random, 16, 16);
    const Image b = t.same_image ? a : random_image(t.b_rows, t.b_cols, t.channels, random, 16, 16);
    const std::vector<uint8_t> open_a(a.pixels.size() / a.channels, 255),
        open_b(b.pixels.size() / b.channels, 1);
    const MatchOptions plain = options_of(t);
    MatchOptions limited = plain;
    limited.mask_a = open_a.data();
    limited.mask_b = open_b.data();
    limited.max_offset = std::max(b.rows, b.cols);
    const Field x = match(a.view(), b.view(), plain), y = match(a.view(), b.view(), limited);
    EXPECT_EQ(x.match_row, y.match_row) << describe(t, 0);
    EXPECT_EQ(x.match_col, y.match_col) << describe(t, 0);
    EXPECT_EQ(x.ssd, y.ssd) << describe(t, 0);
  }
}

// A window of radius 0 admits the proportional position alone, and a closed
// B mask nothing: every search path must report exactly that.
TEST(MatchLimits, KnownAnswers) {
  for (const SearchPath& t : kRuns) {
    std::mt19937 random(t.side * 13 + t.k);
    const Image a = random_image(t.a_rows, t.a_cols, t.channels, random, 16, 16);
    const Image b = t.same_image ? a : random_image(t.b_rows, t.b_cols, t.channels, random, 16, 16);
    const std::string label = describe(t, 0);
    const int32_t side = t.side;
    {
      MatchOptions o = options_of(t);
      o.max_offset = 0;
      const Field f = match(a.view(), b.view(), o);
      for (int32_t c = 0; c < f.cols; ++c)
        for (int32_t r = 0; r < f.rows; ++r) {
          const int32_t br = proportional(r, f.rows, f.target_rows),
                        bc = proportional(c, f.cols, f.target_cols);
          const bool allowed = !t.same_image;  // in one image, the minimum distance refuses it
          for (int32_t s = 0; s < f.k; ++s) {
            const std::size_t i = f.slot(r, c, s);
            if (allowed) {  // later slots repeat the one allowed match
              ASSERT_EQ(f.match_row[i], br) << label;
              ASSERT_EQ(f.match_col[i], bc) << label;
              ASSERT_EQ(f.ssd[i], patch_ssd(a, b, side, r, c, br, bc)) << label;
            } else {
              ASSERT_TRUE(is_none(f, i)) << label << " slot " << s;
            }
          }
        }
    }
    {
      std::vector<uint8_t> closed(b.pixels.size() / b.channels, 0);
      MatchOptions o = options_of(t);
      o.mask_b = closed.data();
      const Field f = match(a.view(), b.view(), o);
      for (std::size_t i = 0; i < f.ssd.size(); ++i) ASSERT_TRUE(is_none(f, i)) << label;
    }
  }
}

// Hole filling: an image of two copies of one picture, one above the
// other, the upper copy masked out of B and the only part of A computed. Every
// position of the upper copy has one exact match, its twin below; the search
// must find it for nearly all, in one image and from a second image.
TEST(MatchLimits, FillsAHoleFromItsTwin) {
  for (bool same_image : {true, false})
    for (bool sequential : {false, true}) {
      std::mt19937 random(11 + sequential);
      const int32_t side = 8, half = 40, width = 48;
      const Image picture = random_image(half, width, 1, random, 256, 1);
      Image twins{2 * half, width, 1, std::vector<uint8_t>(std::size_t(2 * half) * width)};
      std::vector<uint8_t> lower(twins.pixels.size(), 0), upper(twins.pixels.size(), 0);
      for (int32_t c = 0; c < width; ++c)
        for (int32_t r = 0; r < 2 * half; ++r) {
          const std::size_t i = r + std::size_t(2 * half) * c;
          twins.pixels[i] = picture.pixels[r % half + std::size_t(half) * c];
          (r < half ? upper : lower)[i] = 1;
        }
      MatchOptions o;
      o.patch_side = side;
      o.same_image = same_image;
      o.sequential = sequential;
      o.mask_b = lower.data();
      o.mask_a = same_image ? upper.data() : nullptr;
      const Image& a = same_image ? twins : picture;
      const Field f = match(a.view(), twins.view(), o);
      int64_t twins_found = 0;
      for (int32_t c = 0; c < f.cols; ++c)
        for (int32_t r = 0; r < half - side + 1; ++r)
          twins_found += f.match_row[f.slot(r, c, 0)] == r + half &&
                         f.match_col[f.slot(r, c, 0)] == c && f.ssd[f.slot(r, c, 0)] == 0;
      const int64_t positions = int64_t(half - side + 1) * f.cols;
      EXPECT_GE(twins_found, positions * 9 / 10)
          << (same_image ? "self" : "two images") << (sequential ? " sequential" : " tiled");
    }
}

// With every kernel of side 4 on a grey image, the search's distance is 16
// times the patch SSD (in the tiled scan's mixed rows, where every step is
// 1: pixels of 8 levels), so a list that never loses its best entry reports
// a best match at most as far as its initial one: checked over every search
// path, from a random initial field, after one iteration.
TEST(MatchWarmStart, NoListEndsWorseThanItsInitialMatch) {
  for (bool same_image : {false, true})
    for (const auto& [sequential, tiles, lean] :
         {std::tuple{false, false, false}, {true, false, false}, {false, true, false},
          {false, false, true}})
      for (int32_t k : {1, 3}) {
        std::mt19937 random(k * 2 + sequential + 4 * same_image + 8 * tiles + 16 * lean);
        const uint32_t levels = sequential ? 256 : 8;
        const Image a = random_image(30, 41, 1, random, levels, 1);
        const Image b = same_image ? a : random_image(33, 37, 1, random, levels, 1);
        MatchOptions o;
        o.patch_side = 4;
        o.kernels = 16;
        o.k = k;
        o.iterations = 1;
        o.same_image = same_image;
        o.sequential = sequential;
        o.tile_scan = tiles;
        o.lean_scan = lean;
        o.threads = 2;
        const int32_t ha = a.rows - 3, wa = a.cols - 3, hb = b.rows - 3, wb = b.cols - 3;
        std::vector<int32_t> rows(std::size_t(ha) * wa), cols(rows.size());
        for (int32_t c = 0; c < wa; ++c)
          for (int32_t r = 0; r < ha; ++r) {
            int32_t br = int32_t(random() % hb), bc = int32_t(random() % wb);
            if (same_image && std::abs(br - r) < 4) br = r < hb / 2 ? r + hb / 2 - 2 : r - hb / 2;
            rows[r + std::size_t(ha) * c] = br;
            cols[r + std::size_t(ha) * c] = bc;
          }
        o.initial_rows = rows.data();
        o.initial_cols = cols.data();
        const Field f = match(a.view(), b.view(), o);
        const std::string label = std::string(same_image ? "self" : "two images") +
                                  (sequential ? " sequential"
                                   : tiles    ? " tile scan"
                                   : lean     ? " lean"
                                              : " tiled") +
                                  " k " +
                                  std::to_string(k);
        for (int32_t c = 0; c < wa; ++c)
          for (int32_t r = 0; r < ha; ++r) {
            const std::size_t i = r + std::size_t(ha) * c;
            ASSERT_LE(f.ssd[f.slot(r, c, 0)], patch_ssd(a, b, 4, r, c, rows[i], cols[i]))
                << label << " at " << r << ", " << c;
          }
      }
}

// Started from the exact field, a run keeps it: when the search's distance
// orders patches as the SSD does, nothing beats a true nearest match. With
// all 16 kernels of side 4 the int16 stacks of the sequential scan give 16
// times the SSD; the tiled scan's mixed rows do too where every narrow
// projection keeps a step of 1 (pixels of 8 levels: values within +-112).
TEST(MatchWarmStart, StartedFromTheExactFieldKeepsIt) {
  std::mt19937 random(5);
  struct Scan {
    bool sequential, tiles, lean;
    uint32_t levels;
  };
  for (const auto& [sequential, tiles, lean, levels] :
       {Scan{true, false, false, 256u}, Scan{false, false, false, 8u}, Scan{false, true, false, 8u},
        Scan{false, false, true, 8u}}) {
    const Image a = random_image(36, 44, 1, random, levels, 1),
                b = random_image(40, 38, 1, random, levels, 1);
    MatchOptions o;
    o.patch_side = 4;
    o.kernels = 16;
    o.k = 2;
    o.exact = true;
    const Field exact = match(a.view(), b.view(), o);
    o.exact = false;
    o.sequential = sequential;
    o.tile_scan = tiles;
    o.lean_scan = lean;
    o.iterations = 1;
    o.initial_rows = exact.match_row.data();
    o.initial_cols = exact.match_col.data();
    o.initial_k = exact.k;
    const Field warm = match(a.view(), b.view(), o);
    EXPECT_EQ(warm.ssd, exact.ssd)
        << (sequential ? "sequential" : tiles ? "tile scan" : lean ? "lean" : "tiled");
  }
}

TEST(MatchWarmStart, BadInitialFieldsAreRefusedWithTheReason) {
  std::mt19937 random(3);
  const Image a = random_image(20, 24, 1, random), b = random_image(18, 30, 1, random);
  const std::size_t n = std::size_t(20 - 7) * (24 - 7);
  std::vector<int32_t> rows(2 * n, 0), cols(2 * n, 0);
  struct Case {
    int32_t initial_k, row, col;
    bool both;
    const char* message;
  };
  const std::vector<Case> cases = {
      {1, 0, 0, false, "initial field needs both its rows and its columns"},
      {0, 0, 0, true, "initial k is 0; it must lie between 1 and 1024"},
      {2, 18, 0, true, "holds row 18; it must be -1 (empty) or 0 to 17, a row of B"},
      {1, 0, -2, true, "holds column -2; it must be -1 (empty) or 0 to 29, a column of B"},
  };
  for (const Case& t : cases) {
    std::fill(rows.begin(), rows.end(), 0);
    std::fill(cols.begin(), cols.end(), 0);
    rows[t.initial_k > 0 ? t.initial_k * n - 1 : 0] = t.row;
    cols[t.initial_k > 0 ? t.initial_k * n - 1 : 0] = t.col;
    MatchOptions o;
    o.initial_rows = rows.data();
    o.initial_cols = t.both ? cols.data() : nullptr;
    o.initial_k = t.initial_k;
    try {
      match(a.view(), b.view(), o);
      ADD_FAILURE() << "accepted: " << t.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(t.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace patchfield
