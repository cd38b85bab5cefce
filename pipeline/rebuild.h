// An image rebuilt from the patches of B that a field matches ("voting"):
// every matched patch of B is laid where its patch of A lies, and every pixel
// takes the weighted mean of the pixels laid on it. This is the tool's
// rebuilt.png and Python's patchfield.rebuild, and the step that hole filling
// and synthesis repeat at every scale.
#pragma once

#include <cstdint>

#include "pipeline/field.h"

namespace patchfield {

struct RebuildOptions {
  int32_t k = 1;  // slots of each position that vote, 1 to field.k (the best first)
  // 0: every vote weighs the same. Else a vote of a match with patch SSD d
  // weighs exp(-d / (2 sigma^2 side^2)): sigma is the RMS pixel error (per
  // pixel of the patch, all channels summed) at which a vote weighs e^-1/2.
  double sigma = 0;
};

// a: the image whose patch positions the field covers (its size, field.rows +
// side - 1 by field.cols + side - 1); b: the image the matches point into,
// with as many channels as a. out: a.rows x a.cols x b.channels, column-major
// planes, like ImageView. Each pixel is the weighted mean of the votes on it,
// rounded half up; slots holding "no match" (row -1, as masked positions of
// A report) do not vote, and a pixel without a vote keeps a's pixel. sigma > 0
// reads field.ssd. Throws std::invalid_argument, before writing, for sizes
// that do not fit the field, matches outside b, or sigma < 0. The votes are
// laid on up to `threads` threads, each on its own columns of a: the image
// is the same on any number.
void rebuild(const Field& field, const ImageView& a, const ImageView& b, uint8_t* out,
             const RebuildOptions& options = {}, int32_t threads = 1);

}  // namespace patchfield
