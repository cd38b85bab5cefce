// The four StepProj modules called through the native host.
#include <gtest/gtest.h>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

// Compared whole with the reported error, so the trailing newline is part of the expectation; the
// class messages below end without one.
const std::string kUsage16 =
    "Usage: outputImage=StepProj16s_C3(inputImage16s, nWidth16u, bCurAlphaPos, nDelta, "
    "bHorizMovement, debugFlag(opt));\n";
const std::string kUsage32 =
    "Usage: outputImage=StepProj32s_C3(inputImage32s, nWidth16u, bCurAlphaPos, nDelta, "
    "bHorizMovement, debugFlag(opt));\n";
const std::string kClass16 =
    "Input image must be a int16 matrix, kernel size must be a uint16 scalar, current alpha "
    "related kernel must be boolean, the delta step must be uint16, and the horizontal movement "
    "must be boolean!";
const std::string kClass32 =
    "Input image must be a int32 matrix, kernel size must be a uint16 scalar, current alpha "
    "related kernel must be boolean, the delta step must be uint16, and the horizontal movement "
    "must be boolean!";

// usage and class_message are references, so the rows share the strings above instead of copying
// them; those strings have to live as long as the table does.
struct Member {
  const char* name;
  mxClassID image_class;
  const std::string& usage;
  const std::string& class_message;
};
// The two Luma members are expected to answer with the texts of StepProj16s_C3 and StepProj32s_C3,
// so their usage line carries the other module's name. A member added here goes through both the
// count and class test and the refusal test.
const Member kMembers[] = {
    {"StepProj16s_C3", mxINT16_CLASS, kUsage16, kClass16},
    {"StepProj32s_C3", mxINT32_CLASS, kUsage32, kClass32},
    {"StepProj16s_Luma_C3_V2", mxINT16_CLASS, kUsage16, kClass16},
    {"StepProj32s_C3_Luma", mxINT32_CLASS, kUsage32, kClass32},
};

// A rows x cols image of the member's class holding 1, 2, 3, ...
Array counting_image(mxClassID id, std::vector<std::size_t> dims) {
  Array a = Array::zeros(id, std::move(dims));
  // p runs down the columns, so element (i, j) holds 1 + i + j * rows and no input element is 0.
  // The largest int16 image built in these tests, 6 x 24, ends at 144, well inside the range.
  for (std::size_t p = 0; p < a.numel(); ++p) {
    // Any id other than mxINT16_CLASS is written through int32_t, so the helper is fit for these
    // two classes and no others.
    if (id == mxINT16_CLASS)
      a.data<int16_t>()[p] = static_cast<int16_t>(p + 1);
    else
      a.data<int32_t>()[p] = static_cast<int32_t>(p + 1);
  }
  return a;
}

