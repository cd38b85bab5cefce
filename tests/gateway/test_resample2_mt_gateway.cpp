// resample2_mt called through the native host.
#include <gtest/gtest.h>

#include <cmath>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

// Calls the module with small hand-made arrays and checks its contract from outside: which fault
// is reported first, how the output's class and shape follow from the inputs, and sampled values
// that can be worked out by hand. Refusals are read as text through error_of; accepted calls go
// through native::call, which returns the outputs as a vector. Coordinates are 1-based, X counting
// columns and Y rows, and arrays are column-major.
const char kModule[] = "resample2_mt";

// Rows with two faults expect the message of the one tested first; they are what fixes the order.
// The complex A with a single X must complain about class, and the int8 A with a two-element oobv
// about the scalar. Cutting such a row down to one fault would leave the order unchecked.
TEST(Resample2mtGateway, RefusesInTheOrderOfTesting) {
  auto a = Array::of<double>({2, 2}, {1, 2, 3, 4});
  auto x = Array::scalar<double>(1.5);
  auto x2 = Array::of<double>({1, 2}, {1, 2});
  auto xs = Array::scalar<float>(1.5f);
  auto complex_a = Array::complex(mxDOUBLE_CLASS, {2, 2});
  auto complex_x = Array::complex(mxDOUBLE_CLASS, {1, 1});
  auto linear = Array::text("linear");
  auto bad_method = Array::text("spline");
  auto two = Array::of<uint8_t>({1, 2}, {0, 0});
  auto int8_a = Array::zeros<int8_t>({2, 2});
  auto int16_oobv = Array::scalar<int16_t>(0);
  struct Row {
    int nlhs;
    std::vector<const Array*> args;
    const char* message;
  };
  const Row table[] = {
      {1, {&a, &x}, "Unexpected number of input arguments."},
      {1, {&a, &x, &x, &linear, &two, &two}, "Unexpected number of input arguments."},
      {2, {&a, &xs, &x}, "Unexpected number of output arguments."},
      {1, {&complex_a, &xs, &x}, "X and Y must be doubles"},  // classes before complexity
      {1, {&a, &x, &xs}, "X and Y must be doubles"},
      {1, {&complex_a, &x, &x}, "Inputs cannot be complex."},
      {1, {&a, &x, &complex_x}, "Inputs cannot be complex."},
      {1, {&a, &x2, &x, &bad_method}, "X and Y must have the same dimensions"},
      {1, {&a, &x, &x, &bad_method}, "Unsupported interpolation method"},
      {1, {&a, &x, &x, &two}, "Unsupported interpolation method"},  // not a text
      {1, {&int8_a, &x, &x, &linear, &two}, "oobv must be a scalar."},
      {1, {&int8_a, &x, &x, &linear, &int16_oobv}, "A is of an unsupported type"},
      {1, {&a, &x, &x, &linear, &int16_oobv}, "Unsupported output type"},
  };
  for (const Row& row : table) {
    EXPECT_EQ(error_of(kModule, row.nlhs, row.args), row.message) << row.message;
  }
}

TEST(Resample2mtGateway, AcceptsTwentyDimensionsAndRefusesTwentyOne) {
  auto x = Array::scalar<double>(1);
  std::vector<std::size_t> dims(20, 1);
  // The host drops trailing dimensions of 1, so with ones throughout the array would not arrive
  // with 20 dimensions.
  dims.back() = 2;
  auto twenty = Array::zeros<uint8_t>(dims);
  auto out = native::call(kModule, 1, {&twenty, &x, &x});
  EXPECT_EQ(out[0].dims().size(), 20u);
  dims.push_back(2);
  auto twenty_one = Array::zeros<uint8_t>(dims);
  EXPECT_EQ(error_of(kModule, 1, {&twenty_one, &x, &x}),
            "A has an unsupported number of dimensions");
}

TEST(Resample2mtGateway, ReadsOnlyTheFirst31CharactersOfTheMethod) {
  auto a = Array::of<double>({1, 2}, {2, 4});
  auto x = Array::scalar<double>(1.5);
  auto y = Array::scalar<double>(1);
  auto long_text = Array::text("nearest" + std::string(100, 'x'));
  // 4 shows that the text was taken as nearest, since bilinear would give 3 halfway between 2 and
  // 4, and that the tie at 1.5 goes up to column 2.
  EXPECT_EQ(native::call(kModule, 1, {&a, &x, &y, &long_text})[0].values<double>(),
            std::vector<double>{4});
  auto empty = Array::text("");
  EXPECT_EQ(error_of(kModule, 1, {&a, &x, &y, &empty}), "Unsupported interpolation method");
}

