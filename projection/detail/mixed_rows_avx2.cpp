// The AVX2 body of pack_narrow_pair: narrow_pairs.h in 256-bit registers.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "projection/detail/narrow_pairs.h"

namespace patchfield::detail {
namespace avx2 {

struct Lanes {
  using Reg = __m256i;
  static constexpr std::size_t kCount = 16;
  // The cast keeps the low 16 bits, so a multiplier above 32767 survives: 43691 for step 3 becomes
  // the lane 0xaaab.
  static Reg set1(int32_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static Reg load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
  static void store(uint16_t* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
  // Saturation keeps a large sum on its own side of the clamp: 32760 + 20 stays at 32767 and
  // clamps to high, where a wrapped sum would turn negative and clamp to low.
  static Reg adds(Reg a, Reg b) { return _mm256_adds_epi16(a, b); }
  static Reg add(Reg a, Reg b) { return _mm256_add_epi16(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm256_sub_epi16(a, b); }
  static Reg min(Reg a, Reg b) { return _mm256_min_epi16(a, b); }
  static Reg max(Reg a, Reg b) { return _mm256_max_epi16(a, b); }
  // The product must be unsigned because multipliers reach 2^15 and more. With step 3 and x = 100,
  // the high half of 100 * 43691 is 66, and the shift by 1 gives 33.
  static Reg mulhi(Reg a, Reg b) { return _mm256_mulhi_epu16(a, b); }
  static Reg srl(Reg a, int32_t n) { return _mm256_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  static Reg join(Reg a, Reg b) {
    return _mm256_or_si256(_mm256_and_si256(a, set1(0xff)), _mm256_slli_epi16(b, 8));
  }
};

}  // namespace avx2

template <>
void pack_narrow_pair<cpu::Isa::avx2>(const uint16_t* low, const NarrowQuantiser& quantise_low,
                                      const uint16_t* high, const NarrowQuantiser& quantise_high,
                                      std::size_t count, uint16_t* out) {
  avx2::pack_pairs<avx2::Lanes>(low, quantise_low, high, quantise_high, count, out);
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
