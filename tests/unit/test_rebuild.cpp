// Rebuilding A from B's patches against a direct sum over the patches that
// cover each pixel, and the colour coding of a flow on the points whose
// colours the wheel fixes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "pipeline/flow_color.h"
#include "pipeline/rebuild.h"

namespace patchfield {
namespace {

Field random_field(int32_t rows, int32_t cols, int32_t k, int32_t side, int32_t b_rows,
                   int32_t b_cols, std::mt19937& random) {
  Field field;
  field.rows = rows;
  field.cols = cols;
  field.k = k;
  field.patch_side = side;
  std::uniform_int_distribution<int32_t> row(0, b_rows - side), col(0, b_cols - side);
  for (int32_t i = 0; i < rows * cols * k; ++i) {
    field.match_row.push_back(row(random));
    field.match_col.push_back(col(random));
  }
  return field;
}

TEST(Rebuild, EveryPixelIsTheRoundedMeanOfTheVotesOnIt) {
  std::mt19937 random(7);
  for (const auto& [side, channels, k, votes] : std::vector<std::array<int32_t, 4>>{
           {1, 1, 1, 1}, {3, 1, 1, 1}, {4, 3, 1, 1}, {2, 3, 3, 2}, {5, 1, 2, 2}}) {
    const int32_t a_rows = 9, a_cols = 11, b_rows = 8, b_cols = 13;
    const Field field =
        random_field(a_rows - side + 1, a_cols - side + 1, k, side, b_rows, b_cols, random);
    std::vector<uint8_t> a(a_rows * a_cols * channels, 7), b(b_rows * b_cols * channels);
    for (auto& v : b) v = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(a.size(), 0);
    rebuild(field, {a.data(), a_rows, a_cols, channels}, {b.data(), b_rows, b_cols, channels},
            out.data(), RebuildOptions{votes});
    for (int32_t ch = 0; ch < channels; ++ch)
      for (int32_t c = 0; c < a_cols; ++c)
        for (int32_t r = 0; r < a_rows; ++r) {
          uint32_t sum = 0, n = 0;
          for (int32_t pc = std::max(0, c - side + 1); pc <= std::min(c, field.cols - 1); ++pc)
            for (int32_t pr = std::max(0, r - side + 1); pr <= std::min(r, field.rows - 1); ++pr)
              for (int32_t s = 0; s < votes; ++s) {
                const std::size_t slot = field.slot(pr, pc, s);
                sum += b[(field.match_row[slot] + r - pr) +
                         b_rows * (field.match_col[slot] + c - pc + b_cols * ch)];
                ++n;
              }
          ASSERT_EQ(out[r + a_rows * (c + a_cols * ch)], (sum + n / 2) / n)
              << "side " << side << " channels " << channels << " votes " << votes << " at " << r
              << ", " << c;
        }
  }
}

// Weighted votes against the direct formula: each pixel the mean of the
// votes on it, weighted by exp(-ssd / (2 sigma^2 side^2)), within the rounding.
TEST(Rebuild, WeightedVotesAreTheWeightedMeanOfTheVotesOnIt) {
  std::mt19937 random(11);
  for (const auto& [side, channels, k, sigma] :
       std::vector<std::tuple<int32_t, int32_t, int32_t, double>>{
           {3, 1, 2, 5.0}, {4, 3, 3, 20.0}, {2, 1, 1, 0.5}, {4, 1, 2, 1e-3}}) {
    const int32_t a_rows = 9, a_cols = 11, b_rows = 8, b_cols = 13;
    Field field =
        random_field(a_rows - side + 1, a_cols - side + 1, k, side, b_rows, b_cols, random);
    std::uniform_int_distribution<uint64_t> ssd(0, 4000);
    for (std::size_t i = 0; i < field.match_row.size(); ++i) field.ssd.push_back(ssd(random));
    std::vector<uint8_t> a(a_rows * a_cols * channels, 7), b(b_rows * b_cols * channels);
    for (auto& v : b) v = static_cast<uint8_t>(random());
    std::vector<uint8_t> out(a.size(), 0);
    RebuildOptions options;
    options.k = k;
    options.sigma = sigma;
    rebuild(field, {a.data(), a_rows, a_cols, channels}, {b.data(), b_rows, b_cols, channels},
            out.data(), options);
    for (int32_t ch = 0; ch < channels; ++ch)
      for (int32_t c = 0; c < a_cols; ++c)
        for (int32_t r = 0; r < a_rows; ++r) {
          long double sum = 0, weight = 0, best = 1e300;
          for (int32_t pass = 0; pass < 2;
               ++pass)  // the best vote's weight is 1, so that none underflows
            for (int32_t pc = std::max(0, c - side + 1); pc <= std::min(c, field.cols - 1); ++pc)
              for (int32_t pr = std::max(0, r - side + 1); pr <= std::min(r, field.rows - 1); ++pr)
                for (int32_t s = 0; s < k; ++s) {
                  const std::size_t slot = field.slot(pr, pc, s);
                  const long double d = field.ssd[slot];
                  if (pass == 0) {
                    best = std::min(best, d);
                    continue;
                  }
                  const long double w = std::exp(-(d - best) / (2 * sigma * sigma * side * side));
                  sum += w * b[(field.match_row[slot] + r - pr) +
                               b_rows * (field.match_col[slot] + c - pc + b_cols * ch)];
                  weight += w;
                }
          ASSERT_LE(std::abs(out[r + a_rows * (c + a_cols * ch)] - double(sum / weight)),
                    0.5 + 1e-9)
              << "side " << side << " sigma " << sigma << " at " << r << ", " << c;
        }
  }
}

// The votes are laid in bands of A's columns, one per thread: the image is
// the same byte for byte on any number of threads, uniform, weighted, and
// weighted so sharply that votes underflow; so are the offsets' colours.
TEST(Rebuild, TheImageIsTheSameOnAnyNumberOfThreads) {
  std::mt19937 random(5);
  const int32_t side = 5, channels = 3, k = 2, a_rows = 40, a_cols = 300, b_rows = 50, b_cols = 70;
  Field field = random_field(a_rows - side + 1, a_cols - side + 1, k, side, b_rows, b_cols, random);
  std::uniform_int_distribution<uint64_t> ssd(0, 40000);
  for (std::size_t i = 0; i < field.match_row.size(); ++i) {
    field.ssd.push_back(ssd(random));
    if (i % 37 == 0) field.match_row[i] = field.match_col[i] = -1;
  }
  std::vector<uint8_t> a(a_rows * a_cols * channels), b(b_rows * b_cols * channels);
  for (auto& v : a) v = static_cast<uint8_t>(random());
  for (auto& v : b) v = static_cast<uint8_t>(random());
  for (const double sigma : {0.0, 8.0, 1e-3}) {
    RebuildOptions options;
    options.k = k;
    options.sigma = sigma;
    std::vector<uint8_t> one(a.size());
    rebuild(field, {a.data(), a_rows, a_cols, channels}, {b.data(), b_rows, b_cols, channels},
            one.data(), options, 1);
    for (const int32_t threads : {2, 3, 7}) {
      std::vector<uint8_t> out(a.size());
      rebuild(field, {a.data(), a_rows, a_cols, channels}, {b.data(), b_rows, b_cols, channels},
              out.data(), options, threads);
      EXPECT_TRUE(out == one) << "sigma " << sigma << " on " << threads << " threads";
    }
  }
  const int32_t rows = 1000, cols = 600;
  std::vector<float> flow(2 * rows * cols);
  std::normal_distribution<float> motion(0, 5);
  for (float& v : flow) v = motion(random);
  std::vector<uint8_t> one(3 * rows * cols), four(3 * rows * cols);
  flow_to_color(flow.data(), rows, cols, 0, one.data(), 1);
  flow_to_color(flow.data(), rows, cols, 0, four.data(), 4);
  EXPECT_TRUE(one == four);
}

// Positions without a match (masked out of A) cast no vote; a pixel that no
// vote reaches keeps A's pixel, with uniform and with weighted votes.
TEST(Rebuild, PositionsWithoutAMatchLeaveThePixelsOfA) {
  const int32_t rows = 6, cols = 7, side = 2;
  std::vector<uint8_t> a(rows * cols), b(rows * cols, 200);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  Field field;
  field.rows = rows - side + 1;
  field.cols = cols - side + 1;
  field.patch_side = side;
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const bool matched = c < 3;  // positions of columns 0-2 cover pixel columns 0-3
      field.match_row.push_back(matched ? r : -1);
      field.match_col.push_back(matched ? c : -1);
      field.ssd.push_back(matched ? 0 : UINT64_MAX);
    }
  for (const double sigma : {0.0, 3.0}) {
    RebuildOptions options;
    options.sigma = sigma;
    std::vector<uint8_t> out(a.size(), 1);
    rebuild(field, {a.data(), rows, cols, 1}, {b.data(), rows, cols, 1}, out.data(), options);
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r)
        ASSERT_EQ(out[r + rows * c], c <= 3 ? 200 : a[r + rows * c])
            << "sigma " << sigma << " at " << r << ", " << c;
  }
}

