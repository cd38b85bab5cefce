// What the projection filters are for: on real images, the box projection
// followed by the steps of walsh_hadamard_steps gives exactly the correlation
// with the 2-D Walsh-Hadamard kernels, for the int16, int32, one-image and
// three-channel members, once the image is laid out on its canvas.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "projection/walsh_hadamard.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield::testing {
namespace {

// Walsh functions of length n by sequency: the rows of the Sylvester
// Hadamard matrix, each filed under its number of sign changes.
std::vector<std::vector<int>> walsh_by_sequency(int n) {
  std::vector<std::vector<int>> h{{1}};
  while (static_cast<int>(h.size()) < n) {
    const std::size_t m = h.size();
    std::vector<std::vector<int>> next(2 * m, std::vector<int>(2 * m));
    for (std::size_t r = 0; r < m; ++r)
      for (std::size_t c = 0; c < m; ++c) {
        next[r][c] = next[r][c + m] = next[r + m][c] = h[r][c];
        next[r + m][c + m] = -h[r][c];
      }
    h = std::move(next);
  }
  std::vector<std::vector<int>> by_sequency(n);
  for (const auto& row : h) {
    int changes = 0;
    for (int t = 1; t < n; ++t) changes += row[t] != row[t - 1];
    by_sequency[changes] = row;
  }
  return by_sequency;
}

// Correlation of a rows x cols plane, zero beyond its edges, with the kernel
// down[r] * across[c]: cell (i, j) is the sum over the patch whose top-left
// pixel it is.
std::vector<int64_t> correlate(const uint8_t* plane, int rows, int cols,
                               const std::vector<int>& down, const std::vector<int>& across) {
  const int n = static_cast<int>(down.size());
  std::vector<int64_t> columns(static_cast<std::size_t>(rows) * cols), out(columns.size());
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      int64_t s = 0;
      for (int t = 0; t < n && i + t < rows; ++t) s += down[t] * plane[i + t + j * rows];
      columns[i + j * rows] = s;
    }
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      int64_t s = 0;
      for (int t = 0; t < n && j + t < cols; ++t) s += across[t] * columns[i + (j + t) * rows];
      out[i + j * rows] = s;
    }
  return out;
}

struct Member {
  const char* box;
  const char* step;
  mxClassID class_id;
  int channels;
};

// Runs the box module and the 15 steps on the canvas; returns the 16
// projection images.
std::vector<Array> project(const Member& member, const Array& canvas, int side,
                           const std::vector<GckStep>& steps) {
  auto width = Array::scalar<uint16_t>(static_cast<uint16_t>(side));
  std::vector<Array> projections;
  projections.push_back(std::move(native::call(member.box, 1, {&canvas, &width})[0]));
  for (std::size_t k = 1; k < steps.size(); ++k) {
    const GckStep& s = steps[k];
    EXPECT_EQ(s.step.width, side);
    auto alpha = Array::logical(s.step.alpha_positive);
    auto delta = Array::scalar<uint16_t>(s.step.delta);
    auto horizontal = Array::logical(s.step.horizontal);
    projections.push_back(std::move(
        native::call(member.step, 1,
                     {&projections.at(s.source_kernel), &width, &alpha, &delta, &horizontal})[0]));
  }
  return projections;
}

int64_t value_at(const Array& a, std::size_t p) {
  return a.class_id() == mxINT16_CLASS ? a.data<int16_t>()[p] : a.data<int32_t>()[p];
}

// walsh_hadamard_projections gives what the modules give.
template <class T>
bool same_as_core(const std::vector<Array>& projections, const std::vector<uint8_t>& padded,
                  const WalshHadamardCanvas& canvas, int channels,
                  const std::vector<GckStep>& steps) {
  const auto core = walsh_hadamard_projections<T>(padded, canvas, channels, steps);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (core[k] != projections[k].values<T>()) return false;
  }
  return true;
}

// The number of canvas cells where projection k differs from sign x the
// direct correlation, over all kernels and channels.
int64_t mismatches(const Member& member, const io::Image& image, int side,
                   const WalshHadamardCanvas& canvas) {
  const auto steps = walsh_hadamard_steps(side, 16);
  const auto padded = place_on_canvas(image.pixels.data(), member.channels, canvas);
  const std::size_t block = static_cast<std::size_t>(canvas.rows) * canvas.block_cols;
  auto canvas_array =
      Array::of<uint8_t>({static_cast<std::size_t>(canvas.rows),
                          static_cast<std::size_t>(member.channels) * canvas.block_cols},
                         padded);
  const auto projections = project(member, canvas_array, side, steps);
  EXPECT_TRUE(member.class_id == mxINT16_CLASS
                  ? same_as_core<int16_t>(projections, padded, canvas, member.channels, steps)
                  : same_as_core<int32_t>(projections, padded, canvas, member.channels, steps));
  const auto walsh = walsh_by_sequency(side);
  int64_t wrong = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    EXPECT_EQ(projections[k].class_id(), member.class_id);
    for (int channel = 0; channel < member.channels; ++channel) {
      const auto expected =
          correlate(padded.data() + channel * block, canvas.rows, canvas.block_cols,
                    walsh[steps[k].row_sequency], walsh[steps[k].col_sequency]);
      for (std::size_t p = 0; p < block; ++p) {
        wrong += value_at(projections[k], channel * block + p) != steps[k].sign * expected[p];
      }
    }
  }
  return wrong;
}

