// Crops of the real test images, as match() takes them.
#pragma once

#include <cstdint>
#include <string>

#include "evaluate/image_view.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield::testing {

// rows x cols pixels of every channel from (row, col) on.
inline io::Image crop(const io::Image& image, int32_t row, int32_t col, int32_t rows,
                      int32_t cols) {
  io::Image out{rows, cols, image.channels, {}};
  out.pixels.resize(static_cast<std::size_t>(rows) * cols * image.channels);
  for (int32_t ch = 0; ch < image.channels; ++ch)
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r) out.at(r, c, ch) = image.at(row + r, col + c, ch);
  return out;
}

// A crop of a file of the test images' folder.
inline io::Image frame(const std::string& name, int32_t row, int32_t col, int32_t rows,
                       int32_t cols) {
  return crop(io::read_image(images_folder() + "/" + name), row, col, rows, cols);
}

inline ImageView view(const io::Image& image) {
  return {image.pixels.data(), image.rows, image.cols, image.channels};
}

}  // namespace patchfield::testing
