// The strip scan's AVX2 body: the whole distance in a few instructions per
// row. In int16 rows vpsubw is exact while every value lies in
// -16384..16383; vpmaddwd adds two squares (each at most 32767^2) in a lane
// below 2^31, two such lanes add below 2^32 unsigned, and the lanes are
// widened to 64 bits before the last sums. Mixed rows: mixed_distances_of.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include <utility>

#include "search/detail/strip_scan_engine.h"
#include "search/detail/tile_scan_engine.h"

namespace patchfield::strip_scan {
namespace avx2 {

// Four 64-bit lanes whose sum is the distance of A's row and one row of B.
// For a stride of 32 the two pair sums of a lane (each below 2^31) are added
// in 32 bits before the widening.
template <uint32_t kStride>
__m256i distance_lanes(const int16_t* a, const int16_t* b, uint32_t stride) {
  const __m256i low = _mm256_set1_epi64x(0xffffffff);
  const auto pairs = [&](uint32_t j) {
    const __m256i d = _mm256_sub_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j)));
    return _mm256_madd_epi16(d, d);
  };
  const auto widen = [&](__m256i sums) {
    return _mm256_add_epi64(_mm256_and_si256(sums, low), _mm256_srli_epi64(sums, 32));
  };
  if constexpr (kStride == 32) return widen(_mm256_add_epi32(pairs(0), pairs(16)));
  __m256i wide = _mm256_setzero_si256();
  uint32_t j = 0;
  for (; j + 32 <= stride; j += 32)
    wide = _mm256_add_epi64(wide, widen(_mm256_add_epi32(pairs(j), pairs(j + 16))));
  if (j < stride) wide = _mm256_add_epi64(wide, widen(pairs(j)));  // the last 16 of 16 * odd
  return wide;
}

// The distances of `count` candidates from lanes(i), four 64-bit lanes per
// candidate whose sum is its distance. The functions of rows take their
// callables, and these their values, by value: a vector store may alias
// anything, so what they read through a reference would be read again
// after every store.
template <class Lanes> void reduce_lanes(const Lanes lanes, uint32_t count, uint64_t* out) {
  uint32_t i = 0;
  for (; i + 4 <= count; i += 4) {  // four candidates' lanes summed together
    const __m256i w0 = lanes(i), w1 = lanes(i + 1), w2 = lanes(i + 2), w3 = lanes(i + 3);
    const __m256i t01 =
        _mm256_add_epi64(_mm256_unpacklo_epi64(w0, w1), _mm256_unpackhi_epi64(w0, w1));
    const __m256i t23 =
        _mm256_add_epi64(_mm256_unpacklo_epi64(w2, w3), _mm256_unpackhi_epi64(w2, w3));
    const __m256i sums = _mm256_add_epi64(_mm256_permute2x128_si256(t01, t23, 0x20),
                                          _mm256_permute2x128_si256(t01, t23, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), sums);
  }
  for (; i < count; ++i) {
    const __m256i w = lanes(i);
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
    out[i] = static_cast<uint64_t>(_mm_cvtsi128_si64(half)) +
             static_cast<uint64_t>(_mm_extract_epi64(half, 1));
  }
}

// Rows: rows(i) gives the pair (A's row, B's row) of distance i: one row of
// A against candidates of B, or consecutive rows of A against consecutive
// rows of B.
template <uint32_t kStride, class Rows>
void distances_of(uint32_t stride, const Rows rows, uint32_t count, uint64_t* out) {
  reduce_lanes(
      [rows, stride](uint32_t i) __attribute__((always_inline)) {
        const auto [a, b] = rows(i);
        return distance_lanes<kStride>(a, b, stride);
      },
      count, out);
}

