// crop_grid called through the native host.
#include <gtest/gtest.h>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

const char kModule[] = "crop_grid";

Array image(std::size_t rows, std::size_t cols) {
  std::vector<uint8_t> v(rows * cols * 3);
  // The step 7 is odd, so values modulo 256 repeat only after 256 elements. The 60 bytes of a 4 x
  // 5 image are therefore all different, and a byte copied from the wrong place shows up.
  for (std::size_t k = 0; k < v.size(); ++k) v[k] = static_cast<uint8_t>(k * 7 + 1);
  return Array::of<uint8_t>({rows, cols, 3}, v);
}

TEST(CropGridGateway, RefusesInTheOrderOfTesting) {
  auto a = image(4, 5);
  auto b = image(3, 3);
  auto side = Array::scalar<double>(2);
  auto one = Array::scalar<int32_t>(1);
  auto flat = Array::zeros<uint8_t>({4, 5});
  auto four = Array::zeros<uint8_t>({4, 5, 4});
  auto doubles = Array::scalar<double>(1);
  auto wide = Array::of<int32_t>({1, 2}, {1, 2});
  auto far = Array::scalar<uint32_t>(4);
  auto zero = Array::scalar<double>(0);
  // The limit comes from the output height: 3 * 26754^2 = 2147329548 still fits 2147483647, while
  // 3 * 26755^2 = 2147490075 does not. The row using this side has empty lists, so the side is
  // refused even when no patch is asked for.
  auto huge = Array::scalar<double>(1e6);
  auto none = Array::zeros<int32_t>({1, 0});
  // The pointers borrow the arrays declared above, in the order imageA, imageB, patchSide, colsA,
  // rowsA, colsB, rowsB. In most rows a single argument is wrong, so the message shows which test
  // refused it.
  struct Row {
    std::vector<const Array*> args;
    std::string message;
  };
  const Row table[] = {
      {{&a, &b, &side, &one, &one, &one}, "crop_grid called with < 7 input arguments"},
      {{&flat, &b, &side, &one, &one, &one, &one}, "dims != 3"},
      {{&four, &b, &side, &one, &one, &one, &one}, "color channels != 3"},
      {{&a, &four, &side, &one, &one, &one, &one}, "color channels != 3"},
      {{&a, &flat, &side, &one, &one, &one, &one}, "dims != 3"},
      {{&a, &b, &side, &doubles, &one, &one, &one}, "colsA must be of class int32 or uint32"},
      {{&a, &b, &side, &one, &one, &one, &doubles}, "rowsB must be of class int32 or uint32"},
      {{&a, &b, &side, &wide, &one, &one, &one},
       "rowsA has 1 elements, fewer than the 2 patches that colsA lists"},
      {{&a, &b, &zero, &one, &one, &one, &one}, "patchSide is 0; it must be at least 1"},
      {{&a, &b, &huge, &none, &none, &none, &none},
       "patchSide is 1000000; 3 * patchSide^2 output rows must fit 2147483647, so the limit is "
       "26754"},
      {{&a, &b, &side, &wide, &wide, &one, &far},
       "rowsB(1) is 4: patch 1 of side 2 leaves imageB, whose rows run from 1 to 3 (the value "
       "must lie between 1 and 2)"},
  };
  for (const Row& row : table) EXPECT_EQ(error_of(kModule, 2, row.args), row.message);
  // The shape is a valid 4 x 5 x 3, which leaves the element class as the only reason to refuse.
  auto floats = Array::zeros<float>({4, 5, 3});
  EXPECT_EQ(error_of(kModule, 2, {&floats, &b, &side, &one, &one, &one, &one}), "bitmap not uint8");
}

