// The two layouts of an image's samples: the column-major planes that Image
// holds (the host arrays' layout) and the row-major interleaved samples of
// the files. Converting one into the other touches each in long strides;
// done in tiles of 64 x 64 pixels, both stay in cache.
#pragma once

#include <algorithm>
#include <cstddef>

namespace patchfield::io::detail {

// Calls visit(row, col) for every pixel of rows [first_row, last_row) and
// columns [0, cols), tile by tile.
template <class Visit>
void in_tiles(std::size_t first_row, std::size_t last_row, std::size_t cols, const Visit& visit) {
  constexpr std::size_t kTile = 64;
  for (std::size_t r0 = first_row; r0 < last_row; r0 += kTile)
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile)
      for (std::size_t c = c0; c < std::min(cols, c0 + kTile); ++c)
        for (std::size_t r = r0; r < std::min(last_row, r0 + kTile); ++r) visit(r, c);
}

}  // namespace patchfield::io::detail
