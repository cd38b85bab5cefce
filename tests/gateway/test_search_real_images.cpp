// The whole matching run on two real video frames, every stage through its
// module as a driver calls it: 16 Walsh-Hadamard projections of 8 x 8
// patches (BoxProj8u32s, StepProj32s_C3_Luma), codebooks from the signs of
// projections 1 to 12 (BucketMap_32s), hash tables (BucketFill), alternating
// search passes, and the true patch error of the field (MapCost_Grey_C1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "projection/walsh_hadamard.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield::testing {
namespace {

// Prepares two frames for the search, then runs four passes and checks the lists after each.
// project turns a frame into a projection stack and sign codes; the test builds its tables from
// these, starts from random matches and lets the module improve the lists in place. distance
// recomputes what the module should have stored, while mean_patch_error measures real pixels, so
// the result is judged by the search's own measure and by an independent one. Pixels are numbered
// from 0 down the columns, i + j * rows; codes, tables and the maps for MapCost_Grey_C1 count from
// 1.
constexpr int kSide = 8;
constexpr int kProjections = 16;
constexpr int kSignBits = 12;

struct Projected {
  int32_t rows, cols;
  std::vector<uint8_t> pixels;
  // Column-major, so the 16 values of pixel p lie together from p * kProjections on.
  Array stack;  // int32, kProjections x pixels
  Array index;  // int32, rows x cols: 1-based positions in the bin table
};

Projected project(const io::Image& image) {
  const auto canvas = walsh_hadamard_canvas(kSide, image.rows, image.cols);
  const auto steps = walsh_hadamard_steps(kSide, kProjections);
  auto canvas_array = Array::of<uint8_t>({std::size_t(canvas.rows), std::size_t(canvas.block_cols)},
                                         place_on_canvas(image.pixels.data(), 1, canvas));
  auto width = Array::scalar<uint16_t>(kSide);
  std::vector<Array> projections;
  projections.push_back(std::move(native::call("BoxProj8u32s", 1, {&canvas_array, &width})[0]));
  for (int k = 1; k < kProjections; ++k) {
    auto alpha = Array::logical(steps[k].step.alpha_positive);
    auto delta = Array::scalar<uint16_t>(steps[k].step.delta);
    auto horizontal = Array::logical(steps[k].step.horizontal);
    // Each projection is computed from an earlier one, so source_kernel must be below k. The call
    // ends before push_back can reallocate the vector, so the pointer into it is valid for as long
    // as it is used.
    projections.push_back(std::move(native::call(
        "StepProj32s_C3_Luma", 1,
        {&projections[steps[k].source_kernel], &width, &alpha, &delta, &horizontal})[0]));
  }
  const std::size_t n = image.pixels.size();
  Projected out{image.rows, image.cols, image.pixels, Array::zeros<int32_t>({kProjections, n}),
                Array::zeros<int32_t>({std::size_t(image.rows), std::size_t(image.cols)})};
  std::vector<int32_t> region(n);
  for (int k = 0; k < kProjections; ++k) {
    image_region(projections[k].data<int32_t>(), canvas, 0, region.data());
    for (std::size_t p = 0; p < n; ++p) out.stack.data<int32_t>()[p * kProjections + k] = region[p];
  }
  for (std::size_t p = 0; p < n; ++p) {
    // Bit b is set when projection b + 1 is positive; zero counts as not positive. With only
    // projections 1 and 3 positive the code is 1 + 4 = 5 and the index 6; indices run from 1 to
    // 4096. Projection 0 is a sum of unsigned pixels and never negative, so its sign would hardly
    // tell patches apart.
    int32_t code = 0;
    for (int b = 0; b < kSignBits; ++b)
      code |= int32_t{out.stack.data<int32_t>()[p * kProjections + 1 + b] > 0} << b;
    out.index.data<int32_t>()[p] = code + 1;
  }
  return out;
}

// A's patch error under the field, measured on both frames extended by
// side - 1 zero rows and columns (the projections see zeros there too).
double mean_patch_error(const Projected& a, const Projected& b, const Array& mapping, uint32_t k,
                        const Array& errors) {
  const int32_t pad = kSide - 1;
  auto extended = [&](const Projected& f) {
    Array e = Array::zeros<uint8_t>({std::size_t(f.rows + pad), std::size_t(f.cols + pad)});
    for (int32_t j = 0; j < f.cols; ++j)
      for (int32_t i = 0; i < f.rows; ++i)
        e.data<uint8_t>()[i + j * (f.rows + pad)] = f.pixels[i + j * f.rows];
    return e;
  };
  const Array ea = extended(a), eb = extended(b);
  const std::size_t rows_e = a.rows + pad;
  // Pixels of the added border keep the match (1, 1), a valid position; their costs are left out
  // of the mean below.
  Array row_map = Array::of<uint16_t>({rows_e, std::size_t(a.cols + pad)},
                                      std::vector<uint16_t>(rows_e * (a.cols + pad), 1));
  Array col_map = row_map.clone();
  for (int32_t j = 0; j < a.cols; ++j)
    for (int32_t i = 0; i < a.rows; ++i) {
      const std::size_t p = i + std::size_t(j) * a.rows;
      const uint32_t* e = errors.data<uint32_t>() + p * k;
      // The list is not assumed to be sorted, so the entry with the smallest stored distance is
      // searched for; on a tie the first wins.
      const uint32_t best = static_cast<uint32_t>(std::min_element(e, e + k) - e);
      const uint32_t m = mapping.data<uint32_t>()[p * k + best];
      // m is a 0-based linear index into B: with 4 rows, m = 9 gives row 9 % 4 + 1 = 2 and column
      // 9 / 4 + 1 = 3. The uint16 maps limit B to 65535 rows and columns.
      row_map.data<uint16_t>()[i + j * rows_e] = static_cast<uint16_t>(m % b.rows + 1);
      col_map.data<uint16_t>()[i + j * rows_e] = static_cast<uint16_t>(m / b.rows + 1);
    }
  auto t = Array::scalar<uint16_t>(0), r = Array::scalar<uint16_t>(pad),
       c = Array::scalar<uint16_t>(kSide);
  auto out = native::call("MapCost_Grey_C1", 1, {&ea, &eb, &row_map, &col_map, &t, &r, &c});
  double sum = 0;
  for (int32_t j = 0; j < a.cols; ++j)
    for (int32_t i = 0; i < a.rows; ++i) sum += out[0].data<float>()[i + j * rows_e];
  return sum / (double(a.rows) * a.cols);
}

// The stored distance of a match, as the search sums it (modulo 2^32).
uint32_t distance(const Projected& a, const Projected& b, std::size_t p, uint32_t m) {
  uint32_t s = 0;
  for (int j = 0; j < kProjections; ++j) {
    // Unsigned arithmetic keeps overflow defined and still gives the right square: 3 - 5 wraps to
    // 2^32 - 2, whose square is 4 modulo 2^32.
    const uint32_t d = uint32_t(a.stack.data<int32_t>()[p * kProjections + j]) -
                       uint32_t(b.stack.data<int32_t>()[std::size_t(m) * kProjections + j]);
    s += d * d;
  }
  return s;
}

class SearchOnVideoFrames : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SearchOnVideoFrames, PassesNeverRaiseAListAndLowerThePatchError) {
  const uint32_t k = GetParam();
  const char* module = k == 1 ? "SeedRelay32s_Best" : "SeedRelay32s_KBest";
  const std::string folder = images_folder() + "/mbt-depth/castel/castel/";
  const Projected a = project(io::read_image(folder + "image_0000.pgm"));
  const Projected b = project(io::read_image(folder + "image_0001.pgm"));
  const std::size_t na = std::size_t(a.rows) * a.cols, nb = std::size_t(b.rows) * b.cols;

