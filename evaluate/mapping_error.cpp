/*
 * Measures how far apart the patches of A and their matches in B are, in two stages.
 * validate_mapping_error first checks the field's extent and entries against both images and
 * throws on a mismatch; mapping_error and mapping_ssd then read the field with no checks of their
 * own, so they rely on that call. Both measures run the same loop, for_each_patch_sum, and differ
 * just in the store they hand it. Both stages take their bounds from region_of, so the pixels
 * checked are the pixels read.
 */
#include "evaluate/mapping_error.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "evaluate/patch_ssd.h"

namespace patchfield {
namespace {

using std::to_string;

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

// The measured region, rows [t, row_end) and columns [t, col_end) of A.
struct Region {
  int32_t t, row_end, col_end;
  // A bottom_right as large as a side of A makes row_end or col_end zero or negative, which counts
  // as empty for t from 0.
  bool empty() const { return t >= col_end || t >= row_end; }
};

Region region_of(const ImageView& a, const PatchField& field) {
  return {field.top_left, a.rows - field.bottom_right, a.cols - field.bottom_right};
}

// limit: the last 1-based start of a patch in B, formed in 64 bits (a side of
// 0 on a side of 2147483647 gives 2147483648).
void check_mapped(const uint16_t* values, std::size_t p, int64_t limit, const char* name,
                  const char* what, int32_t b_extent, int32_t patch) {
  // Widened to a signed type so that an entry of 0 compares as below 1.
  const int32_t v = values[p];
  if (v >= 1 && v <= limit) return;
  const std::string start = std::string(name) + "(" + to_string(p + 1) + ") is " + to_string(v);
  // With no valid start at all, a range in the message would read "1 to 0", so this case gets its
  // own text.
  if (limit < 1) {
    refuse(start + "; a patch of side " + to_string(patch) + " does not fit in B's " +
           to_string(b_extent) + " " + what);
  }
  refuse(start + "; a patch of side " + to_string(patch) + " fits in B's " + to_string(b_extent) +
         " " + what + " only at " + what + " 1 to " + to_string(limit));
}

}  // namespace

void validate_mapping_error(const ImageView& a, const ImageView& b, const PatchField& field,
                            const PatchFieldNames& names) {
  if (a.channels != b.channels || a.channels < 1) {
    refuse("the reference and target images must have the same number of channels");
  }
  const Region region = region_of(a, field);
  // Comes before the patch and entry checks, so a field with null pointers passes when its region
  // is empty.
  if (region.empty()) return;  // nothing is measured
  const int32_t c = field.patch;
  // The last measured row is a.rows - bottom_right - 1, and its patch ends c - 1 rows further
  // down. With c = 8 and bottom_right = 7 that is row a.rows - 1, the last one inside A.
  if (field.bottom_right < c - 1) {
    refuse(std::string(names.bottom_right) + " is " + to_string(field.bottom_right) +
           "; patches of side " + to_string(c) +
           " stay inside the reference image only with at least " + to_string(c - 1) +
           " last rows and columns left out");
  }
  // The largest index the loops read, from the last measured row of the last measured column. For
  // A of 10 x 12 with bottom_right 3 it is 6 + 8 * 10 = 86, so 87 elements are enough, not 120.
  const std::size_t last = static_cast<std::size_t>(region.row_end - 1) +
                           static_cast<std::size_t>(region.col_end - 1) * a.rows;
  if (field.rows_elements <= last || field.cols_elements <= last) {
    const bool rows_short = field.rows_elements <= last;
    refuse(std::string(rows_short ? names.rows : names.cols) + " has " +
           to_string(rows_short ? field.rows_elements : field.cols_elements) +
           " elements; the measured region reaches pixel " + to_string(last + 1) +
           " of the reference image (" + to_string(a.rows) + " x " + to_string(a.cols) + ")");
  }
  // For 100 rows in B and c = 8 the last start is 93, whose patch covers rows 93 to 100.
  const int64_t row_limit = int64_t{b.rows} - c + 1, col_limit = int64_t{b.cols} - c + 1;
  for (int32_t j = region.t; j < region.col_end; ++j) {
    for (int32_t i = region.t; i < region.row_end; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * a.rows;
      check_mapped(field.rows_1based, p, row_limit, names.rows, "rows", b.rows, c);
      check_mapped(field.cols_1based, p, col_limit, names.cols, "columns", b.cols, c);
    }
  }
}

namespace {

// Calls store(p, sum) for every measured pixel p of A, with sum the squared
// pixel differences over its patch and every channel.
template <class Store>
void for_each_patch_sum(const ImageView& a, const ImageView& b, const PatchField& field,
                        Store store) {
  const Region region = region_of(a, field);
  if (region.empty()) return;
  const std::size_t a_rows = a.rows, b_rows = b.rows;
  const int32_t c = field.patch;
  // Chosen once for the whole region, since side and channels do not change from pixel to pixel.
  const PatchSsd patch_ssd = patch_ssd_of(c, a.channels);
  for (int32_t j = region.t; j < region.col_end; ++j) {
    for (int32_t i = region.t; i < region.row_end; ++i) {
      const std::size_t p = static_cast<std::size_t>(i) + j * a_rows;
      // The field is 1-based and B is indexed from 0. An entry of 0 would wrap round to a huge
      // index here, which is why check_mapped refuses it.
      const std::size_t row_b = field.rows_1based[p] - 1u, col_b = field.cols_1based[p] - 1u;
      store(p, patch_ssd(a, p, b, row_b + col_b * b_rows, c));
    }
  }
}

}  // namespace

void mapping_error(const ImageView& a, const ImageView& b, const PatchField& field,
                   float* out) {
  for_each_patch_sum(a, b, field, [out](std::size_t p, uint64_t sum) {
    // The root is taken in double and rounded once, to float, at the end.
    out[p] = static_cast<float>(std::sqrt(static_cast<double>(sum)));
  });
}

void mapping_ssd(const ImageView& a, const ImageView& b, const PatchField& field,
                 uint64_t* out) {
  for_each_patch_sum(a, b, field, [out](std::size_t p, uint64_t sum) { out[p] = sum; });
}

}  // namespace patchfield
