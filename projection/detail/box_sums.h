// The box projection's kernel, written once over a register type: Words
// holds kCount words of Words::Word in one Words::Reg and offers load, store,
// add, sub, broadcast and scan (the inclusive prefix sums of the lanes, and
// their total in every lane). One lane of plain words is the portable body.
// The loops along the rows are left to the compiler, which vectorises them
// for the instruction set of the file that includes this one.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including projection/detail/box_sums.h"
#endif

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"

namespace patchfield::detail {

// The entry of each body (cpu/detail/dispatch.h): box_projection.cpp defines
// the portable and SSE2 ones, box_projection_avx2.cpp the AVX2 one.
// out: rows x cols, zero-filled; row_sums: rows zeros of scratch.
template <cpu::Isa>
void box_sums(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, uint16_t* out,
              uint16_t* row_sums);
template <cpu::Isa>
void box_sums(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, uint32_t* out,
              uint32_t* row_sums);

namespace PATCHFIELD_ISA_NAMESPACE {

template <class Words>
void sliding_box_sums(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                      typename Words::Word* out, typename Words::Word* row_sums) {
  // One pass, column by column, with no integral image: row_sums(i) is the
  // sum of image(i, j .. j + width - 1), moved along as j advances; the box
  // sums of column j are the sliding sums of width row_sums down the column,
  // out(i) = out(i - 1) + row_sums(i + width - 1) - row_sums(i - 1). That
  // running sum is solved kCount rows at a time: the prefix sums of a block's
  // differences plus the carry from the rows above, so that only one addition
  // per block waits on the block before. All of it wraps in Word (the int16
  // output only keeps 16 bits): each value is the true box sum modulo 2^16 or
  // 2^32, the same words an integral image gives.
  using Word = typename Words::Word;
  using Reg = typename Words::Reg;
  constexpr int32_t kLanes = Words::kCount;
  const std::size_t m = static_cast<std::size_t>(rows);
  const int32_t c = width;
  const int32_t last_row = rows - c;
  for (int32_t k = 0; k < c; ++k) {
    const uint8_t* from = image + k * m;
    for (int32_t i = 0; i < rows; ++i) row_sums[i] = static_cast<Word>(row_sums[i] + from[i]);
  }
  for (int32_t j = 0; j + c <= cols; ++j) {
    if (j > 0) {
      const uint8_t* entering = image + (j + c - 1) * m;
      const uint8_t* leaving = image + (j - 1) * m;
      for (int32_t i = 0; i < rows; ++i) {
        row_sums[i] = static_cast<Word>(row_sums[i] + entering[i] - leaving[i]);
      }
    }
    Word* column = out + j * m;
    Word top = 0;
    for (int32_t i = 0; i < c; ++i) top = static_cast<Word>(top + row_sums[i]);
    column[0] = top;
    Reg carry = Words::broadcast(top);
    int32_t i = 1;
    for (; i + kLanes <= last_row + 1; i += kLanes) {
      Reg total;
      const Reg sums = Words::scan(
          Words::sub(Words::load(row_sums + i + c - 1), Words::load(row_sums + i - 1)), total);
      Words::store(column + i, Words::add(sums, carry));
      carry = Words::add(carry, total);
    }
    for (; i <= last_row; ++i) {
      column[i] = static_cast<Word>(column[i - 1] + row_sums[i + c - 1] - row_sums[i - 1]);
    }
  }
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::detail
