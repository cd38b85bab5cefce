#include "pipeline/rebuild.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace patchfield {

namespace {

std::string size_text(int32_t rows, int32_t cols) { return std::to_string(rows) + " x " + std::to_string(cols); }

void validate_rebuild(const Field& field, const ImageView& a, const ImageView& b, const RebuildOptions& options) {
  const int32_t side = field.patch_side;
  if (side < 1) throw std::invalid_argument("field: patch side must be positive");
  if (a.rows != field.rows + side - 1 || a.cols != field.cols + side - 1)
    throw std::invalid_argument("a: " + size_text(a.rows, a.cols) + " pixels, but the field of " +
                                size_text(field.rows, field.cols) + " positions of side " + std::to_string(side) +
                                " covers " + size_text(field.rows + side - 1, field.cols + side - 1));
  if (a.channels != b.channels)
    throw std::invalid_argument("a and b: " + std::to_string(a.channels) + " and " + std::to_string(b.channels) +
                                " channels; both must have the same");
  if (b.rows < side || b.cols < side)
    throw std::invalid_argument("b: " + size_text(b.rows, b.cols) + " pixels, smaller than a patch of side " +
                                std::to_string(side));
  if (options.k < 1 || options.k > field.k)
    throw std::invalid_argument("k: " + std::to_string(options.k) + ", must be from 1 to the field's k, " +
                                std::to_string(field.k));
  const std::size_t slots = static_cast<std::size_t>(field.rows) * field.cols * field.k;
  if (field.match_row.size() != slots || field.match_col.size() != slots)
    throw std::invalid_argument("field: its match arrays do not hold rows x cols x k slots");
  for (std::size_t s = 0; s < slots; ++s)
    if (field.match_row[s] < 0 || field.match_row[s] > b.rows - side || field.match_col[s] < 0 ||
        field.match_col[s] > b.cols - side)
      throw std::invalid_argument("field: match (" + std::to_string(field.match_row[s]) + ", " +
                                  std::to_string(field.match_col[s]) + ") is not a patch position of b (rows 0 to " +
                                  std::to_string(b.rows - side) + ", columns 0 to " + std::to_string(b.cols - side) +
                                  ")");
}

}  // namespace

void rebuild(const Field& field, const ImageView& a, const ImageView& b, uint8_t* out,
             const RebuildOptions& options) {
  validate_rebuild(field, a, b, options);
  const int32_t side = field.patch_side, rows = a.rows, cols = a.cols;
  const std::size_t plane = static_cast<std::size_t>(rows) * cols;
  const std::size_t b_plane = static_cast<std::size_t>(b.rows) * b.cols;
  std::vector<uint32_t> sum(plane * b.channels, 0);
  std::vector<uint32_t> count(plane, 0);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < options.k; ++s) {
        const std::size_t slot = field.slot(r, c, s);
        const int32_t br = field.match_row[slot], bc = field.match_col[slot];
        for (int32_t dc = 0; dc < side; ++dc)
          for (int32_t dr = 0; dr < side; ++dr) {
            const std::size_t pixel = (r + dr) + static_cast<std::size_t>(rows) * (c + dc);
            const std::size_t source = (br + dr) + static_cast<std::size_t>(b.rows) * (bc + dc);
            ++count[pixel];
            for (int32_t ch = 0; ch < b.channels; ++ch) sum[pixel + plane * ch] += b.pixels[source + b_plane * ch];
          }
      }
  for (std::size_t i = 0; i < sum.size(); ++i) {
    const uint32_t n = count[i % plane];
    out[i] = static_cast<uint8_t>(n ? (sum[i] + n / 2) / n : 0);
  }
}

}  // namespace patchfield
