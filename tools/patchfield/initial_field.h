// The field of an earlier run as the warm start of a new one
// (MatchOptions::initial_rows, initial_cols): rows.npy and cols.npy of its
// output folder, or a Field at hand (patchfield batch --video).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/match.h"

namespace patchfield::tool {

struct InitialField {
  int32_t rows = 0, cols = 0, k = 0;          // A's patch positions, slots per position
  std::vector<int32_t> match_row, match_col;  // in Field's slot layout
  bool empty() const { return k == 0; }
  // Points the options at this field; it must outlive the match.
  void apply(MatchOptions& options) const;
};

// FOLDER/rows.npy and FOLDER/cols.npy: int32 or int64, of shape (H', W') or
// (H', W', k), in C or Fortran order, as a run writes them or NumPy saves
// them. Throws std::runtime_error naming the file for a missing or
// unreadable file, another type or shape, or two files that differ in shape.
InitialField read_initial_field(const std::string& folder);

// Throws std::invalid_argument unless the field covers the patch positions of a.
void check_initial_field(const InitialField& field, const ImageView& a, int32_t patch_side,
                         const std::string& source);

}  // namespace patchfield::tool