// Mixed rows: the wide values as above (4 lanes, each below 2^31); the
// narrow ones sign-extended to int16, their differences times the step
// (|step * difference| <= 128 * 254, exact in int16) and squared in pairs
// by vpmaddwd (below 2^31 a lane), two chunks added in 32 bits (below 2^32)
// before the widening. Past `narrow` the steps are 0, so the bytes read
// there (the next row's, or the stack's zero tail) add nothing.
template <uint32_t kChunks, class Rows>
void mixed_distances_of(const StripPass& pass, const Rows rows, uint32_t count, uint64_t* out) {
  const uint32_t chunks = kChunks ? kChunks : pass.narrow_chunks();
  const int16_t* const narrow_steps = pass.narrow_steps;
  const __m256i low = _mm256_set1_epi64x(0xffffffff);
  const auto narrow_of = [](const int16_t* row, uint32_t chunk) {
    return _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
        reinterpret_cast<const int8_t*>(row + kWideProjections) + chunk * kNarrowChunk)));
  };
  const auto lanes = [=](uint32_t i) __attribute__((always_inline)) {
    const auto [a, b] = rows(i);
    const __m128i dw = _mm_sub_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    __m256i sum = _mm256_cvtepu32_epi64(_mm_madd_epi16(dw, dw));
    for (uint32_t c = 0; c < chunks; c += 2) {
      const auto squares = [&](uint32_t chunk) __attribute__((always_inline)) {
        const __m256i steps = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(narrow_steps + chunk * kNarrowChunk));
        const __m256i d =
            _mm256_mullo_epi16(_mm256_sub_epi16(narrow_of(a, chunk), narrow_of(b, chunk)), steps);
        return _mm256_madd_epi16(d, d);
      };
      const __m256i sums =
          c + 1 < chunks ? _mm256_add_epi32(squares(c), squares(c + 1)) : squares(c);
      sum = _mm256_add_epi64(
          sum, _mm256_add_epi64(_mm256_and_si256(sums, low), _mm256_srli_epi64(sums, 32)));
    }
    return sum;
  };
  reduce_lanes(lanes, count, out);
}

// The distances of the pairs of rows that rows(i) gives, by the pass's row format.
template <class Rows>
void distances_by_format(const StripPass& pass, const Rows rows, uint32_t count, uint64_t* out) {
  if (pass.mixed) {
    if (pass.narrow_chunks() == 2) return mixed_distances_of<2>(pass, rows, count, out);
    return mixed_distances_of<0>(pass, rows, count, out);
  }
  const uint32_t stride = uint32_t(pass.stride);
  if (stride == 32) return distances_of<32>(stride, rows, count, out);
  distances_of<0>(stride, rows, count, out);
}

// For each mask of 8 lanes, the lanes it keeps in order, a byte each: the
// permutation that packs them to the front.
struct PackTable {
  uint64_t lanes[256];
  constexpr PackTable() : lanes() {
    for (uint32_t mask = 0; mask < 256; ++mask)
      for (uint32_t lane = 0, kept = 0; lane < 8; ++lane)
        if (mask >> lane & 1u) lanes[mask] |= uint64_t(lane) << (8 * kept++);
  }
};
inline constexpr PackTable kPackTable{};

