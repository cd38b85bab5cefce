/*
 * Sums the squared pixel differences of two patches plane by plane, and hands out the routine for
 * a patch side that suits the instruction set cpu::dispatch settles on.
 */
#include "pipeline/patch_ssd.h"

#include "cpu/detail/dispatch.h"

namespace patchfield {
namespace patch_ssd {
namespace {

// The side is a constant, so that the compiler forms a column's squares in
// vector lanes.
template <int32_t kSide>
uint64_t portable(const ImageView& a, std::size_t at_a, const ImageView& b, std::size_t at_b) {
  const std::size_t plane_a = std::size_t(a.rows) * a.cols, plane_b = std::size_t(b.rows) * b.cols;
  uint64_t sum = 0;
  for (int32_t ch = 0; ch < a.channels; ++ch) {
    // Each plane is summed in 32 bits and then added to the 64-bit total.
    uint32_t plane = 0;  // at most 16 x 16 x 255^2 < 2^24
    for (int32_t dc = 0; dc < kSide; ++dc) {
      const uint8_t* pa = a.pixels + ch * plane_a + at_a + std::size_t(dc) * a.rows;
      const uint8_t* pb = b.pixels + ch * plane_b + at_b + std::size_t(dc) * b.rows;
      for (int32_t dr = 0; dr < kSide; ++dr) {
        const int32_t d = int32_t(pa[dr]) - int32_t(pb[dr]);
        plane += static_cast<uint32_t>(d * d);
      }
    }
    sum += plane;
  }
  return sum;
}

}  // namespace

// Sides other than 4 and 8 all get the 16 x 16 body, so callers must pass only 4, 8 or 16.
template <> PatchSsd body<cpu::Isa::portable>(int32_t side) {
  switch (side) {
    case 4: return portable<4>;
    case 8: return portable<8>;
    default: return portable<16>;
  }
}

}  // namespace patch_ssd

PatchSsd patch_ssd_of_side(int32_t side, cpu::Isa up_to) {
  return cpu::dispatch<cpu::Isa::avx2>(
      up_to, [&](auto isa) { return patch_ssd::body<decltype(isa)::value>(side); });
}

}  // namespace patchfield
