// An image rebuilt from the patches of B that a field matches ("voting"):
// every matched patch of B is laid where its patch of A lies, and every pixel
// takes the mean of the pixels laid on it. This is the tool's rebuilt.png and
// Python's patchfield.rebuild; its options are where the choices of the vote
// (how many matches of each position, their weights, masks) belong.
#pragma once

#include <cstdint>

#include "pipeline/match.h"

namespace patchfield {

struct RebuildOptions {
  int32_t k = 1;  // slots of each position that vote, 1 to field.k (the best first)
};

// a: the image whose patch positions the field covers (its size, field.rows +
// side - 1 by field.cols + side - 1); b: the image the matches point into,
// with as many channels as a. out: a.rows x a.cols x b.channels, column-major
// planes, like ImageView; each pixel is the mean of the votes on it, rounded
// half up (the field covers every pixel of a). Throws std::invalid_argument,
// before writing, for sizes that do not fit the field or matches outside b.
void rebuild(const Field& field, const ImageView& a, const ImageView& b, uint8_t* out,
             const RebuildOptions& options = {});

}  // namespace patchfield
