// The native pipeline on small crops of real frames: the field's errors are
// the pixel errors of its matches, every match is a patch inside B, A against
// itself is the identity, and the quality stays near the exact field's.
#include "pipeline/match.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/exact_field.h"
#include "pipeline/hash_tables.h"
#include "pipeline/measured_field.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_start.h"
#include "projection/mixed_rows.h"
#include "projection/walsh_hadamard.h"
#include "support/image_crops.h"
#include "support/native_call.h"
#include "support/random_images.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

using io::Image;

using testing::frame;
using testing::view;


const char* kCastel0 = "mbt-depth/castel/castel/image_0000.pgm";
const char* kCastel5 = "mbt-depth/castel/castel/image_0005.pgm";

// Squared pixel differences summed over the patch, straight from the pixels.
uint64_t patch_ssd(const Image& a, const Image& b, int32_t side, int32_t r, int32_t c, int32_t br,
                   int32_t bc) {
  return testing::naive_patch_ssd(view(a), view(b), side, r, c, br, bc);
}

// Checks every slot of a field against the pixels. The sizes count patch positions, not pixels: 44
// rows at side 8 give 37. A failed ASSERT leaves this helper only, so the calling test still runs
// what follows it.
void expect_true_errors(const Image& a, const Image& b, const Field& f) {
  ASSERT_EQ(f.rows, a.rows - f.patch_side + 1);
  ASSERT_EQ(f.cols, a.cols - f.patch_side + 1);
  ASSERT_EQ(f.target_rows, b.rows - f.patch_side + 1);
  ASSERT_EQ(f.target_cols, b.cols - f.patch_side + 1);
  for (int32_t c = 0; c < f.cols; ++c)
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t s = 0; s < f.k; ++s) {
        const std::size_t i = f.slot(r, c, s);
        // The bounds come before the summation because a match past the last position would make
        // it read outside B.
        ASSERT_GE(f.match_row[i], 0);
        ASSERT_LT(f.match_row[i], f.target_rows);
        ASSERT_GE(f.match_col[i], 0);
        ASSERT_LT(f.match_col[i], f.target_cols);
        const uint64_t ssd = patch_ssd(a, b, f.patch_side, r, c, f.match_row[i], f.match_col[i]);
        ASSERT_EQ(f.ssd[i], ssd) << "position (" << r << ", " << c << ") slot " << s;
        // The reported error is the root taken in double and then narrowed to float, so equality
        // holds to the bit and no tolerance is needed.
        ASSERT_EQ(f.error[i], static_cast<float>(std::sqrt(static_cast<double>(ssd))))
            << "position (" << r << ", " << c << ") slot " << s;
        // Slots run from the best match to the worst; equal errors may stand side by side.
        if (s > 0) ASSERT_LE(f.error[i - 1], f.error[i]);
      }
}

// The two scan flags come last and have defaults, so a row that wants the default scan can leave
// them out. Adding a member before them shifts the meaning of the positional rows below.
struct Case {
  const char* label;
  int32_t side, k, list_length;  // list length 1 reaches the single-best members
  bool rotation, colour;
  bool tiles = false, lean = false;
};
// GoogleTest finds this overload through the namespace of Case and prints the label in place of
// the struct's raw bytes. It has to stay in the same namespace as Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class MatchOnRealCrops : public ::testing::TestWithParam<Case> {};

TEST_P(MatchOnRealCrops, ErrorsAreThePixelErrorsOfValidMatches) {
  const Case t = GetParam();
  // A and B differ in both dimensions, so a mix-up of the source and target sizes shows. At side 8
  // the grey pair has 37 x 53 positions in A and 43 x 55 in B; in colour B is taller than A but
  // narrower.
  const Image a =
      t.colour ? frame("Klimt/Klimt.ppm", 120, 150, 40, 56) : frame(kCastel0, 200, 300, 44, 60);
  const Image b = t.colour
                      ? frame("warp/cv_warp_affine_rot_45_color_bilinear.png", 250, 250, 48, 52)
                      : frame(kCastel5, 196, 296, 50, 62);
  MatchOptions o;
  o.patch_side = t.side;
  o.k = t.k;
  o.list_length = t.list_length;
  o.four_way_propagation = t.rotation;
  o.tile_scan = t.tiles;
  o.lean_scan = t.lean;
  o.iterations = 2;
  const Field f = match(view(a), view(b), o);
  expect_true_errors(a, b, f);
  EXPECT_EQ(f.iterations, 2);
  // The field carries one row of hash offsets for each iteration run, which is what lets a later
  // run be given the same ones.
  EXPECT_EQ(f.hash_offsets.size(), 2u);
}

// The last argument turns each label into part of a test name, so labels must be unique and hold
// nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Members, MatchOnRealCrops,
                         ::testing::Values(Case{"grey8", 8, 1, 0, false, false},
                                           Case{"grey4k3", 4, 3, 3, false, false},
                                           Case{"grey16best", 16, 1, 1, false, false},
                                           Case{"grey16k2", 16, 2, 0, false, false},
                                           Case{"turn8k2", 8, 2, 0, true, false},
                                           Case{"turn8best", 8, 1, 1, true, false},
                                           Case{"colour8", 8, 1, 0, false, true},
                                           Case{"colourturn", 8, 1, 0, true, true},
                                           Case{"tiles8k4", 8, 4, 0, false, false, true},
                                           Case{"tiles4best", 4, 1, 1, false, false, true},
                                           Case{"tiles16", 16, 2, 0, false, false, true},
                                           Case{"tilesturn", 8, 2, 0, true, true, true},
                                           Case{"lean8", 8, 1, 0, false, false, false, true},
                                           Case{"lean4k3", 4, 3, 0, false, false, false, true},
                                           Case{"lean16", 16, 2, 0, false, false, false, true},
                                           Case{"leanturn", 8, 2, 0, true, true, false, true}),
                         [](const auto& info) { return std::string(info.param.label); });

