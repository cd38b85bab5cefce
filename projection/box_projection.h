// The plus-kernel (box) projection: the sum of every width x width patch of a
// uint8 image, at constant cost per pixel whatever the width.
#pragma once

#include <cstdint>

#include "cpu/isa.h"

namespace patchfield {

// image: rows x cols uint8, column-major. out: rows x cols, zero-filled by the
// caller; cell (i, j) with i <= rows - width and j <= cols - width receives the
// sum of the patch whose top-left pixel is (i, j), modulo 2^16 (int16_t) or
// 2^32 (int32_t) read as two's complement; the last width - 1 rows and columns
// are not written. Requires 1 <= width <= min(rows, cols). up_to: the
// highest instruction set the projection may use (cpu/isa.h).
template <class Out>
void box_projection(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, Out* out,
                    cpu::Isa up_to = cpu::kFastest);

// Throws std::invalid_argument, naming the width by width_name (the
// caller's name for it), unless 1 <= width <= min(rows, cols).
void validate_box_projection(int32_t rows, int32_t cols, int32_t width,
                             const char* width_name = "width");

extern template void box_projection<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*,
                                             cpu::Isa);
extern template void box_projection<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*,
                                             cpu::Isa);

}  // namespace patchfield
