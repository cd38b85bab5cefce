// Reading and writing 8-bit images for the command-line tool, through stb.
// Images are held the way the host arrays hold them: column-major, one plane
// per channel (rows x cols x channels), so they go to match() unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace patchfield::tool {

struct Image {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t channels = 0;  // 1 (grey) or 3 (colour)
  std::vector<uint8_t> pixels;  // rows * cols * channels, column-major planes

  uint8_t& at(int32_t row, int32_t col, int32_t channel) {
    return pixels[static_cast<std::size_t>(row) +
                  static_cast<std::size_t>(rows) * (col + static_cast<std::size_t>(cols) * channel)];
  }
  uint8_t at(int32_t row, int32_t col, int32_t channel) const {
    return const_cast<Image*>(this)->at(row, col, channel);
  }
};

// Reads PNG, JPEG, PGM/PPM (and the other formats stb knows). Grey and
// grey+alpha files give one channel, RGB and RGBA three; alpha is dropped.
// Throws std::runtime_error naming the file and the reason.
Image read_image(const std::string& path);

// Writes a PNG; throws std::runtime_error naming the file on failure.
void write_png(const std::string& path, const Image& image);

}  // namespace patchfield::tool
