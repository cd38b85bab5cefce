// The patch SSD's AVX2 body: the pixels of two, one or half a column pair
// widened to 16 bits (vpmovzxbw), subtracted and squared in pairs (vpmaddwd):
// every 32-bit lane adds at most 2 x 16 x 255^2 < 2^22 per plane.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "evaluate/patch_ssd.h"

namespace patchfield::patch_ssd {
namespace avx2 {

// 16 pixels of a patch of side kSide, starting at column dc: 4 columns of 4,
// 2 columns of 8 or 1 column of 16.
template <int32_t kSide> __m256i sixteen(const uint8_t* p, std::size_t rows) {
  if constexpr (kSide == 16) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (kSide == 8) {
    const __m128i two = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + rows)));
    return _mm256_cvtepu8_epi16(two);
  } else {
    int32_t column[4];
    for (int j = 0; j < 4; ++j) __builtin_memcpy(&column[j], p + j * rows, 4);
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(column)));
  }
}

template <int32_t kSide>
uint64_t ssd(const ImageView& a, std::size_t at_a, const ImageView& b, std::size_t at_b,
             int32_t) {
  constexpr int32_t kColumns = 16 / kSide;  // per vector
  const std::size_t plane_a = std::size_t(a.rows) * a.cols,
                    plane_b = std::size_t(b.rows) * b.cols;
  __m256i sums = _mm256_setzero_si256();
  for (int32_t ch = 0; ch < a.channels; ++ch) {
    const uint8_t* pa = a.pixels + ch * plane_a + at_a;
    const uint8_t* pb = b.pixels + ch * plane_b + at_b;
    for (int32_t dc = 0; dc < kSide; dc += kColumns) {
      const __m256i d = _mm256_sub_epi16(sixteen<kSide>(pa + std::size_t(dc) * a.rows, a.rows),
                                         sixteen<kSide>(pb + std::size_t(dc) * b.rows, b.rows));
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(d, d));
    }
  }
  // Three planes of side 16 add below 2^24 per lane; eight lanes below 2^27.
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

}  // namespace avx2

template <> PatchSsd body<cpu::Isa::avx2>(int32_t side) {
  switch (side) {
    case 4: return avx2::ssd<4>;
    case 8: return avx2::ssd<8>;
    default: return avx2::ssd<16>;
  }
}

}  // namespace patchfield::patch_ssd
#endif  // PATCHFIELD_AVX2_BODIES
