#include "projection/box_projection.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace patchfield {

void validate_box_projection(int32_t rows, int32_t cols, int32_t width) {
  if (width < 1 || width > rows || width > cols) {
    throw std::invalid_argument("nWidth16u is " + std::to_string(width) +
                                "; it must lie between 1 and the smaller image side, " +
                                std::to_string(rows < cols ? rows : cols));
  }
}

template <class Out>
void box_projection(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, Out* out) {
  const std::size_t m = static_cast<std::size_t>(rows);
  // Integral image S(i, j) = sum of image(0..i, 0..j), wrapping modulo 2^32.
  // Box sums are taken modulo 2^32 as well, and the int16 output keeps their
  // low 16 bits, which is the same as differencing the low 16 bits of S.
  std::vector<uint32_t> integral(m * static_cast<std::size_t>(cols));
  uint32_t* s = integral.data();
  uint32_t running = 0;
  for (std::size_t i = 0; i < m; ++i) {
    running += image[i];
    s[i] = running;
  }
  for (int32_t j = 1; j < cols; ++j) {
    const uint8_t* column = image + j * m;
    const uint32_t* left = s + (j - 1) * m;
    uint32_t* here = s + j * m;
    running = 0;
    for (std::size_t i = 0; i < m; ++i) {
      running += column[i];
      here[i] = running + left[i];
    }
  }

  const int32_t last_row = rows - width;
  const int32_t last_col = cols - width;
  const std::size_t c = static_cast<std::size_t>(width) - 1;
  for (int32_t j = 0; j <= last_col; ++j) {
    const uint32_t* right = s + (j + c) * m;
    const uint32_t* left = j > 0 ? s + (j - 1) * m : nullptr;
    Out* column = out + j * m;
    for (int32_t i = 0; i <= last_row; ++i) {
      uint32_t sum = right[i + c];
      if (i > 0) sum -= right[i - 1];
      if (left) {
        sum -= left[i + c];
        if (i > 0) sum += left[i - 1];
      }
      column[i] = static_cast<Out>(sum);
    }
  }
}

template void box_projection<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*);
template void box_projection<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);

}  // namespace patchfield