TEST(Rebuild, TheIdentityFieldGivesAItself) {
  std::mt19937 random(3);
  const int32_t rows = 12, cols = 10, side = 4;
  std::vector<uint8_t> a(rows * cols * 3);
  for (auto& v : a) v = static_cast<uint8_t>(random());
  Field field;
  field.rows = rows - side + 1;
  field.cols = cols - side + 1;
  field.patch_side = side;
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      field.match_row.push_back(r);
      field.match_col.push_back(c);
      field.ssd.push_back(0);
    }
  for (const double sigma : {0.0, 10.0}) {
    RebuildOptions options;
    options.sigma = sigma;
    std::vector<uint8_t> out(a.size());
    rebuild(field, {a.data(), rows, cols, 3}, {a.data(), rows, cols, 3}, out.data(), options);
    EXPECT_EQ(out, a) << "sigma " << sigma;
  }
}

TEST(Rebuild, RefusesWhatDoesNotFitTheFieldBeforeWriting) {
  std::mt19937 random(5);
  const Field field = random_field(5, 5, 2, 4, 8, 8, random);
  std::vector<uint8_t> a(8 * 8, 1), b(8 * 8, 2), out(8 * 8, 9);
  const ImageView av{a.data(), 8, 8, 1}, bv{b.data(), 8, 8, 1};
  EXPECT_THROW(rebuild(field, {a.data(), 7, 8, 1}, bv, out.data()),
               std::invalid_argument);  // a's size
  EXPECT_THROW(rebuild(field, av, {b.data(), 8, 8, 3}, out.data()),
               std::invalid_argument);                                           // channels
  EXPECT_THROW(rebuild(field, av, bv, out.data(), {3}), std::invalid_argument);  // k > field.k
  EXPECT_THROW(rebuild(field, av, bv, out.data(), {0}), std::invalid_argument);
  Field outside = field;
  outside.match_col[7] = 5;  // a patch of side 4 at column 5 leaves an 8-column b
  EXPECT_THROW(rebuild(outside, av, bv, out.data()), std::invalid_argument);
  RebuildOptions weighted;
  weighted.sigma = 2;  // needs the SSD of every slot, which this field lacks
  EXPECT_THROW(rebuild(field, av, bv, out.data(), weighted), std::invalid_argument);
  weighted.sigma = -1;
  EXPECT_THROW(rebuild(field, av, bv, out.data(), weighted), std::invalid_argument);
  EXPECT_EQ(out, std::vector<uint8_t>(8 * 8, 9));
}

