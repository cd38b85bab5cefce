// The single-step Gray-code kernel (GCK) filter: from the projection image of
// one kernel, the projection image of an alpha-related kernel, at two
// additions per pixel whatever the kernel size.
#pragma once

#include <cstdint>

#include "cpu/isa.h"

namespace patchfield {

// One step: the arguments nWidth16u, bCurAlphaPos, nDelta and bHorizMovement
// of the StepProj modules.
struct GrayCodeStep {
  uint16_t width;       // kernel side c: the region spans positions c to extent - c (- 1)
  bool alpha_positive;  // plus form: out = in + in(P) + out(P); else in - in(P) - out(P)
  uint16_t delta;       // distance to the step partner P along the movement
  bool horizontal;      // movement along the rows (P is delta columns back), else down the columns
};

// Where the written region ends along the movement: at extent - width, or
// one position earlier.
enum class StepRegionEnd : int { at_extent_minus_width = 0, one_before = 1 };

// in, out: rows x cols, column-major; out is zero-filled by the caller and
// must not overlap in. With kBlocks = 3 the matrix holds three channel blocks
// of floor(cols / 3) columns each (the last cols mod 3 columns belong to none);
// with kBlocks = 1 it is one block. Within each block, for every position of
// the region
//   vertical:   rows width .. rows - width - end,  block columns 1 .. e - 1
//   horizontal: rows 1 .. rows - 1,  block columns width .. e - width - end
// (end = 0 or 1 by kEnd), visited in the order of the columns and down each
// column, out = in +- (in(P) + out(P)), with P the position delta rows (or
// block columns) back and out(P) what the output holds then (0 outside the
// region). Arithmetic wraps modulo 2^16 or 2^32; nothing else is written.
// Requires the bounds that validate_gray_code_step checks. up_to: the
// highest instruction set the step may use (cpu/isa.h).
template <class T, int kBlocks, StepRegionEnd kEnd>
void gray_code_step(const T* in, int32_t rows, int32_t cols, const GrayCodeStep& step, T* out,
                    cpu::Isa up_to = cpu::kFastest);

// The names that validate_gray_code_step reports, the caller's own.
struct GrayCodeStepNames {
  const char* image = "in";
  const char* width = "step.width";
  const char* delta = "step.delta";
};

// Throws std::invalid_argument, naming the image or the step argument and
// the limit, unless 1 <= width, delta <= width and the extent along the
// movement (rows, or the block's columns) holds at least 2·width - 1 + end
// positions, so that the region is not of negative length.
void validate_gray_code_step(int32_t rows, int32_t cols, int blocks, StepRegionEnd end,
                             const GrayCodeStep& step, const GrayCodeStepNames& names = {});

// The four members of the StepProj family.
extern template void gray_code_step<int16_t, 3, StepRegionEnd::at_extent_minus_width>(
    const int16_t*, int32_t, int32_t, const GrayCodeStep&, int16_t*, cpu::Isa);
extern template void gray_code_step<int32_t, 3, StepRegionEnd::one_before>(const int32_t*, int32_t,
                                                                           int32_t,
                                                                           const GrayCodeStep&,
                                                                           int32_t*, cpu::Isa);
extern template void gray_code_step<int16_t, 1, StepRegionEnd::one_before>(const int16_t*, int32_t,
                                                                           int32_t,
                                                                           const GrayCodeStep&,
                                                                           int16_t*, cpu::Isa);
extern template void gray_code_step<int32_t, 1, StepRegionEnd::one_before>(const int32_t*, int32_t,
                                                                           int32_t,
                                                                           const GrayCodeStep&,
                                                                           int32_t*, cpu::Isa);

}  // namespace patchfield
