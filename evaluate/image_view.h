// The image type of the core's routines that read pixels: uint8 planes,
// column-major, one after another.
#pragma once

#include <cstdint>

namespace patchfield {

// rows x cols x channels uint8, column-major, one plane per channel, as the
// host arrays hold an M x N x C image: element (row, col) of channel ch is at
// row + col * rows + ch * rows * cols. The same bytes are the channel blocks
// side by side of an M x (C·N) matrix, each block N columns wide.
struct ImageView {
  const uint8_t* pixels = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t channels = 1;
};

}  // namespace patchfield
