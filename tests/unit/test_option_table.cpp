// The option table states the limits that match() itself keeps, and records
// a run as its field reports it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <stdexcept>
#include <string>

#include "pipeline/match.h"
#include "pipeline/option_table.h"
#include "tests/support/random_images.h"

namespace patchfield {
namespace {

// Whether match()'s checks take this value of an integer option, on images
// large enough for every value the checks allow (they read no pixel).
bool accepted(const OptionSpec& spec, int64_t value) {
  static const uint8_t pixel = 0;
  const bool kernels = spec.key == "kernels" || spec.key == "chroma_kernels";
  // A colour image hashes a single kernel beside its chroma ones; the
  // projection stack of 16 x 16 kernels stays within its limit.
  const ImageView image =
      kernels ? ImageView{&pixel, 1000, 1000, 3} : ImageView{&pixel, 2100, 2100, 1};
  MatchOptions o;
  o.max_memory = INT64_MAX;
  // The companions each option needs to reach its own limits.
  if (kernels) o.patch_side = 16;
  if (spec.key == "kernels") o.chroma_kernels = 2;
  if (spec.key == "list_length") o.k = 1;
  if (spec.key == "min_distance") o.same_image = true;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                      std::is_same_v<Member, uint32_t MatchOptions::*>) {
          using T = std::remove_reference_t<decltype(o.*member)>;
          o.*member = static_cast<T>(value);
        } else {
          FAIL() << spec.key << " is no integer member";
        }
      },
      spec.member);
  try {
    validate_match(image, image, o);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

TEST(OptionTable, IntegerLimitsAreThoseMatchKeeps) {
  for (const OptionSpec& spec : option_table()) {
    if (spec.kind != OptionKind::integer) continue;
    SCOPED_TRACE(spec.key);
    EXPECT_TRUE(accepted(spec, spec.low));
    EXPECT_TRUE(accepted(spec, spec.high));
    if (spec.high < UINT32_MAX) EXPECT_FALSE(accepted(spec, spec.high + 1));
    if (spec.automatic) EXPECT_TRUE(accepted(spec, *spec.automatic));
    // Below the range lies only the automatic value, or values refused.
    if (spec.low > 0 && spec.low - 1 != spec.automatic && spec.key != "min_distance")
      EXPECT_FALSE(accepted(spec, spec.low - 1));
    for (const std::string& choice : spec.choices) EXPECT_TRUE(accepted(spec, std::stoll(choice)));
    if (!spec.choices.empty()) EXPECT_FALSE(accepted(spec, spec.low + 1));
  }
}

TEST(OptionTable, NamesAreUniqueInEveryFrontEnd) {
  std::set<std::string> keys, flags, octave;
  for (const OptionSpec& spec : option_table()) {
    EXPECT_TRUE(keys.insert(spec.key).second) << spec.key;
    if (!spec.tool.empty()) EXPECT_TRUE(flags.insert(spec.tool).second) << spec.tool;
    for (const std::string& name : spec.octave) EXPECT_TRUE(octave.insert(name).second) << name;
    EXPECT_EQ(!spec.tool.empty(), (spec.shown_in & kTool) != 0) << spec.key;
    EXPECT_EQ(!spec.octave.empty(), (spec.shown_in & (kOctaveDriver | kOctaveField)) != 0)
        << spec.key;
    EXPECT_FALSE(spec.help.empty()) << spec.key;
    EXPECT_FALSE(spec.default_text.empty()) << spec.key;
  }
}

TEST(OptionTable, UsedOptionsRecordTheResolvedRun) {
  std::mt19937 random(3);
  const auto a = testing::random_image(40, 50, 1, random, 256, 1);
  const auto b = testing::random_image(44, 46, 1, random, 256, 1);
  MatchOptions options;
  options.seed = 7;
  options.colour = ColourHandling::rgb;
  const Field field = match(a.view(), b.view(), options);
  const auto used = used_options(field, options);
  std::vector<std::string> keys;
  for (const auto& [key, value] : used) keys.push_back(key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "patch", "k", "list_length", "iterations", "kernels", "chroma_kernels", "colour",
                "table_bits", "seed", "four_way_propagation", "same_image", "min_distance",
                "hash_widths", "hash_offsets", "exact", "max_offset", "sequential"}));
  const auto value = [&](const std::string& key) {
    for (const auto& [k, v] : used)
      if (k == key) return v;
    throw std::out_of_range(key);
  };
  EXPECT_EQ(std::get<int64_t>(value("list_length")), 4);  // max(4, 2k)
  EXPECT_EQ(std::get<int64_t>(value("iterations")), 1);
  EXPECT_EQ(std::get<int64_t>(value("kernels")), 32);
  EXPECT_EQ(std::get<int64_t>(value("seed")), 7);
  EXPECT_EQ(std::get<std::string>(value("colour")), "rgb");
  EXPECT_EQ(std::get<bool>(value("same_image")), false);
  EXPECT_EQ(std::get<std::vector<int32_t>>(value("hash_widths")), field.hash_widths);
  EXPECT_EQ(std::get<HashOffsets>(value("hash_offsets")), field.hash_offsets);
}

}  // namespace
}  // namespace patchfield
