/*
 * Checks box_projection against sums computed pixel by pixel, for 32-bit output and for 16-bit
 * output that keeps only the low 16 bits. The direct sums are held in 64 bits and narrowed only
 * when compared, so wrap-around is part of the expected result. One test goes through chosen
 * shapes with the default call, another passes each available instruction set explicitly, and the
 * last checks which widths are refused and with what message.
 */
#include "projection/box_projection.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/instruction_sets.h"

namespace patchfield {
namespace {

// Direct summation of every patch: the true sum, before any wrap.
std::vector<int64_t> direct_sums(const std::vector<uint8_t>& image, int rows, int cols, int c) {
  // Positions whose patch would leave the image stay 0. The tests compare these too, so the
  // projection must leave its zeroed output at 0 there.
  std::vector<int64_t> sums(image.size(), 0);
  for (int j = 0; j + c <= cols; ++j)
    for (int i = 0; i + c <= rows; ++i) {
      int64_t s = 0;
      for (int dj = 0; dj < c; ++dj)
        for (int di = 0; di < c; ++di) s += image[(i + di) + (j + dj) * rows];
      // Each sum is stored at the top-left pixel of its patch, in column-major order.
      sums[i + j * rows] = s;
    }
  return sums;
}

struct BoxCase {
  int rows, cols, width;
};

class BoxProjection : public ::testing::TestWithParam<BoxCase> {};

TEST_P(BoxProjection, MatchesDirectSummationInBothWidths) {
  const auto [rows, cols, c] = GetParam();
  std::mt19937 rng(rows * 131 + cols * 7 + c);
  std::vector<uint8_t> image(rows * cols);
  for (auto& v : image) v = static_cast<uint8_t>(rng() % 256);
  // The 13 x 13 case has width 12, so each full sum is 144 * 255 = 36720. That exceeds 32767 and
  // is read back from int16_t as 36720 - 65536 = -28816.
  if (rows == 13) std::fill(image.begin(), image.end(), 255);  // forces the int16 wrap

  std::vector<int32_t> out32(image.size(), 0);
  std::vector<int16_t> out16(image.size(), 0);
  box_projection(image.data(), rows, cols, c, out32.data());
  box_projection(image.data(), rows, cols, c, out16.data());
  const auto expected = direct_sums(image, rows, cols, c);
  for (std::size_t p = 0; p < image.size(); ++p) {
    EXPECT_EQ(out32[p], static_cast<int32_t>(expected[p])) << "pixel " << p;
    EXPECT_EQ(out16[p], static_cast<int16_t>(static_cast<uint16_t>(expected[p] & 0xffff)))
        << "pixel " << p;
  }
}

// The shapes include a single pixel, a patch that fills the whole image (6 x 6), and images with
// only one row of positions (4 x 11, width 4).
INSTANTIATE_TEST_SUITE_P(Shapes, BoxProjection,
                         ::testing::Values(BoxCase{1, 1, 1}, BoxCase{5, 7, 1}, BoxCase{6, 6, 6},
                                           BoxCase{9, 4, 3}, BoxCase{4, 11, 4}, BoxCase{23, 17, 8},
                                           BoxCase{13, 13, 12}, BoxCase{40, 3, 2}));

// Every body that this processor runs, on every height up to 40: the
// blocks of 4, 8 or 16 rows and the row-by-row rest below them meet at each
// possible place, with widths on either side of a block.
TEST(BoxProjectionKernels, EveryKernelMatchesDirectSummationAtEveryHeight) {
  // The generator runs on across instruction sets, so each body gets different pixels. Bodies are
  // compared with the direct sums, not with each other.
  std::mt19937 rng(5);
  for (const cpu::Isa isa : testing::instruction_sets()) {
    for (int rows = 1; rows <= 40; ++rows) {
      for (const int c : {1, 3, 8, 9, 17}) {
        if (c > rows) continue;
        // Two columns more than the width leave three columns of patch positions.
        const int cols = c + 2;
        std::vector<uint8_t> image(rows * cols);
        for (auto& v : image) v = static_cast<uint8_t>(rng() % 256);
        std::vector<int32_t> out32(image.size(), 0);
        std::vector<int16_t> out16(image.size(), 0);
        box_projection(image.data(), rows, cols, c, out32.data(), isa);
        box_projection(image.data(), rows, cols, c, out16.data(), isa);
        const auto expected = direct_sums(image, rows, cols, c);
        // Mismatches are counted so that a broken body gives one failure per shape and not one per
        // pixel.
        int wrong = 0;
        for (std::size_t p = 0; p < image.size(); ++p) {
          wrong += out32[p] != static_cast<int32_t>(expected[p]);
          wrong += static_cast<uint16_t>(out16[p]) != static_cast<uint16_t>(expected[p] & 0xffff);
        }
        EXPECT_EQ(wrong, 0) << cpu::name(isa) << " body, " << rows << " x " << cols << ", width "
                            << c;
      }
    }
  }
}

TEST(BoxProjectionValidation, RefusesWidthsOutsideTheImage) {
  EXPECT_THROW(validate_box_projection(4, 6, 0), std::invalid_argument);
  // Width 5 is refused for 4 x 6 and for 6 x 4, so the limit is the smaller side whichever it is;
  // width 4 is still accepted.
  EXPECT_THROW(validate_box_projection(4, 6, 5), std::invalid_argument);
  EXPECT_THROW(validate_box_projection(6, 4, 5), std::invalid_argument);
  EXPECT_NO_THROW(validate_box_projection(4, 6, 4));
  // The width is named as the caller names it.
  const auto message = [](auto&& call) {
    // Gives the exception's text, or an empty string when the call returns normally.
    try {
      call();
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(message([] { validate_box_projection(4, 6, 5); }),
            "width is 5; it must lie between 1 and the smaller image side, 4");
  EXPECT_EQ(message([] { validate_box_projection(4, 6, 0, "nWidth16u"); }),
            "nWidth16u is 0; it must lie between 1 and the smaller image side, 4");
}

}  // namespace
}  // namespace patchfield