// Without a minimum distance every patch would find itself; the same-image
// mode keeps matches a patch side away unless told otherwise.
TEST(MatchSameImage, MatchesKeepAPatchSideAwayByDefault) {
  // The second image is an empty view here, since the mode searches A itself; the errors are
  // therefore checked with A on both sides. No minimum distance is set, and the field must report
  // the one that was resolved, 8, the patch side.
  const Image a = frame(kCastel0, 150, 250, 40, 48);
  for (int32_t k : {1, 2}) {
    MatchOptions o;
    o.same_image = true;
    o.k = k;
    const Field f = match(view(a), ImageView{}, o);
    expect_true_errors(a, a, f);
    EXPECT_EQ(f.min_distance, 8);
    for (int32_t c = 0; c < f.cols; ++c)
      for (int32_t r = 0; r < f.rows; ++r)
        for (int32_t s = 0; s < k; ++s) {
          const std::size_t i = f.slot(r, c, s);
          // The distance is the larger of the row and column offsets. A match 8 rows down in the
          // same column passes, one 7 rows and 7 columns away does not. At 8 or more the two
          // patches share no pixel.
          ASSERT_GE(std::max(std::abs(f.match_row[i] - r), std::abs(f.match_col[i] - c)), 8)
              << "k " << k << " position (" << r << ", " << c << ")";
          // This is a property of the crop rather than a rule of the mode: an image that repeats
          // itself exactly could give a true error of zero at an allowed distance.
          ASSERT_GT(f.error[i], 0.0f);
        }
  }
}

TEST(MatchSameImage, MinimumDistanceKeepsMatchesAway) {
  const Image a = frame(kCastel0, 150, 250, 40, 48);
  // A distance of 6 is below the patch side, so matches may overlap their own patch by up to two
  // rows or columns. The loop covers a list of one, which takes a search member of its own, as
  // well as the longer lists.
  for (int32_t list_length : {1, 0}) {
    MatchOptions o;
    o.same_image = true;
    o.min_distance = 6;
    o.list_length = list_length;
    const Field f = match(view(a), ImageView{}, o);
    expect_true_errors(a, a, f);
    for (int32_t c = 0; c < f.cols; ++c)
      for (int32_t r = 0; r < f.rows; ++r) {
        const std::size_t i = f.slot(r, c, 0);
        ASSERT_GE(std::max(std::abs(f.match_row[i] - r), std::abs(f.match_col[i] - c)), 6)
            << "position (" << r << ", " << c << ")";
      }
  }
}

// The defaults on a crop of a real pair, against its exact field: the ratio
// of the mean patch SSDs stays within what bench/RESULTS.md reports for this
// crop (1.009 sequential, 1.007 tiled, 1.013 in tiles, 1.007 lean).
TEST(MatchQuality, MeanSsdStaysNearTheExactField) {
  const Image a = frame(kCastel0, 160, 220, 90, 120);
  const Image b = frame(kCastel5, 160, 220, 90, 120);
  const bench::ExactField exact = bench::exact_field(view(a), view(b), 8, 1, 2);
  // A double holds these sums exactly: a patch SSD is at most 64 * 255^2 = 4161600, and 83 x 113 =
  // 9379 positions stay below 4 * 10^10.
  double best = 0;
  for (uint32_t s : exact.ssd) best += s;
  struct Scan {
    const char* label;
    bool sequential, tiles, lean;
    double bound;
  };
  // Each row switches on one scan at most; "tiled" is what runs with none of them set. The bounds
  // sit a little above the ratios given for the crop, so a small loss of quality fails while the
  // recorded figures pass.
  for (const Scan scan :
       {Scan{"sequential", true, false, false, 1.012}, Scan{"tiled", false, false, false, 1.012},
        Scan{"tile", false, true, false, 1.02}, Scan{"lean", false, false, true, 1.012}}) {
    MatchOptions o;
    o.sequential = scan.sequential;
    o.tile_scan = scan.tiles;
    o.lean_scan = scan.lean;
    const Field f = match(view(a), view(b), o);
    double ours = 0;
    for (uint64_t s : f.ssd) ours += double(s);
    std::printf("%s scan: mean SSD %.1f, exact %.1f, ratio %.4f\n", scan.label,
                ours / f.ssd.size(), best / f.ssd.size(), ours / best);
    // Both sums run over the same positions, so the ratio of the sums is the ratio of the means.
    EXPECT_LE(ours / best, scan.bound) << scan.label;
  }
}

// The lists of k = 4 at the defaults on the same crop against its exact
// lists: every list distinct (or repeating its last), its slot i no better than the exact i-th
// smallest SSD (as every list of distinct patches), and the best match
// closer to the exact one than without the k > 1 rules (4 draws a radius,
// the closing pass): mean SSD ratio 1.0036 and exact hits 0.952 against
// 1.0051 and 0.936.
TEST(MatchQuality, ListsOfFourStayNearTheExactLists) {
  const Image a = frame(kCastel0, 160, 220, 90, 120);
  const Image b = frame(kCastel5, 160, 220, 90, 120);
  const bench::ExactField exact = bench::exact_field(view(a), view(b), 8, 4, 2);
  MatchOptions o;
  o.k = 4;
  const Field f = match(view(a), view(b), o);
  ASSERT_EQ(f.ssd.size(), exact.ssd.size());
  double ours = 0, best = 0;
  std::size_t hits = 0;
  // The four slots of a position lie next to each other, so slot s of position p is at 4p + s in
  // both fields.
  const std::size_t positions = f.ssd.size() / 4;
  for (std::size_t p = 0; p < positions; ++p) {
    // Compares places, not errors, because two different patches can have the same SSD.
    const auto same = [&](std::size_t i, std::size_t j) {
      return f.match_row[i] == f.match_row[j] && f.match_col[i] == f.match_col[j];
    };
    for (int32_t s = 0; s < 4; ++s) {
      const std::size_t i = p * 4 + s;
      // A list short of distinct matches repeats its last one.
      if (s > 0 && same(i, i - 1)) {
        // Once a slot repeats the one before it, the rest of the list must repeat too. Places A,
        // B, B, B pass; A, B, B, C fail at slot 2, because slot 3 brings a new match after a
        // repeat.
        ASSERT_TRUE(s == 3 || same(i, i + 1)) << "position " << p << ", slot " << s;
        continue;
      }
      // Holds for any list of distinct patches in ascending order: its slot s has s others no
      // worse than it, so it cannot beat the exact s-th smallest. The repeats skipped above need
      // not obey this.
      ASSERT_GE(f.ssd[i], exact.ssd[i]) << "position " << p << ", slot " << s;
      for (int32_t t = 0; t < s; ++t)
        ASSERT_FALSE(same(i, p * 4 + t)) << "position " << p << ", slots " << t << " and " << s;
    }
    ours += double(f.ssd[p * 4]);
    best += double(exact.ssd[p * 4]);
    // A hit is an equal SSD, so another patch as good as the exact one counts too.
    hits += f.ssd[p * 4] == exact.ssd[p * 4];
  }
  const double hit_share = double(hits) / double(positions);
  std::printf("k = 4: best match's mean SSD ratio %.4f, exact hits %.4f\n", ours / best, hit_share);
  // Both limits lie between the two pairs of figures above: 1.0045 between 1.0036 and 1.0051, and
  // 0.945 between 0.936 and 0.952. Losing the extra rules for k > 1 therefore fails the test and
  // doesn't pass as noise.
  EXPECT_LE(ours / best, 1.0045);
  EXPECT_GE(hit_share, 0.945);
}

