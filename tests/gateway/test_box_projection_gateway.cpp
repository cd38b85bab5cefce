// BoxProj8u16s and BoxProj8u32s called through the native host.
#include <gtest/gtest.h>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

// Both gateways give this one text whether the image or the width has the wrong class, so it does
// not tell which argument was at fault.
const std::string kClass =
    "Input image must be a uint8 matrix and kernel size must be a uint16 scalar!";

TEST(BoxProjGateway, ChecksCountsThenClassesInOrder) {
  auto image = Array::of<uint8_t>({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto width = Array::scalar<uint16_t>(2);
  auto wrong_image = Array::scalar<double>(1);
  auto wrong_width = Array::scalar<double>(2);
  const std::string usage16 =
      "Usage: outputImage=BoxProj8u16s(inputImage8u, nWidth16u, debugFlag(opt));\n";
  const std::string usage32 =
      "Usage: outputImage=BoxProj8u32s(inputImage8u, nWidth16u, debugFlag(opt));\n";

  EXPECT_EQ(error_of("BoxProj8u16s", 1, {&image}), usage16);
  EXPECT_EQ(error_of("BoxProj8u16s", 1, {&image, &width, &width, &width}), usage16);
  EXPECT_EQ(error_of("BoxProj8u16s", 0, {&image, &width}), usage16);
  EXPECT_EQ(error_of("BoxProj8u32s", 2, {&image, &width}), usage32);
  // The count test comes before the class test.
  EXPECT_EQ(error_of("BoxProj8u32s", 2, {&wrong_image, &width}), usage32);
  EXPECT_EQ(error_of("BoxProj8u16s", 1, {&wrong_image, &width}), kClass);
  EXPECT_EQ(error_of("BoxProj8u32s", 1, {&image, &wrong_width}), kClass);
}

TEST(BoxProjGateway, ComputesSumsAndKeepsTheZeroBorder) {
  auto image = Array::of<uint8_t>({3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  auto width = Array::scalar<uint16_t>(2);
  auto debug = Array::text("anything");
  // Elements run down the columns, so the window at row 1, column 1 holds 1, 2, 4 and 5 and gives
  // 12. A sum is stored at its window's top-left; the last row and column start no full 2 x 2
  // window and stay 0.
  auto out = native::call("BoxProj8u32s", 1, {&image, &width, &debug});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].class_id(), mxINT32_CLASS);
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{3, 3}));
  EXPECT_EQ(out[0].values<int32_t>(), (std::vector<int32_t>{12, 16, 0, 24, 28, 0, 0, 0, 0}));

  auto full = Array::of<uint8_t>({12, 12}, std::vector<uint8_t>(144, 255));
  auto twelve = Array::scalar<uint16_t>(12);
  auto wrapped = native::call("BoxProj8u16s", 1, {&full, &twelve});
  EXPECT_EQ(wrapped[0].class_id(), mxINT16_CLASS);
  // The one 12 x 12 window sums to 255 * 144 = 36720, above the int16 maximum of 32767, so it must
  // wrap to -28816 rather than saturate.
  EXPECT_EQ(wrapped[0].data<int16_t>()[0], static_cast<int16_t>(255 * 144 - 65536));
}

TEST(BoxProjGateway, FoldsTrailingDimensionsIntoColumns) {
  auto image = Array::zeros<uint8_t>({4, 3, 2});
  auto width = Array::scalar<uint16_t>(1);
  auto out = native::call("BoxProj8u16s", 1, {&image, &width});
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{4, 6}));
}

TEST(BoxProjGateway, RefusesWidthsOutsideTheImage) {
  auto image = Array::zeros<uint8_t>({4, 6});
  // Width 5 fits the 6 columns but not the 4 rows, so the shorter side sets the limit; 7 exceeds
  // both sides.
  for (uint16_t w : {0, 5, 7}) {
    auto width = Array::scalar<uint16_t>(w);
    EXPECT_NE(
        error_of("BoxProj8u32s", 1, {&image, &width}).find("nWidth16u is " + std::to_string(w)),
        std::string::npos);
  }
  // An empty uint16 array passes the class test, so it needs a refusal of its own.
  auto empty_width = Array::zeros<uint16_t>({0, 0});
  EXPECT_NE(error_of("BoxProj8u16s", 1, {&image, &empty_width}).find("nWidth16u is empty"),
            std::string::npos);
}

TEST(BoxProjGateway, RefusesImagesOfMoreThan2147483647Pixels) {
  // Rows and columns both fit 32 bits; their product does not. (The host
  // hands out the zeros lazily: the image is not written.)
  auto image = Array::zeros<uint8_t>({46341, 46341});
  auto width = Array::scalar<uint16_t>(1);
  // 46341 is the smallest side whose square passes the limit: 46340 squared is 2147395600. Width 1
  // is valid here, so only the element count can be refused.
  EXPECT_EQ(error_of("BoxProj8u32s", 1, {&image, &width}),
            "inputImage8u has 2147488281 elements; the limit is 2147483647");
}

}  // namespace
}  // namespace patchfield::testing
