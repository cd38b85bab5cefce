// The sum of squared pixel differences of two square patches over every
// channel of two images, the patches given by their top-left pixels: the
// patch error that mapping_error and mapping_ssd measure at every pixel of a
// field, and the pipeline at every slot of its k-lists.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"
#include "evaluate/mapping_error.h"

namespace patchfield {

// at_a, at_b: the top-left pixels (row + col * rows) of the patches of side
// `side` in a and b, each inside its image; a and b have the same channels.
// Returns the exact sum.
using PatchSsd = uint64_t (*)(const ImageView& a, std::size_t at_a, const ImageView& b,
                              std::size_t at_b, int32_t side);

// The body for patches of this side (0 to 65535) on images of this many
// channels, with the fastest instructions up to `up_to` (all give the same
// sums): bodies for sides 4, 8 and 16 on up to three channels, vector ones
// among them, and one loop over any side and channels.
PatchSsd patch_ssd_of(int32_t side, int32_t channels, cpu::Isa up_to = cpu::kFastest);

// The sums of one patch of a against `count` patches of b: out[i] is the sum
// of the patch at at_a against the patch at at_b[i] (as PatchSsd), the
// patch of a read once for all of them.
using PatchSsds = void (*)(const ImageView& a, std::size_t at_a, const ImageView& b,
                           const std::size_t* at_b, std::size_t count, int32_t side,
                           uint64_t* out);
PatchSsds patch_ssds_of(int32_t side, int32_t channels, cpu::Isa up_to = cpu::kFastest);

namespace patch_ssd {
// The bodies of a side of 4, 8 or 16 on up to three channels.
template <cpu::Isa kIsa> PatchSsd body(int32_t side);
template <cpu::Isa kIsa> PatchSsds batch(int32_t side, int32_t channels);
}  // namespace patch_ssd

}  // namespace patchfield
