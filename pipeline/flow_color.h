// Offsets of a field as a flow, and its colour coding on the Middlebury
// colour wheel: hue is the direction, saturation the square root of the
// length over a scale (longer offsets are drawn darker). The tool's
// offsets.flo and offsets.png, and Python's result.offsets and
// patchfield.flow_to_color.
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/field.h"

namespace patchfield {

// round(clamp(unit, 0, 1) * 255) as std::lround rounds (halves away from
// zero), without its call: the byte of a colour channel in [0, 1].
inline uint8_t unit_to_byte(double unit) {
  const double scaled = (unit > 0 ? (unit < 1 ? unit : 1) : 0) * 255;  // NaN: 0
  const int whole = static_cast<int>(scaled);
  return static_cast<uint8_t>(whole + (scaled - whole >= 0.5));  // the difference is exact
}

// The offsets of the best matches: field.rows x field.cols x 2, column-major
// planes, u = matched column - column in plane 0, v = matched row - row in
// plane 1 (the two components of a Middlebury .flo file). On up to
// `threads` threads.
std::vector<float> best_offsets(const Field& field, int32_t threads = 1);
// The same into `flow` (2 x field.rows x field.cols values, every one
// written, each part first touched by the thread that fills it).
void best_offsets(const Field& field, float* flow, int32_t threads = 1);

// Vectors longer than this (the .flo "unknown" value is 1e10) or NaN are no
// flow: drawn black, left out of the scale.
constexpr double unknown_flow_threshold = 1e9;

// The length that gets full saturation when no scale is given: the 90th
// percentile of the known lengths, at least 1. Far matches are few in a
// field of ordinary motion but reach far; they are clipped (drawn darker)
// rather than let wash out the motion of the rest. On up to `threads` threads.
double flow_color_scale(const float* flow, int32_t rows, int32_t cols, int32_t threads = 1);

// flow: rows x cols x 2 column-major (u plane, then v plane); out: rows x cols
// x 3, column-major planes (R, G, B). scale > 0, or 0 for flow_color_scale.
// A vector of length L <= scale is the wheel's hue at saturation
// sqrt(L / scale) (white for no motion, half saturation at a quarter of the
// scale), so that motions of a pixel or two show beside ten times longer
// ones; a longer vector is its full hue at 0.75 brightness; an unknown one
// is black.
// Throws std::invalid_argument for a negative or not finite scale or a
// negative size. Colours on up to `threads` threads.
void flow_to_color(const float* flow, int32_t rows, int32_t cols, double scale, uint8_t* out,
                   int32_t threads = 1);

}  // namespace patchfield
