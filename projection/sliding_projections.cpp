/*
 * Plans and runs sliding butterfly passes that project every patch of a block onto Walsh-Hadamard
 * kernels. The constructor groups the wanted kernels by row sequency, then subtree() emits passes
 * down the columns; each finished column leaf at once becomes the root of a second tree along the
 * rows, whose leaves are the outputs. Scratch blocks are numbered during this walk, so block
 * numbers hold only for that order and passes_ must run in sequence. project() replays the list on
 * real memory, and transpose_units() turns per-unit blocks into per-patch rows.
 */
#include "projection/sliding_projections.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "cpu/detail/dispatch.h"
#include "projection/walsh_hadamard.h"
// Must stand before the include, since the bodies called as baseline:: below take their namespace
// from it.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "projection/detail/sliding_bodies.h"

namespace patchfield {
namespace {

constexpr int32_t kLargestSide = 256;

// Hands out scratch blocks, reusing released ones.
struct BlockPool {
  std::vector<int32_t> released;
  // Grows only when no released block is left, so it ends as the peak number of blocks alive at
  // once.
  int32_t used = 0;
  int32_t take() {
    if (released.empty()) return used++;
    const int32_t block = released.back();
    released.pop_back();
    return block;
  }
  // A negative number is no scratch block: the column tree's root passes -1, the pixels, which
  // must not enter the pool.
  void give_back(int32_t block) {
    if (block >= 0) released.push_back(block);
  }
};

struct Leaf {
  unsigned index;  // level_bits of the sequency
  int32_t kernel;  // -1 for a column leaf (a row sequency's transform down the columns)
  int sign;
};

// The subtree below `from`, the node of `level` - 1 with the low `level`
// bits `prefix`, over the leaves whose index starts with the prefix, depth
// first so that few blocks are alive at once; `from` is given back once its
// children are formed. on_column_leaf(block, leaf) takes each column leaf.
template <class OnColumnLeaf>
void subtree(int32_t bits, bool across, int32_t level, unsigned prefix, int32_t from,
             const std::vector<Leaf>& leaves, BlockPool& pool,
             std::vector<SlidingProjections::Pass>& passes, const OnColumnLeaf& on_column_leaf) {
  struct Child {
    unsigned prefix;
    int32_t block;
    // Set at the last level only; null means that the subtree goes on below this child.
    const Leaf* leaf;
  };
  std::vector<Child> children;
  // Covers the low level + 1 bits: at level 2 it is 7, so leaf 6 (binary 110) falls under prefix 2
  // with bit 1.
  const unsigned mask = (2u << level) - 1;
  SlidingProjections::Pass pass{SlidingProjections::kNone, SlidingProjections::kNone, from, level,
                                across, false, false};
  for (unsigned bit = 0; bit < 2; ++bit) {
    const unsigned child = prefix | (bit << level);
    const auto below = std::find_if(leaves.begin(), leaves.end(),
                                    [&](const Leaf& l) { return (l.index & mask) == child; });
    // No needed leaf lies below, so this half of the pass stays kNone and takes no block.
    if (below == leaves.end()) continue;
    const bool last = level == bits - 1;
    const Leaf* leaf = last ? &*below : nullptr;
    const bool output = last && leaf->kernel >= 0;
    // Kernel k is written straight to its output, coded -1 - k: kernel 0 is -1, kernel 5 is -6. A
    // column leaf still takes a scratch block, because the row tree reads it.
    const int32_t block = output ? -1 - leaf->kernel : pool.take();
    // An output's sign folds into its pass.
    (bit ? pass.difference : pass.sum) = block;
    (bit ? pass.negate_difference : pass.negate_sum) = output && leaf->sign < 0;
    children.push_back({child, block, leaf});
  }
  passes.push_back(pass);
  // Released only after the children have their blocks, so a pass never writes over the block it
  // reads.
  pool.give_back(from);
  // The first child's subtree is finished, and its blocks returned, before the second child's
  // starts. A column leaf's block is given back by the row tree that begins from it.
  for (const Child& c : children) {
    if (!c.leaf)
      subtree(bits, across, level + 1, c.prefix, c.block, leaves, pool, passes, on_column_leaf);
    else if (c.leaf->kernel < 0)
      on_column_leaf(c.block, *c.leaf);
  }
}

}  // namespace

// For side 2 and count 1 the plan is two passes and one scratch block: the pixels summed down the
// columns into block 0, then block 0 summed along the rows into output 0.
SlidingProjections::SlidingProjections(int32_t side, int32_t count) : side_(side), kernels_(count) {
  // Only the range is checked here; walsh_hadamard_steps() rejects a side such as 12 and a count
  // out of range.
  if (side < 2 || side > kLargestSide)
    throw std::invalid_argument("side is " + std::to_string(side) +
                                "; it must be a power of two from 2 to 256");
  const std::vector<GckStep> steps = walsh_hadamard_steps(side, count);
  int32_t bits = 0;
  while ((1 << bits) < side) ++bits;
  std::vector<Leaf> column_leaves;
  std::vector<std::vector<Leaf>> row_leaves(side);  // per row sequency
  for (int32_t k = 0; k < count; ++k) {
    const GckStep& s = steps[k];
    // The first kernel of a row sequency adds the column leaf; later kernels with the same
    // sequency share that column transform.
    if (row_leaves[s.row_sequency].empty())
      column_leaves.push_back({level_bits(s.row_sequency, bits), -1, 1});
    row_leaves[s.row_sequency].push_back({level_bits(s.col_sequency, bits), k, s.sign});
  }
  // Inverse of level_bits(), which permutes 0 to side - 1: for side 8, level_bits(1, 3) is 4, so
  // sequency_of[4] is 1. It leads from a column leaf back to its kernels.
  std::vector<unsigned> sequency_of(side);
  for (int32_t u = 0; u < side; ++u) sequency_of[level_bits(u, bits)] = unsigned(u);
  BlockPool pool;
  // Called in the middle of the column tree, with the same pool and pass list. Row leaves carry a
  // kernel, so the empty callback is never reached.
  const auto across = [&](int32_t block, const Leaf& leaf) {
    subtree(bits, true, 0, 0, block, row_leaves[sequency_of[leaf.index]], pool, passes_,
            [](int32_t, const Leaf&) {});
  };
  subtree(bits, false, 0, 0, -1, column_leaves, pool, passes_, across);
  scratch_blocks_ = pool.used;
}

template <class Word>
void SlidingProjections::project(const Word* pixels, int32_t rows_pad, int32_t cols_pad,
                                 Word* scratch, Word* const* out, cpu::Isa up_to) const {
  const std::size_t block = std::size_t(rows_pad) * cols_pad;
  // The SSE2 body of a pass is the portable one, which the compiler vectorises for SSE2.
  const auto run = cpu::dispatch<cpu::Isa::avx2>(
      up_to, [](auto isa) { return &detail::sliding_pass<decltype(isa)::value, Word>; });
  const auto node = [&](int32_t n) {
    // kNone is tested first because it is negative too and would otherwise be taken for an output.
    return n == kNone ? nullptr : n < 0 ? out[-1 - n] : scratch + std::size_t(n) * block;
  };
  for (const Pass& p : passes_) {
    // Outputs are leaves and never read again, so a negative number here means the pixels, not
    // output 0.
    const Word* from = p.from < 0 ? pixels : scratch + std::size_t(p.from) * block;
    // With rows_pad 40, level 2 gives 4 words down a column, or 160 words (4 columns) across.
    const std::size_t offset = (std::size_t(1) << p.level) * (p.across ? rows_pad : 1);
    // Stopping at block - offset keeps the shifted read inside the block. Down the columns, a
    // column's last words pair with the next column; they belong to patches that do not fit the
    // block, whose results are undefined.
    run(from, block - offset, offset, node(p.sum), p.negate_sum, node(p.difference),
        p.negate_difference);
  }
}

// The template body lives in this source file, so each word type needs its own instantiation to
// link.
template void SlidingProjections::project<uint16_t>(const uint16_t*, int32_t, int32_t, uint16_t*,
                                                    uint16_t* const*, cpu::Isa) const;
template void SlidingProjections::project<uint32_t>(const uint32_t*, int32_t, int32_t, uint32_t*,
                                                    uint32_t* const*, cpu::Isa) const;

template <class Word>
void transpose_units(const Word* const* units, std::size_t first, std::size_t positions,
                     std::size_t stride, Word* rows, cpu::Isa up_to) {
  // Unlike a pass, this has an SSE2 body of its own, so that set is offered as well.
  cpu::dispatch<cpu::Isa::avx2, cpu::Isa::sse2>(up_to, [&](auto isa) {
    detail::transpose_units<decltype(isa)::value, Word>(units, first, positions, stride, rows);
  });
}

template void transpose_units<uint16_t>(const uint16_t* const*, std::size_t, std::size_t,
                                        std::size_t, uint16_t*, cpu::Isa);
template void transpose_units<uint32_t>(const uint32_t* const*, std::size_t, std::size_t,
                                        std::size_t, uint32_t*, cpu::Isa);

namespace detail {

template <>
void sliding_pass<cpu::Isa::portable, uint16_t>(const uint16_t* from, std::size_t count,
                                                std::size_t offset, uint16_t* sum,
                                                bool negate_sum, uint16_t* difference,
                                                bool negate_difference) {
  baseline::pass(from, count, offset, sum, negate_sum, difference, negate_difference);
}
template <>
void sliding_pass<cpu::Isa::portable, uint32_t>(const uint32_t* from, std::size_t count,
                                                std::size_t offset, uint32_t* sum,
                                                bool negate_sum, uint32_t* difference,
                                                bool negate_difference) {
  baseline::pass(from, count, offset, sum, negate_sum, difference, negate_difference);
}
template <>
void transpose_units<cpu::Isa::portable, uint16_t>(const uint16_t* const* units, std::size_t first,
                                                   std::size_t positions, std::size_t stride,
                                                   uint16_t* rows) {
  baseline::transpose_words(units, first, positions, stride, rows);
}
template <>
void transpose_units<cpu::Isa::portable, uint32_t>(const uint32_t* const* units, std::size_t first,
                                                   std::size_t positions, std::size_t stride,
                                                   uint32_t* rows) {
  baseline::transpose_words(units, first, positions, stride, rows);
}

#if PATCHFIELD_SSE2_BODIES
template <>
void transpose_units<cpu::Isa::sse2, uint16_t>(const uint16_t* const* units, std::size_t first,
                                               std::size_t positions, std::size_t stride,
                                               uint16_t* rows) {
  // A false result means the block version did not do the job, as with a stride below 8 words, and
  // the word loop then writes the rows.
  if (!baseline::transpose_blocks<baseline::ShortBlock8>(units, first, positions, stride, rows))
    baseline::transpose_words(units, first, positions, stride, rows);
}
template <>
void transpose_units<cpu::Isa::sse2, uint32_t>(const uint32_t* const* units, std::size_t first,
                                               std::size_t positions, std::size_t stride,
                                               uint32_t* rows) {
  // The same fallback, with blocks of 4 words for the wider type.
  if (!baseline::transpose_blocks<baseline::IntBlock4>(units, first, positions, stride, rows))
    baseline::transpose_words(units, first, positions, stride, rows);
}
#endif

}  // namespace detail
}  // namespace patchfield