class WalshHadamardMembers : public ::testing::TestWithParam<int> {};

TEST_P(WalshHadamardMembers, EveryMemberIsExactOnTheWholeCanvas) {
  const int side = GetParam();
  const auto frame = io::read_image(images_folder() + "/mbt-depth/castel/castel/image_0000.pgm");
  const auto painting = io::read_image(images_folder() + "/Klimt/Klimt.ppm");
  ASSERT_EQ(painting.channels, 3);
  const Member members[] = {
      {"BoxProj8u32s", "StepProj32s_C3_Luma", mxINT32_CLASS, 1},
      {"BoxProj8u16s", "StepProj16s_Luma_C3_V2", mxINT16_CLASS, 1},
      {"BoxProj8u32s", "StepProj32s_C3", mxINT32_CLASS, 3},
      {"BoxProj8u16s", "StepProj16s_C3", mxINT16_CLASS, 3},
  };
  for (const Member& member : members) {
    const io::Image& image = member.channels == 1 ? frame : painting;
    const auto canvas = walsh_hadamard_canvas(side, image.rows, image.cols);
    EXPECT_EQ(mismatches(member, image, side, canvas), 0) << member.step << ", side " << side;
  }
}

INSTANTIATE_TEST_SUITE_P(Sides, WalshHadamardMembers, ::testing::Values(4, 8));

TEST(WalshHadamardSequence, ImageRegionHoldsTheProjectionsOfTheImagePixels) {
  const auto frame = io::read_image(images_folder() + "/mbt/cube/image0000.pgm");
  const auto canvas = walsh_hadamard_canvas(4, frame.rows, frame.cols);
  const auto padded = place_on_canvas(frame.pixels.data(), 1, canvas);
  auto canvas_array = Array::of<uint8_t>(
      {static_cast<std::size_t>(canvas.rows), static_cast<std::size_t>(canvas.block_cols)}, padded);
  const auto projections = project({"BoxProj8u32s", "StepProj32s_C3_Luma", mxINT32_CLASS, 1},
                                   canvas_array, 4, walsh_hadamard_steps(4, 2));
  std::vector<int32_t> region(frame.pixels.size());
  image_region(projections[1].data<int32_t>(), canvas, 0, region.data());
  // Kernel (0, 1) of side 4: columns + + - -, negated by its one step.
  const int rows = frame.rows;
  for (int j = 0; j + 4 <= frame.cols; j += 97)
    for (int i = 0; i + 4 <= rows; i += 31) {
      int64_t s = 0;
      for (int dj = 0; dj < 4; ++dj)
        for (int di = 0; di < 4; ++di)
          s += (dj < 2 ? 1 : -1) * frame.pixels[i + di + (j + dj) * rows];
      EXPECT_EQ(region[i + j * rows], -s) << i << ", " << j;
    }
}

TEST(WalshHadamardSequence, ASmallerMarginIsNotEnough) {
  // One row of margin less above the image: the first steps of every column
  // assume that the projection one delta above is 0, and it is not.
  const auto frame = io::read_image(images_folder() + "/mbt/cube/image0000.pgm");
  auto canvas = walsh_hadamard_canvas(4, frame.rows, frame.cols);
  canvas.row_offset -= 1;
  EXPECT_GT(mismatches({"BoxProj8u32s", "StepProj32s_C3_Luma", mxINT32_CLASS, 1}, frame, 4, canvas),
            0);
}

TEST(WalshHadamardSteps, ZigZagOrderFromEarlierKernels) {
  for (int side : {1, 2, 4, 8, 16}) {
    const auto steps = walsh_hadamard_steps(side, side * side);
    std::set<std::pair<int, int>> seen;
    int previous_diagonal = 0;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      const GckStep& s = steps[k];
      EXPECT_TRUE(seen.emplace(s.row_sequency, s.col_sequency).second);
      EXPECT_GE(s.row_sequency + s.col_sequency, previous_diagonal);
      previous_diagonal = s.row_sequency + s.col_sequency;
      if (k == 0) {
        EXPECT_EQ(s.source_kernel, -1);
        EXPECT_EQ(s.sign, 1);
        continue;
      }
      ASSERT_GE(s.source_kernel, 0);
      ASSERT_LT(s.source_kernel, static_cast<int>(k));
      EXPECT_EQ(s.sign, -steps[s.source_kernel].sign);
      EXPECT_GE(s.step.delta, 1);
      EXPECT_LE(s.step.delta, side / 2);
    }
  }
  EXPECT_THROW(walsh_hadamard_steps(6, 4), std::invalid_argument);
  EXPECT_THROW(walsh_hadamard_steps(4, 17), std::invalid_argument);
  EXPECT_THROW(walsh_hadamard_steps(4, 0), std::invalid_argument);
}

}  // namespace
}  // namespace patchfield::testing
