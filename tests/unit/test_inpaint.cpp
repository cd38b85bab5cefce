// Hole filling: what it keeps (every pixel outside the hole, the result
// across thread counts), what it recovers (a periodic texture), how it
// converges (the objective of a level never rises) and what it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/inpaint.h"
#include "support/image_crops.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

using io::Image;

using testing::frame;
using testing::view;

// A mask of rectangles [row, row + rows) x [col, col + cols), set to `value`.
struct Box {
  int32_t row, col, rows, cols;
};
std::vector<uint8_t> box_mask(int32_t rows, int32_t cols, const std::vector<Box>& boxes,
                              uint8_t value = 255) {
  std::vector<uint8_t> mask(static_cast<std::size_t>(rows) * cols, 0);
  for (const Box& b : boxes)
    for (int32_t c = b.col; c < b.col + b.cols; ++c)
      for (int32_t r = b.row; r < b.row + b.rows; ++r) mask[r + std::size_t(rows) * c] = value;
  return mask;
}

std::vector<uint8_t> filled(const Image& image, const std::vector<uint8_t>& hole,
                            const InpaintOptions& options = {}) {
  std::vector<uint8_t> out(image.pixels.size(), 0);
  inpaint(view(image), hole.data(), out.data(), options);
  return out;
}

TEST(Inpaint, KeepsEveryPixelOutsideTheHoleAndDoesNotDependOnTheThreads) {
  struct Case {
    const char* image;
    int32_t row, col, rows, cols;
    std::vector<Box> holes;
  };
  const std::vector<Case> cases = {
      // colour, one hole inside
      {"Klimt/Klimt.ppm", 150, 150, 120, 140, {{40, 50, 30, 36}}},
      // grey, three holes, two of them on the image's border and one in a corner
      {"mbt-depth/castel/castel/image_0000.pgm", 180, 260, 100, 130,
       {{0, 20, 14, 30}, {40, 110, 25, 20}, {85, 0, 15, 18}}},
  };
  for (const Case& t : cases) {
    const Image image = frame(t.image, t.row, t.col, t.rows, t.cols);
    const std::vector<uint8_t> hole = box_mask(t.rows, t.cols, t.holes);
    const std::size_t plane = hole.size();
    std::vector<uint8_t> first;
    for (const int32_t threads : {1, 2, 7}) {
      InpaintOptions options;
      options.threads = threads;
      const std::vector<uint8_t> out = filled(image, hole, options);
      std::size_t changed = 0;
      for (std::size_t i = 0; i < out.size(); ++i) {
        if (!hole[i % plane]) ASSERT_EQ(out[i], image.pixels[i]) << t.image << " pixel " << i;
        changed += out[i] != image.pixels[i];
      }
      EXPECT_GT(changed, plane / 50) << "the hole is filled";
      if (first.empty())
        first = out;
      else
        EXPECT_EQ(out, first) << t.image << ", " << threads << " threads";
    }
  }
}

// Stripes of period 5 down the rows and 7 across the columns: the completion
// lays the pattern back exactly.
TEST(Inpaint, RecoversAPeriodicTexture) {
  for (const int32_t channels : {1, 3}) {
    Image image;
    image.rows = 90;
    image.cols = 100;
    image.channels = channels;
    image.pixels.resize(std::size_t(image.rows) * image.cols * channels);
    for (int32_t ch = 0; ch < channels; ++ch)
      for (int32_t c = 0; c < image.cols; ++c)
        for (int32_t r = 0; r < image.rows; ++r)
          image.at(r, c, ch) = uint8_t(30 * (r % 5) + 17 * (c % 7) + 40 * ch);
    const std::vector<uint8_t> hole = box_mask(image.rows, image.cols, {{30, 35, 24, 28}});
    EXPECT_EQ(filled(image, hole), image.pixels) << channels << " channels";
  }
}

TEST(Inpaint, TheObjectiveOfALevelNeverRises) {
  const Image image = frame("Klimt/Klimt.ppm", 200, 100, 160, 160);
  const std::vector<uint8_t> hole = box_mask(160, 160, {{50, 60, 45, 40}, {120, 10, 20, 60}});
  std::vector<uint8_t> out(image.pixels.size());
  InpaintOptions options;
  options.iterations = 8;
  const InpaintReport report = inpaint(view(image), hole.data(), out.data(), options);
  ASSERT_EQ(report.objective.size(), std::size_t(report.levels));
  ASSERT_GE(report.levels, 2);
  for (const std::vector<double>& level : report.objective) {
    ASSERT_FALSE(level.empty());
    for (std::size_t i = 1; i < level.size(); ++i) EXPECT_LE(level[i], level[i - 1]);
  }
  EXPECT_LT(report.objective.back().back(), report.objective.back().front() + 1e-9);
}