// Every position of A is visited by the tiled scan, the two that the modules'
// scan leaves out (row 0 of the last column, the last row of column 0)
// included: each computed position reports k distinct matches, the best no
// worse than its proportional start, in every search the tiled scan runs.
// Side 16's module scan does not measure a start before it replaces it, so
// there only the distinct matches are checked.
TEST(MatchCoverage, EveryPositionReportsDistinctMatchesNoWorseThanItsStart) {
  // This local type hides the Case of the parameterised test above. The flags are filled by
  // position, so a new one belongs at the end.
  struct Case {
    const char* label;
    int32_t a_rows, a_cols;  // pixels; B is 4 larger each way
    int32_t side, k;
    bool tiles = false, lean = false, four_way = false, same_image = false, hole_in_a = false;
    int32_t max_offset = -1, threads = 0;
  };
  // The sizes pick the edge cases. At side 8, 30 x 48 pixels give 23 x 41 positions, whose last
  // strip of 8 columns holds a single one; 20 x 15 pixels give 13 x 8 positions, which is one
  // strip and no neighbour.
  const Case cases[] = {
      {"tiled k4", 30, 48, 8, 4},
      {"tiled k2, one thread", 30, 48, 8, 2, false, false, false, false, false, -1, 1},
      {"one strip k4", 20, 15, 8, 4},
      {"side 4 k3", 24, 40, 4, 3},
      {"side 16 k2", 30, 48, 16, 2},
      {"k1", 30, 48, 8, 1},
      {"tile scan k4", 30, 48, 8, 4, true},
      {"lean scan k4", 30, 48, 8, 4, false, true},
      {"four-way k4", 30, 48, 8, 4, false, false, true},
      {"same image k4", 30, 48, 8, 4, false, false, false, true},
      {"mask of A k4", 30, 48, 8, 4, false, false, false, false, true},
      {"window k3", 30, 48, 8, 3, false, false, false, false, false, 6},
  };
  for (const Case& t : cases) {
    const Image a = frame(kCastel0, 200, 300, t.a_rows, t.a_cols);
    // B starts 2 pixels further up and left and is 4 larger each way, so it surrounds A's crop by
    // 2 pixels on every side.
    const Image b = t.same_image ? a : frame(kCastel5, 198, 298, t.a_rows + 4, t.a_cols + 4);
    MatchOptions o;
    o.patch_side = t.side;
    o.k = t.k;
    o.tile_scan = t.tiles;
    o.lean_scan = t.lean;
    o.four_way_propagation = t.four_way;
    o.same_image = t.same_image;
    o.max_offset = t.max_offset;
    o.threads = t.threads;
    // One byte for each pixel of A, laid out like its single grey plane; zero marks the hole.
    std::vector<uint8_t> mask_a(a.pixels.size(), 1);
    if (t.hole_in_a)
      for (int32_t c = 10; c < 20; ++c)
        for (int32_t r = 5; r < 12; ++r) mask_a[std::size_t(c) * a.rows + r] = 0;
    if (t.hole_in_a) o.mask_a = mask_a.data();
    const Field f = match(view(a), t.same_image ? ImageView{} : view(b), o);
    const int32_t ha = f.rows, wa = f.cols, hb = f.target_rows, wb = f.target_cols;
    const int32_t shift = t.same_image ? f.min_distance : 0;
    for (int32_t c = 0; c < wa; ++c)
      for (int32_t r = 0; r < ha; ++r) {
        const std::string where = std::string(t.label) + ", position (" + std::to_string(r) +
                                  ", " + std::to_string(c) + ")";
        // A position is skipped by the mask at its top-left pixel, since nothing is promised about
        // the matches there. Without a hole the mask is all ones and no position is skipped.
        if (!mask_a[std::size_t(c) * a.rows + r]) continue;
        for (int32_t s = 0; s < t.k; ++s)
          for (int32_t u = 0; u < s; ++u)
            ASSERT_FALSE(f.match_row[f.slot(r, c, s)] == f.match_row[f.slot(r, c, u)] &&
                         f.match_col[f.slot(r, c, s)] == f.match_col[f.slot(r, c, u)])
                << where << ", slots " << u << " and " << s;
        if (t.side == 16) continue;
        // The start scales a position of A to B's range and rounds down, so first maps to first
        // and last to last. With 23 rows of positions in A and 27 in B, row 11 starts at 11 * 26 /
        // 22 = 13 and row 5 at 130 / 22, which is 5.
        const int32_t start_row = r * (hb - 1) / (ha - 1);
        int32_t start_col = c * (wb - 1) / (wa - 1);
        // In the same image the scaled start is the position itself, so it moves right by the
        // minimum distance, or left where that leaves the image. With 41 columns and a distance of
        // 8, column 32 starts at 40, but column 33 would reach 41 and starts at 25.
        if (shift > 0) start_col = start_col + shift < wb ? start_col + shift : start_col - shift;
        // Only slot 0 is held to this: the later slots carry distinct matches and may be worse
        // than the start.
        ASSERT_LE(f.ssd[f.slot(r, c, 0)],
                  patch_ssd(a, b, t.side, r, c, start_row, start_col))
            << where;
      }
  }
}

