// The pictures a run draws of its field, each with the key that reads it:
// offsets in the colour-wheel coding with a small wheel and its scale in
// pixels, matched coordinates as red and green, and the patch errors on a
// heat scale with a colour bar and its scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "tools/image_io/image_io.h"

namespace patchfield::tool {

using io::Image;

// Each of these runs on up to `threads` threads and gives the same on any
// number. `offsets` are the field's best_offsets.

// The offset length drawn at full saturation: `requested` when positive,
// else the 90th percentile of the best matches' offset lengths (at least 1;
// flow_color_scale).
double offsets_scale(const Field& field, const float* offsets, double requested,
                     int32_t threads = 1);

// The root-mean-square pixel error drawn white: `requested` when positive,
// else the 99th percentile of the best matches' errors (at least 1), so that
// a few failed patches do not darken the rest.
double error_scale(const Field& field, int32_t channels, double requested, int32_t threads = 1);

// Offsets of the best matches in flow_to_color's coding (hue is the
// direction, saturation the square root of the length over `scale`), with
// the wheel drawn in the bottom-right corner and labelled with the scale in
// pixels when the picture has room for it.
Image offsets_picture(const Field& field, const float* offsets, double scale,
                      int32_t threads = 1);

// Where each best match lies in B: red = matched column / B's patch columns,
// green = matched row / B's patch rows. It reads well even where offsets are
// small, and a smooth picture means a coherent field.
Image coords_picture(const Field& field, int32_t threads = 1);

// Root-mean-square pixel error of every patch on a black-red-yellow-white
// scale, white at `scale` and above, with a colour bar labelled 0 and the
// scale along the bottom when the picture has room for it.
Image error_picture(const Field& field, int32_t channels, double scale, int32_t threads = 1);

// `text` in a 3 x 5 pixel font magnified `zoom` times, white on a black box,
// with its top-left corner at (row, col); cut where it leaves the picture.
// Draws digits, '.', '-', '+', 'e', 'p', 'x' and spaces.
void draw_label(Image& picture, int32_t row, int32_t col, const std::string& text, int32_t zoom);

// The scale as its label shows it: 3 significant digits, no trailing zeros.
std::string scale_text(double value);

}  // namespace patchfield::tool