TEST(Resample2mtGateway, OutputClassComesFromOobvAndShapeFromXAndA) {
  auto image = Array::zeros<uint16_t>({4, 5, 3, 2});
  auto x23 = Array::of<double>({2, 3}, {1, 2, 3, 4, 5, 6});
  // X is 2 x 3 and Y 3 x 2: an equal number of elements is enough. The output takes 2 x 3 from X,
  // followed by A's 3 and 2.
  auto y32 = Array::of<double>({3, 2}, {1, 1, 1, 1, 1, 1});
  auto x234 = Array::zeros<double>({2, 3, 4});
  auto method = Array::text("*bicubic");
  struct Row {
    const Array* oobv;
    mxClassID out_class;
  };
  auto u8 = Array::scalar<uint8_t>(0);
  auto u16 = Array::scalar<uint16_t>(0);
  auto f32 = Array::scalar<float>(0);
  auto f64 = Array::scalar<double>(0);
  auto yes = Array::logical(true);
  for (const Row& row :
       {Row{&u8, mxUINT8_CLASS}, Row{&u16, mxUINT16_CLASS}, Row{&f32, mxSINGLE_CLASS},
        Row{&f64, mxDOUBLE_CLASS}, Row{&yes, mxLOGICAL_CLASS}}) {
    auto out = native::call(kModule, 1, {&image, &x23, &y32, &method, row.oobv});
    EXPECT_EQ(out[0].class_id(), row.out_class);
    EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{2, 3, 3, 2}));
  }
  auto y234 = Array::zeros<double>({24, 1});
  auto flat = native::call(kModule, 1, {&image, &x234, &y234});
  EXPECT_EQ(flat[0].class_id(), mxDOUBLE_CLASS);
  // X's dimensions after the first are folded into columns, 3 * 4 = 12.
  EXPECT_EQ(flat[0].dims(), (std::vector<std::size_t>{2, 12, 3, 2}));
  for (double v : flat[0].values<double>()) EXPECT_TRUE(std::isnan(v));  // 0 is outside
}

TEST(Resample2mtGateway, DefaultsToBilinearNaNAndDouble) {
  auto a = Array::of<double>({2, 2}, {1, 2, 3, 4});
  auto x = Array::of<double>({1, 3}, {1.5, 2, 2.5});
  // Point (1.5, 1.5) averages all four pixels to 2.5; (2, 2) is the last corner and still inside;
  // x = 2.5 lies past the last column and gives NaN.
  auto y = Array::of<double>({1, 3}, {1.5, 2, 1});
  auto out = native::call(kModule, 0, {&a, &x, &y});  // zero outputs still make B
  ASSERT_EQ(out.size(), 1u);
  const auto v = out[0].values<double>();
  EXPECT_EQ(v[0], 2.5);
  EXPECT_EQ(v[1], 4);
  EXPECT_TRUE(std::isnan(v[2]));
}

TEST(Resample2mtGateway, EmptyPointsGiveAnEmptyOutputOfTheirShape) {
  auto a = Array::zeros<uint8_t>({3, 3, 2});
  auto x = Array::zeros<double>({0, 4});
  // Both have no elements, so they match although 0 x 4 and 2 x 0 differ; the output follows X.
  auto y = Array::zeros<double>({2, 0});
  auto out = native::call(kModule, 1, {&a, &x, &y});
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{0, 4, 2}));
}

TEST(Resample2mtGateway, LogicalImagesSampleAsTheirBytes) {
  auto a = Array::logical({1, 2}, {false, true});
  auto x = Array::of<double>({1, 2}, {1.25, 1.75});
  auto y = Array::of<double>({1, 2}, {1, 1});
  auto method = Array::text("linear");
  auto u8 = Array::scalar<uint8_t>(0);
  auto flag = Array::logical(false);
  EXPECT_EQ(native::call(kModule, 1, {&a, &x, &y})[0].values<double>(),
            (std::vector<double>{0.25, 0.75}));
  // The uint8 output rounds, 0.25 to 0 and 0.75 to 1. The logical output below tests for nonzero
  // instead, so 0.25 becomes 1 too.
  EXPECT_EQ(native::call(kModule, 1, {&a, &x, &y, &method, &u8})[0].values<uint8_t>(),
            (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(native::call(kModule, 1, {&a, &x, &y, &method, &flag})[0].values<mxLogical>(),
            (std::vector<mxLogical>{1, 1}));
}

}  // namespace
}  // namespace patchfield::testing
