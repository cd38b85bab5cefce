// What a matching run reports: the field of the k best matches of every
// patch position, their errors and what the run used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/match_options.h"

namespace patchfield {

// Seconds spent in each stage of one match() call.
struct StageTimes {
  double projection = 0;  // box and step projections, projection stacks
  double hashing = 0;     // index images, bin lookup, table fill
  double search = 0;      // all search passes
  double error = 0;       // the true patch errors of the final field
  double total() const { return projection + hashing + search + error; }
};

// The field over A's patch positions: rows x cols positions, where a patch of
// the given side lies inside A (rows = A.rows - side + 1, and so on). Every
// match is the top-left pixel of a patch lying inside B, or "no match" (a
// position masked out of A, or one with no allowed patch of B): row and
// column -1, SSD the largest uint64, error infinity. Slot s of position
// (r, c) is element s + k * (r + rows * c); the k slots are sorted by error.
struct Field {
  int32_t rows = 0, cols = 0, k = 1, patch_side = 0;
  int32_t target_rows = 0, target_cols = 0;   // B's patch positions
  std::vector<int32_t> match_row, match_col;  // 0-based
  std::vector<float> error;   // Euclidean pixel distance, sqrt of the patch SSD (single precision)
  std::vector<uint64_t> ssd;  // the patch SSD itself, exact
  StageTimes times;
  // What the run used, enough to repeat it exactly (also through the Octave driver).
  int32_t list_length = 0, kernels = 0, chroma_kernels = 0, table_bits = 0, iterations = 0;
  int32_t min_distance = 0;          // same image: the minimum distance kept, else 0
  std::vector<int32_t> hash_widths;  // quantisation step of each hashed projection
  HashOffsets hash_offsets;

  std::size_t slot(int32_t row, int32_t col, int32_t s) const {
    return static_cast<std::size_t>(s) +
           static_cast<std::size_t>(k) * (row + static_cast<std::size_t>(rows) * col);
  }
};

}  // namespace patchfield
