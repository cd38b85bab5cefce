/*
 * Copies a field into the top left corner of one with the image's extent, leaving the added rows
 * and columns without a match.
 */
#include "pipeline/full_size_field.h"

#include <limits>
#include <stdexcept>
#include <string>

namespace patchfield {

Field full_size_field(const Field& field, int32_t image_rows, int32_t image_cols) {
  // Equal sizes pass and give a plain copy; a smaller image would have no slots for the last
  // positions.
  if (image_rows < field.rows || image_cols < field.cols)
    throw std::invalid_argument("the image (" + std::to_string(image_rows) + " x " +
                                std::to_string(image_cols) +
                                ", rows x columns) must hold the field's positions (" +
                                std::to_string(field.rows) + " x " + std::to_string(field.cols) + ")");
  Field full = field;
  full.rows = image_rows;
  full.cols = image_cols;
  const std::size_t slots = std::size_t(image_rows) * image_cols * field.k;
  full.match_row.assign(slots, -1);
  full.match_col.assign(slots, -1);
  full.ssd.assign(slots, std::numeric_limits<uint64_t>::max());
  full.error.assign(slots, std::numeric_limits<float>::infinity());
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < field.k; ++s) {
        // The two fields differ in extent, so each works out its own slot index; full's needs the
        // rows and cols set above.
        const std::size_t from = field.slot(r, c, s), to = full.slot(r, c, s);
        full.match_row[to] = field.match_row[from];
        full.match_col[to] = field.match_col[from];
        full.ssd[to] = field.ssd[from];
        full.error[to] = field.error[from];
      }
  return full;
}

}  // namespace patchfield
