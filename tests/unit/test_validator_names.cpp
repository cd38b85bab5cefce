// A C++ caller of the core reads its own names in every refusal: the
// parameters and fields it wrote, never the argument names of a module.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "evaluate/mapping_error.h"
#include "hashing/bucket_fill.h"
#include "hashing/integer_hash.h"
#include "patches/crop_grid.h"
#include "pipeline/match.h"
#include "projection/box_projection.h"
#include "projection/gray_code_step.h"
#include "resample/resample.h"
#include "search/seed_relay.h"

namespace patchfield {
namespace {

// An accepted call gives an empty string, which matches no expected text below, so a missing
// refusal fails the test just as a wrong message does. Other exception types pass through and fail
// the test on their own.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

TEST(ValidatorNames, CoreRefusalsNameTheCallersOwnArguments) {
  // The cases capture these locals by reference, and pass holds pointers into them, so they must
  // outlive the loop at the end and must not be resized.
  std::vector<uint8_t> pixels(64, 1);
  std::vector<uint16_t> ones(64, 1);
  std::vector<uint32_t> codebook(16, 1), table(2, 1), errors(16, 0), matches(16, 0);
  std::vector<int32_t> stack(16, 0);
  const int64_t zero = 0;
  SeedRelayPass<int32_t> pass;
  pass.lists = {errors.data(), 16, matches.data(), 16, 0, 4, 4};
  pass.stack_a = pass.stack_b = {stack.data(), 1, 16};
  pass.codebook_a = pass.codebook_b = {codebook.data(), 16, 4};
  pass.table_a = pass.table_b = {table.data(), 1, 2};
  const PackedImage packed = PackedImage::from_planes(pixels.data(), 4, 4);
  double x = 1;
  float sample = 0;

  struct Case {
    const char* starts;
    std::function<void()> call;
  };
  const std::vector<Case> cases = {
      {"width is 0", [] { validate_box_projection(4, 4, 0); }},
      {"step.delta is 3; it must not exceed step.width (2)",
       [] {
         validate_gray_code_step(9, 9, 1, StepRegionEnd::one_before, {2, true, 3, false});
       }},
      {"in has 2 rows",
       [] {
         // The delta is now 1, within the width of 2, so the complaint has to be about the 2 rows
         // of the input.
         validate_gray_code_step(2, 9, 1, StepRegionEnd::one_before, {2, true, 1, false});
       }},
      {"table has 3 elements",
       [&] {
         validate_bucket_fill(3, codebook.data(), 16, {1, 4, 4, 0});
       }},
      {"geometry.table_bits is 31",
       [&] {
         validate_bucket_fill(4, codebook.data(), 16, {31, 4, 4, 0});
       }},
      {"codebook has 16 elements; geometry.rows, cols and offset",
       [&] {
         // The 4 x 4 geometry takes up all 16 codebook elements at offset 0, so an offset of 9
         // cannot fit.
         validate_bucket_fill(4, codebook.data(), 16, {1, 4, 4, 9});
       }},
      {"selector is 0", [] { validate_hash(0, 8); }},
      {"bits is 32", [] { validate_hash(1, 32); }},
      {"field.bottom_right is 0",
       [&] {
         validate_mapping_error({pixels.data(), 8, 8, 1}, {pixels.data(), 8, 8, 1},
                                {ones.data(), 64, ones.data(), 64, 0, 0, 2});
       }},
      {"side is 0", [&] { validate_patches(packed, 0, &zero, &zero, 1, "image", "xs", "ys"); }},
      {"points.count is -1",
       [&] {
         validate_resample({SampleClass::UInt8, pixels.data(), 8, 8, 1}, {&x, &x, -1},
                           {SampleClass::Single, &sample, 0});
       }},
      {"the class of out is not supported",
       [&] {
         validate_resample({SampleClass::UInt8, pixels.data(), 8, 8, 1}, {&x, &x, 1},
                           {SampleClass::Int16, &sample, 0});
       }},
      {"lists.k is 0", [&] { validate_seed_relay(pass, SeedRelayMode{}); }},
      {"list length is 2; it must lie between k (3)",
       [&] {
         // This case enters through match, with a list length one below k. The image lives inside
         // the lambda, so it lasts for the call.
         MatchOptions o;
         o.k = 3;
         o.list_length = 2;
         const std::vector<uint8_t> image(24 * 24, 7);
         match({image.data(), 24, 24, 1}, {image.data(), 24, 24, 1}, o);
       }},
  };
  // Module argument names: a prefix n, b or k and a type suffix, or kOfKNN.
  const std::regex module_name("\\b([nbk][A-Z]\\w*(8u|16s|16u|32s|32u)|kOfKNN|patchSide)\\b");
  for (const Case& c : cases) {
    const std::string text = refusal(c.call);
    // rfind with position 0 can match only at the very start, so this is a prefix test and the
    // message may go on after it. EXPECT lets the remaining cases run after a failure.
    EXPECT_EQ(text.rfind(c.starts, 0), 0u)
        << "expected \"" << c.starts << "\", got \"" << text << "\"";
    // The whole message is searched, past the prefix too: nRows32s would be caught, step.delta
    // would not. An empty text passes here and is left to the prefix test.
    EXPECT_FALSE(std::regex_search(text, module_name)) << text;
  }
}

}  // namespace
}  // namespace patchfield
