/*
 * Turns a planar, column-major image into row-major packed words, then cuts square patches from it
 * by reading runs of consecutive words and splitting each into its three channel bytes. The packed
 * image owns its pixels, so the source planes are not needed once it is built. Copying tests no
 * bounds: positions and side have to pass the validation against the same image first, in 64 bits,
 * and are narrowed to 32 bits afterwards.
 */
#include "patches/crop_grid.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace patchfield {

PackedImage PackedImage::from_planes(const uint8_t* planes, int32_t rows, int32_t cols) {
  PackedImage packed;
  packed.width = cols;
  packed.height = rows;
  const std::size_t plane = std::size_t(rows) * cols;
  packed.pixels.resize(plane);
  const uint8_t* c0 = planes;
  const uint8_t* c1 = planes + plane;
  const uint8_t* c2 = planes + 2 * plane;
  // A transpose, in tiles that stay in cache for both the column-major reads
  // and the row-major writes.
  // Tile bounds in 64 bits: a tile may end past a side of 2147483647.
  constexpr int64_t kTile = 64;
  for (int64_t i0 = 0; i0 < rows; i0 += kTile) {
    // The last tile is cut at the image's edge: 100 rows give tiles 0..63 and 64..99. The minimum
    // never exceeds rows, so the cast back to 32 bits is exact.
    const auto i1 = static_cast<int32_t>(std::min<int64_t>(rows, i0 + kTile));
    for (int64_t j0 = 0; j0 < cols; j0 += kTile) {
      const auto j1 = static_cast<int32_t>(std::min<int64_t>(cols, j0 + kTile));
      for (auto i = static_cast<int32_t>(i0); i < i1; ++i) {
        uint32_t* to = packed.pixels.data() + std::size_t(i) * cols;
        for (auto j = static_cast<int32_t>(j0); j < j1; ++j) {
          const std::size_t from = i + std::size_t(j) * rows;
          // Bits 24-31 stay zero. Channel values 10, 20 and 30 become 0x1E140A.
          to[j] = uint32_t{c0[from]} | uint32_t{c1[from]} << 8 | uint32_t{c2[from]} << 16;
        }
      }
    }
  }
  return packed;
}

void copy_patches(const PackedImage& image, int32_t side, const int32_t* xs, const int32_t* ys,
                  int32_t count, PatchLayout layout, uint8_t* out) {
  const std::size_t area = std::size_t(side) * side;
  // Offsets of a patch's three channel vectors and of consecutive patches.
  const bool stacked = layout == PatchLayout::Stacked;
  // For side 4 and 10 patches, area is 16. Stacked steps 16 between channels and 48 between
  // patches, so channel 1 of patch 2 starts at 2 * 48 + 16 = 112; Planar steps 160 and 16, so it
  // starts at 2 * 16 + 160 = 192.
  const std::size_t channel_step = stacked ? area : area * count;
  const std::size_t patch_step = stacked ? 3 * area : area;
  for (int32_t n = 0; n < count; ++n) {
    uint8_t* c0 = out + n * patch_step;
    uint8_t* c1 = c0 + channel_step;
    uint8_t* c2 = c1 + channel_step;
    // Runs on across the patch's rows without a reset, which keeps it equal to j * side + k.
    std::size_t e = 0;
    for (int32_t j = 0; j < side; ++j) {
      const uint32_t* pixel = image.row(ys[n] + j) + xs[n];
      for (int32_t k = 0; k < side; ++k, ++e) {
        const uint32_t word = pixel[k];
        c0[e] = static_cast<uint8_t>(word);
        c1[e] = static_cast<uint8_t>(word >> 8);
        c2[e] = static_cast<uint8_t>(word >> 16);
      }
    }
  }
}

void validate_patches(const PackedImage& image, int64_t side, const int64_t* xs, const int64_t* ys,
                      int32_t count, const char* image_name, const char* cols_name,
                      const char* rows_name, const char* side_name) {
  // Tested before the positions, and even when count is 0: with a side of 0, a start equal to the
  // extent would pass the check below.
  if (side < 1) {
    throw std::invalid_argument(std::string(side_name) + " is " + std::to_string(side) +
                                "; it must be at least 1");
  }
  auto check = [&](int64_t start, int32_t extent, const char* name, const char* what, int32_t n) {
    if (start >= 0 && start + side <= extent) return;
    // Kept apart because no start can fit here: side 12 in an extent of 10 would make the other
    // message offer the range 1 to -1.
    if (side > extent) {
      throw std::invalid_argument(std::string(name) + "(" + std::to_string(n + 1) + ") is " +
                                  std::to_string(start + 1) + ": a patch of side " +
                                  std::to_string(side) + " does not fit in " + image_name +
                                  ", which has " + std::to_string(extent) + " " + what);
    }
    // Positions are reported 1-based. With extent 100 and side 16 the largest value is 85, that is
    // start 84, whose patch ends exactly at 100.
    throw std::invalid_argument(
        std::string(name) + "(" + std::to_string(n + 1) + ") is " + std::to_string(start + 1) +
        ": patch " + std::to_string(n + 1) + " of side " + std::to_string(side) + " leaves " +
        image_name + ", whose " + what + " run from 1 to " + std::to_string(extent) +
        " (the value must lie between 1 and " + std::to_string(extent - side + 1) + ")");
  };
  // Both coordinates of a patch are tested before the next patch, so the lowest bad patch is
  // reported, its column first.
  for (int32_t n = 0; n < count; ++n) {
    check(xs[n], image.width, cols_name, "columns", n);
    check(ys[n], image.height, rows_name, "rows", n);
  }
}

}  // namespace patchfield
