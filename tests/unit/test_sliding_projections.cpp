// The direct projections of a block (sliding butterfly trees) against the
// Gray-code sequence of the modules on the same pixels, the transposition
// of unit blocks into rows and the 16-bit packing of narrow values against
// their scalar quantiser, on every instruction set.
#include "projection/sliding_projections.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "projection/mixed_rows.h"
#include "projection/walsh_hadamard.h"
#include "support/instruction_sets.h"

namespace patchfield {
namespace {

// Checks the block projections and two row-building routines against slower or plainer references,
// on each instruction set the test support lists. The helpers take a word type and an instruction
// set, fill their input from a generator seeded by the sizes, so a failure repeats, and compare
// element by element. Blocks are stored column by column, and each output word belongs to the
// patch whose top-left pixel has the same index. The node and pass counts of a plan are checked
// separately, without running it.
template <class Word> void expect_gray_code_values(int32_t side, int32_t count, cpu::Isa isa) {
  using Proj = std::make_signed_t<Word>;
  std::mt19937 rng(side * 1000 + count);
  // The block is deliberately not square, so swapped rows and columns would show: side 8 gives 29
  // by 19 pixels and 22 by 12 patches.
  const int32_t rows_pad = 3 * side + 5, cols_pad = 2 * side + 3;
  std::vector<uint8_t> image(std::size_t(rows_pad) * cols_pad);
  for (uint8_t& p : image) p = uint8_t(rng() % 3 == 0 ? 255 : rng());  // extremes included
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, rows_pad, cols_pad);
  const auto whole = walsh_hadamard_projections<Proj>(place_on_canvas(image.data(), 1, canvas),
                                                      canvas, 1, walsh_hadamard_steps(side, count));

