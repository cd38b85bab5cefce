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

// The integers of a .npy file as this reader takes them.
struct IntNpy {
  std::vector<int32_t> shape;   // each dimension at most INT32_MAX
  std::vector<int32_t> values;  // in the file's order
  bool fortran = false;
};

// The bytes of a .npy file (version 1, 2 or 3) of little-endian int32 or
// int64 values that all fit int32. Its header must be the dictionary that
// NumPy writes, of exactly 'descr', 'fortran_order' and 'shape'. Throws
// std::runtime_error "NAME: why" for anything else: another magic, version
// or type, a header that does not parse, a dimension beyond INT32_MAX, fewer
// bytes than the shape needs, a value outside int32.
IntNpy parse_int_npy(const std::string& bytes, const std::string& name);

// FOLDER/rows.npy and FOLDER/cols.npy: int32 or int64, of shape (H', W') or
// (H', W', k), in C or Fortran order, as a run writes them or NumPy saves
// them. Throws std::runtime_error naming the file for a missing or
// unreadable or non-regular file, a file that parse_int_npy refuses, another
// number of dimensions, or two files that differ in shape.
InitialField read_initial_field(const std::string& folder);

// Throws std::invalid_argument unless the field covers the patch positions of a.
void check_initial_field(const InitialField& field, const ImageView& a, int32_t patch_side,
                         const std::string& source);

}  // namespace patchfield::tool