// The lean scan runs where it serves the options, with lists of max(5, 2k)
// by default; with the sequential scan, the tile scan and at patch side 16
// the run is the one without it, byte for byte.
TEST(MatchLeanScan, RunsWhereItServesAndFallsBackElsewhere) {
  const Image a = frame(kCastel0, 60, 70, 90, 120), b = frame(kCastel5, 60, 70, 90, 120);
  struct Case {
    const char* label;
    int32_t side, k;
    bool sequential, tiles, runs;
    int32_t list_length;  // resolved, with the lean scan asked for
  };
  // Where the lean scan cannot run, the list length must resolve to the 4 of the ordinary scan
  // rather than to the lean scan's own default.
  for (const Case c : {Case{"k 1", 8, 1, false, false, true, 5},
                       Case{"k 3", 4, 3, false, false, true, 6},
                       Case{"sequential", 8, 1, true, false, false, 4},
                       Case{"tile scan", 8, 1, false, true, false, 4},
                       Case{"side 16", 16, 1, false, false, false, 4}}) {
    MatchOptions o;
    o.patch_side = c.side;
    o.k = c.k;
    o.sequential = c.sequential;
    o.tile_scan = c.tiles;
    const Field without = match(view(a), view(b), o);
    o.lean_scan = true;
    // The question is put to the options before the run, and the two fields below show whether
    // match agrees with the answer.
    EXPECT_EQ(lean_scan_runs(o), c.runs) << c.label;
    const Field with = match(view(a), view(b), o);
    EXPECT_EQ(with.list_length, c.list_length) << c.label;
    if (c.runs) {
      // A different field is the evidence that the other scan ran. That holds on this crop; two
      // scans that found the same matches would fail here without being wrong.
      EXPECT_NE(with.match_row, without.match_row) << c.label;
      continue;
    }
    EXPECT_EQ(with.match_row, without.match_row) << c.label;
    EXPECT_EQ(with.match_col, without.match_col) << c.label;
    EXPECT_EQ(with.ssd, without.ssd) << c.label;
  }
}

// The tiled projection of the stacks against the whole image's canvas as the
// modules project it (walsh_hadamard_projections), read at every patch
// position: images of several tiles with ragged last tiles, grey and colour,
// every projection type, one and several threads.
template <class Proj>
void expect_whole_canvas_values(int32_t side, bool colour, ColourHandling handling, int threads) {
  std::mt19937 rng(side * 7 + colour);
  const int32_t rows = side == 16 ? 300 : 150, cols = side == 16 ? 140 : 70,
                channels = colour ? 3 : 1;
  std::vector<uint8_t> pixels(std::size_t(rows) * cols * channels);
  // At least a quarter of the pixels are 255, which drives the sums towards the ends of their
  // range.
  for (uint8_t& p : pixels) p = uint8_t(rng() % 4 == 0 ? 255 : rng());  // extremes included
  const ImageView image{pixels.data(), rows, cols, channels};
  // One count for each plane. In colour that makes 32 + 32 + 8 = 72 projections for rgb and 32 + 8
  // + 8 = 48 for luma and chroma.
  const std::vector<int32_t> kernels =
      colour ? std::vector<int32_t>{32, handling == ColourHandling::rgb ? 32 : 8, 8}
             : std::vector<int32_t>{side == 4 ? 16 : 32};
  const std::size_t n_proj = std::accumulate(kernels.begin(), kernels.end(), std::size_t{0});
  // Three values wider than the projections, so that each row ends in padding that can be checked.
  const std::size_t stride = n_proj + 3;
  const PatchGrid grid = patch_grid(image, side);
  // The 99 is there to be overwritten: a value the projection skips, or padding it leaves
  // unzeroed, fails below.
  std::vector<Proj> stack(grid.positions() * stride, Proj{99});
  project_patches<Proj>({&image}, {stack.data()}, stride, handling, side, kernels, threads);

  const std::vector<uint8_t> planes = projection_planes(image, handling);
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, rows, cols);
  std::size_t first = 0;
  // The planes' projections follow one another within a row, and first is where the current
  // plane's begin: 0, 32 and 40 for kernels of 32, 8 and 8.
  for (int32_t ch = 0; ch < channels; ++ch) {
    const auto whole = walsh_hadamard_projections<Proj>(
        place_on_canvas(planes.data() + std::size_t(ch) * rows * cols, 1, canvas), canvas, 1,
        walsh_hadamard_steps(side, kernels[ch]));
    for (int32_t c = 0; c < grid.cols; ++c)
      for (int32_t r = 0; r < grid.rows; ++r) {
        const std::size_t p = r + std::size_t(grid.rows) * c;
        // The canvas is larger than the image and stored by columns like it, so a position is
        // shifted by the canvas offsets before it is turned into an index.
        const std::size_t cell =
            canvas.row_offset + r + std::size_t(canvas.rows) * (canvas.col_offset + c);
        for (int32_t k = 0; k < kernels[ch]; ++k)
          ASSERT_EQ(stack[p * stride + first + k], whole[k][cell])
              << "side " << side << ", plane " << ch << ", kernel " << k << ", position (" << r
              << ", " << c << ")";
        // The padding belongs to the whole row and not to a plane, so checking it once, along with
        // the first plane, is enough.
        if (ch == 0)
          for (std::size_t j = n_proj; j < stride; ++j) ASSERT_EQ(stack[p * stride + j], 0);
      }
    first += kernels[ch];
  }
}

TEST(MatchStages, TiledProjectionsAreTheWholeCanvasProjections) {
  for (int threads : {1, 4}) {
    expect_whole_canvas_values<int16_t>(4, false, ColourHandling::luma_chroma, threads);
    expect_whole_canvas_values<int16_t>(8, false, ColourHandling::luma_chroma, threads);
    expect_whole_canvas_values<int16_t>(8, true, ColourHandling::luma_chroma, threads);
    expect_whole_canvas_values<int16_t>(8, true, ColourHandling::rgb, threads);
    // Side 16 needs the wider type: a sum of 256 pixels reaches 256 * 255 = 65280, past int16_t,
    // while side 8 stays at 64 * 255 = 16320.
    expect_whole_canvas_values<int32_t>(16, true, ColourHandling::luma_chroma, threads);
  }
}

// floor((v - offset + floor(step / 2)) / step) by integer floor division, clamped.
int8_t naive_narrow_value(int32_t v, int32_t step, int32_t offset) {
  const int64_t x = int64_t(v) - offset + step / 2;
  // Integer division in C++ rounds towards zero, so negative values are negated and rounded up.
  // With step 4 and offset 0, v = -5 gives x = -3 and q = -((3 + 3) / 4) = -1, where -3 / 4 would
  // give 0.
  const int64_t q = x >= 0 ? x / step : -((-x + step - 1) / step);
  // The range is symmetric, so -128 does not occur. With step 4 and offset 0, v = 1000 gives 250
  // and is cut to 127.
  return int8_t(std::clamp<int64_t>(q, -127, 127));
}

