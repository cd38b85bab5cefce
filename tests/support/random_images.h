// Small random images and masks of the matching tests, owned by the test,
// and the patch SSD straight from the pixels that their fields are checked against.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "pipeline/match.h"

namespace patchfield::testing {

struct Image {
  int32_t rows, cols, channels;
  std::vector<uint8_t> pixels;
  ImageView view() const { return {pixels.data(), rows, cols, channels}; }
};

// Pixels of `levels` grey levels 0, step, 2 step, ... (by default 4 levels
// 60 apart: many equal SSDs, so that the order of ties is tested too).
inline Image random_image(int32_t rows, int32_t cols, int32_t channels, std::mt19937& random,
                          uint32_t levels = 4, uint32_t step = 60) {
  Image image{rows, cols, channels, std::vector<uint8_t>(std::size_t(rows) * cols * channels)};
  for (auto& v : image.pixels) v = static_cast<uint8_t>(random() % levels * step);
  return image;
}

// Nonzero (any value 1 to 255) with the probability `allowed`.
inline std::vector<uint8_t> random_mask(int32_t rows, int32_t cols, double allowed,
                                        std::mt19937& random) {
  std::bernoulli_distribution keep(allowed);
  std::vector<uint8_t> mask(std::size_t(rows) * cols);
  for (auto& v : mask) v = keep(random) ? static_cast<uint8_t>(1 + random() % 255) : 0;
  return mask;
}

// Squared pixel differences summed over the side x side patches at (r, c)
// of a and (br, bc) of b, over every channel.
inline uint64_t naive_patch_ssd(const ImageView& a, const ImageView& b, int32_t side, int32_t r,
                                int32_t c, int32_t br, int32_t bc) {
  uint64_t ssd = 0;
  for (int32_t ch = 0; ch < a.channels; ++ch)
    for (int32_t dc = 0; dc < side; ++dc)
      for (int32_t dr = 0; dr < side; ++dr) {
        const int64_t d =
            int64_t(
                a.pixels[(r + dr) + std::size_t(a.rows) * (c + dc + std::size_t(a.cols) * ch)]) -
            b.pixels[(br + dr) + std::size_t(b.rows) * (bc + dc + std::size_t(b.cols) * ch)];
        ssd += uint64_t(d * d);
      }
  return ssd;
}

}  // namespace patchfield::testing
