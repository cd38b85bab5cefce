// The box projection's AVX2 body: the kernel of box_sums.h in 256-bit
// registers.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "projection/detail/box_sums.h"

namespace patchfield::detail {
namespace avx2 {

template <class W> struct Words {
  using Word = W;
  using Reg = __m256i;
  static constexpr int32_t kCount = 32 / static_cast<int32_t>(sizeof(Word));
  static constexpr bool kShort = sizeof(Word) == 2;

  static Reg load(const Word* p) { return _mm256_loadu_si256(reinterpret_cast<const Reg*>(p)); }
  static void store(Word* p, Reg v) { _mm256_storeu_si256(reinterpret_cast<Reg*>(p), v); }
  static Reg add(Reg a, Reg b) { return kShort ? _mm256_add_epi16(a, b) : _mm256_add_epi32(a, b); }
  static Reg sub(Reg a, Reg b) { return kShort ? _mm256_sub_epi16(a, b) : _mm256_sub_epi32(a, b); }
  static Reg broadcast(Word w) {
    return kShort ? _mm256_set1_epi16(static_cast<short>(w))
                  : _mm256_set1_epi32(static_cast<int>(w));
  }
  // The byte shifts stay inside each 128-bit half: both halves are scanned on
  // their own, then the low half's total is added to the high half.
  static Reg scan(Reg v, Reg& total) {
    v = add(v, _mm256_slli_si256(v, sizeof(Word)));
    v = add(v, _mm256_slli_si256(v, 2 * sizeof(Word)));
    if constexpr (kShort) v = add(v, _mm256_slli_si256(v, 8));
    // Each half's last lane, repeated over the half.
    const Reg ends =
        kShort ? _mm256_shuffle_epi8(v, _mm256_set1_epi16(0x0f0e)) : _mm256_shuffle_epi32(v, 0xff);
    total = add(ends, _mm256_permute2x128_si256(ends, ends, 0x01));
    return add(v, _mm256_permute2x128_si256(ends, ends, 0x08));
  }
};

}  // namespace avx2

template <>
void box_sums<cpu::Isa::avx2>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                              uint16_t* out, uint16_t* row_sums) {
  avx2::sliding_box_sums<avx2::Words<uint16_t>>(image, rows, cols, width, out, row_sums);
}

template <>
void box_sums<cpu::Isa::avx2>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                              uint32_t* out, uint32_t* row_sums) {
  avx2::sliding_box_sums<avx2::Words<uint32_t>>(image, rows, cols, width, out, row_sums);
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