TEST(MatchStages, NarrowValuesAreTheRoundedQuotientsClamped) {
  for (int32_t step = 1; step <= kLargestNarrowStep; ++step)
    for (int32_t offset : {-32767, -1000, 0, 3, 16383, 32767}) {
      const NarrowQuantiser quantise(step, offset);
      // Runs through every 16-bit value for every allowed step. The extreme offsets matter because
      // the difference no longer fits in 16 bits: -32768 - 32767 is -65535.
      for (int32_t v = -32768; v <= 32767; ++v)
        ASSERT_EQ(quantise(v), naive_narrow_value(v, step, offset))
            << "v " << v << ", step " << step << ", offset " << offset;
    }
}

// The mixed rows of the tiled search against the whole canvas's projections:
// the wide ones as they are, the narrow ones quantised with the format's
// steps and offsets (each step 1 to 128, the same for every thread count),
// zeros past them; grey and colour, several threads.
void expect_mixed_rows(int32_t side, bool colour, int threads) {
  std::mt19937 rng(side * 5 + colour);
  const int32_t rows = 150, cols = 400,
                channels = colour ? 3 : 1;  // 21 tiles at side 4 and 8: a sample of 16
  std::vector<uint8_t> pixels(std::size_t(rows) * cols * channels);
  // At least a quarter of the pixels are 255 and the rest below 64, so the projections have a wide
  // and lopsided spread for the steps and offsets to fit.
  for (uint8_t& p : pixels) p = uint8_t(rng() % 4 == 0 ? 255 : rng() % 64);
  const ImageView image{pixels.data(), rows, cols, channels};
  const std::vector<int32_t> kernels =
      colour ? std::vector<int32_t>{32, 8, 8} : std::vector<int32_t>{side == 4 ? 16 : 32};
  const uint32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0u);
  const MixedRows format =
      sampled_mixed_rows(image, ColourHandling::luma_chroma, side, kernels, threads);
  // The same format worked out on one thread. Steps and offsets come from a sample of tiles, and
  // they must not depend on how the tiles were shared out, or the rows would change with the
  // thread count.
  const MixedRows alone = sampled_mixed_rows(image, ColourHandling::luma_chroma, side, kernels, 1);
  ASSERT_EQ(format.narrow, n_proj - kWideProjections);
  ASSERT_EQ(format.steps, alone.steps);
  ASSERT_EQ(format.offsets, alone.offsets);
  for (uint32_t j = 0; j < format.narrow; ++j)
    ASSERT_TRUE(format.steps[j] >= 1 && format.steps[j] <= kLargestNarrowStep) << j;
  const PatchGrid grid = patch_grid(image, side);
  // A row is counted in int16_t units: the wide projections take one each, then the narrow ones
  // lie two to a unit as bytes.
  const std::size_t units = format.row_units();
  std::vector<int16_t> stack(grid.positions() * units, 99);
  project_patches({&image}, {stack.data()}, format, ColourHandling::luma_chroma, side, kernels,
                  threads);

  const std::vector<uint8_t> planes = projection_planes(image, ColourHandling::luma_chroma);
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, rows, cols);
  // Collects the kernels of all planes in the order the rows hold them, so that one index g serves
  // both sides of the comparison.
  std::vector<std::vector<int16_t>> whole;
  for (int32_t ch = 0; ch < channels; ++ch)
    for (auto& kernel : walsh_hadamard_projections<int16_t>(
             place_on_canvas(planes.data() + std::size_t(ch) * rows * cols, 1, canvas), canvas, 1,
             walsh_hadamard_steps(side, kernels[ch])))
      whole.push_back(std::move(kernel));
  for (int32_t c = 0; c < grid.cols; ++c)
    for (int32_t r = 0; r < grid.rows; ++r) {
      const std::size_t p = r + std::size_t(grid.rows) * c;
      const std::size_t cell =
          canvas.row_offset + r + std::size_t(canvas.rows) * (canvas.col_offset + c);
      const int16_t* row = stack.data() + p * units;
      // Reads the tail of the row as bytes: narrow projection g sits at byte g - kWideProjections
      // after the last wide one.
      const int8_t* narrow = reinterpret_cast<const int8_t*>(row + kWideProjections);
      for (uint32_t g = 0; g < n_proj; ++g) {
        const int32_t expected =
            g < kWideProjections
                ? whole[g][cell]
                : naive_narrow_value(whole[g][cell], format.steps[g - kWideProjections],
                                     format.offsets[g - kWideProjections]);
        ASSERT_EQ(g < kWideProjections ? row[g] : narrow[g - kWideProjections], expected)
            << "side " << side << ", projection " << g << ", position (" << r << ", " << c << ")";
      }
      // Counted in bytes from the start of the row: two for each wide projection, one for each
      // narrow one, up to the 2 * units bytes of the row. The 99 written earlier makes an unzeroed
      // byte show.
      for (std::size_t byte = 2 * kWideProjections + format.narrow; byte < 2 * units; ++byte)
        ASSERT_EQ(reinterpret_cast<const int8_t*>(row)[byte], 0) << "padding at " << p;
    }
}

TEST(MatchStages, MixedRowsHoldTheWholeCanvasProjections) {
  for (int threads : {1, 4}) {
    expect_mixed_rows(4, false, threads);
    expect_mixed_rows(8, false, threads);
    expect_mixed_rows(8, true, threads);
  }
}

// The codebook straight from a stack (division by multiplication) against
// index_image's floor division and the bin table, over widths, offsets and
// projections of either sign up to 2^20.
TEST(MatchStages, CodebookIsTheBinOfIndexImage) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    const std::size_t n = 500, stride = 16;
    std::vector<int32_t> stack(n * stride), rows(kHashedProjections * n);
    for (std::size_t p = 0; p < n; ++p)
      for (int32_t j = 0; j < kHashedProjections; ++j)
        rows[j * n + p] = stack[p * stride + j] = int32_t(rng() % (1 << 21)) - (1 << 20) + 1;
    HashPlan plan;
    plan.table_bits = 12;
    plan.level_bits = 4;
    std::vector<int32_t> offsets;
    for (int32_t j = 0; j < kHashedProjections; ++j) {
      // Every third trial has width 1, where the quotient changes with each value. Of the others,
      // odd trials draw widths of 1 to 40 and even ones up to 2^24, far beyond the projections.
      // Division by multiplication is most likely to slip by one at such extremes.
      const int32_t w = trial % 3 == 0 ? 1 : 1 + int32_t(rng() % (trial % 2 ? 40 : (1 << 24)));
      plan.widths.push_back(w);
      // An offset stays below its width, from 0 to w - 1, so width 1 leaves 0 alone.
      offsets.push_back(int32_t(rng() % uint32_t(w)));
    }
    // The plan holds one row of offsets for each iteration; this one has a single row, hence the
    // iteration 0 in both calls below.
    plan.offsets = {offsets};
    const std::vector<uint32_t> bins = plan.bin_table();
    const LargeVector<uint32_t> ours =
        codebook(StackView<int32_t>{stack.data(), stride, n}, plan, 0, bins, 3);
    const std::vector<int32_t> index = index_image(rows, n, plan, 0);
    // index_image counts from 1 and the bin table from 0.
    for (std::size_t p = 0; p < n; ++p)
      ASSERT_EQ(ours[p], bins[index[p] - 1]) << "trial " << trial << ", position " << p;
  }
}

