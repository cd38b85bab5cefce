// The exact sum of squared differences of two side x side patches over every
// plane of two images (column-major, the planes one after another), the
// patches given by their top-left pixels: the true error that measure_field
// reports for every slot of a k-list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"
#include "pipeline/match.h"

namespace patchfield {

using PatchSsd = uint64_t (*)(const ImageView& a, std::size_t at_a, const ImageView& b,
                              std::size_t at_b);

// The body for patch side 4, 8 or 16 with the fastest instructions up to
// `up_to` (all give the same sums).
PatchSsd patch_ssd_of_side(int32_t side, cpu::Isa up_to = cpu::kFastest);

namespace patch_ssd {
template <cpu::Isa kIsa> PatchSsd body(int32_t side);
}  // namespace patch_ssd

}  // namespace patchfield
