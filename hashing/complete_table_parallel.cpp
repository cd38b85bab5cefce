// The fill of complete tables in parts, which threads share.
#include <algorithm>
#include <climits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "hashing/complete_table.h"

namespace patchfield {
namespace {

// Bit j, for j < n <= 64: whether bin codebook[j] - 1 lies in [lo, lo + span).
// Every part reads the whole codebook, so this test is most of a part's
// time; with SSE2 it takes 16 bins at a time, in about a third of the time
// of the plain loop (bench/RESULTS.md).
uint64_t part_mask(const uint32_t* codebook, uint32_t n, uint32_t lo, uint32_t span) {
#if defined(__SSE2__)
  if (n == 64) {
    // Unsigned x - (lo + 1) < span as a signed comparison of both biased by 2^31.
    const __m128i bias = _mm_set1_epi32(INT_MIN), first = _mm_set1_epi32(int32_t(lo + 1)),
                  limit = _mm_set1_epi32(int32_t(span ^ 0x80000000u));
    uint64_t mask = 0;
    for (uint32_t j = 0; j < 64; j += 16) {
      __m128i in[4];
      for (uint32_t q = 0; q < 4; ++q) {
        const __m128i bins =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(codebook + j + 4 * q));
        in[q] = _mm_cmplt_epi32(_mm_xor_si128(_mm_sub_epi32(bins, first), bias), limit);
      }
      const __m128i bytes =
          _mm_packs_epi16(_mm_packs_epi32(in[0], in[1]), _mm_packs_epi32(in[2], in[3]));
      mask |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << j;
    }
    return mask;
  }
#endif
  uint64_t mask = 0;
  for (uint32_t j = 0; j < n; ++j) mask |= uint64_t(codebook[j] - 1u - lo < span) << j;
  return mask;
}

}  // namespace

void complete_tables(const CompleteTableFill* fills, int count, int32_t table_bits, int32_t part,
                     int32_t parts) {
  const uint32_t bins = uint32_t(1) << table_bits;
  // A part fills its bins of the tables, reading the whole codebook in scan
  // order: a bin's first entry is the first pixel entered, its last the
  // last, with plain stores. (Threads sharing the bins through atomic minima
  // and maxima spent most of the fill on the contended lines.)
  const uint32_t lo = uint32_t(uint64_t(bins) * part / parts),
                 hi = uint32_t(uint64_t(bins) * (part + 1) / parts);
  for (int t = 0; t < count; ++t) {
    const CompleteTableFill& fill = fills[t];
    uint32_t* first = fill.table;
    uint32_t* last = first + bins;
    std::fill(first + lo, first + hi, 0u);
    // bucket_fill's pixels: all but the first and the last column.
    const std::size_t entered_end = std::size_t(fill.cols - 1) * fill.rows;
    if (parts == 1) {
      // All the bins: the last entry by a pass forward, the first by one
      // backward (the last store wins), with no branch on the bin.
      const auto entered = [&](std::size_t p) { return !fill.entered || fill.entered[p]; };
      for (std::size_t p = std::size_t(fill.rows); p < entered_end; ++p)
        if (entered(p)) last[fill.codebook[p] - 1u] = static_cast<uint32_t>(p) + 1u;
      for (std::size_t p = entered_end; p-- > std::size_t(fill.rows);)
        if (entered(p)) first[fill.codebook[p] - 1u] = static_cast<uint32_t>(p) + 1u;
      for (uint32_t b = lo; b < hi; ++b)
        if (first[b] == 0) first[b] = last[b] = unentered_bin_pixel(b, fill.pixels);
      continue;
    }
    // 64 pixels at a time: a mask of those in the part, built without
    // branches, then its bits in order (a branch per pixel would miss for
    // most of them).
    for (std::size_t group = std::size_t(fill.rows); group < entered_end; group += 64) {
      const uint32_t n = uint32_t(std::min<std::size_t>(64, entered_end - group));
      for (uint64_t in_part = part_mask(fill.codebook + group, n, lo, hi - lo); in_part;
           in_part &= in_part - 1) {
        const std::size_t p = group + std::size_t(__builtin_ctzll(in_part));
        if (fill.entered && !fill.entered[p]) continue;
        const uint32_t b = fill.codebook[p] - 1u, pixel = static_cast<uint32_t>(p) + 1u;
        if (first[b] == 0) first[b] = pixel;
        last[b] = pixel;
      }
    }
    for (uint32_t b = lo; b < hi; ++b)
      if (first[b] == 0) first[b] = last[b] = unentered_bin_pixel(b, fill.pixels);
  }
}

}  // namespace patchfield
