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
bool accepted(const OptionEntry& entry, int64_t value) {
  static const uint8_t pixel = 0;
  const bool kernels = entry.key == "kernels" || entry.key == "chroma_kernels";
  // A colour image hashes a single kernel beside its chroma ones; the
  // projection stack of 16 x 16 kernels stays within its limit.
  const ImageView image =
      kernels ? ImageView{&pixel, 1000, 1000, 3} : ImageView{&pixel, 2100, 2100, 1};
  MatchOptions o;
  o.max_memory = INT64_MAX;
  // The companions each option needs to reach its own limits.
  if (kernels) o.patch_side = 16;
  if (entry.key == "kernels") o.chroma_kernels = 2;
  if (entry.key == "list_length") o.k = 1;
  if (entry.key == "min_distance") o.same_image = true;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                      std::is_same_v<Member, uint32_t MatchOptions::*>) {
          using T = std::remove_reference_t<decltype(o.*member)>;
          o.*member = static_cast<T>(value);
        } else {
          FAIL() << entry.key << " is no integer member";
        }
      },
      entry.member);
  try {
    validate_match(image, image, o);
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

TEST(OptionTable, IntegerLimitsAreThoseMatchKeeps) {
  for (const OptionEntry& entry : option_table()) {
    if (entry.kind != OptionKind::integer) continue;
    SCOPED_TRACE(entry.key);
    EXPECT_TRUE(accepted(entry, entry.low));
    EXPECT_TRUE(accepted(entry, entry.high));
    if (entry.high < UINT32_MAX) EXPECT_FALSE(accepted(entry, entry.high + 1));
    if (entry.automatic) EXPECT_TRUE(accepted(entry, *entry.automatic));
    // Below the range lies only the automatic value, or values refused.
    if (entry.low > 0 && entry.low - 1 != entry.automatic && entry.key != "min_distance")
      EXPECT_FALSE(accepted(entry, entry.low - 1));
    for (const std::string& choice : entry.choices) EXPECT_TRUE(accepted(entry, std::stoll(choice)));
    if (!entry.choices.empty()) EXPECT_FALSE(accepted(entry, entry.low + 1));
  }
}

TEST(OptionTable, NamesAreUniqueInEveryFrontEnd) {
  std::set<std::string> keys, flags, octave;
  for (const OptionEntry& entry : option_table()) {
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key;
    if (!entry.tool.empty()) EXPECT_TRUE(flags.insert(entry.tool).second) << entry.tool;
    for (const std::string& name : entry.octave) EXPECT_TRUE(octave.insert(name).second) << name;
    EXPECT_EQ(!entry.tool.empty(), (entry.shown_in & kTool) != 0) << entry.key;
    EXPECT_EQ(!entry.octave.empty(), (entry.shown_in & (kOctaveDriver | kOctaveField)) != 0)
        << entry.key;
    EXPECT_FALSE(entry.help.empty()) << entry.key;
    EXPECT_FALSE(entry.default_text.empty()) << entry.key;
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
                "hash_widths", "hash_offsets", "exact", "max_offset", "sequential", "tile_scan",
                "lean_scan"}));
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