TEST(StepProjGateway, ChecksCountsThenEachClassInOrder) {
  auto width = Array::scalar<uint16_t>(2);
  auto alpha = Array::logical(true);
  auto delta = Array::scalar<uint16_t>(1);
  auto horizontal = Array::logical(false);
  // A double fits none of the five slots, which want an integer matrix, a uint16 or a logical.
  auto wrong = Array::scalar<double>(1);
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    auto image = counting_image(m.image_class, {6, 6});
    const std::vector<const Array*> args = {&image, &width, &alpha, &delta, &horizontal};
    // Four arguments are one too few and seven one too many: five are required and the debug flag
    // is an optional sixth.
    EXPECT_EQ(error_of(m.name, 1, {&image, &width, &alpha, &delta}), m.usage);
    EXPECT_EQ(error_of(m.name, 1, {&image, &width, &alpha, &delta, &horizontal, &wrong, &wrong}),
              m.usage);
    EXPECT_EQ(error_of(m.name, 0, args), m.usage);
    EXPECT_EQ(error_of(m.name, 2, args), m.usage);
    // Both the output count and the image class are wrong here; getting the usage text shows that
    // the counts are tested first.
    EXPECT_EQ(error_of(m.name, 2, {&wrong, &width, &alpha, &delta, &horizontal}), m.usage);
    // args is copied for each slot, so exactly one argument is wrong at a time and the other four
    // cannot be what triggers the message.
    for (std::size_t slot = 0; slot < args.size(); ++slot) {
      auto wrong_class = args;
      wrong_class[slot] = &wrong;
      EXPECT_EQ(error_of(m.name, 1, wrong_class), m.class_message) << "argument " << slot;
    }
    // The class test is about the image class of the member, and a logical
    // where a uint16 belongs is refused as well.
    auto other_image =
        counting_image(m.image_class == mxINT16_CLASS ? mxINT32_CLASS : mxINT16_CLASS, {6, 6});
    EXPECT_EQ(error_of(m.name, 1, {&other_image, &width, &alpha, &delta, &horizontal}),
              m.class_message);
    EXPECT_EQ(error_of(m.name, 1, {&image, &width, &alpha, &alpha, &horizontal}), m.class_message);
    // The unchanged arguments are accepted, so the refusals above come from the altered part
    // alone.
    EXPECT_EQ(error_of(m.name, 1, args), "");
  }
}

TEST(StepProjGateway, WritesTheRegionAndIgnoresTheDebugFlag) {
  // 6 x 25 three-channel image: blocks of 8 columns, column 24 in none.
  auto image = counting_image(mxINT32_CLASS, {6, 25});
  auto width = Array::scalar<uint16_t>(2);
  auto alpha = Array::logical(true);
  auto delta = Array::scalar<uint16_t>(1);
  auto horizontal = Array::logical(true);
  auto debug = Array::text("verbose");
  const auto plain =
      native::call("StepProj32s_C3", 1, {&image, &width, &alpha, &delta, &horizontal});
  const auto flagged =
      native::call("StepProj32s_C3", 1, {&image, &width, &alpha, &delta, &horizontal, &debug});
  // ASSERT rather than EXPECT, because the int32_t reads below would misinterpret data of another
  // class.
  ASSERT_EQ(plain[0].class_id(), mxINT32_CLASS);
  EXPECT_EQ(plain[0].dims(), (std::vector<std::size_t>{6, 25}));
  EXPECT_TRUE(plain[0].same_bytes(flagged[0]));
  // Storage is column-major, out[i + j * 6]. The last check of this test takes index 13, whose
  // input is 14, and the element one column to its left, index 7 with input 8, and so expects 22.
  const int32_t* out = plain[0].data<int32_t>();
  // Block columns 2..5 of each block, rows 1..5; everything else 0.
  for (int j = 0; j < 25; ++j)
    for (int i = 0; i < 6; ++i) {
      // Column 10 is block column 2 of the second block and must be written; column 14 is block
      // column 6 and must stay 0.
      const int block_col = j % 8;
      const bool written = j < 24 && i >= 1 && block_col >= 2 && block_col <= 5;
      EXPECT_EQ(out[i + j * 6] != 0, written) << i << ", " << j;
    }
  // The first position along the movement: in + in(P), with out(P) = 0.
  EXPECT_EQ(out[1 + 2 * 6], (1 + 1 + 2 * 6) + (1 + 1 + 1 * 6));
}

