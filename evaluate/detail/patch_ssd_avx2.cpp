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
    // vmovq, then vmovhpd for the second column
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm256_cvtepu8_epi16(_mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(p + rows))));
  } else {
    int32_t column[4];
    for (int j = 0; j < 4; ++j) __builtin_memcpy(&column[j], p + j * rows, 4);
    return _mm256_cvtepu8_epi16(_mm_set_epi32(column[3], column[2], column[1], column[0]));
  }
}

// Three planes of side 16 add below 2^24 per lane; eight lanes below 2^27.
inline uint64_t lane_total(__m256i sums) {
  __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4e));
  half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xb1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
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
  return lane_total(sums);
}

// The vectors of a's patch widened once, then the patches of b against them,
// four at a time with their sums reduced together (three horizontal
// additions, then the halves).
template <int32_t kSide, int32_t kChannels>
void ssds(const ImageView& a, std::size_t at_a, const ImageView& b, const std::size_t* at_b,
          std::size_t count, int32_t, uint64_t* out) {
  constexpr int32_t kColumns = 16 / kSide, kVectors = kSide / kColumns;
  const std::size_t plane_a = std::size_t(a.rows) * a.cols,
                    plane_b = std::size_t(b.rows) * b.cols;
  const std::size_t step_a = std::size_t(kColumns) * a.rows, step_b = std::size_t(kColumns) * b.rows;
  constexpr int32_t channels = kChannels;
  __m256i patch_a[kChannels * kVectors];
  for (int32_t ch = 0; ch < channels; ++ch)
    for (int32_t v = 0; v < kVectors; ++v)
      patch_a[ch * kVectors + v] = sixteen<kSide>(a.pixels + ch * plane_a + at_a + v * step_a, a.rows);
  const auto sums_of = [&](std::size_t i) {
    __m256i sums = _mm256_setzero_si256();
    for (int32_t ch = 0; ch < channels; ++ch) {
      const uint8_t* pb = b.pixels + ch * plane_b + at_b[i];
      for (int32_t v = 0; v < kVectors; ++v) {
        const __m256i d =
            _mm256_sub_epi16(patch_a[ch * kVectors + v], sixteen<kSide>(pb + v * step_b, b.rows));
        sums = _mm256_add_epi32(sums, _mm256_madd_epi16(d, d));
      }
    }
    return sums;
  };
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(sums_of(i), sums_of(i + 1)),
                                            _mm256_hadd_epi32(sums_of(i + 2), sums_of(i + 3)));
    const __m128i four =
        _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_cvtepu32_epi64(four));
  }
  for (; i < count; ++i) out[i] = lane_total(sums_of(i));
}

}  // namespace avx2

template <> PatchSsd body<cpu::Isa::avx2>(int32_t side) {
  switch (side) {
    case 4: return avx2::ssd<4>;
    case 8: return avx2::ssd<8>;
    default: return avx2::ssd<16>;
  }
}

template <> PatchSsds batch<cpu::Isa::avx2>(int32_t side, int32_t channels) {
  const auto of = [&](auto planes) -> PatchSsds {
    switch (side) {
      case 4: return avx2::ssds<4, planes()>;
      case 8: return avx2::ssds<8, planes()>;
      default: return avx2::ssds<16, planes()>;
    }
  };
  switch (channels) {
    case 1: return of(std::integral_constant<int32_t, 1>{});
    case 2: return of(std::integral_constant<int32_t, 2>{});
    default: return of(std::integral_constant<int32_t, 3>{});
  }
}

}  // namespace patchfield::patch_ssd
#endif  // PATCHFIELD_AVX2_BODIES
