// The AVX2 body of bin_positions: 8 rows at a time, the four hashed
// projections of each (widened) to 32 bits and transposed into one register
// per projection. The lifted values x stay below 2^22 (|P| < 2^20, lifts
// below 2^20 + 2w) for widths below 2^16, where floor(x / w) is
// (x * m) >> (22 + l) with m = ceil(2^(22 + l) / w) < 2^23,
// 2^(l-1) < w <= 2^l (Granlund and Montgomery: m·w - 2^(22+l) < 2^l), the
// products (below 2^45) formed in 64-bit lanes. Other widths, or other than
// four projections, take the portable loop.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "hashing/detail/bin_positions_body.h"

namespace patchfield::detail {
namespace avx2 {

constexpr uint32_t kLargestWidth = (1u << 16) - 1;
constexpr int kLanes = 8, kProjections = 4, kValueBits = 22;

struct VectorDigit {
  __m256i multiplier, lift, lift_quotient;
  __m128i shift, place;
};

// The four projections of a row, in 32 bits.
inline __m128i row_projections(const int16_t* row) {
  return _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row)));
}
inline __m128i row_projections(const int32_t* row) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
}

// The four projections of rows at, at + stride, ... (8 rows), one register each.
template <class Proj> void load_projections(const Proj* at, std::size_t stride, __m256i* p) {
  __m128i rows[kLanes];
  for (int q = 0; q < kLanes; ++q) rows[q] = row_projections(at + q * stride);
  __m128i half[2][kProjections];
  for (int h = 0; h < 2; ++h) {
    const __m128i* r = rows + 4 * h;
    const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]),
                  t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    half[h][0] = _mm_unpacklo_epi64(t0, t2);
    half[h][1] = _mm_unpackhi_epi64(t0, t2);
    half[h][2] = _mm_unpacklo_epi64(t1, t3);
    half[h][3] = _mm_unpackhi_epi64(t1, t3);
  }
  for (int j = 0; j < kProjections; ++j)
    p[j] = _mm256_inserti128_si256(_mm256_castsi128_si256(half[0][j]), half[1][j], 1);
}

template <class Proj>
void positions(const BinDigits& digits, const Proj* values, std::size_t stride, std::size_t count,
               int32_t* out) {
  const auto& d = digits.digits();
  bool vector = d.size() == kProjections;
  for (const BinDigits::Digit& digit : d) vector = vector && digit.width.divisor() <= kLargestWidth;
  std::size_t i = 0;
  if (vector) {
    VectorDigit v[kProjections];
    for (int j = 0; j < kProjections; ++j) {
      const uint32_t w = d[j].width.divisor();
      int l = 0;
      while ((1u << l) < w) ++l;
      const uint64_t m = ((uint64_t{1} << (kValueBits + l)) + w - 1) / w;
      v[j] = {_mm256_set1_epi64x(int64_t(m)), _mm256_set1_epi32(int32_t(d[j].lift)),
              _mm256_set1_epi32(int32_t(d[j].lift_quotient)), _mm_cvtsi32_si128(kValueBits + l),
              _mm_cvtsi32_si128(digits.level_bits() * j)};
    }
    const __m256i mask = _mm256_set1_epi32((1 << digits.level_bits()) - 1);
    for (; i + kLanes <= count; i += kLanes) {
      __m256i p[kProjections];
      load_projections(values + i * stride, stride, p);
      __m256i position = _mm256_set1_epi32(1);
      for (int j = 0; j < kProjections; ++j) {
        const __m256i x = _mm256_add_epi32(p[j], v[j].lift);
        const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(x, v[j].multiplier), v[j].shift);
        const __m256i odd = _mm256_srl_epi64(
            _mm256_mul_epu32(_mm256_srli_epi64(x, 32), v[j].multiplier), v[j].shift);
        const __m256i q = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
        const __m256i digit = _mm256_and_si256(_mm256_sub_epi32(q, v[j].lift_quotient), mask);
        position = _mm256_add_epi32(position, _mm256_sll_epi32(digit, v[j].place));
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), position);
    }
  }
  for (; i < count; ++i) out[i] = digits.position(values + i * stride);
}

}  // namespace avx2

template <>
void bin_positions<cpu::Isa::avx2, int16_t>(const BinDigits& digits, const int16_t* values,
                                            std::size_t stride, std::size_t count, int32_t* out) {
  avx2::positions(digits, values, stride, count, out);
}
template <>
void bin_positions<cpu::Isa::avx2, int32_t>(const BinDigits& digits, const int32_t* values,
                                            std::size_t stride, std::size_t count, int32_t* out) {
  avx2::positions(digits, values, stride, count, out);
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