TEST(FlowColor, TheWheelsFixedPoints) {
  // u, v of 7 points (one row): still, right, left, down at the scale,
  // twice the scale to the right, unknown, a quarter of the scale right.
  const std::vector<float> flow = {0, 2, -2, 0, 4, 1e10f, 0.5f, 0, 0, 0, 2, 0, 0, 0};
  std::vector<uint8_t> out(21);
  flow_to_color(flow.data(), 1, 7, 2.0, out.data());
  auto colour = [&](int i) { return std::array<int, 3>{out[i], out[i + 7], out[i + 14]}; };
  EXPECT_EQ(colour(0), (std::array<int, 3>{255, 255, 255}));  // no motion: white
  EXPECT_EQ(colour(1), (std::array<int, 3>{255, 0, 0}));  // to the right: the wheel's start, red
  EXPECT_EQ(colour(5), (std::array<int, 3>{0, 0, 0}));    // unknown: black
  EXPECT_EQ(colour(4), (std::array<int, 3>{191, 0, 0}));  // beyond the scale: 0.75 of the hue
  // Saturation is the square root of length / scale: sqrt(1/4) = 0.5.
  EXPECT_EQ(colour(6), (std::array<int, 3>{255, 128, 128}));
  // Scale 0 takes the length of rank floor(0.9 n) of the n known ones: 4 of {0, 0.5, 2, 2, 2, 4}.
  std::vector<uint8_t> automatic(21), at_4(21);
  flow_to_color(flow.data(), 1, 7, 0, automatic.data());
  flow_to_color(flow.data(), 1, 7, 4.0, at_4.data());
  EXPECT_EQ(automatic, at_4);
  EXPECT_NE(automatic, out);
  EXPECT_THROW(flow_to_color(flow.data(), 1, 6, -1, out.data()), std::invalid_argument);
}