// The tables of one team (codebooks in chunks, tables in parts of their
// bins) against codebook and filled_table (bucket_fill): crowded and sparse
// bins, two images or one, threads that split the bins unevenly.
TEST(MatchStages, HashTablesAreTheFilledTablesOfTheCodebooks) {
  std::mt19937 rng(11);
  // The grids have different shapes and sizes, 11100 and 5490 positions, so using one image's grid
  // for the other's table would show.
  const PatchGrid grid_a{37, 300}, grid_b{61, 90};  // codebooks of more than one chunk
  std::vector<int16_t> stack_a(grid_a.positions() * 16), stack_b(grid_b.positions() * 16);
  for (auto* stack : {&stack_a, &stack_b})
    for (int16_t& v : *stack) v = int16_t(int32_t(rng() % 4001) - 2000);
  const StackView<int16_t> a{stack_a.data(), 16, grid_a.positions()},
      b{stack_b.data(), 16, grid_b.positions()};
  // With 4 bits, 16 bins share 11100 positions, about 694 each; with 17 bits there are 131072 bins
  // and most of them stay empty.
  for (int32_t table_bits : {4, 12, 17}) {
    MatchOptions o;
    o.table_bits = table_bits;
    o.iterations = 2;
    const HashPlan plan = hash_plan(a, o, 3);
    ASSERT_EQ(plan.widths, hash_plan(a, o).widths);
    const std::vector<uint32_t> bins = plan.bin_table();
    for (bool same_image : {false, true})
      for (int threads : {1, 3, 7}) {
        // Declared outside the iteration loop so that the second iteration fills buffers the first
        // has used. Anything left over from the first would then differ from the tables worked out
        // afresh below.
        HashTables tables;
        for (int32_t iteration = 0; iteration < 2; ++iteration) {  // the buffers reused
          // A null second stack stands for a single image, and A's grid is then given as the
          // target's as well.
          hash_tables(a, grid_a, same_image ? nullptr : &b, same_image ? grid_a : grid_b, plan,
                      iteration, threads, tables);
          const StackView<int16_t>& target = same_image ? a : b;
          const PatchGrid& target_grid = same_image ? grid_a : grid_b;
          const LargeVector<uint32_t> codebook_a = codebook(a, plan, iteration, bins, 1),
                                      codebook_b = codebook(target, plan, iteration, bins, 1);
          const std::string label = "bits " + std::to_string(table_bits) + ", threads " +
                                    std::to_string(threads) + (same_image ? ", one image" : "");
          // Copies into a std::vector, so that one comparison serves the different array types and
          // takes in their lengths as well as their values.
          const auto values = [](const auto& array) {
            return std::vector<uint32_t>(array.data(), array.data() + array.size());
          };
          EXPECT_EQ(tables.bins, 1 << table_bits) << label;
          EXPECT_EQ(values(tables.codebook_a), values(codebook_a)) << label;
          EXPECT_EQ(values(tables.codebook_b), values(codebook_b)) << label;
          EXPECT_EQ(values(tables.table_a), values(filled_table(codebook_a, grid_a, table_bits)))
              << label;
          EXPECT_EQ(values(tables.table_b),
                    values(filled_table(codebook_b, target_grid, table_bits)))
              << label;
        }
      }
  }
}

// The k best distinct matches against the sorted, de-duplicated list
// written out: lists with repeats and ties on the error and the column,
// every k up to the length (k = 1 finds the first without sorting).
TEST(MatchStages, BestDistinctAreTheFirstOfTheSortedDistinctList) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 200; ++trial) {
    const int32_t length = 1 + trial % 8;
    std::vector<MeasuredMatch> list(length);
    // Only 3 * 3 * 2 = 18 different matches can be drawn, so lists of up to 8 often hold repeats
    // and ties. The error is the SSD itself rather than its root, which leaves the order
    // unchanged.
    for (MeasuredMatch& m : list) {
      const uint64_t ssd = rng() % 3;
      m = {float(ssd), int32_t(rng() % 3), int32_t(rng() % 2), ssd};
    }
    std::vector<MeasuredMatch> sorted = list;
    std::sort(sorted.begin(), sorted.end());
    // unique drops equal neighbours only, so the sort has to come first.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int32_t k = 1; k <= length; ++k) {
      // A fresh copy for each k, because best_distinct gets the list by a pointer it may write
      // through. The indices it returns are read against that same copy after the call.
      std::vector<MeasuredMatch> ours = list;
      std::vector<int32_t> chosen(k);
      best_distinct(ours.data(), length, k, chosen.data());
      for (int32_t s = 0; s < k; ++s)
        ASSERT_EQ(ours[chosen[s]], sorted[std::min<std::size_t>(s, sorted.size() - 1)])
            << "trial " << trial << ", k " << k << ", report " << s;
    }
  }
}

