// The fill of complete tables in parts, which threads share.
#include <algorithm>

#include "hashing/complete_table.h"

namespace patchfield {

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
      uint64_t in_part = 0;
      for (uint32_t j = 0; j < n; ++j)
        in_part |= uint64_t(fill.codebook[group + j] - 1u - lo < hi - lo) << j;
      for (; in_part; in_part &= in_part - 1) {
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
