// Images for module tests through the native host: a deterministic texture
// as a host array, and the core's view of such an array.
#pragma once

#include <cstdint>
#include <vector>

#include "host/native/native_host.h"
#include "pipeline/match.h"

namespace patchfield::testing {

// Smooth ramps plus a hashed speckle, rows x cols (x channels when 3), uint8.
inline native::Array texture(std::size_t rows, std::size_t cols, std::size_t channels,
                             uint32_t salt) {
  std::vector<uint8_t> pixels(rows * cols * channels);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u + salt;
    h ^= h >> 15;
    const std::size_t r = i % rows, c = (i / rows) % cols;
    pixels[i] = static_cast<uint8_t>((r * 3 + c * 5 + (h & 63)) & 255);
  }
  return native::Array::of<uint8_t>(channels == 1
                                        ? std::vector<std::size_t>{rows, cols}
                                        : std::vector<std::size_t>{rows, cols, channels},
                                    pixels);
}

// A uint8 host array (M x N or M x N x 3) as the image match() reads.
inline ImageView view(const native::Array& image) {
  const std::vector<std::size_t> d = image.dims();
  return {image.data<uint8_t>(), static_cast<int32_t>(d[0]), static_cast<int32_t>(d[1]),
          d.size() == 3 ? static_cast<int32_t>(d[2]) : 1};
}

}  // namespace patchfield::testing
