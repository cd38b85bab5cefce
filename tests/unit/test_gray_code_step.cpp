#include "projection/gray_code_step.h"

#include <gtest/gtest.h>

#include <random>
#include <type_traits>
#include <vector>

#include "support/instruction_sets.h"

namespace patchfield {
namespace {

// The step rule applied position by position: columns ascending, rows
// ascending, blocks 0..2 at each position, out(P) read from the output as it
// stands, the value wrapped to the width of T at the end.
template <class T>
std::vector<T> naive_step(const std::vector<T>& in, int rows, int cols, int blocks, int end,
                          const GrayCodeStep& s) {
  std::vector<T> out(in.size(), 0);
  const int e = blocks == 1 ? cols : cols / 3;
  const int c = s.width;
  for (int j = 0; j < e; ++j)
    for (int i = 0; i < rows; ++i)
      for (int b = 0; b < blocks; ++b) {
        const bool in_region = s.horizontal ? i >= 1 && j >= c && j <= e - c - end
                                            : i >= c && i <= rows - c - end && j >= 1;
        if (!in_region) continue;
        const auto at = [&](int r, int q) { return r + (b * e + q) * rows; };
        const int pi = s.horizontal ? i : i - s.delta;
        const int pj = s.horizontal ? j - s.delta : j;
        const int64_t partner = int64_t{in[at(pi, pj)]} + int64_t{out[at(pi, pj)]};
        const int64_t value = s.alpha_positive ? in[at(i, j)] + partner : in[at(i, j)] - partner;
        out[at(i, j)] = static_cast<T>(static_cast<std::make_unsigned_t<T>>(value));
      }
  return out;
}

template <class T, int kBlocks, StepRegionEnd kEnd>
std::vector<T> run_step(const std::vector<T>& in, int rows, int cols, const GrayCodeStep& s,
                        cpu::Isa up_to = cpu::kFastest) {
  std::vector<T> out(in.size(), 0);
  gray_code_step<T, kBlocks, kEnd>(in.data(), rows, cols, s, out.data(), up_to);
  return out;
}

template <class T> std::vector<T> full_range_values(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<T> v(n);
  for (auto& x : v) x = static_cast<T>(static_cast<std::make_unsigned_t<T>>(rng()));
  return v;
}

struct StepCase {
  int rows, cols, width, delta;
};

class GrayCodeStepMembers : public ::testing::TestWithParam<StepCase> {};

TEST_P(GrayCodeStepMembers, FollowTheStepRuleWithWrapAround) {
  const auto [rows, cols, c, d] = GetParam();
  const auto in16 = full_range_values<int16_t>(rows * cols, rows * 100 + cols + c);
  const auto in32 = full_range_values<int32_t>(rows * cols, rows * 100 + cols + d);
  constexpr auto at_width = StepRegionEnd::at_extent_minus_width;
  constexpr auto before = StepRegionEnd::one_before;
  for (const cpu::Isa isa : testing::instruction_sets())
    for (bool horizontal : {false, true})
      for (bool plus : {false, true}) {
        const GrayCodeStep s{static_cast<uint16_t>(c), plus, static_cast<uint16_t>(d), horizontal};
        SCOPED_TRACE(::testing::Message()
                     << cpu::name(isa) << " body, horizontal " << horizontal << ", plus " << plus);
        EXPECT_EQ((run_step<int16_t, 3, at_width>(in16, rows, cols, s, isa)),
                  naive_step(in16, rows, cols, 3, 0, s));
        EXPECT_EQ((run_step<int32_t, 3, before>(in32, rows, cols, s, isa)),
                  naive_step(in32, rows, cols, 3, 1, s));
        EXPECT_EQ((run_step<int16_t, 1, before>(in16, rows, cols, s, isa)),
                  naive_step(in16, rows, cols, 1, 1, s));
        EXPECT_EQ((run_step<int32_t, 1, before>(in32, rows, cols, s, isa)),
                  naive_step(in32, rows, cols, 1, 1, s));
      }
}

// Shapes chosen so that every member's region is at least empty, not negative:
// delta 0 and delta = width, widths 1 and larger, N not a multiple of 3, and
// columns long enough for several register blocks of every delta of 1 to 16.
INSTANTIATE_TEST_SUITE_P(Shapes, GrayCodeStepMembers,
                         ::testing::Values(StepCase{9, 27, 4, 2}, StepCase{10, 25, 4, 4},
                                           StepCase{12, 31, 5, 0}, StepCase{3, 6, 1, 1},
                                           StepCase{17, 60, 8, 3}, StepCase{8, 24, 4, 1},
                                           StepCase{70, 30, 3, 1}, StepCase{50, 21, 6, 4},
                                           StepCase{61, 36, 9, 8}, StepCase{70, 96, 16, 16}));

TEST(GrayCodeStep, HandWorkedColumnWithWrapAndRegionEnds) {
  // Vertical, c = 3, delta = 2, plus form, on block column 1 of a 9-row
  // image: rows 3..6 are written by StepProj16s_C3 (three blocks of two
  // columns here), rows 3..5 by the others (one block of two columns).
  const int rows = 9;
  const int16_t column[rows] = {0, 30000, 5000, 1, 2, 3, 4, 5, 6};
  std::vector<int16_t> three_blocks(rows * 6, 0), one_block(rows * 2, 0);
  for (int i = 0; i < rows; ++i) three_blocks[rows + i] = one_block[rows + i] = column[i];
  const GrayCodeStep s{3, true, 2, false};
  const auto wide =
      run_step<int16_t, 3, StepRegionEnd::at_extent_minus_width>(three_blocks, rows, 6, s);
  const auto narrow = run_step<int16_t, 1, StepRegionEnd::one_before>(one_block, rows, 2, s);
  // The first delta rows see out(P) = 0: row 3 = 1 + 30000, row 4 = 2 + 5000;
  // then row 5 = 3 + 1 + 30001 and row 6 = 4 + 2 + 5002.
  const std::vector<int16_t> expected_wide = {0, 0, 0, 30001, 5002, 30005, 5008, 0, 0};
  std::vector<int16_t> expected_narrow = expected_wide;
  expected_narrow[6] = 0;
  EXPECT_EQ(std::vector<int16_t>(wide.begin() + rows, wide.begin() + 2 * rows), expected_wide);
  EXPECT_EQ(std::vector<int16_t>(narrow.begin() + rows, narrow.end()), expected_narrow);
  // Block column 0 is never written.
  EXPECT_EQ(std::vector<int16_t>(narrow.begin(), narrow.begin() + rows),
            std::vector<int16_t>(rows, 0));

  // Two values whose sum passes 32767 at the first position wrap to negative.
  one_block[rows + 3] = 20000;
  const auto wrapped = run_step<int16_t, 1, StepRegionEnd::one_before>(one_block, rows, 2, s);
  EXPECT_EQ(wrapped[rows + 3], static_cast<int16_t>(20000 + 30000 - 65536));
}

TEST(GrayCodeStep, DeltaZeroDoublesOrClears) {
  const std::vector<int32_t> in = full_range_values<int32_t>(8 * 8, 3);
  for (bool horizontal : {false, true}) {
    const auto plus = run_step<int32_t, 1, StepRegionEnd::one_before>(
        in, 8, 8, GrayCodeStep{2, true, 0, horizontal});
    const auto minus = run_step<int32_t, 1, StepRegionEnd::one_before>(
        in, 8, 8, GrayCodeStep{2, false, 0, horizontal});
    // Cell (2, 2) lies in both regions.
    const int p = 2 + 2 * 8;
    EXPECT_EQ(plus[p], static_cast<int32_t>(2u * static_cast<uint32_t>(in[p])));
    EXPECT_EQ(minus[p], 0);
  }
}

TEST(GrayCodeStepValidation, RefusesWidthDeltaAndExtentsOutsideTheRegion) {
  constexpr auto at_width = StepRegionEnd::at_extent_minus_width;
  constexpr auto before = StepRegionEnd::one_before;
  const auto refused = [](int rows, int cols, int blocks, StepRegionEnd end, GrayCodeStep s) {
    try {
      GrayCodeStepNames names;
      names.image = "inputImage16s";
      validate_gray_code_step(rows, cols, blocks, end, s, names);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(refused(9, 9, 1, before, {0, true, 0, false}),
            "step.width is 0; it must be at least 1");
  EXPECT_EQ(refused(9, 9, 1, before, {3, true, 4, true}),
            "step.delta is 4; it must not exceed step.width (3)");
  // Vertical: 2c - 1 rows for the wider region, 2c for the others.
  EXPECT_EQ(refused(5, 9, 3, at_width, {3, true, 1, false}), "");
  EXPECT_EQ(refused(4, 9, 3, at_width, {3, true, 1, false}),
            "inputImage16s has 4 rows; a vertical step of width 3 needs at least 5");
  EXPECT_EQ(refused(5, 9, 1, before, {3, true, 1, false}),
            "inputImage16s has 5 rows; a vertical step of width 3 needs at least 6");
  // Horizontal: the same along the block's columns; rows do not matter.
  EXPECT_EQ(refused(1, 15, 3, at_width, {3, true, 1, true}), "");
  EXPECT_EQ(refused(9, 14, 3, at_width, {3, true, 1, true}),
            "inputImage16s has channel blocks of 4 columns; a horizontal step of width 3 needs "
            "at least 5");
  EXPECT_EQ(refused(9, 5, 1, before, {3, true, 1, true}),
            "inputImage16s has 5 columns; a horizontal step of width 3 needs at least 6");
}

}  // namespace
}  // namespace patchfield