  std::vector<uint32_t> bins(1u << kSignBits);
  // Position i + 1 holds the value i + 1, so each sign code is its own bin.
  for (std::size_t i = 0; i < bins.size(); ++i) bins[i] = static_cast<uint32_t>(i + 1);
  auto bin_table = Array::of<uint32_t>({1, bins.size()}, bins);
  auto codebooks = native::call("BucketMap_32s", 2, {&bin_table, &a.index, &b.index});
  // Bins that no pixel fills keep the initial 1, a valid pixel index.
  auto table_a = Array::of<uint32_t>({bins.size(), 2}, std::vector<uint32_t>(2 * bins.size(), 1));
  // Cloned before the fills, which write into their first argument, so that B's table starts from
  // ones and not from A's entries.
  Array table_b = table_a.clone();
  auto table_bits = Array::scalar<double>(kSignBits), zero = Array::scalar<double>(0);
  auto rows_a = Array::scalar<double>(a.rows), cols_a = Array::scalar<double>(a.cols);
  auto rows_b = Array::scalar<double>(b.rows), cols_b = Array::scalar<double>(b.cols);
  native::call("BucketFill", 0, {&table_a, &codebooks[0], &table_bits, &rows_a, &cols_a, &zero});
  native::call("BucketFill", 0, {&table_b, &codebooks[1], &table_bits, &rows_b, &cols_b, &zero});

