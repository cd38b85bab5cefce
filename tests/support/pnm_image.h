// Reading the binary PGM (P5) and PPM (P6) test images, with 8-bit samples,
// into the layout of a host array: column-major, one channel plane after
// another (rows x cols x channels).
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace patchfield::testing {

struct PnmImage {
  int rows = 0;
  int cols = 0;
  int channels = 0;
  std::vector<uint8_t> pixels;
};

inline PnmImage read_pnm(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  auto next_number = [&] {
    file >> std::ws;
    while (file.peek() == '#') {
      std::string comment;
      std::getline(file, comment);
      file >> std::ws;
    }
    int value = -1;
    file >> value;
    return value;
  };
  std::string magic;
  file >> magic;
  PnmImage image;
  image.channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  image.cols = next_number();
  image.rows = next_number();
  const int max_value = next_number();
  if (image.channels == 0 || image.rows <= 0 || image.cols <= 0 || max_value != 255) {
    throw std::runtime_error(path + " is not an 8-bit binary PGM or PPM image");
  }
  file.get();  // the single whitespace before the samples
  std::vector<uint8_t> interleaved(static_cast<std::size_t>(image.rows) * image.cols *
                                   image.channels);
  file.read(reinterpret_cast<char*>(interleaved.data()),
            static_cast<std::streamsize>(interleaved.size()));
  if (!file) throw std::runtime_error(path + " is truncated");
  image.pixels.resize(interleaved.size());
  for (int r = 0; r < image.rows; ++r)
    for (int c = 0; c < image.cols; ++c)
      for (int k = 0; k < image.channels; ++k)
        image.pixels[r + (c + static_cast<std::size_t>(k) * image.cols) * image.rows] =
            interleaved[(static_cast<std::size_t>(r) * image.cols + c) * image.channels + k];
  return image;
}

}  // namespace patchfield::testing
