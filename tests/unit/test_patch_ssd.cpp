// The patch SSD of every body against direct summation: the sides with
// bodies of their own (4, 8, 16) and others, one to four channels, patches at
// the borders of images of odd sizes, and the largest differences (0 against
// 255 everywhere); and the same sums of one patch of A against a list of
// patches of B.
#include "evaluate/patch_ssd.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/instruction_sets.h"

namespace patchfield {
namespace {

// Pixels lie column by column, one channel plane after another: with 17 rows, pixel (2, 1) of
// channel 0 is at 2 + 1 * 17 = 19.
struct Image {
  int32_t rows, cols, channels;
  std::vector<uint8_t> pixels;
  // The view borrows the vector's storage, so the pixels must be sized before it is taken.
  ImageView view() const { return {pixels.data(), rows, cols, channels}; }
  int at(int r, int c, int ch) const { return pixels[r + c * rows + ch * cols * rows]; }
};

// Both patches must lie inside their images, since at() checks no bounds.
uint64_t direct_ssd(const Image& a, int ra, int ca, const Image& b, int rb, int cb, int side) {
  uint64_t sum = 0;
  for (int ch = 0; ch < a.channels; ++ch)
    for (int dc = 0; dc < side; ++dc)
      for (int dr = 0; dr < side; ++dr) {
        // The difference is signed; squaring it in 64 bits leaves ample room: 16 x 16 x 3 samples
        // of 255 * 255 sum to 49939200.
        const int64_t d = a.at(ra + dr, ca + dc, ch) - b.at(rb + dr, cb + dc, ch);
        sum += uint64_t(d * d);
      }
  return sum;
}

TEST(PatchSsd, EveryBodyMatchesDirectSummation) {
  std::mt19937 rng(31);
  for (cpu::Isa isa : testing::instruction_sets())
    for (int32_t side : {1, 4, 5, 8, 16, 17})
      for (int32_t channels : {1, 3, 4})
        for (bool extreme : {false, true}) {
          Image a{side + 13, side + 6, channels, {}}, b{side + 5, side + 9, channels, {}};
          a.pixels.resize(std::size_t(a.rows) * a.cols * channels);
          b.pixels.resize(std::size_t(b.rows) * b.cols * channels);
          for (auto& v : a.pixels) v = extreme ? 255 : uint8_t(rng());
          for (auto& v : b.pixels) v = extreme ? 0 : uint8_t(rng());
          const PatchSsd ssd = patch_ssd_of(side, channels, isa);
          for (int trial = 0; trial < 40; ++trial) {
            // Corners first, then anywhere.
            const int ra = trial < 4 ? (trial & 1) * (a.rows - side) : int(rng() % (a.rows - side + 1));
            const int ca = trial < 4 ? (trial >> 1) * (a.cols - side) : int(rng() % (a.cols - side + 1));
            const int rb = int(rng() % (b.rows - side + 1)), cb = int(rng() % (b.cols - side + 1));
            EXPECT_EQ(ssd(a.view(), ra + std::size_t(a.rows) * ca, b.view(),
                          rb + std::size_t(b.rows) * cb, side),
                      direct_ssd(a, ra, ca, b, rb, cb, side))
                << cpu::name(isa) << ", side " << side << ", " << channels << " channels";
          }
          // One patch of A against lists of patches of B, of every length
          // around the batches of four.
          const PatchSsds ssds = patch_ssds_of(side, channels, isa);
          for (std::size_t count = 0; count <= 9; ++count) {
            const int ra = int(rng() % (a.rows - side + 1)), ca = int(rng() % (a.cols - side + 1));
            std::vector<std::size_t> at_b;
            std::vector<uint64_t> expected, out(count + 1, 7);
            for (std::size_t i = 0; i < count; ++i) {
              const int rb = i == 0 ? b.rows - side : int(rng() % (b.rows - side + 1)),
                        cb = i == 0 ? b.cols - side : int(rng() % (b.cols - side + 1));
              at_b.push_back(rb + std::size_t(b.rows) * cb);
              expected.push_back(direct_ssd(a, ra, ca, b, rb, cb, side));
            }
            ssds(a.view(), ra + std::size_t(a.rows) * ca, b.view(), at_b.data(), count, side,
                 out.data());
            expected.push_back(7);  // nothing past the count
            EXPECT_EQ(out, expected) << cpu::name(isa) << ", side " << side << ", " << channels
                                     << " channels, " << count << " patches of B";
          }
        }
}

}  // namespace
}  // namespace patchfield
