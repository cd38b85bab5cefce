// A field spread over the pixels of A, for readers that expect a flow of the
// image's size rather than one value per patch position.
#pragma once

#include <cstdint>

#include "pipeline/field.h"

namespace patchfield {

// `field` over an image_rows x image_cols image A (at least the field's
// positions): position (r, c) keeps its slots, and the pixels where no patch
// lies (the last patch side - 1 rows and columns) hold "no match" in every
// slot (row and column -1, the largest uint64 SSD, an infinite error), as
// positions without a match do. Everything else is the field's.
Field full_size_field(const Field& field, int32_t image_rows, int32_t image_cols);

}  // namespace patchfield
