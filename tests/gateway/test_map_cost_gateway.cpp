// MapCost_C3 and MapCost_Grey_C1 called through the native host.
#include <gtest/gtest.h>

#include <cmath>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

// Compared with EXPECT_EQ and not searched for, so the spelling, the spacing and the closing
// newline all count. The grey module has to answer with this same text, although the text names
// MapCost_C3.
const std::string kUsage =
    "Usage: outputImage=MapCost_C3(inputRefImage8u_C3, inputTargetImage8u_C3, rowMapping16u, "
    "colMapping16u, TLboundary16u, BRboundary16u, nWidth16u, debugFlag(opt));\n";
// Also matched whole. Both modules share it, and it does not say which argument was wrong.
const std::string kClass =
    "input and target images must be uint8 matrices, row and column mapping images must be a "
    "uint16 matrices, top-left and bottom-right of ROI must be a uint16 scalars and kernel size "
    "must be a uint16 scalar!";

// Holds the seven required arguments. The order in args() is the order in which the module
// receives them, whatever order the members are declared in.
struct MapCostCall {
  Array a, b, rows, cols, t, r, c;
  // The pointers lead into this object, so it must stay alive and in place while the vector is in
  // use. A test that changes a member afterwards changes what the module will see.
  std::vector<const Array*> args() const { return {&a, &b, &rows, &cols, &t, &r, &c}; }
};

// A: 4 x 3 per channel; B: 5 x 4 per channel; patch side 2, margins 0 and 1;
// every pixel of A maps to B's top-left patch.
MapCostCall small_call(int channels) {
  // Twelve and twenty are the pixels of one channel of A and of B, so channel ch starts at byte 12
  // * ch in A and 20 * ch in B.
  std::vector<uint8_t> a(12 * channels), b(20 * channels);
  // The cast wraps modulo 256: with three channels, element 26 would be 260 and is stored as 4.
  // The test reads these bytes back from the arrays, so the wrap does not disturb the expected
  // costs.
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(10 * i);
  // With three channels the largest value is 3 * 59 + 1 = 178, so B does not wrap.
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(3 * i + 1);
  // Channels lie side by side as extra columns in a two-dimensional matrix: with three channels A
  // is 4 x 9 and B is 5 x 12. The maps keep one entry per pixel, 4 x 3, for either channel count.
  return {Array::of<uint8_t>({4, std::size_t(3 * channels)}, a),
          Array::of<uint8_t>({5, std::size_t(4 * channels)}, b),
          Array::of<uint16_t>({4, 3}, std::vector<uint16_t>(12, 1)),
          Array::of<uint16_t>({4, 3}, std::vector<uint16_t>(12, 1)),
          Array::scalar<uint16_t>(0),
          Array::scalar<uint16_t>(1),
          Array::scalar<uint16_t>(2)};
}

TEST(MapCostGateway, ChecksCountsThenClassesWithTheSameTextsInBoth) {
  for (const char* name : {"MapCost_C3", "MapCost_Grey_C1"}) {
    MapCostCall call = small_call(1);
    std::vector<const Array*> args = call.args();
    // Exactly one output must be requested: zero here and two on the next line both give the usage
    // text.
    EXPECT_EQ(error_of(name, 0, args), kUsage) << name;
    EXPECT_EQ(error_of(name, 2, args), kUsage) << name;
    // Drops the last argument, leaving one fewer than the required seven.
    std::vector<const Array*> six(args.begin(), args.end() - 1);
    EXPECT_EQ(error_of(name, 1, six), kUsage) << name;
    std::vector<const Array*> nine = args;
    // Two additions make nine. Eight would be accepted, since the optional debug flag is the
    // eighth argument.
    nine.push_back(&call.t);
    nine.push_back(&call.t);
    EXPECT_EQ(error_of(name, 1, nine), kUsage) << name;
    // A double is wrong in any of the seven places. It replaces one argument at a time, so the
    // count stays valid and the class check is the one that answers.
    Array wrong = Array::scalar<double>(1);
    for (std::size_t i = 0; i < args.size(); ++i) {
      std::vector<const Array*> bad = args;
      bad[i] = &wrong;
      EXPECT_EQ(error_of(name, 1, bad), kClass) << name << " argument " << i;
    }
  }
}