  // Random initial matches with their true distances.
  std::mt19937 rng(5);
  // A list of one match has the image's shape, longer lists have one column per pixel. In memory
  // both keep the entries of pixel p from p * k on, so the code below serves both.
  const std::vector<std::size_t> list_shape =
      k == 1 ? std::vector<std::size_t>{std::size_t(a.rows), std::size_t(a.cols)}
             : std::vector<std::size_t>{k, na};
  Array mapping = Array::zeros<uint32_t>(list_shape), errors = Array::zeros<uint32_t>(list_shape);
  // Entry i belongs to pixel i / k: with k = 4, entry 9 is pixel 2. The output of mt19937 is fixed
  // by the standard and the modulo keeps it so, which makes the start repeatable.
  for (std::size_t i = 0; i < na * k; ++i) {
    mapping.data<uint32_t>()[i] = static_cast<uint32_t>(rng() % nb);
    errors.data<uint32_t>()[i] = distance(a, b, i / k, mapping.data<uint32_t>()[i]);
  }
  auto entries = Array::scalar<uint16_t>(2);
  auto sequency = Array::zeros<uint16_t>({kProjections, 1});
  auto k_array = Array::scalar<uint32_t>(k);
  std::vector<double> mean_errors{mean_patch_error(a, b, mapping, k, errors)};
  // The worst entry of each list. A pass may only swap an entry for a better one, so this value
  // can fall or stay but must not rise.
  std::vector<uint32_t> largest(na);
  for (std::size_t p = 0; p < na; ++p)
    largest[p] =
        *std::max_element(errors.data<uint32_t>() + p * k, errors.data<uint32_t>() + p * k + k);

  for (int pass = 0; pass < 4; ++pass) {
    auto downward = Array::logical(pass % 2 == 0);
    std::vector<const Array*> args = {&errors,       &mapping,      &a.stack,  &b.stack,
                                      &codebooks[0], &codebooks[1], &table_a,  &table_b,
                                      &entries,      &sequency,     &sequency, &downward};
    if (k > 1) args.push_back(&k_array);
    native::call(module, 0, args);
    std::size_t raised = 0, wrong = 0;
    for (std::size_t p = 0; p < na; ++p) {
      const uint32_t* e = errors.data<uint32_t>() + p * k;
      const uint32_t now = *std::max_element(e, e + k);
      raised += now > largest[p];
      largest[p] = now;
      // A stored distance must belong to the match beside it; this fails if a pass updates one
      // list without the other.
      for (uint32_t i = 0; i < k; ++i)
        wrong += e[i] != distance(a, b, p, mapping.data<uint32_t>()[p * k + i]);
    }
    EXPECT_EQ(raised, 0u) << "pass " << pass;
    EXPECT_EQ(wrong, 0u) << "pass " << pass;
    mean_errors.push_back(mean_patch_error(a, b, mapping, k, errors));
    // Each pass must beat the one before it, and the first must beat the random start at index 0.
    EXPECT_LT(mean_errors.back(), mean_errors[mean_errors.size() - 2]) << "pass " << pass;
  }
  std::printf("%s, k = %u: mean patch error (8 x 8, grey levels) per pass:", module, k);
  for (double e : mean_errors) std::printf(" %.3f", e);
  std::printf("\n");
  EXPECT_LT(mean_errors.back(), 0.5 * mean_errors.front());
}

INSTANTIATE_TEST_SUITE_P(ListLengths, SearchOnVideoFrames, ::testing::Values(1u, 4u));

}  // namespace
}  // namespace patchfield::testing