// The tiled scan fixes its strips by A's size alone: the same field, byte
// for byte, whatever the threads; in the same image too, whose exclusion
// (8 columns) reaches into the neighbouring strips.
TEST(MatchThreads, TheFieldDoesNotDependOnTheThreads) {
  const Image a = frame(kCastel0, 100, 40, 100, 300), b = frame(kCastel5, 100, 40, 100, 300);
  struct Case {
    bool rotation, same_image, tiles;
    int32_t k;  // above 1: the closing pass too, but in tiles
    bool lean = false;
  };
  // Covers the scans with and without four-way propagation and the same-image mode, since each
  // combination passes matches between strips in its own way.
  for (const Case c :
       {Case{false, false, false, 1}, Case{true, false, false, 2}, Case{false, true, false, 1},
        Case{false, false, false, 4}, Case{false, true, false, 3}, Case{false, false, true, 1},
        Case{true, false, true, 2}, Case{false, true, true, 1}, Case{false, false, false, 1, true},
        Case{true, false, false, 2, true}, Case{false, true, false, 1, true},
        Case{false, false, false, 4, true}}) {
    MatchOptions o;
    o.four_way_propagation = c.rotation;
    o.same_image = c.same_image;
    o.tile_scan = c.tiles;
    o.lean_scan = c.lean;
    o.k = c.k;
    const std::string label =
        std::string(c.same_image ? "same image" : c.rotation ? "rotation" : "two images") +
        (c.tiles ? ", tile scan" : "") + (c.lean ? ", lean scan" : "") + ", k " +
        std::to_string(c.k);
    Field first;
    // 37 strips of 8 columns: 32 threads leave some idle in every half.
    for (int32_t threads : {1, 2, 7, 15, 32}) {
      o.threads = threads;
      const Field f = match(view(a), view(b), o);
      if (threads == 1) {
        first = f;
        continue;
      }
      EXPECT_EQ(f.match_row, first.match_row) << threads << " threads, " << label;
      EXPECT_EQ(f.match_col, first.match_col) << threads << " threads, " << label;
      EXPECT_EQ(f.ssd, first.ssd) << threads << " threads, " << label;
    }
  }
}

// The search calls the hook within its iterations, between strips, and a
// hook that throws there ends the run at once; the field does not depend on
// the hook.
TEST(MatchProgress, TheSearchReportsAndStopsWithinAnIteration) {
  std::mt19937 random(5);
  const testing::Image a = testing::random_image(900, 900, 1, random, 256, 1),
                       b = testing::random_image(900, 900, 1, random, 256, 1);
  MatchOptions o;
  o.threads = 1;
  o.iterations = 2;
  std::vector<std::pair<int32_t, int32_t>> search;
  // The hook is called for the other stages too, whose counts have units of their own, so the
  // reports of the search alone are kept.
  o.progress = [&](MatchStage stage, int32_t done, int32_t total) {
    if (stage == MatchStage::search) search.emplace_back(done, total);
  };
  const Field hooked = match(a.view(), b.view(), o);
  ASSERT_GE(search.size(), 3u);
  // The units of one iteration, half the total: 448 / 2 = 224.
  const int32_t total = search.front().second, units = total / 2;
  EXPECT_EQ(search.front().first, 0);
  // 900 pixels at side 8 give 893 columns of positions, which make 111 full strips and one of 5
  // columns.
  EXPECT_EQ(total, 2 * 2 * 112);  // two iterations of two passes of 112 strips of 8 columns
  // Becomes true at a report that is no multiple of 224, which shows that the hook is called
  // inside an iteration and not just between two.
  bool within = false;
  for (std::size_t i = 0; i < search.size(); ++i) {
    EXPECT_EQ(search[i].second, total);
    if (i > 0) EXPECT_LE(search[i - 1].first, search[i].first);
    within = within || search[i].first % units != 0;
  }
  EXPECT_TRUE(within);
  // The end of the first iteration must be reported exactly, as 224 of 448, and not be skipped
  // over by the reports around it.
  EXPECT_NE(std::find(search.begin(), search.end(), std::make_pair(units, total)), search.end());

  // Not derived from std::exception, so the test passes only if the hook's own exception comes out
  // of match with its type unchanged.
  struct Stop {};
  int32_t stopped_at = -1;
  o.progress = [&](MatchStage stage, int32_t done, int32_t) {
    // Lets the opening report of 0 pass, so the exception is thrown once strips have been
    // searched.
    if (stage == MatchStage::search && done > 0) {
      stopped_at = done;
      throw Stop{};
    }
  };
  EXPECT_THROW(match(a.view(), b.view(), o), Stop);
  EXPECT_GT(stopped_at, 0);
  // Stopping below 224 shows that the run ended inside its first iteration and didn't wait for the
  // end of it.
  EXPECT_LT(stopped_at, units);  // within the first iteration

  // The same options without a hook must give the field of the hooked run. It also shows that the
  // run that was broken off left nothing behind that changes a later one.
  o.progress = nullptr;
  const Field plain = match(a.view(), b.view(), o);
  EXPECT_EQ(plain.match_row, hooked.match_row);
  EXPECT_EQ(plain.match_col, hooked.match_col);

  // With k > 1 the closing pass after the last iteration counts no unit.
  o.k = 4;
  // The vector still holds the reports of the first run, and the new hook adds to the same one.
  search.clear();
  o.progress = [&](MatchStage stage, int32_t done, int32_t all) {
    if (stage == MatchStage::search) search.emplace_back(done, all);
  };
  match(a.view(), b.view(), o);
  ASSERT_FALSE(search.empty());
  for (const auto& [done, all] : search) {
    // The total stays at 448 with k = 4. If the closing pass counted units, either the total would
    // grow or done would run past it.
    EXPECT_EQ(all, total);
    EXPECT_LE(done, total);
  }
}

