// The Walsh-Hadamard projections of every patch of a block of an image
// plane, computed directly: a kernel (u, v) is W_u(row) W_v(column), so a
// patch's projection is a 1-D transform down the columns (one per needed
// row sequency u) followed by one along the rows (one per needed v). Each
// 1-D transform of length n = 2^L is a sliding butterfly tree,
//   node_l[b_0..b_l](f) = node_{l-1}[b_0..b_{l-1}](f) +- node_{l-1}[..](f + 2^l·step),
// whose leaf h holds sum_t (-1)^(h . t) x(f + t·step): the Walsh function
// of sequency s is leaf level_bits(s) (walsh_hadamard.h). Only the nodes
// that lead to a needed leaf are formed. Every node is one pass over the
// whole block in plain array arithmetic, so the work vectorises in either
// direction and needs no zero canvas; the sums wrap in the word (uint16 or
// uint32) as the Gray-code steps do, so every value is the one of
// walsh_hadamard_projections, sign included.
#pragma once

#include <cstddef>
#include <climits>
#include <cstdint>
#include <vector>

#include "cpu/isa.h"

namespace patchfield {

// The plan of one plane's transforms: the node passes, in an order that
// keeps few nodes alive at once, over numbered scratch blocks.
class SlidingProjections {
 public:
  // The kernels of walsh_hadamard_steps(side, count): side a power of two
  // from 2 to 256, 1 <= count <= side², else std::invalid_argument.
  SlidingProjections(int32_t side, int32_t count);

  int32_t side() const { return side_; }
  int32_t kernels() const { return kernels_; }
  // Scratch blocks that project() needs beside its input and outputs.
  int32_t scratch_blocks() const { return scratch_blocks_; }

  // pixels: a block of rows_pad x cols_pad words, column-major (word (i, j)
  // at j·rows_pad + i), the plane's pixels with the block's first patch at
  // (0, 0); rows_pad and cols_pad are at least side. out[k] (k < kernels()):
  // a block of the same size, receives at (i, j), for every patch that lies
  // inside the block (i <= rows_pad - side, j <= cols_pad - side), the
  // projection of kernel k as walsh_hadamard_projections gives it; its other
  // words are left undefined. scratch: scratch_blocks() blocks, one after
  // another. Word is uint16_t or uint32_t; the instruction sets give the
  // same words.
  template <class Word>
  void project(const Word* pixels, int32_t rows_pad, int32_t cols_pad, Word* scratch,
               Word* const* out, cpu::Isa up_to = cpu::kFastest) const;

  // One pass over `from` and from shifted by offset = 2^level (times
  // rows_pad across): the node `sum` receives +-(from(f) + from(f + offset))
  // and the node `difference` +-(from(f) - from(f + offset)), for f below
  // the block's size minus offset; a node is -1 - k for output k, a scratch
  // block from 0, or kNone where the pass does not form it.
  static constexpr int32_t kNone = INT32_MIN;
  struct Pass {
    int32_t sum, difference;
    int32_t from;  // -1: the pixels; else a scratch block
    int32_t level;
    bool across;  // along the rows (offset in columns), else down the columns
    bool negate_sum, negate_difference;
  };
  const std::vector<Pass>& passes() const { return passes_; }

 private:
  int32_t side_, kernels_, scratch_blocks_ = 0;
  std::vector<Pass> passes_;
};

// The projection rows of a block of patches: rows[p·stride + j], for the
// `positions` patches p that follow each other down a column of the block
// (word (first + p) of every unit block), is units[j][first + p] for every
// j < stride (a null unit: 0). stride >= 8 for uint16_t, 4 for uint32_t
// (else every row is written one word at a time). The rows are written
// whole and nothing else is.
template <class Word>
void transpose_units(const Word* const* units, std::size_t first, std::size_t positions,
                     std::size_t stride, Word* rows, cpu::Isa up_to = cpu::kFastest);

}  // namespace patchfield
