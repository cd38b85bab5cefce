// Small random images and masks of the matching tests, owned by the test.
#pragma once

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

}  // namespace patchfield::testing
