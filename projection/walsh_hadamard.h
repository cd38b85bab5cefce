// The 2-D Walsh-Hadamard kernels as a Gray-code kernel sequence: which step
// of the Gray-code filter gives each kernel's projection from an earlier
// one, and how an image must be laid out so that every projection is exact.
//
//   const auto steps = walsh_hadamard_steps(8, 16);
//   const auto canvas = walsh_hadamard_canvas(8, rows, cols);
//   const auto padded = place_on_canvas(image, 1, canvas);
//   const auto projections = walsh_hadamard_projections<int32_t>(padded, canvas, 1, steps);
//   // projections[0]: box projection of padded; projections[k]: one step from
//   // projections[steps[k].source_kernel] with the arguments steps[k].step
//
// Kernel (u, v) of side n is W_u(r)·W_v(c) for the pixel at row r, column c
// of the patch, where W_s is the Walsh function of length n with s sign
// changes (sequency s) and W_s(0) = +1.
#pragma once

#include <cstdint>
#include <vector>

#include "projection/gray_code_step.h"

namespace patchfield {

struct GckStep {
  // The kernel whose projection image is the step's input: an earlier entry
  // of the sequence, or -1 for entry 0, the box kernel (the box projection).
  int source_kernel;
  GrayCodeStep step;  // width = the side; unused for entry 0
  int row_sequency;   // u: sign changes of the kernel down a column
  int col_sequency;   // v: sign changes along a row
  // +1 or -1: the projection image holds sign x the correlation with kernel
  // (u, v); every step negates, so sign = (-1)^(steps from the box kernel).
  int sign;
};

// The Walsh function of sequency s and length 2^bits is (-1)^(level_bits(s) . t):
// bit l of the result says that the kernel's halves of length 2^l, at every
// level-l split, differ in sign. It is the Gray code of s read backwards.
unsigned level_bits(int sequency, int bits);

// The first `count` of the side x side Walsh-Hadamard kernels in order of
// total sequency u + v (diagonal by diagonal, alternating as a zig-zag scan:
// (0,0), (0,1), (1,0), (2,0), (1,1), (0,2), ...), each derived from the
// latest earlier kernel that lies one step away. side is a power of two from
// 1 to 32768 and 1 <= count <= side·side, else std::invalid_argument.
std::vector<GckStep> walsh_hadamard_steps(int side, int count);

// Where an image sits in the zero canvas that makes every projection of the
// sequence exact, for all four StepProj members: the projection image over the
// canvas equals the correlation of the zero-extended canvas with the kernel at
// every cell, so in particular at every pixel of the image taken as the
// top-left corner of a patch (patches that reach past the image's last row or
// column see zeros there).
struct WalshHadamardCanvas {
  int32_t rows;        // image rows + 3·side - 1
  int32_t block_cols;  // columns of one channel block: image columns + 3·side - 1
  int32_t row_offset;  // image row 0 is canvas row 2·side - 1
  int32_t col_offset;  // image column 0 is block column 2·side - 1
  int32_t image_rows;
  int32_t image_cols;
};

// Throws std::invalid_argument when side is not a power of two from 1 to 32768,
// an image side is negative, or the canvas does not fit 32-bit counts.
WalshHadamardCanvas walsh_hadamard_canvas(int side, int32_t image_rows, int32_t image_cols);

// image: canvas.image_rows x canvas.image_cols x channels, column-major, the
// channel planes one after another (an M x N x 3 host array). Returns the
// canvas.rows x (channels · canvas.block_cols) column-major canvas: zero, with
// channel k placed in block k at (row_offset, col_offset). Three channels so
// laid out are what the three-channel members read as their channel blocks.
std::vector<uint8_t> place_on_canvas(const uint8_t* image, int channels,
                                     const WalshHadamardCanvas& canvas);

// projection: a projection image over a canvas of `channels` blocks. out:
// image_rows x image_cols, receives the cells of channel `channel` that belong
// to the image's pixels.
template <class T>
void image_region(const T* projection, const WalshHadamardCanvas& canvas, int channel, T* out);

// The whole sequence in C++, as the modules compute it: projections[k] is
// the canvas-sized projection image of kernel k of `steps` (side = the steps'
// width), computed from canvas_image (place_on_canvas) with the box projection
// and the StepProj member of T and `channels` (1 or 3).
template <class T>
std::vector<std::vector<T>> walsh_hadamard_projections(const std::vector<uint8_t>& canvas_image,
                                                       const WalshHadamardCanvas& canvas,
                                                       int channels,
                                                       const std::vector<GckStep>& steps);

// One kernel of the sequence: out (canvas-sized, zero-filled) receives the
// box projection of canvas_image for entry 0 (source unused), else the step
// s.step from source, the projection image of kernel s.source_kernel. This
// is what walsh_hadamard_projections does per kernel, for callers that keep
// only the projection images still to be used.
template <class T>
void walsh_hadamard_projection(const std::vector<uint8_t>& canvas_image,
                               const WalshHadamardCanvas& canvas, int channels, const GckStep& s,
                               const T* source, T* out);

extern template void walsh_hadamard_projection<int16_t>(const std::vector<uint8_t>&,
                                                        const WalshHadamardCanvas&, int,
                                                        const GckStep&, const int16_t*, int16_t*);
extern template void walsh_hadamard_projection<int32_t>(const std::vector<uint8_t>&,
                                                        const WalshHadamardCanvas&, int,
                                                        const GckStep&, const int32_t*, int32_t*);
extern template std::vector<std::vector<int16_t>> walsh_hadamard_projections<int16_t>(
    const std::vector<uint8_t>&, const WalshHadamardCanvas&, int, const std::vector<GckStep>&);
extern template std::vector<std::vector<int32_t>> walsh_hadamard_projections<int32_t>(
    const std::vector<uint8_t>&, const WalshHadamardCanvas&, int, const std::vector<GckStep>&);
extern template void image_region<int16_t>(const int16_t*, const WalshHadamardCanvas&, int,
                                           int16_t*);
extern template void image_region<int32_t>(const int32_t*, const WalshHadamardCanvas&, int,
                                           int32_t*);

}  // namespace patchfield