struct Kernel {
  static void distances(const StripPass& pass, const int16_t* a, const uint32_t* candidates,
                        uint32_t count, uint64_t* out) {
    const int16_t* b = pass.proj_b;
    const std::size_t stride = pass.stride;
    distances_by_format(
        pass,
        [a, b, stride, candidates](uint32_t i) __attribute__((always_inline)) {
          return std::pair{a, b + std::size_t(candidates[i]) * stride};
        },
        count, out);
  }
  static void paired_distances(const StripPass& pass, const int16_t* a, const int16_t* b,
                               uint32_t count, uint64_t* out) {
    const std::size_t stride = pass.stride;
    distances_by_format(
        pass,
        [a, b, stride](uint32_t i) __attribute__((always_inline)) {
          return std::pair{a + i * stride, b + i * stride};
        },
        count, out);
  }
  // The duplicate test: the list against the candidate, eight or four slots per compare.
  [[gnu::always_inline]] static bool contains(const uint32_t* list, uint32_t slots, uint32_t c) {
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
  // draw_hash and the offsets of eight draws per step (vpmulld keeps the low 32 bits).
  static void draw_offsets(uint32_t spread, const uint32_t* salt, const uint32_t* span,
                           const int32_t* radius, uint32_t n, int32_t* row_offset,
                           int32_t* col_offset) {
    const auto load = [](const void* p) {
      return _mm256_loadu_si256(static_cast<const __m256i*>(p));
    };
    const __m256i spread8 = _mm256_set1_epi32(static_cast<int32_t>(spread));
    const __m256i low16 = _mm256_set1_epi32(0xffff);
    const __m256i m1 = _mm256_set1_epi32(0x7feb352d), m2 = _mm256_set1_epi32(int32_t(0x846ca68bu));
    for (uint32_t k = 0; k < n; k += 8) {
      __m256i h = _mm256_xor_si256(spread8, load(salt + k));
      h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
      h = _mm256_mullo_epi32(h, m1);
      h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 15));
      h = _mm256_mullo_epi32(h, m2);
      h = _mm256_xor_si256(h, _mm256_srli_epi32(h, 16));
      const __m256i s = load(span + k), r = load(radius + k);
      const __m256i rows = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(h, low16), s), 16);
      const __m256i cols = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(h, 16), s), 16);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(row_offset + k), _mm256_sub_epi32(rows, r));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(col_offset + k), _mm256_sub_epi32(cols, r));
    }
  }
  // Eight draws per step, the kept ones packed by a permutation. A row or a
  // column is on B when it is its own minimum with rows_b - 1 (cols_b - 1),
  // unsigned.
  static uint64_t place_draws(const int32_t* row_offset, const int32_t* col_offset, uint32_t first,
                              uint32_t end, int32_t centre_row, int32_t centre_col,
                              uint32_t rows_b, uint32_t cols_b, uint32_t* out) {
    const auto load = [](const int32_t* p) {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    };
    const __m256i centre_r = _mm256_set1_epi32(centre_row), centre_c = _mm256_set1_epi32(centre_col);
    const __m256i last_row = _mm256_set1_epi32(int32_t(rows_b - 1));
    const __m256i last_col = _mm256_set1_epi32(int32_t(cols_b - 1));
    const __m256i column_step = _mm256_set1_epi32(int32_t(rows_b));
    const __m256i zero = _mm256_setzero_si256();
    uint64_t kept_mask = 0;
    uint32_t count = 0;
    for (uint32_t k = first & ~7u; k < end; k += 8) {
      const __m256i dr = load(row_offset + k), dc = load(col_offset + k);
      const __m256i row = _mm256_add_epi32(centre_r, dr), col = _mm256_add_epi32(centre_c, dc);
      const __m256i on_b =
          _mm256_and_si256(_mm256_cmpeq_epi32(_mm256_min_epu32(row, last_row), row),
                           _mm256_cmpeq_epi32(_mm256_min_epu32(col, last_col), col));
      const __m256i moved = _mm256_cmpeq_epi32(_mm256_or_si256(dr, dc), zero);  // all ones: not moved
      uint32_t kept = uint32_t(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(moved, on_b))));
      if (k < first) kept &= 0xffu << (first - k);
      const __m256i positions = _mm256_add_epi32(row, _mm256_mullo_epi32(col, column_step));
      const __m256i pack = _mm256_cvtepu8_epi32(_mm_loadl_epi64(
          reinterpret_cast<const __m128i*>(&kPackTable.lanes[kept])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + count),
                          _mm256_permutevar8x32_epi32(positions, pack));
      count += uint32_t(__builtin_popcount(kept));
      kept_mask |= uint64_t(kept) << k;
    }
    return kept_mask;
  }
};

}  // namespace avx2

template <>
void scan_strip<cpu::Isa::avx2>(const SeedRelayPass<int16_t>& pass, const SeedRelayMode& mode,
                                const PassPolicies& policies, const ScanPlan& plan, int32_t first,
                                int32_t last, int32_t strip_cols, const uint32_t* snapshot,
                                const int16_t* strip_rows_a) {
  avx2::scan_strip<avx2::Kernel>(pass, mode, policies, plan, first, last, strip_cols, snapshot,
                                 strip_rows_a);
}

}  // namespace patchfield::strip_scan
#endif  // PATCHFIELD_AVX2_BODIES
