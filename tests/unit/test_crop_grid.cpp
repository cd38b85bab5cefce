// Patch copy from packed images, against pixels read straight from the planes.
#include "patches/crop_grid.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace patchfield {
namespace {

struct Planes {
  int32_t rows, cols;
  std::vector<uint8_t> data;  // rows x cols x 3, column-major
  // Row, column and channel count from 0. In a 3 x 4 image, at(1, 2, 1) reads index 1 + 3 * (2 + 4
  // * 1) = 19.
  uint8_t at(int r, int c, int k) const { return data[r + rows * (c + cols * k)]; }
};

Planes random_planes(int32_t rows, int32_t cols, unsigned seed) {
  std::mt19937 rng(seed);
  Planes p{rows, cols, std::vector<uint8_t>(std::size_t(rows) * cols * 3)};
  for (auto& v : p.data) v = static_cast<uint8_t>(rng());
  return p;
}

TEST(PackedImage, HoldsRowsOfThreeChannelWords) {
  const Planes p = random_planes(3, 4, 1);
  const auto packed = PackedImage::from_planes(p.data.data(), 3, 4);
  EXPECT_EQ(packed.width, 4);
  EXPECT_EQ(packed.height, 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      // Channel 0 is the low byte, channel 1 the next and channel 2 the third, with the top byte
      // 0. Channels 1, 2, 3 give 1 + 512 + 196608 = 197121.
      const uint32_t want = p.at(r, c, 0) + 256u * p.at(r, c, 1) + 65536u * p.at(r, c, 2);
      EXPECT_EQ(packed.row(r)[c], want);
    }
}

TEST(CopyPatches, BothLayoutsHoldEachChannelInRowMajorOrder) {
  const Planes p = random_planes(9, 11, 2);
  const auto packed = PackedImage::from_planes(p.data.data(), 9, 11);
  // Top-left corners, counted from 0. With side 3, the patch at column 8, row 6 ends exactly at
  // the last column and row of the 9 x 11 image.
  const std::vector<int32_t> xs = {0, 8, 3, 0}, ys = {0, 6, 2, 6};
  for (int32_t side : {1, 3}) {
    const int32_t count = 4, area = side * side;
    std::vector<uint8_t> stacked(3 * area * count), planar(3 * area * count);
    copy_patches(packed, side, xs.data(), ys.data(), count, PatchLayout::Stacked, stacked.data());
    copy_patches(packed, side, xs.data(), ys.data(), count, PatchLayout::Planar, planar.data());
    for (int n = 0; n < count; ++n)
      for (int k = 0; k < 3; ++k)
        for (int j = 0; j < side; ++j)
          for (int i = 0; i < side; ++i) {
            const uint8_t want = p.at(ys[n] + j, xs[n] + i, k);
            const int e = j * side + i;
            // Stacked keeps the three channels of a patch together, while Planar puts channel 0 of
            // all patches before channel 1. With side 3, e = 4, n = 1 and k = 2, the indices are 4
            // + 18 + 27 = 49 and 4 + 9 + 72 = 85.
            EXPECT_EQ(stacked[e + area * k + 3 * area * n], want);
            EXPECT_EQ(planar[e + area * n + area * count * k], want);
          }
  }
}

TEST(ValidatePatches, NamesTheArgumentAndTheFirstPatchThatLeavesTheImage) {
  const Planes p = random_planes(5, 6, 3);
  const auto packed = PackedImage::from_planes(p.data.data(), 5, 6);
  auto message = [&](int64_t side, std::vector<int64_t> xs, std::vector<int64_t> ys) {
    try {
      validate_patches(packed, side, xs.data(), ys.data(), static_cast<int32_t>(xs.size()),
                       "imageA", "colsA", "rowsA");
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Columns 4 and 5 are the last two of 6, and rows 3 and 4 the last two of 5, so these patches
  // just fit.
  EXPECT_EQ(message(2, {0, 4, 4}, {0, 3, 0}), "");
  // Corners go in counted from 0 but are reported from 1, as are patch numbers: column 5 becomes
  // 6. Patches 2 and 3 both leave the image, and the first is named. rfind with position 0 tests
  // only the start of the text.
  EXPECT_EQ(message(2, {0, 5, 5}, {0, 0, 0}).rfind("colsA(2) is 6: patch 2 of side 2", 0), 0u);
  EXPECT_EQ(message(2, {0, 0}, {0, 4}).rfind("rowsA(2) is 5:", 0), 0u);
  EXPECT_EQ(message(1, {-1}, {0}).rfind("colsA(1) is 0:", 0), 0u);
  EXPECT_EQ(message(0, {0}, {0}), "side is 0; it must be at least 1");
  // Side 6 fits the 6 columns but not the 5 rows, so the message is about rows.
  EXPECT_EQ(message(6, {0}, {0}),
            "rowsA(1) is 1: a patch of side 6 does not fit in imageA, which has 5 rows");
}

}  // namespace
}  // namespace patchfield
