/*
 * Checks the per-pixel patch error of a mapping between two images, and the validation that goes
 * before it, on small random images drawn from fixed seeds. Images owns the pixels and lends them
 * out as an ImageView, while a PatchField points into the tests' own row and column arrays, so
 * both must outlive the calls. Mappings count from 1 and the direct summation from 0, hence the "-
 * 1" where they meet. Results are compared as exact floats. Refusals are told apart by the text of
 * the exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "evaluate/mapping_error.h"

namespace patchfield {
namespace {

// Planes follow one another and rows run fastest: with 6 rows and 5 columns, value (2, 3) of
// channel 2 lies at 2 + 3 * 6 + 2 * 30 = 80. view() borrows the vector's memory, so it ends with
// the object or a resize.
struct Images {
  int32_t rows, width, channels;
  std::vector<uint8_t> pixels;
  ImageView view() const { return {pixels.data(), rows, width, channels}; }
  int at(int i, int j, int ch) const { return pixels[i + j * rows + ch * width * rows]; }
};

// Keeps the low 8 bits of each draw. The generator is shared by reference, so the order of the
// calls decides what every later image and mapping holds.
Images random_images(std::mt19937& rng, int rows, int width, int channels) {
  Images im{rows, width, channels, std::vector<uint8_t>(rows * width * channels)};
  for (auto& v : im.pixels) v = static_cast<uint8_t>(rng());
  return im;
}

// Direct summation over the patch, in 64 bits.
float reference_error(const Images& a, const Images& b, int i, int j, int row_b, int col_b, int c) {
  int64_t s = 0;
  for (int ch = 0; ch < a.channels; ++ch)
    for (int dj = 0; dj < c; ++dj)
      for (int di = 0; di < c; ++di) {
        const int64_t d = a.at(i + di, j + dj, ch) - b.at(row_b + di, col_b + dj, ch);
        s += d * d;
      }
  // The sum is exact in a double: at most 3 * 16 * 16 * 255^2 = 49939200 here. What remains is the
  // root's rounding and the narrowing to float, which the tested code must reproduce to the bit.
  return static_cast<float>(std::sqrt(static_cast<double>(s)));
}

TEST(MappingError, MatchesDirectSummationForOneAndThreeChannels) {
  std::mt19937 rng(17);
  for (int channels : {1, 3}) {
    // Sides with bodies of their own (4, 8, 16) and without.
    const int sides[] = {1, 2, 3, 4, 5, 8, 16};
    for (int trial = 0; trial < 7; ++trial) {
      // r is c - 1 or c, the least that keeps a patch inside A and one more. Trial 5 gives c = 8,
      // t = 2, r = 8.
      const int c = sides[trial], t = trial % 3, r = c - 1 + trial % 2;
      const Images a = random_images(rng, c + r + 3 + trial, c + r + 1 + trial, channels);
      const Images b = random_images(rng, c + trial, c + 5 - trial % 3, channels);
      std::vector<uint16_t> rows(a.rows * a.width), cols(rows.size());
      // Draws from 1 to the last start that fits: in trial 3, B has 7 rows and c is 4, so 1 to 4.
      for (auto& v : rows) v = static_cast<uint16_t>(1 + rng() % (b.rows - c + 1));
      for (auto& v : cols) v = static_cast<uint16_t>(1 + rng() % (b.width - c + 1));
      const PatchField field{rows.data(), rows.size(), cols.data(), cols.size(), t, r, c};
      ASSERT_NO_THROW(validate_mapping_error(a.view(), b.view(), field));
      std::vector<float> out(rows.size(), 0.f);
      mapping_error(a.view(), b.view(), field, out.data());
      for (int j = 0; j < a.width; ++j)
        for (int i = 0; i < a.rows; ++i) {
          const int p = i + j * a.rows;
          // Pixels outside this region must keep the 0 that out was filled with.
          const bool measured = i >= t && i < a.rows - r && j >= t && j < a.width - r;
          const float expected =
              measured ? reference_error(a, b, i, j, rows[p] - 1, cols[p] - 1, c) : 0.f;
          ASSERT_EQ(out[p], expected) << channels << " channels, pixel " << p;
        }
    }
  }
}

TEST(MappingError, IdentityIsZeroAndOneValueOffByThreeGivesThree) {
  std::mt19937 rng(2);
  Images a = random_images(rng, 6, 5, 3);  // 6 x 5, three channels
  std::vector<uint16_t> rows(30), cols(30);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 6; ++i) {
      rows[i + j * 6] = static_cast<uint16_t>(i + 1);
      cols[i + j * 6] = static_cast<uint16_t>(j + 1);
    }
  const PatchField field{rows.data(), 30, cols.data(), 30, 0, 1, 2};
  // The -1 shows which pixels are written: with r = 1 the last row and column must keep it, and
  // their mapped patches, which would leave the image, go unread.
  std::vector<float> out(30, -1.f);
  mapping_error(a.view(), a.view(), field, out.data());
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i + j * 6], i < 5 && j < 4 ? 0.f : -1.f);

  // One value of the third channel, at pixel (2, 3), differs by 3.
  a.pixels[2 + 3 * 6 + 2 * 30] = 100;
  Images b = a;
  b.pixels[2 + 3 * 6 + 2 * 30] = 103;
  std::fill(out.begin(), out.end(), 0.f);
  mapping_error(a.view(), b.view(), field, out.data());
  EXPECT_EQ(out[2 + 3 * 6], 3.f);  // the patch at (2, 3) holds the changed pixel at its corner
  // The patch at (1, 2) covers rows 1 to 2 and columns 2 to 3, so the changed pixel is its far
  // corner.
  EXPECT_EQ(out[1 + 2 * 6], 3.f);
  EXPECT_EQ(out[0 + 0 * 6], 0.f);
}

TEST(MappingError, EmptyRegionWritesNothingAndIsNotChecked) {
  std::mt19937 rng(5);
  const Images a = random_images(rng, 4, 6, 1);
  std::vector<uint16_t> zeros(24, 0);
  // One empty extent is enough: t = r = 2 leaves no row of 4 but columns 2 and 3 of 6. The zeros
  // and the side of 8 would be refused if a pixel were measured.
  for (auto [t, r] : {std::pair{3, 3}, std::pair{4, 0}, std::pair{2, 2}}) {
    const PatchField field{zeros.data(), 24, zeros.data(), 24, t, r, 8};
    EXPECT_NO_THROW(validate_mapping_error(a.view(), a.view(), field));
    std::vector<float> out(24, 0.f);
    mapping_error(a.view(), a.view(), field, out.data());
    EXPECT_EQ(out, std::vector<float>(24, 0.f));
  }
}

TEST(MappingError, RefusesPatchesLeavingEitherImage) {
  std::mt19937 rng(6);
  const Images a = random_images(rng, 8, 8, 1);
  const Images b = random_images(rng, 6, 7, 1);
  std::vector<uint16_t> rows(64, 1), cols(64, 1);
  const int c = 3;
  struct Case {
    const char* expected;
    int r;
    std::size_t rows_elements;
    int bad_row, bad_col;
  };
  // In order: a bottom_right below c - 1 = 2, one element fewer than the 46 that the last measured
  // pixel (5, 5) needs, a row and a column one past the last that fits, and row 0.
  for (const Case& k :
       {Case{"field.bottom_right is 1", 1, 64, 1, 1},
        Case{"field.rows_1based has 45 elements", 2, 45, 1, 1},
        Case{"field.rows_1based(", 2, 64, 5, 1},  // 6 - 3 + 1 = 4 rows fit
        Case{"field.cols_1based(", 2, 64, 1, 6}, Case{"field.rows_1based(", 2, 64, 0, 1}}) {
    std::vector<uint16_t> r = rows, co = cols;
    // Pixel (3, 4) is inside the measured region and has index 35, which the message counts from 1
    // as 36.
    r[3 + 4 * 8] = static_cast<uint16_t>(k.bad_row);
    co[3 + 4 * 8] = static_cast<uint16_t>(k.bad_col);
    const PatchField field{r.data(), k.rows_elements, co.data(), 64, 0, k.r, c};
    try {
      validate_mapping_error(a.view(), b.view(), field);
      ADD_FAILURE() << "accepted: " << k.expected;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(k.expected), std::string::npos) << e.what();
    }
  }
  // The caller's names, when it gives them.
  PatchFieldNames names;
  names.cols = "colMapping16u";
  std::vector<uint16_t> far_cols = cols;
  far_cols[3 + 4 * 8] = 6;
  try {
    validate_mapping_error(a.view(), b.view(), {rows.data(), 64, far_cols.data(), 64, 0, 2, c},
                           names);
    ADD_FAILURE() << "column 6 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "colMapping16u(36) is 6; a patch of side 3 fits in B's 7 columns only at columns 1 "
              "to 5");
  }
  const PatchField fits{rows.data(), 46, cols.data(), 46, 0, 2, c};  // reaches pixel 46 exactly
  EXPECT_NO_THROW(validate_mapping_error(a.view(), b.view(), fits));
}

}  // namespace
}  // namespace patchfield