TEST(Inpaint, MaskRules) {
  const Image image = frame("mbt-depth/castel/castel/image_0000.pgm", 200, 300, 60, 70);
  // No hole pixel: the image back as it is.
  EXPECT_EQ(filled(image, box_mask(60, 70, {})), image.pixels);
  // A hole one pixel wide, which the coarser levels do not hold.
  const std::vector<uint8_t> line = box_mask(60, 70, {{10, 5, 1, 60}, {11, 30, 30, 1}});
  InpaintOptions small;
  small.patch_side = 4;
  const std::vector<uint8_t> out = filled(image, line, small);
  for (std::size_t p = 0; p < line.size(); ++p)
    if (!line[p]) ASSERT_EQ(out[p], image.pixels[p]) << p;
  // Any nonzero value marks the hole: 1 fills as 255 does.
  EXPECT_EQ(filled(image, box_mask(60, 70, {{20, 20, 12, 15}}, 1)),
            filled(image, box_mask(60, 70, {{20, 20, 12, 15}}, 255)));
}

TEST(Inpaint, RefusesWhatItCannotFill) {
  const Image image = frame("Klimt/Klimt.ppm", 100, 100, 40, 40);
  std::vector<uint8_t> out(image.pixels.size(), 7);
  const std::vector<uint8_t> none(1, 0);
  struct Case {
    ImageView image;
    std::vector<uint8_t> hole;
    InpaintOptions options;
    const char* message;
  };
  InpaintOptions excluded_all;
  const std::vector<uint8_t> everything = box_mask(40, 40, {{0, 0, 40, 40}});
  excluded_all.source_exclusion = everything.data();
  InpaintOptions bad_levels;
  bad_levels.levels = 13;
  InpaintOptions bad_k;
  bad_k.k = 0;
  const std::vector<Case> cases = {
      {{image.pixels.data(), 0, 0, 3}, none, {}, "0 x 0 pixels; it must not be empty"},
      {view(image), box_mask(40, 40, {{0, 0, 40, 40}}), {}, "every one of the 1600 pixels"},
      // a ring of known pixels 3 wide around the hole holds no 8 x 8 patch
      {view(image), box_mask(40, 40, {{3, 3, 34, 34}}), {}, "too little known region; no 8 x 8"},
      {view(image), box_mask(40, 40, {{10, 10, 5, 5}}), excluded_all, "outside the hole and the source exclusion"},
      {{image.pixels.data(), 5, 40, 3}, std::vector<uint8_t>(200, 1), {}, "smaller than a patch of side 8"},
      {{image.pixels.data(), 40, 40, 2}, box_mask(40, 40, {{10, 10, 5, 5}}), {}, "must have 1 (grey) or 3"},
      {view(image), box_mask(40, 40, {{10, 10, 5, 5}}), bad_levels, "levels: 13, must be from 1 to 12"},
      {view(image), box_mask(40, 40, {{10, 10, 5, 5}}), bad_k, "k: 0, must be from 1 to 8"},
  };
  for (const Case& t : cases) {
    try {
      inpaint(t.image, t.hole.data(), out.data(), t.options);
      ADD_FAILURE() << "accepted: " << t.message;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(t.message), std::string::npos) << e.what();
    }
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 7)) << "nothing written: " << t.message;
  }
}

TEST(Inpaint, APatchSideWithoutKernelsTakesTheNearestWithANotice) {
  for (const auto& [requested, used] :
       std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {4, 4}, {5, 4}, {6, 8}, {11, 8}, {12, 16}, {15, 16}, {64, 16}})
    EXPECT_EQ(supported_patch_side(requested), used) << requested;
  const Image image = frame("Klimt/Klimt.ppm", 100, 100, 80, 80);
  const std::vector<uint8_t> hole = box_mask(80, 80, {{30, 30, 12, 12}});
  std::vector<uint8_t> out(image.pixels.size());
  std::vector<std::string> notices;
  InpaintOptions options;
  options.patch_side = 15;
  options.notice = [&](const std::string& text) { notices.push_back(text); };
  EXPECT_EQ(inpaint(view(image), hole.data(), out.data(), options).patch_side, 16);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_NE(notices[0].find("patch side 15"), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find("using 16"), std::string::npos) << notices[0];
}

// A block of one colour found nowhere else is the best source for the hole
// beside it; excluded, none of its colour reaches the fill.
TEST(Inpaint, NeverCopiesFromExcludedPixels) {
  Image image;
  image.rows = image.cols = 64;
  image.channels = 1;
  image.pixels.assign(64 * 64, 0);
  for (int32_t c = 0; c < 64; ++c)
    for (int32_t r = 0; r < 64; ++r) image.at(r, c, 0) = uint8_t(c < 32 ? 200 : 40 + (r * 7 + c * 3) % 50);
  const std::vector<uint8_t> hole = box_mask(64, 64, {{24, 20, 16, 16}});  // 20..35: across the edge
  const std::vector<uint8_t> excluded = box_mask(64, 64, {{0, 0, 64, 32}});
  InpaintOptions options;
  options.source_exclusion = excluded.data();
  const std::vector<uint8_t> out = filled(image, hole, options);
  for (std::size_t p = 0; p < hole.size(); ++p)
    if (hole[p]) ASSERT_LT(out[p], 100) << "pixel " << p;
}

}  // namespace
}  // namespace patchfield
