// The search pass's AVX2 body: the whole sum of squared differences in a few
// instructions per 32 projections. vpsubw is exact while every value lies in
// -16384..16383; vpmaddwd adds two squares (each at most 32767^2) in a lane
// below 2^31, two such lanes add below 2^32 unsigned, and the lanes are
// widened to 64 bits before the last sums.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "pipeline/detail/field_search_engine.h"

namespace patchfield::field_search {
namespace avx2 {

struct Kernel {
  static uint64_t distance(const int16_t* a, const int16_t* b, uint32_t stride) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i wide = zero;
    uint32_t j = 0;
    for (; j + 32 <= stride; j += 32) {
      const __m256i d0 =
          _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j)));
      const __m256i d1 =
          _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j + 16)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j + 16)));
      const __m256i pairs = _mm256_add_epi32(_mm256_madd_epi16(d0, d0), _mm256_madd_epi16(d1, d1));
      wide = _mm256_add_epi64(wide, _mm256_unpacklo_epi32(pairs, zero));
      wide = _mm256_add_epi64(wide, _mm256_unpackhi_epi32(pairs, zero));
    }
    if (j < stride) {  // the last 16 of a stride of 16 * odd
      const __m256i d =
          _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j)));
      const __m256i pairs = _mm256_madd_epi16(d, d);
      wide = _mm256_add_epi64(wide, _mm256_unpacklo_epi32(pairs, zero));
      wide = _mm256_add_epi64(wide, _mm256_unpackhi_epi32(pairs, zero));
    }
    const __m128i half =
        _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
           static_cast<uint64_t>(_mm_extract_epi64(half, 1));
  }
  // The duplicate test: the list against the candidate, eight or four slots per compare.
  static bool contains(const uint32_t* list, uint32_t slots, uint32_t c) {
    const __m256i wanted = _mm256_set1_epi32(static_cast<int32_t>(c));
    uint32_t i = 0;
    int hits = 0;
    for (; i + 8 <= slots; i += 8)
      hits |= _mm256_movemask_epi8(_mm256_cmpeq_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(list + i)), wanted));
    for (; i + 4 <= slots; i += 4)
      hits |= _mm_movemask_epi8(
          _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i)),
                          _mm256_castsi256_si128(wanted)));
    for (; i < slots; ++i) hits |= list[i] == c;
    return hits != 0;
  }
  static void prefetch(const void* address) {
    _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
  }
};

}  // namespace avx2

template <>
void scan_strip<cpu::Isa::avx2>(const FieldSearchPass& pass, bool downward, int32_t first,
                                int32_t last, int32_t strip_cols, const uint32_t* snapshot) {
  avx2::scan_strip<avx2::Kernel>(pass, downward, first, last, strip_cols, snapshot);
}

template <>
void refine_columns<cpu::Isa::avx2>(const FieldSearchPass& pass, int32_t first, int32_t last,
                                    uint32_t round, int32_t radius, int32_t draws) {
  avx2::refine_columns<avx2::Kernel>(pass, first, last, round, radius, draws);
}

}  // namespace patchfield::field_search
#endif  // PATCHFIELD_AVX2_BODIES
