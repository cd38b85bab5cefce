// The true patch error of a nearest-neighbour field: for every patch of a
// reference image A, the Euclidean distance between its pixels and those of
// the patch of a target image B that the field maps it to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "evaluate/image_view.h"

namespace patchfield {

// The field and the region it is measured on. rows_1based / cols_1based hold,
// for pixel p = i + j * a.rows of A, the 1-based top-left row and column of
// its matched patch in B.
struct PatchField {
  const uint16_t* rows_1based = nullptr;
  std::size_t rows_elements = 0;  // elements available
  const uint16_t* cols_1based = nullptr;
  std::size_t cols_elements = 0;
  int32_t top_left = 0;      // t: first measured row and column
  int32_t bottom_right = 0;  // r: last rows and columns left out
  int32_t patch = 0;         // c: patch side
};

// out: a.rows x a.cols floats, zero-filled by the caller. For rows and
// columns t..(a.rows - r - 1) and t..(a.cols - r - 1) of A it receives the
// square root (in double, stored as float) of the sum over the c x c patch
// and every channel of the squared pixel differences; other cells are not
// written. Requires a field that validate_mapping_error accepts.
void mapping_error(const ImageView& a, const ImageView& b, const PatchField& field,
                   float* out);

// The same measure before the square root: out receives the exact sums of
// squared pixel differences (uint64), on the same cells.
void mapping_ssd(const ImageView& a, const ImageView& b, const PatchField& field,
                 uint64_t* out);

// The names that validate_mapping_error reports, the caller's own.
struct PatchFieldNames {
  const char* rows = "field.rows_1based";
  const char* cols = "field.cols_1based";
  const char* bottom_right = "field.bottom_right";
};

// Throws std::invalid_argument, naming the argument and the limit, unless
// every measured patch lies inside A and its match inside B, and the field
// holds an entry for every measured pixel. One pass over the measured region.
void validate_mapping_error(const ImageView& a, const ImageView& b, const PatchField& field,
                            const PatchFieldNames& names = {});

}  // namespace patchfield