TEST(StepProjGateway, WiderRegionOfStepProj16sC3AndFoldedDimensions) {
  // 8 rows, c = 3, vertical: rows 3..5 for StepProj16s_C3, 3..4 for the
  // others; an 8 x 3 x 3 array is one 8 x 9 matrix of three blocks.
  auto image16 = counting_image(mxINT16_CLASS, {8, 3, 3});
  auto image32 = counting_image(mxINT32_CLASS, {8, 3, 3});
  auto width = Array::scalar<uint16_t>(3);
  auto alpha = Array::logical(true);
  // A delta equal to the width is still accepted; the refusal starts once nDelta exceeds
  // nWidth16u.
  auto delta = Array::scalar<uint16_t>(3);
  auto vertical = Array::logical(false);
  const auto wide =
      native::call("StepProj16s_C3", 1, {&image16, &width, &alpha, &delta, &vertical});
  const auto narrow =
      native::call("StepProj32s_C3", 1, {&image32, &width, &alpha, &delta, &vertical});
  EXPECT_EQ(wide[0].dims(), (std::vector<std::size_t>{8, 9}));
  EXPECT_EQ(narrow[0].dims(), (std::vector<std::size_t>{8, 9}));
  for (int block = 0; block < 3; ++block) {
    // p takes the columns 1, 4 and 7. The checks look at the last written row and the one just
    // below it: rows 5 and 6 for the wide member, 4 and 5 for the narrow one.
    const int p = 1 + block * 3;  // block column 1
    EXPECT_NE(wide[0].data<int16_t>()[5 + p * 8], 0);
    EXPECT_EQ(wide[0].data<int16_t>()[6 + p * 8], 0);
    EXPECT_NE(narrow[0].data<int32_t>()[4 + p * 8], 0);
    EXPECT_EQ(narrow[0].data<int32_t>()[5 + p * 8], 0);
  }
}

TEST(StepProjGateway, RefusalsNameTheArgumentAndLeaveTheInputsAlone) {
  struct Refusal {
    uint16_t width, delta;
    bool horizontal;
    std::size_t rows, cols;
    const char* fragment;
  };
  // The width 0 row also has delta 0, so the delta rule is not broken as well. A 9 x 6 image gives
  // three blocks of 2 columns, too narrow for a horizontal step of width 4, while 6 x 24 gives
  // blocks of 8 columns and leaves the row count as the fault.
  const Refusal refusals[] = {
      {0, 0, false, 6, 6, "nWidth16u is 0"},
      {2, 3, true, 6, 6, "nDelta is 3; it must not exceed nWidth16u (2)"},
      {4, 1, false, 6, 24, "has 6 rows; a vertical step of width 4 needs at least"},
      {4, 1, true, 9, 6, "columns; a horizontal step of width 4 needs at least"},
      {1, 0, false, 0, 0, "has 0 rows"},
  };
  auto alpha = Array::logical(true);
  for (const Member& m : kMembers) {
    for (const Refusal& r : refusals) {
      auto image = counting_image(m.image_class, {r.rows, r.cols});
      auto width = Array::scalar<uint16_t>(r.width);
      auto delta = Array::scalar<uint16_t>(r.delta);
      auto horizontal = Array::logical(r.horizontal);
      // Taken before the call, so a module that writes to its input and then refuses is caught.
      const auto before = image.clone();
      const std::string error = error_of(m.name, 1, {&image, &width, &alpha, &delta, &horizontal});
      // A substring search, since the full message holds more than the fragment, such as the rest
      // of the size requirement.
      EXPECT_NE(error.find(r.fragment), std::string::npos) << m.name << ": " << error;
      EXPECT_TRUE(image.same_bytes(before));
    }
    auto image = counting_image(m.image_class, {6, 6});
    auto width = Array::scalar<uint16_t>(2);
    // Both empty arrays have the right class, so they pass the class test and reach the one for
    // emptiness. In the calls below alpha doubles as a true horizontal flag and width as a delta
    // of 2.
    auto empty_delta = Array::zeros<uint16_t>({0, 0});
    auto empty_flag = Array::logical({0, 1}, {});
    EXPECT_EQ(error_of(m.name, 1, {&image, &width, &alpha, &empty_delta, &alpha}),
              "nDelta is empty; it must hold a value");
    EXPECT_EQ(error_of(m.name, 1, {&image, &width, &alpha, &width, &empty_flag}),
              "bHorizMovement is empty; it must hold a value");
  }
}

}  // namespace
}  // namespace patchfield::testing