TEST(CropGridGateway, CopiesPatchesInBothLayouts) {
  auto a = image(4, 5);
  auto b = image(3, 3);
  auto side = Array::scalar<double>(2.9);  // truncated to 2
  auto cols_a = Array::of<int32_t>({1, 2}, {4, 1});
  // One list is int32 and the other uint32: the two lists of an image need not share a class.
  auto rows_a = Array::of<uint32_t>({1, 2}, {3, 1});
  auto cols_b = Array::of<int32_t>({1, 1}, {2});
  auto rows_b = Array::of<int32_t>({1, 1}, {2});
  auto planar = Array::scalar<double>(1);
  auto stacked = Array::scalar<double>(0);
  const auto av = a.values<uint8_t>();
  // Host arrays run down the columns, then along them, then through the colours. For example,
  // pixel(2, 3, 0) reads av[2 + 4 * 3] = av[14], which is 14 * 7 + 1 = 99.
  auto pixel = [&](int r, int c, int k) { return av[r + 4 * (c + 5 * k)]; };  // 0-based

  auto two_d = native::call(kModule, 2, {&a, &b, &side, &cols_a, &rows_a, &cols_b, &rows_b});
  ASSERT_EQ(two_d.size(), 2u);
  EXPECT_EQ(two_d[0].dims(), (std::vector<std::size_t>{12, 2}));
  EXPECT_EQ(two_d[1].dims(), (std::vector<std::size_t>{12, 1}));
  const auto p = two_d[0].values<uint8_t>();
  // Patch 1 has its top-left at row 3, column 4 (1-based).
  for (int k = 0; k < 3; ++k) {
    // Inside a patch the order is turned: element 1 is the next column of the same row and element
    // 2 starts the next row, so patches are stored row by row, one colour after another.
    EXPECT_EQ(p[4 * k + 0], pixel(2, 3, k));
    EXPECT_EQ(p[4 * k + 1], pixel(2, 4, k));
    EXPECT_EQ(p[4 * k + 2], pixel(3, 3, k));
    EXPECT_EQ(p[4 * k + 3], pixel(3, 4, k));
    // Each patch fills one output column of 3 * 2 * 2 = 12 bytes, so the second patch, with its
    // top-left at row 1, column 1, starts at p[12].
    EXPECT_EQ(p[12 + 4 * k], pixel(0, 0, k));
  }
  auto three_d =
      native::call(kModule, 2, {&a, &b, &side, &cols_a, &rows_a, &cols_b, &rows_b, &planar});
  EXPECT_EQ(three_d[0].dims(), (std::vector<std::size_t>{4, 2, 3}));
  const auto q = three_d[0].values<uint8_t>();
  // Both layouts hold the same bytes; only the order of patch and colour is swapped. The first
  // byte of patch 2 (n = 1, k = 0, e = 0) is q[4] in the planar layout and p[12] in the stacked
  // one.
  for (int n = 0; n < 2; ++n)
    for (int k = 0; k < 3; ++k)
      for (int e = 0; e < 4; ++e) EXPECT_EQ(q[e + 4 * n + 8 * k], p[e + 4 * k + 12 * n]);
  // Layout is read only from exactly eight inputs.
  auto nine = native::call(kModule, 2,
                           {&a, &b, &side, &cols_a, &rows_a, &cols_b, &rows_b, &planar, &planar});
  EXPECT_TRUE(nine[0].same_bytes(two_d[0]));
  auto eight =
      native::call(kModule, 2, {&a, &b, &side, &cols_a, &rows_a, &cols_b, &rows_b, &stacked});
  EXPECT_TRUE(eight[0].same_bytes(two_d[0]));
}

TEST(CropGridGateway, EmptyListsGiveEmptyOutputs) {
  auto a = image(4, 5);
  auto side = Array::scalar<double>(3);
  auto none = Array::zeros<int32_t>({1, 0});
  auto planar = Array::scalar<double>(1);
  // The patch side still fixes the height, 3 * 3 * 3 = 27, though there are no columns.
  auto out = native::call(kModule, 2, {&a, &a, &side, &none, &none, &none, &none});
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{27, 0}));
  out = native::call(kModule, 2, {&a, &a, &side, &none, &none, &none, &none, &planar});
  EXPECT_EQ(out[1].dims(), (std::vector<std::size_t>{9, 0, 3}));
}

TEST(CropGridGateway, APatchLargerThanItsImageIsSaidNotToFit) {
  // Side 4 fits the 4 x 5 image but not the 2 x 3 one. The allowed range for colsB would run from
  // 1 to 3 - 4 + 1 = 0, so the message says that the patch does not fit instead of giving a range.
  auto a = image(4, 5), b = image(2, 3);
  auto side = Array::scalar<double>(4);
  auto one = Array::scalar<int32_t>(1);
  EXPECT_EQ(error_of(kModule, 2, {&a, &b, &side, &one, &one, &one, &one}),
            "colsB(1) is 1: a patch of side 4 does not fit in imageB, which has 3 columns");
}

TEST(CropGridGateway, NoPatchesOfTheLargestEmptyImages) {
  // 2147483647 rows and no column: the repacking runs to the last row in 64 bits.
  auto tall = Array::zeros<uint8_t>({2147483647, 0, 3});
  auto side = Array::scalar<double>(2);
  auto none = Array::zeros<int32_t>({1, 0});
  auto out = native::call(kModule, 2, {&tall, &tall, &side, &none, &none, &none, &none});
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{12, 0}));
  EXPECT_EQ(out[1].dims(), (std::vector<std::size_t>{12, 0}));
}

}  // namespace
}  // namespace patchfield::testing