  const SlidingProjections plan(side, count);
  const std::size_t block = image.size();
  std::vector<Word> pixels(image.begin(), image.end()),
      scratch(std::size_t(plan.scratch_blocks()) * block), out(std::size_t(count) * block);
  std::vector<Word*> outputs;
  // Kernel k owns the k-th run of `block` words in `out`, which must not be resized once these
  // pointers are taken.
  for (int32_t k = 0; k < count; ++k) outputs.push_back(out.data() + k * block);
  plan.project(pixels.data(), rows_pad, cols_pad, scratch.data(), outputs.data(), isa);
  // Only patches lying wholly inside the block are compared; output words nearer the bottom or
  // right edge are left unchecked.
  for (int32_t k = 0; k < count; ++k)
    for (int32_t c = 0; c + side <= cols_pad; ++c)
      for (int32_t r = 0; r + side <= rows_pad; ++r) {
        // The canvas holds the block shifted by its offsets and has its own column height, so the
        // same patch has different indices in the two results.
        const std::size_t cell =
            canvas.row_offset + r + std::size_t(canvas.rows) * (canvas.col_offset + c);
        ASSERT_EQ(Proj(out[k * block + std::size_t(c) * rows_pad + r]), whole[k][cell])
            << "side " << side << ", " << count << " kernels, kernel " << k << ", patch (" << r
            << ", " << c << "), " << cpu::name(isa);
      }
}

TEST(SlidingProjections, AreTheGrayCodeSequenceAtEveryPatch) {
  for (cpu::Isa isa : testing::instruction_sets()) {
    for (int32_t count : {1, 3, 4}) expect_gray_code_values<uint16_t>(2, count, isa);
    for (int32_t count : {1, 7, 16}) expect_gray_code_values<uint16_t>(4, count, isa);
    for (int32_t count : {5, 32, 64}) expect_gray_code_values<uint16_t>(8, count, isa);
    // A 16 by 16 box sum reaches 256 * 255 = 65280, beyond int16, so exact values need 32-bit
    // words here; side 8 stops at 64 * 255 = 16320.
    for (int32_t count : {32, 100}) expect_gray_code_values<uint32_t>(16, count, isa);
    expect_gray_code_values<uint16_t>(16, 40, isa);  // wraps in 16 bits as the steps do
  }
}

std::size_t nodes(const SlidingProjections& plan) {
  std::size_t n = 0;
  // A pass forms a sum, a difference or both, and kNone marks the child it leaves out.
  for (const auto& pass : plan.passes())
    n += (pass.sum != SlidingProjections::kNone) + (pass.difference != SlidingProjections::kNone);
  return n;
}

TEST(SlidingProjections, FormOnlyTheNodesOfNeededLeaves) {
  // One kernel, the box: a single path down and a single path across.
  EXPECT_EQ(nodes(SlidingProjections(8, 1)), 6u);
  // Each node here has one needed child, so passes equal nodes: three halvings down and three
  // across.
  EXPECT_EQ(SlidingProjections(8, 1).passes().size(), 6u);
  // All 64 kernels of side 8: 2 + 4 + 8 nodes down, as many across each of 8
  // leaves, the two children of a node formed in one pass.
  EXPECT_EQ(nodes(SlidingProjections(8, 64)), 14u * 9);
  // One tree takes 1 + 2 + 4 = 7 passes, and there are nine trees: one down and eight across.
  EXPECT_EQ(SlidingProjections(8, 64).passes().size(), 7u * 9);
  EXPECT_THROW(SlidingProjections(1, 1), std::invalid_argument);
  EXPECT_THROW(SlidingProjections(8, 65), std::invalid_argument);
}

template <class Word> void expect_rows(std::size_t positions, std::size_t stride, cpu::Isa isa) {
  std::mt19937 rng(uint32_t(positions * 100 + stride));
  // Random words surround the wanted range in every unit, so a read shifted by one position gives
  // a mismatch.
  const std::size_t first = 3, length = first + positions + 20;
  std::vector<std::vector<Word>> units(stride, std::vector<Word>(length));
  std::vector<const Word*> pointers;
  for (auto& unit : units) {
    for (Word& w : unit) w = Word(rng());
    pointers.push_back(unit.data());
  }
  const Word sentinel = Word(0xa5a5a5a5u);
  // Twenty sentinel words on either side of the rows reveal a write outside them.
  std::vector<Word> rows(positions * stride + 40, sentinel);
  transpose_units(pointers.data(), first, positions, stride, rows.data() + 20, isa);
  for (std::size_t p = 0; p < positions; ++p)
    for (std::size_t j = 0; j < stride; ++j)
      ASSERT_EQ(rows[20 + p * stride + j], units[j][first + p])
          << positions << " positions, stride " << stride << ", row " << p << ", unit " << j
          << ", " << cpu::name(isa);
  for (std::size_t i = 0; i < 20; ++i) {
    ASSERT_EQ(rows[i], sentinel) << "before the rows, " << cpu::name(isa);
    ASSERT_EQ(rows[rows.size() - 1 - i], sentinel) << "after the rows, " << cpu::name(isa);
  }
}

TEST(SlidingProjections, TransposedUnitsAreTheRowsAndNothingElse) {
  // The sizes fall on, just below and just above multiples of 4, 8 and 16, to reach both whole
  // groups and leftovers.
  for (cpu::Isa isa : testing::instruction_sets())
    for (std::size_t positions : {1, 3, 4, 7, 8, 9, 15, 16, 17, 40, 64})
      for (std::size_t stride : {1, 3, 4, 5, 8, 12, 16, 20, 51}) {
        expect_rows<uint16_t>(positions, stride, isa);
        expect_rows<uint32_t>(positions, stride, isa);
      }
}

TEST(SlidingProjections, PackedNarrowPairsAreTheQuantisedBytes) {
  std::vector<uint16_t> values;
  for (int32_t v = -32768; v <= 32767; ++v) values.push_back(uint16_t(v));
  // Reversal pairs each value v with -1 - v, so the two halves of a word get different inputs.
  std::vector<uint16_t> reversed(values.rbegin(), values.rend()), out(values.size());
  for (cpu::Isa isa : testing::instruction_sets())
    for (int32_t step = 1; step <= kLargestNarrowStep; ++step)
      // -32767 gives a shift beyond int16: the words are still the quantiser's.
      for (int32_t offset : {-32767, -16000, -3, 0, 250, 16320, 32767}) {
        // The halves also differ in step and offset, so exchanging the quantisers would show; step
        // 1 is paired with 128.
        const NarrowQuantiser low(step, offset), high(129 - step, -offset / 2);
        for (bool pair : {false, true}) {
          pack_narrow_pair(values.data(), low, pair ? reversed.data() : nullptr, high,
                           values.size(), out.data(), isa);
          for (std::size_t f = 0; f < values.size(); ++f) {
            // The cast to uint8_t drops the sign extension before the halves are joined: low -1
            // and high 2 give 0x02ff. Without a pair the high byte must be zero.
            const uint16_t expected =
                uint16_t(uint8_t(low(int16_t(values[f]))) |
                         (pair ? uint8_t(high(int16_t(reversed[f]))) << 8 : 0));
            ASSERT_EQ(out[f], expected) << "step " << step << ", offset " << offset << ", value "
                                        << int16_t(values[f]) << ", " << cpu::name(isa);
          }
        }
      }
}

}  // namespace
}  // namespace patchfield