// A channel's byte is round(clamp(unit, 0, 1) * 255) with halves away from
// zero, as std::lround gives it, also next to every half.
TEST(FlowColor, ChannelBytesRoundAsLroundDoes) {
  const auto reference = [](double unit) {
    return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255));
  };
  std::vector<double> units = {-1e300, -1, -0.0, 0, 1, 1.5, 1e300, std::nan(""),
                               std::numeric_limits<double>::infinity()};
  for (int k = 0; k <= 256; ++k) {
    const double half = (k + 0.5) / 255, whole = k / 255.0;
    for (const double at : {half, whole})
      units.insert(units.end(), {at, std::nextafter(at, 0.0), std::nextafter(at, 2.0)});
  }
  std::mt19937 random(11);
  std::uniform_real_distribution<double> any(-0.5, 1.5);
  for (int i = 0; i < 100000; ++i) units.push_back(any(random));
  for (const double unit : units)
    ASSERT_EQ(unit_to_byte(unit), reference(unit)) << std::setprecision(17) << unit;
}

// Repeated vectors take the colour drawn before for the same bits: every
// pixel of a field of a few hundred vectors (many repeated, far apart, some
// hashing alike) is coloured as that vector alone would be.
TEST(FlowColor, RepeatedVectorsAreColouredAsAlone) {
  std::mt19937 random(5);
  const int32_t rows = 300, cols = 200;
  const std::size_t plane = std::size_t(rows) * cols;
  std::uniform_int_distribution<int> offset(-40, 40), pick(0, 2);
  std::vector<float> flow(2 * plane);
  for (std::size_t i = 0; i < plane; ++i) {
    const int kind = pick(random);
    flow[i] = kind == 2 ? 1e10f : static_cast<float>(offset(random)) / (kind ? 1 : 4);
    flow[i + plane] = kind == 2 ? 1e10f : static_cast<float>(offset(random)) / (kind ? 1 : 4);
  }
  for (const int32_t threads : {1, 3}) {
    std::vector<uint8_t> out(3 * plane);
    flow_to_color(flow.data(), rows, cols, 7.5, out.data(), threads);
    for (std::size_t i = 0; i < plane; ++i) {
      const float alone[2] = {flow[i], flow[i + plane]};
      uint8_t colour[3];
      flow_to_color(alone, 1, 1, 7.5, colour);
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_EQ(out[i + plane * ch], colour[ch]) << "pixel " << i << " on " << threads;
    }
  }
}

}  // namespace
}  // namespace patchfield
