// Square patches of three-channel uint8 images, cut at listed top-left
// positions into flat vectors, one patch per column.
//
//   auto packed = patchfield::PackedImage::from_planes(rgb, rows, cols);
//   std::vector<uint8_t> out(3 * side * side * count);
//   patchfield::copy_patches(packed, side, xs0, ys0, count, PatchLayout::Stacked, out.data());
#pragma once

#include <cstdint>
#include <vector>

namespace patchfield {

// An image stored row by row, one 32-bit word per pixel: channel 0 in bits
// 0-7, channel 1 in bits 8-15, channel 2 in bits 16-23, so that each patch row
// is read from consecutive words.
struct PackedImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;  // pixel (i, j) is word i * width + j

  // planes: rows x cols x 3 uint8, column-major, plane after plane.
  static PackedImage from_planes(const uint8_t* planes, int32_t rows, int32_t cols);
  const uint32_t* row(int32_t i) const { return pixels.data() + std::size_t(i) * width; }
};

enum class PatchLayout {
  Stacked,  // 3 * side^2 x count: the channel vectors of a patch one below the other
  Planar,   // side^2 x count x 3: channel k of every patch in plane k
};

// For patch n, 0-based top-left (ys[n], xs[n]), the side^2 pixels of each
// channel in row-major order (entry j * side + k is pixel (y + j, x + k)) go
// to column n of out, laid out as `layout` says. out holds
// 3 * side^2 * count bytes. Requires every patch inside the image and
// side >= 1; see validate_patches.
void copy_patches(const PackedImage& image, int32_t side, const int32_t* xs, const int32_t* ys,
                  int32_t count, PatchLayout layout, uint8_t* out);

// Throws std::invalid_argument, naming `side_name`, `image_name`, `cols_name`
// or `rows_name` and the first offending patch (1-based), unless side >= 1 and
// every patch lies inside the image: 0 <= xs[n], xs[n] + side <= width, and
// the same for rows. Coordinates are 0-based and of 64 bits, so that any
// 32-bit input can be tested before it is narrowed.
void validate_patches(const PackedImage& image, int64_t side, const int64_t* xs, const int64_t* ys,
                      int32_t count, const char* image_name, const char* cols_name,
                      const char* rows_name, const char* side_name = "side");

}  // namespace patchfield