TEST(MatchArguments, BadInputIsRefusedWithTheReason) {
  const Image grey = frame(kCastel0, 0, 0, 30, 30);
  const Image colour = frame("Klimt/Klimt.ppm", 0, 0, 30, 30);
  const Image tiny = frame(kCastel0, 0, 0, 6, 30);
  // Holds pointers to the images above, which therefore have to outlive the table. The fragment is
  // a part of the message that names the argument and its value, so a refusal for another reason
  // does not pass.
  struct Refusal {
    const Image* a;
    const Image* b;
    MatchOptions options;
    const char* fragment;
  };
  // Starts from the default options and applies one change, so that what a row alters is all that
  // can cause its refusal.
  auto with = [](auto change) {
    MatchOptions o;
    change(o);
    return o;
  };
  // Numbers sit just past a limit where they can: 65 kernels, 25 table bits, and an offset of
  // 16777217 where 16777216 is allowed. Messages count iterations from 1, so an empty second row
  // is reported as iteration 2. A limit of 1000 bytes is shown in whole MiB, hence 0.
  const std::vector<Refusal> refusals = {
      {&grey, &colour, {}, "image A has 1 channel and image B 3"},
      {&tiny, &grey, {}, "image A is 6 x 30 pixels (rows x columns), smaller than the 8 x 8 patch"},
      {&grey, &tiny, {}, "image B is 6 x 30 pixels (rows x columns)"},
      {&grey, &grey, with([](auto& o) { o.patch_side = 6; }),
       "patch side is 6; the Walsh-Hadamard kernels serve sides 4, 8 and 16"},
      {&grey, &grey, with([](auto& o) { o.k = 0; }), "k is 0"},
      {&grey, &grey, with([](auto& o) {
         o.k = 3;
         o.list_length = 2;
       }),
       "list length is 2; it must lie between k (3)"},
      {&grey, &grey, with([](auto& o) { o.kernels = 65; }), "kernels is 65"},
      {&grey, &grey, with([](auto& o) { o.iterations = -1; }), "iterations is -1"},
      {&grey, &grey, with([](auto& o) { o.table_bits = 25; }), "table bits is 25"},
      {&grey, &grey, with([](auto& o) {
         o.patch_side = 16;
         o.four_way_propagation = true;
       }),
       "four-way propagation works with patch sides up to 8; patch side is 16"},
      {&grey, &grey, with([](auto& o) { o.min_distance = 3; }),
       "minimum distance needs the same-image mode"},
      {&grey, &grey, with([](auto& o) {
         o.same_image = true;
         o.min_distance = 12;
       }),
       "minimum distance is 12"},
      {&tiny, &tiny, with([](auto& o) {
         o.patch_side = 4;
         o.same_image = true;
       }),
       "minimum distance is 4 (the patch side, the default)"},
      {&grey, &grey, with([](auto& o) {
         o.patch_side = 16;
         o.same_image = true;
       }),
       "the same-image mode works with patch sides up to 8; patch side is 16"},
      {&grey, &grey, with([](auto& o) { o.kernels = 3; }),
       "patches are hashed on their first 4 projections"},
      {&grey, &grey, with([](auto& o) {
         o.iterations = 2;
         o.hash_offsets = {{0, 0, 0, 0}};
       }),
       "hash offsets are given for 1 iterations"},
      {&grey, &grey, with([](auto& o) { o.hash_offsets = {{}}; }),
       "hash offsets: the row of iteration 1 holds 0 values; there must be 4"},
      {&grey, &grey, with([](auto& o) {
         o.iterations = 2;
         o.hash_offsets = {{1, 2, 3, 4}, {}};
       }),
       "hash offsets: the row of iteration 2 holds 0 values"},
      {&grey, &grey, with([](auto& o) { o.hash_offsets = {{1, 2}}; }),
       "the row of iteration 1 holds 2 values"},
      {&grey, &grey, with([](auto& o) { o.hash_offsets = {{1, 2, 3, 4, 5}}; }),
       "the row of iteration 1 holds 5 values"},
      {&grey, &grey, with([](auto& o) { o.hash_offsets = {{0, 16777217, 0, 0}}; }),
       "the row of iteration 1 holds 16777217; every offset must lie between 0 and 16777216"},
      {&grey, &grey, with([](auto& o) { o.hash_offsets = {{0, 0, -1, 0}}; }),
       "the row of iteration 1 holds -1"},
      {&grey, &grey, with([](auto& o) { o.threads = -1; }), "threads is -1"},
      {&grey, &grey, with([](auto& o) { o.max_memory = 1000; }),
       "MiB of memory; the limit is 0 MiB"},
  };
  for (const Refusal& r : refusals) {
    try {
      // Only std::invalid_argument is caught, so a refusal by another exception type ends the test
      // as a failure.
      match(view(*r.a), view(*r.b), r.options);
      ADD_FAILURE() << "accepted: " << r.fragment;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(r.fragment), std::string::npos) << e.what();
    }
  }
}

TEST(MatchHashOffsets, GivenOffsetsRepeatTheRun) {
  const Image a = frame(kCastel0, 100, 100, 40, 50), b = frame(kCastel5, 100, 100, 40, 50);
  MatchOptions o;
  o.seed = 7;
  const Field first = match(view(a), view(b), o);
  MatchOptions again;
  // A different seed, so that equal fields show the given offsets are used and the seed sways
  // nothing else.
  again.seed = 99;
  again.hash_offsets = first.hash_offsets;
  const Field second = match(view(a), view(b), again);
  EXPECT_EQ(first.match_row, second.match_row);
  EXPECT_EQ(first.match_col, second.match_col);
  EXPECT_EQ(first.error, second.error);
}

// The module each choice of options runs, as docs/pipeline.md lists them.
TEST(MatchSearchMember, OptionsChooseTheirModule) {
  // The expected names show where options override one another: a list length of 1 at side 8 still
  // takes the KBest module without four-way propagation, and the same-image mode takes a Turn
  // module even with rotation off.
  struct Case {
    int32_t side, list_length;
    bool rotation, same_image;
    int32_t min_distance;
    const char* module;
  };
  const Case cases[] = {
      {8, 1, false, false, 0, "SeedRelay16s_KBest"},
      {4, 4, false, false, 0, "SeedRelay16s_KBest"},
      {16, 1, false, false, 0, "SeedRelay32s_Best"},
      {16, 4, false, false, 0, "SeedRelay32s_KBest"},
      {8, 1, true, false, 0, "SeedRelay16s_Best_Turn"},
      {8, 4, true, false, 0, "SeedRelay16s_KBest_Turn"},
      {8, 4, true, true, 0, "SeedRelay16s_KBest_Turn_Dist"},
      {8, 1, false, true, 0, "SeedRelay16s_Best_Turn_Dist"},
      {8, 1, false, true, 3, "SeedRelay16s_Best_Turn_Dist"},
      {4, 4, true, true, 3, "SeedRelay16s_KBest_Turn_Dist"},
  };
  for (const Case& c : cases) {
    MatchOptions o;
    o.patch_side = c.side;
    o.list_length = c.list_length;
    o.four_way_propagation = c.rotation;
    o.same_image = c.same_image;
    o.min_distance = c.min_distance;
    // The pixel pointer is null, so resolving the options and choosing the module may read nothing
    // but the sizes and the channel count.
    const ImageView image{nullptr, 40, 48, 1};  // the options resolved for a 48 x 40 image
    // The choice is made from resolved options, where the defaults are filled in: a same-image row
    // with distance 0 then carries the patch side as its distance. Names are C strings, so they
    // are compared by content and not by address.
    EXPECT_STREQ(search_member(resolved_options(image, image, o)).name, c.module)
        << "side " << c.side << ", list " << c.list_length << ", rotation " << c.rotation
        << ", same image " << c.same_image << ", min distance " << c.min_distance;
  }
}

}  // namespace
}  // namespace patchfield