TEST(MapCostGateway, MeasuresEveryChannelAndKeepsTheBorderZero) {
  for (int channels : {1, 3}) {
    MapCostCall call = small_call(channels);
    Array debug = Array::text("debug");
    std::vector<const Array*> args = call.args();
    // The optional eighth argument is given here, so the test also shows that the costs are
    // unchanged by it.
    args.push_back(&debug);
    auto out = native::call(channels == 3 ? "MapCost_C3" : "MapCost_Grey_C1", 1, args);
    ASSERT_EQ(out[0].class_id(), mxSINGLE_CLASS);
    ASSERT_EQ(out[0].dims(), (std::vector<std::size_t>{4, 3}));
    const std::vector<uint8_t> a = call.a.values<uint8_t>(), b = call.b.values<uint8_t>();
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 4; ++i) {
        // A 2 x 2 patch fits in the 4 x 3 image A at rows 0 to 2 and columns 0 to 1. At other
        // positions the sum stays 0, which is the border value the module must return.
        double s = 0;
        if (i < 3 && j < 2)
          for (int ch = 0; ch < channels; ++ch)
            for (int dj = 0; dj < 2; ++dj)
              for (int di = 0; di < 2; ++di) {
                // The maps hold 1 everywhere, which is B's first row and column counted from one,
                // so B is read from offset 0 whatever i and j are. For one channel at (0, 0), A
                // gives 0, 10, 40, 50 and B gives 1, 4, 16, 19: the squares 1, 36, 576 and 961 add
                // up to 1574, and the cost is about 39.67.
                const double d =
                    double(a[(i + di) + (j + dj) * 4 + ch * 12]) - double(b[di + dj * 5 + ch * 20]);
                s += d * d;
              }
        // Exact equality is reasonable because the sum is a whole number of at most 12 * 255 * 255
        // = 780300, which both float and double hold without rounding. That leaves the square root
        // and its conversion to float as the places where rounding happens.
        EXPECT_EQ(out[0].data<float>()[i + j * 4], static_cast<float>(std::sqrt(s)))
            << channels << " channels, (" << i << ", " << j << ")";
      }
  }
}

TEST(MapCostGateway, RefusesPatchesOutsideEitherImage) {
  // Pairs a piece of the expected message with a change that spoils one argument. The lambdas
  // capture nothing, which is what lets them convert to a plain function pointer.
  struct Case {
    const char* fragment;
    void (*apply)(MapCostCall&);
  };
  // Messages count elements from one in column-major order, so data index 4 is reported as element
  // 5. That is the top of the second column, a position where A's own patch fits and the map entry
  // is therefore used.
  const Case cases[] = {
      {"BRboundary16u is 0", [](MapCostCall& c) { c.r = Array::scalar<uint16_t>(0); }},
      {"rowMapping16u(5) is 5",
       [](MapCostCall& c) { c.rows.data<uint16_t>()[4] = 5; }},  // 5 - 2 + 1 = 4 rows fit
      {"colMapping16u(1) is 0", [](MapCostCall& c) { c.cols.data<uint16_t>()[0] = 0; }},
      {"colMapping16u has 6 elements",
       [](MapCostCall& c) {
         // Six entries cannot cover the twelve pixels of A, so the size must be refused before the
         // map is read.
         c.cols = Array::of<uint16_t>({6, 1}, std::vector<uint16_t>(6, 1));
       }},
      {"TLboundary16u is empty",
       [](MapCostCall& c) {
         c.t = Array::zeros<uint16_t>({0, 0});
       }},
  };
  for (const Case& k : cases) {
    // Built anew for each case, so a spoiled argument does not carry over into the next one.
    MapCostCall call = small_call(3);
    k.apply(call);
    const std::string text = error_of("MapCost_C3", 1, call.args());
    EXPECT_NE(text.find(k.fragment), std::string::npos) << text;
  }
}

TEST(MapCostGateway, APatchLargerThanBIsSaidNotToFit) {
  auto a = Array::zeros<uint8_t>({8, 8});
  // The nine columns would hold a patch of side 5, but two rows do not: 2 - 5 + 1 is -2, so even
  // row 1 is out of range. The rows must therefore be the dimension that the message names.
  auto b = Array::zeros<uint8_t>({2, 9});
  auto ones = Array::of<uint16_t>({8, 8}, std::vector<uint16_t>(64, 1));
  auto t = Array::scalar<uint16_t>(0), r = Array::scalar<uint16_t>(4),
       c = Array::scalar<uint16_t>(5);
  EXPECT_EQ(error_of("MapCost_Grey_C1", 1, {&a, &b, &ones, &ones, &t, &r, &c}),
            "rowMapping16u(1) is 1; a patch of side 5 does not fit in B's 2 rows");
}

TEST(MapCostGateway, AnEmptyPatchOnTheLargestEmptyImageMeasuresZero) {
  // B has 2147483647 rows and no column: its last patch start, rows - 0 + 1,
  // lies beyond the 32-bit range; every empty patch fits and costs 0.
  auto a = Array::of<uint8_t>({2, 2}, {1, 2, 3, 4});
  // With no columns there are no elements, so the huge row count needs no pixel memory.
  auto b = Array::zeros<uint8_t>({2147483647, 0});
  auto ones = Array::of<uint16_t>({2, 2}, {1, 1, 1, 1});
  auto zero = Array::scalar<uint16_t>(0);
  for (const char* module : {"MapCost_Grey_C1", "MapCost_C3"}) {
    auto out = native::call(module, 1, {&a, &b, &ones, &ones, &zero, &zero, &zero});
    EXPECT_EQ(out[0].class_id(), mxSINGLE_CLASS) << module;
    // The expected vector takes its length from the output itself, so this fixes the class and the
    // zero values but not the size of the map.
    EXPECT_EQ(out[0].values<float>(), std::vector<float>(out[0].numel(), 0.0f)) << module;
  }
}

}  // namespace
}  // namespace patchfield::testing
