/*
 * Derives one projection from another by a recurrence along rows or columns, in which each output
 * cell uses the output already written delta positions back. gray_code_step splits the matrix into
 * channel blocks, turns the run-time sign into a template argument and passes each block to
 * step_block. Vertical steps then go through vertical_chain to the linear_chain solvers, while
 * horizontal steps combine whole columns with step_value. The region's loops trust the limits of
 * validate_gray_code_step, and horizontal steps also read the caller's zeros in out.
 */
#include "projection/gray_code_step.h"

#include <stdexcept>
#include <string>
#include <type_traits>

#include "cpu/detail/dispatch.h"
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "projection/detail/linear_chain.h"

namespace patchfield {
namespace {

using cpu::Isa;

// here +- (partner_in + partner_out) modulo 2^16 or 2^32: the sum is formed
// on unsigned words, so the wrap is defined and nothing saturates.
template <class T, bool kPlus> inline T step_value(T here, T partner_in, T partner_out) {
  using Word = std::make_unsigned_t<T>;
  // Going through Word drops the sign extension. For int16_t, here = 32767 with partners 1 and 0
  // gives 32768 in the plus form, which is stored as -32768.
  const uint32_t partner = uint32_t{Word(partner_in)} + uint32_t{Word(partner_out)};
  const uint32_t value = kPlus ? uint32_t{Word(here)} + partner : uint32_t{Word(here)} - partner;
  return static_cast<T>(static_cast<Word>(value));
}

// One chain down a column, rows first .. last: out(i) = in(i) +- in(i - d)
// +- out(i - d), out = 0 before the region, on the columns seen as unsigned
// words of the same width.
template <Isa kIsa, class T, bool kPlus>
void vertical_chain(const T* in, T* out, int32_t first, int32_t last, int32_t d) {
  using detail::baseline::linear_chain;
  using Word = std::make_unsigned_t<T>;
  // This is 0 for the smallest extent that validation accepts, and then nothing is written.
  const int32_t n = last - first + 1;
  const Word* here = reinterpret_cast<const Word*>(in + first);
  // The pointer stays inside the column because delta does not exceed the width, and first is the
  // width.
  const Word* partner = here - d;
  Word* words = reinterpret_cast<Word*>(out + first);
  constexpr bool kMinus = !kPlus;
  // The listed distances become compile-time lags, which lets linear_chain unroll or vectorise
  // them; the words are the same by either route. The two kMinus arguments negate the output
  // partner and subtract the input partner. For d = 1 in the minus form, inputs 5, 7, 4 with the
  // region starting at 7 give 7 - 5 - 0 = 2, then 4 - 7 - 2 = -5.
  switch (d) {
    case 0:  // P is the cell itself, not yet written: out(P) = 0
      for (int32_t p = 0; p < n; ++p) {
        words[p] = static_cast<Word>(kPlus ? here[p] + partner[p] : here[p] - partner[p]);
      }
      break;
    case 1: linear_chain<kIsa, Word, 1, kMinus, kMinus>(here, partner, words, n); break;
    case 2: linear_chain<kIsa, Word, 2, kMinus, kMinus>(here, partner, words, n); break;
    case 4: linear_chain<kIsa, Word, 4, kMinus, kMinus>(here, partner, words, n); break;
    case 8: linear_chain<kIsa, Word, 8, kMinus, kMinus>(here, partner, words, n); break;
    case 16: linear_chain<kIsa, Word, 16, kMinus, kMinus>(here, partner, words, n); break;
    // Other distances, such as 32 or 3, take the run-time lag, which needs no power of two.
    default: detail::baseline::linear_chain<Word>(here, partner, words, n, d, kMinus, kMinus);
  }
}

template <Isa kIsa, class T, bool kPlus>
void step_block(const T* in, int32_t rows, int32_t block_cols, int32_t region_last_gap,
                const GrayCodeStep& step, T* out) {
  const std::size_t m = static_cast<std::size_t>(rows);
  const int32_t c = step.width;
  const int32_t d = step.delta;
  if (!step.horizontal) {
    // Each column is one chain: out(i) needs out(i - d) of the same column.
    const int32_t last_row = rows - c - region_last_gap;
    // Block column 0 is left as the caller zeroed it.
    for (int32_t j = 1; j < block_cols; ++j) {
      vertical_chain<kIsa, T, kPlus>(in + j * m, out + j * m, c, last_row, d);
    }
    return;
  }
  // Whole columns depend on the column d before: the inner loop runs down
  // contiguous memory and vectorises.
  const int32_t last_col = block_cols - c - region_last_gap;
  // Columns must be visited in ascending order, since column j reads the finished output of column
  // j - d. While j - d is below c, that column lies before the region and supplies the caller's
  // zeros; d <= c keeps the index from going negative.
  for (int32_t j = c; j <= last_col; ++j) {
    const T* column_in = in + j * m;
    const T* partner_in = column_in - d * m;
    const T* partner_out = out + (j - d) * m;
    T* column_out = out + j * m;
    for (std::size_t i = 1; i < m; ++i) {
      column_out[i] = step_value<T, kPlus>(column_in[i], partner_in[i], partner_out[i]);
    }
  }
}

// The division rounds down: 10 columns in 3 blocks give 3 each, and the tenth is never visited.
int32_t block_columns(int32_t cols, int blocks) { return blocks == 1 ? cols : cols / blocks; }

}  // namespace

template <class T, int kBlocks, StepRegionEnd kEnd>
void gray_code_step(const T* in, int32_t rows, int32_t cols, const GrayCodeStep& step, T* out,
                    Isa up_to) {
  const int32_t e = block_columns(cols, kBlocks);
  const std::size_t block_size = static_cast<std::size_t>(rows) * static_cast<std::size_t>(e);
  const int32_t gap = static_cast<int32_t>(kEnd);
  cpu::dispatch<Isa::sse2>(up_to, [&](auto isa) {
    // Each block starts its own recurrence, so no value carries over from one channel to the next.
    for (int b = 0; b < kBlocks; ++b) {
      // The sign is settled here, outside the loops, so that the inner loops are compiled without
      // a branch on it.
      if (step.alpha_positive) {
        step_block<isa, T, true>(in + b * block_size, rows, e, gap, step, out + b * block_size);
      } else {
        step_block<isa, T, false>(in + b * block_size, rows, e, gap, step, out + b * block_size);
      }
    }
  });
}

void validate_gray_code_step(int32_t rows, int32_t cols, int blocks, StepRegionEnd end,
                             const GrayCodeStep& step, const GrayCodeStepNames& names) {
  const int32_t c = step.width;
  const std::string image_name = names.image;
  // The width is unsigned, so 0 is the one value that can fail this test.
  if (c < 1) throw std::invalid_argument(std::string(names.width) + " is 0; it must be at least 1");
  if (step.delta > c) {
    throw std::invalid_argument(std::string(names.delta) + " is " + std::to_string(step.delta) +
                                "; it must not exceed " + names.width + " (" + std::to_string(c) +
                                ")");
  }
  // The region runs from c to extent - c - end, so this extent leaves it empty but not negative.
  // With c = 8 and end = 1, 16 rows give a first row of 8 and a last row of 7.
  const int32_t needed = 2 * c - 1 + static_cast<int32_t>(end);
  if (!step.horizontal && rows < needed) {
    throw std::invalid_argument(image_name + " has " + std::to_string(rows) +
                                " rows; a vertical step of width " + std::to_string(c) +
                                " needs at least " + std::to_string(needed));
  }
  const int32_t e = block_columns(cols, blocks);
  if (step.horizontal && e < needed) {
    throw std::invalid_argument(image_name + " has " + (blocks == 1 ? "" : "channel blocks of ") +
                                std::to_string(e) + " columns; a horizontal step of width " +
                                std::to_string(c) + " needs at least " + std::to_string(needed));
  }
}

// Callers can link only against these four combinations, which the header declares extern; another
// type, block count or region end needs a line in both places.
template void gray_code_step<int16_t, 3, StepRegionEnd::at_extent_minus_width>(const int16_t*,
                                                                               int32_t, int32_t,
                                                                               const GrayCodeStep&,
                                                                               int16_t*, Isa);
template void gray_code_step<int32_t, 3, StepRegionEnd::one_before>(const int32_t*, int32_t,
                                                                    int32_t, const GrayCodeStep&,
                                                                    int32_t*, Isa);
template void gray_code_step<int16_t, 1, StepRegionEnd::one_before>(const int16_t*, int32_t,
                                                                    int32_t, const GrayCodeStep&,
                                                                    int16_t*, Isa);
template void gray_code_step<int32_t, 1, StepRegionEnd::one_before>(const int32_t*, int32_t,
                                                                    int32_t, const GrayCodeStep&,
                                                                    int32_t*, Isa);

}  // namespace patchfield
