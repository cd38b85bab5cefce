/*
 * Supplies the patch sums as function pointers, so that callers choose a body once and then call
 * it per patch. patch_ssd_of returns the body for one pair of patches, patch_ssds_of the one for a
 * patch against many. Both send sides 4, 8 and 16 on up to three channels through the instruction
 * set dispatch, and everything else to the general loop with kSide 0.
 */
#include "evaluate/patch_ssd.h"

#include "cpu/detail/dispatch.h"

namespace patchfield {
namespace patch_ssd {
namespace {

// kSide 0: the side argument's. A fixed side lets the compiler form a
// column's squares in vector lanes.
template <int32_t kSide>
uint64_t portable(const ImageView& a, std::size_t at_a, const ImageView& b,
                  std::size_t at_b, int32_t side) {
  // With a fixed kSide the side argument is ignored, so a body must be called with the side it was
  // chosen for.
  const int32_t n = kSide ? kSide : side;
  // Channels are stored as whole planes one after another, so channel ch starts ch * rows * cols
  // bytes in.
  const std::size_t plane_a = std::size_t(a.rows) * a.cols,
                    plane_b = std::size_t(b.rows) * b.cols;
  uint64_t sum = 0;
  for (int32_t ch = 0; ch < a.channels; ++ch)
    for (int32_t dc = 0; dc < n; ++dc) {
      const uint8_t* pa = a.pixels + ch * plane_a + at_a + std::size_t(dc) * a.rows;
      const uint8_t* pb = b.pixels + ch * plane_b + at_b + std::size_t(dc) * b.rows;
      uint32_t column = 0;  // at most 65535 x 255^2 < 2^32
      for (int32_t dr = 0; dr < n; ++dr) {
        const int32_t d = int32_t(pa[dr]) - int32_t(pb[dr]);
        column += static_cast<uint32_t>(d * d);
      }
      // Added up in 64 bits, because two full columns of side 65535 would already overflow 32.
      sum += column;
    }
  return sum;
}

template <int32_t kSide>
void portable_batch(const ImageView& a, std::size_t at_a, const ImageView& b,
                    const std::size_t* at_b, std::size_t count, int32_t side, uint64_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = portable<kSide>(a, at_a, b, at_b[i], side);
}

}  // namespace

template <> PatchSsd body<cpu::Isa::portable>(int32_t side) {
  switch (side) {
    case 4: return portable<4>;
    case 8: return portable<8>;
    // Stands for side 16 alone: patch_ssd_of lets no side but 4, 8 and 16 reach this switch.
    default: return portable<16>;
  }
}

template <> PatchSsds batch<cpu::Isa::portable>(int32_t side, int32_t) {
  switch (side) {
    case 4: return portable_batch<4>;
    case 8: return portable_batch<8>;
    default: return portable_batch<16>;
  }
}

}  // namespace patch_ssd

PatchSsds patch_ssds_of(int32_t side, int32_t channels, cpu::Isa up_to) {
  if ((side != 4 && side != 8 && side != 16) || channels > 3) return patch_ssd::portable_batch<0>;
  // The instruction set arrives as the type of isa, so its value is a constant that can select a
  // template specialisation.
  return cpu::dispatch<cpu::Isa::avx2>(
      up_to, [&](auto isa) { return patch_ssd::batch<decltype(isa)::value>(side, channels); });
}

PatchSsd patch_ssd_of(int32_t side, int32_t channels, cpu::Isa up_to) {
  if ((side != 4 && side != 8 && side != 16) || channels > 3) return patch_ssd::portable<0>;
  return cpu::dispatch<cpu::Isa::avx2>(
      up_to, [&](auto isa) { return patch_ssd::body<decltype(isa)::value>(side); });
}

}  // namespace patchfield
