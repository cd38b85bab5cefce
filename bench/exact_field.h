// The exact nearest-neighbour field by brute force: every patch position of A
// against every patch position of B, the k smallest pixel SSDs kept. It is
// the accuracy limit that the pipeline and its peers are measured against.
// Patches are copied into int16 vectors so that the inner loop compiles to
// multiply-add instructions, and A is processed in tiles against L2-sized
// chunks of B, one tile per thread at a time.
#pragma once

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "pipeline/match.h"

namespace patchfield::bench {

struct ExactField {
  int32_t rows = 0, cols = 0, k = 1;          // A's patch positions
  std::vector<int32_t> match_row, match_col;  // k per position (column-major), ascending SSD
  std::vector<uint32_t> ssd;
};

// Patch vectors of every patch position (column-major positions), each side*side*channels long.
inline std::vector<int16_t> patch_vectors(const ImageView& image, int32_t side) {
  const int32_t rows = image.rows - side + 1, cols = image.cols - side + 1;
  const std::size_t length = static_cast<std::size_t>(side) * side * image.channels;
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<int16_t> out(length * rows * cols);
  int16_t* v = out.data();
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t ch = 0; ch < image.channels; ++ch)
        for (int32_t dc = 0; dc < side; ++dc)
          for (int32_t dr = 0; dr < side; ++dr)
            *v++ = image.pixels[ch * plane + (r + dr) +
                                static_cast<std::size_t>(image.rows) * (c + dc)];
  return out;
}

template <int Length>
inline uint32_t patch_ssd(const int16_t* a, const int16_t* b, int32_t length) {
  int32_t s = 0;
  const int32_t n = Length > 0 ? Length : length;
  for (int32_t d = 0; d < n; ++d) {
    const int16_t diff = static_cast<int16_t>(a[d] - b[d]);  // |diff| <= 255: multiply-add on int16
    s += int32_t(diff) * diff;
  }
  return static_cast<uint32_t>(s);
}

// positions_a limits the run to the first positions of A (column-major), so
// that the single-thread time can be measured on a slice and scaled.
inline ExactField exact_field(const ImageView& a, const ImageView& b, int32_t side, int32_t k,
                              int threads, int64_t positions_a = -1) {
  ExactField field;
  field.rows = a.rows - side + 1;
  field.cols = a.cols - side + 1;
  field.k = k;
  const int32_t rows_b = b.rows - side + 1;
  const int64_t n_a = positions_a < 0 ? int64_t(field.rows) * field.cols : positions_a;
  const int64_t n_b = int64_t(rows_b) * (b.cols - side + 1);
  const int32_t length = side * side * a.channels;
  const std::vector<int16_t> va = patch_vectors(a, side), vb = patch_vectors(b, side);
  field.match_row.assign(n_a * k, 0);
  field.match_col.assign(n_a * k, 0);
  field.ssd.assign(n_a * k, std::numeric_limits<uint32_t>::max());
  std::vector<int32_t> best(n_a * k, 0);

  constexpr int64_t tile = 128, chunk = 1024;
  const int64_t tiles = (n_a + tile - 1) / tile;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
  for (int64_t t = 0; t < tiles; ++t) {
    const int64_t first = t * tile, last = std::min(n_a, first + tile);
    for (int64_t q0 = 0; q0 < n_b; q0 += chunk) {
      const int64_t q1 = std::min(n_b, q0 + chunk);
      for (int64_t p = first; p < last; ++p) {
        const int16_t* pa = &va[p * length];
        uint32_t* list = &field.ssd[p * k];
        int32_t* where = &best[p * k];
        for (int64_t q = q0; q < q1; ++q) {
          const int16_t* pb = &vb[q * length];
          const uint32_t d = length == 64    ? patch_ssd<64>(pa, pb, length)
                             : length == 192 ? patch_ssd<192>(pa, pb, length)
                                             : patch_ssd<0>(pa, pb, length);
          if (d >= list[k - 1]) continue;  // ties keep the earlier position
          int32_t s = k - 1;
          while (s > 0 && list[s - 1] > d) {
            list[s] = list[s - 1];
            where[s] = where[s - 1];
            --s;
          }
          list[s] = d;
          where[s] = static_cast<int32_t>(q);
        }
      }
    }
  }
  for (int64_t i = 0; i < n_a * k; ++i) {
    field.match_row[i] = best[i] % rows_b;
    field.match_col[i] = best[i] / rows_b;
  }
  return field;
}

}  // namespace patchfield::bench
