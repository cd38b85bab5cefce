/*
 * Works out how each Walsh-Hadamard projection follows from an earlier one by a single Gray-code
 * step, and carries the steps out on a padded image. The step list is built in zig-zag order, each
 * kernel searching backwards for one whose level bits differ in one place. The image is set into a
 * zero canvas, on which the steps run in list order, since each reads the projection image of an
 * earlier entry. The image's own cells can then be cut out of a result with the same canvas
 * offsets.
 */
#include "projection/walsh_hadamard.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "projection/box_projection.h"

namespace patchfield {
namespace {

// The largest power of two that fits uint16_t, the type to which the side is cast as a step's
// width.
constexpr int kMaxSide = 32768;

int log2_of_side(int side) {
  // A power of two has one set bit, so side & (side - 1) is 0; for 12 it is 12 & 11 = 8, and the
  // side is refused.
  if (side < 1 || side > kMaxSide || (side & (side - 1)) != 0) {
    throw std::invalid_argument("side is " + std::to_string(side) +
                                "; it must be a power of two from 1 to 32768");
  }
  int bits = 0;
  while ((1 << bits) < side) ++bits;
  return bits;
}

int popcount(unsigned x) {
  int n = 0;
  // x &= x - 1 clears the lowest set bit, so the loop turns once per set bit: 6 becomes 4, then 0,
  // which counts 2.
  for (; x; x &= x - 1) ++n;
  return n;
}

// The zig-zag order of the side x side sequency pairs, as (u, v).
std::vector<std::pair<int, int>> zig_zag(int side, int count) {
  std::vector<std::pair<int, int>> order;
  // Walks the diagonals d = u + v. It ends only if count is at most side·side, which
  // walsh_hadamard_steps() checks before calling.
  for (int d = 0; static_cast<int>(order.size()) < count; ++d) {
    for (int k = 0; k <= d && static_cast<int>(order.size()) < count; ++k) {
      // Odd diagonals run with u rising, even ones with u falling: d = 1 gives (0,1), (1,0) and d
      // = 2 gives (2,0), (1,1), (0,2).
      const int u = d % 2 == 1 ? k : d - k;
      const int v = d - u;
      // From d = side on, a diagonal leaves the square: for side 2, d = 2 keeps only (1,1).
      if (u < side && v < side) order.emplace_back(u, v);
    }
  }
  return order;
}

}  // namespace

// With sequency 4 and 3 bits, the Gray code is 4 ^ 2 = 6 (110), which reversed is 3 (011). The
// sequency must be below 2^bits, since higher bits are dropped.
unsigned level_bits(int sequency, int bits) {
  // Neighbouring sequencies differ in one Gray-code bit, which is why a kernel always has a
  // partner one step away.
  const unsigned gray = static_cast<unsigned>(sequency ^ (sequency >> 1));
  unsigned reversed = 0;
  for (int l = 0; l < bits; ++l) reversed |= ((gray >> l) & 1u) << (bits - 1 - l);
  return reversed;
}

std::vector<GckStep> walsh_hadamard_steps(int side, int count) {
  const int bits = log2_of_side(side);
  if (count < 1 || static_cast<int64_t>(count) > static_cast<int64_t>(side) * side) {
    throw std::invalid_argument("count is " + std::to_string(count) +
                                "; it must lie between 1 and side·side, " +
                                std::to_string(static_cast<int64_t>(side) * side));
  }
  const auto order = zig_zag(side, count);
  std::vector<GckStep> steps;
  for (int k = 0; k < count; ++k) {
    const auto [u, v] = order[k];
    const unsigned row_bits = level_bits(u, bits);
    const unsigned col_bits = level_bits(v, bits);
    // The box kernel has no bits set and each step flips one bit, so the parity of the set bits is
    // the parity of the steps.
    const int sign = (popcount(row_bits) + popcount(col_bits)) % 2 == 0 ? 1 : -1;
    // Entry 0 keeps these values, as its search below has nothing to look at.
    GckStep s{-1, GrayCodeStep{static_cast<uint16_t>(side), true, 0, false}, u, v, sign};
    // For later entries the search succeeds: (u, v - 1) or (u - 1, v) lies on the diagonal before
    // and is one step away.
    for (int source = k - 1; source >= 0; --source) {
      const auto [su, sv] = order[source];
      const unsigned source_row_bits = level_bits(su, bits);
      const unsigned source_col_bits = level_bits(sv, bits);
      // One step flips the sign of one level of one factor.
      const bool horizontal = su == u;
      // If both sequencies differ the result is 0, which the test below rejects, just as it
      // rejects a change of two or more levels.
      const unsigned flipped =
          horizontal ? source_col_bits ^ col_bits : (sv == v ? source_row_bits ^ row_bits : 0);
      if (popcount(flipped) != 1) continue;
      s.source_kernel = source;
      s.step.horizontal = horizontal;
      // The flipped bit is itself the step's distance. For side 8, (0,2) has column bits 6 and
      // (0,3) has 2, so delta is 4; that bit is clear in the new kernel, so the plus form is used.
      s.step.delta = static_cast<uint16_t>(flipped);
      // The plus form gives a kernel whose two halves agree at that level.
      s.step.alpha_positive = ((horizontal ? col_bits : row_bits) & flipped) == 0;
      break;
    }
    steps.push_back(s);
  }
  return steps;
}

WalshHadamardCanvas walsh_hadamard_canvas(int side, int32_t image_rows, int32_t image_cols) {
  // Called only for its check of the side; the result is not needed.
  log2_of_side(side);
  if (image_rows < 0 || image_cols < 0) {
    throw std::invalid_argument("the image sides must not be negative");
  }
  // Widened to 64 bits so that the sums and the product below can exceed the 32-bit limit and be
  // caught.
  const int64_t margin = 3 * static_cast<int64_t>(side) - 1;
  const int64_t limit = std::numeric_limits<int32_t>::max();
  if (image_rows + margin > limit || image_cols + margin > limit ||
      (image_rows + margin) * (image_cols + margin) > limit) {
    throw std::invalid_argument("a canvas for an image of " + std::to_string(image_rows) + " x " +
                                std::to_string(image_cols) + " pixels does not fit 32-bit counts");
  }
  // For side 8 the margin of 23 splits into 15 zero cells before the image and 8 after it, so a
  // 100 x 200 image gets a 123 x 223 canvas.
  const int32_t offset = 2 * side - 1;
  return WalshHadamardCanvas{static_cast<int32_t>(image_rows + margin),
                             static_cast<int32_t>(image_cols + margin),
                             offset,
                             offset,
                             image_rows,
                             image_cols};
}

std::vector<uint8_t> place_on_canvas(const uint8_t* image, int channels,
                                     const WalshHadamardCanvas& canvas) {
  const std::size_t m = static_cast<std::size_t>(canvas.rows);
  const std::size_t block = m * static_cast<std::size_t>(canvas.block_cols);
  std::vector<uint8_t> padded(block * static_cast<std::size_t>(channels), 0);
  const std::size_t rows = static_cast<std::size_t>(canvas.image_rows);
  for (int k = 0; k < channels; ++k) {
    for (int32_t j = 0; j < canvas.image_cols; ++j) {
      // The source is packed without padding, so column j of channel k starts after k·image_cols +
      // j full columns.
      const uint8_t* from = image + (static_cast<std::size_t>(k) * canvas.image_cols + j) * rows;
      uint8_t* to = padded.data() + k * block + (canvas.col_offset + j) * m + canvas.row_offset;
      std::copy(from, from + rows, to);
    }
  }
  return padded;
}

// Reads back from the offsets that place_on_canvas() wrote to, and packs the columns without
// padding.
template <class T>
void image_region(const T* projection, const WalshHadamardCanvas& canvas, int channel, T* out) {
  const std::size_t m = static_cast<std::size_t>(canvas.rows);
  const std::size_t rows = static_cast<std::size_t>(canvas.image_rows);
  const T* block = projection + static_cast<std::size_t>(channel) * canvas.block_cols * m;
  for (int32_t j = 0; j < canvas.image_cols; ++j) {
    const T* from = block + (canvas.col_offset + j) * m + canvas.row_offset;
    std::copy(from, from + rows, out + j * rows);
  }
}

template <class T>
std::vector<std::vector<T>> walsh_hadamard_projections(const std::vector<uint8_t>& canvas_image,
                                                       const WalshHadamardCanvas& canvas,
                                                       int channels,
                                                       const std::vector<GckStep>& steps) {
  if (channels != 1 && channels != 3) {
    throw std::invalid_argument("channels is " + std::to_string(channels) + "; it must be 1 or 3");
  }
  const int32_t rows = canvas.rows;
  const int32_t cols = channels * canvas.block_cols;
  if (canvas_image.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) {
    throw std::invalid_argument("canvas_image does not have the size of the canvas");
  }
  // Every projection image is kept, because a later step may name any earlier one as its source.
  std::vector<std::vector<T>> projections;
  for (const GckStep& s : steps) {
    std::vector<T> out(canvas_image.size(), T{0});
    // Entry 0 has no source. For the others, at() throws if the steps are out of order and the
    // source is not yet computed.
    const T* in = s.source_kernel < 0
                      ? nullptr
                      : projections.at(static_cast<std::size_t>(s.source_kernel)).data();
    walsh_hadamard_projection(canvas_image, canvas, channels, s, in, out.data());
    projections.push_back(std::move(out));
  }
  return projections;
}

// Validates the arguments before each kernel is computed. The check that channels is 1 or 3 is
// made in walsh_hadamard_projections(), so a direct caller must see to it.
template <class T>
void walsh_hadamard_projection(const std::vector<uint8_t>& canvas_image,
                               const WalshHadamardCanvas& canvas, int channels, const GckStep& s,
                               const T* source, T* out) {
  const int32_t rows = canvas.rows;
  const int32_t cols = channels * canvas.block_cols;
  GrayCodeStepNames names;  // the names of this function's arguments
  names.image = "canvas_image";
  names.width = "steps[].step.width";
  names.delta = "steps[].step.delta";
  if (s.source_kernel < 0) {
    validate_box_projection(rows, cols, s.step.width, names.width);
    box_projection(canvas_image.data(), rows, cols, s.step.width, out);
    return;
  }
  // The members the modules use: StepProj16s_C3 and StepProj32s_C3 for
  // three channels, StepProj16s_Luma_C3_V2 and StepProj32s_C3_Luma for one.
  constexpr auto kThreeEnd =
      sizeof(T) == 2 ? StepRegionEnd::at_extent_minus_width : StepRegionEnd::one_before;
  if (channels == 3) {
    // The validator gets the same channel count and region end as the step, so the two must be
    // changed together.
    validate_gray_code_step(rows, cols, 3, kThreeEnd, s.step, names);
    gray_code_step<T, 3, kThreeEnd>(source, rows, cols, s.step, out);
  } else {
    validate_gray_code_step(rows, cols, 1, StepRegionEnd::one_before, s.step, names);
    gray_code_step<T, 1, StepRegionEnd::one_before>(source, rows, cols, s.step, out);
  }
}

// The template bodies live in this source file, so only the types instantiated here can be linked
// against.
template void walsh_hadamard_projection<int16_t>(const std::vector<uint8_t>&,
                                                 const WalshHadamardCanvas&, int, const GckStep&,
                                                 const int16_t*, int16_t*);
template void walsh_hadamard_projection<int32_t>(const std::vector<uint8_t>&,
                                                 const WalshHadamardCanvas&, int, const GckStep&,
                                                 const int32_t*, int32_t*);

template std::vector<std::vector<int16_t>> walsh_hadamard_projections<int16_t>(
    const std::vector<uint8_t>&, const WalshHadamardCanvas&, int, const std::vector<GckStep>&);
template std::vector<std::vector<int32_t>> walsh_hadamard_projections<int32_t>(
    const std::vector<uint8_t>&, const WalshHadamardCanvas&, int, const std::vector<GckStep>&);

template void image_region<int16_t>(const int16_t*, const WalshHadamardCanvas&, int, int16_t*);
template void image_region<int32_t>(const int32_t*, const WalshHadamardCanvas&, int, int32_t*);

}  // namespace patchfield
