// The figures of a field that summary.txt, the pictures and the batch
// tables print: the selection of a rank against std::nth_element on sets of
// keys that crowd into one value, span the whole 64 bits or are few, on any
// number of threads; the SSD figures and the pictures' scales against the
// plain formulas on a field with unmatched slots.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "output/pictures.h"
#include "pipeline/field_statistics.h"
#include "pipeline/flow_color.h"

namespace patchfield {
namespace {

// Takes the keys by value, so std::nth_element reorders a copy and the caller can ask for another
// rank of the same set. The rank must be below the number of keys.
uint64_t nth(std::vector<uint64_t> keys, std::size_t rank) {
  std::nth_element(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(rank), keys.end());
  return keys[rank];
}

// Builds a new Keys for each call, so nothing kth_smallest does to its argument can reach the next
// rank or thread count.
Keys as_keys(const std::vector<uint64_t>& values) {
  Keys keys(values.size());
  std::copy(values.begin(), values.end(), keys.data());
  return keys;
}

TEST(FieldStatistics, TheKeyOfARankIsTheOneNthElementPlacesThere) {
  std::mt19937_64 random(5);
  struct Case {
    const char* name;
    std::size_t n;
    // A plain function pointer: the lambdas capture nothing and keep their state in the generator
    // passed in, so the cases share one random sequence and adding or reordering cases changes the
    // later keys.
    uint64_t (*draw)(std::mt19937_64&);
  };
  // In the crowded case about 99 keys in 100 lie in 0 to 23 and the rest reach up to 2^56, so rank
  // n / 2 falls in the crowd, n - 1 in the tail and n * 99 / 100 near the border between them.
  const Case cases[] = {
      {"one value", 300000, [](std::mt19937_64&) -> uint64_t { return 42; }},
      {"all 64 bits", 300000, [](std::mt19937_64& r) -> uint64_t { return r(); }},
      {"crowded near 0 with a far tail", 400000,
       [](std::mt19937_64& r) -> uint64_t { return r() % 100 == 0 ? r() >> 8 : r() % 24; }},
      {"small doubles", 200000,
       [](std::mt19937_64& r) -> uint64_t {
         // The two draws may be evaluated in either order, so the keys can differ between
         // compilers; the check holds regardless, since both selections get the same keys.
         return order_key(std::ldexp(double(r() % 1000), -int(r() % 40)));
       }},
      {"few", 1000, [](std::mt19937_64& r) -> uint64_t { return r() % 7; }},
      {"one key", 1, [](std::mt19937_64& r) -> uint64_t { return r(); }},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> keys(c.n);
    for (uint64_t& key : keys) key = c.draw(random);
    // With a single key all five ranks come to 0, and most of the thread counts exceed the number
    // of keys.
    for (std::size_t rank : {std::size_t(0), c.n / 2, c.n * 9 / 10, c.n * 99 / 100, c.n - 1})
      for (int threads : {1, 2, 7, 15})
        EXPECT_EQ(kth_smallest(as_keys(keys), rank, threads), nth(keys, rank))
            << c.name << ", rank " << rank << ", " << threads << " threads";
  }
}

TEST(FieldStatistics, KeysOrderAsTheNumbers) {
  const double doubles[] = {0.0, 1e-30, 0.5, 1.0, 1.5, 1e10, std::numeric_limits<double>::infinity()};
  for (std::size_t i = 1; i < std::size(doubles); ++i) {
    // Starting at 1 leaves 0.0 as a lower neighbour whose round trip is not checked. 1e-30 is
    // still a normal float, so the order stays strict after narrowing.
    EXPECT_LT(order_key(doubles[i - 1]), order_key(doubles[i]));
    EXPECT_EQ(double_of_key(order_key(doubles[i])), doubles[i]);
    EXPECT_LT(order_key(float(doubles[i - 1])), order_key(float(doubles[i])));
    EXPECT_EQ(float_of_key(order_key(float(doubles[i]))), float(doubles[i]));
  }
}

// A field of rows x cols positions and k slots with random matches, about
// one slot in ten without a match.
Field random_field(int32_t rows, int32_t cols, int32_t k, uint32_t seed) {
  std::mt19937 random(seed);
  Field field;
  field.rows = rows;
  field.cols = cols;
  field.k = k;
  field.patch_side = 8;
  field.target_rows = rows + 5;
  field.target_cols = cols + 9;
  const std::size_t slots = std::size_t(rows) * cols * k;
  field.match_row.resize(slots);
  field.match_col.resize(slots);
  field.ssd.resize(slots);
  field.error.resize(slots);
  for (std::size_t s = 0; s < slots; ++s) {
    // Drawn first because it decides all four values of the slot; a slot without a match then
    // takes no further draws.
    const bool none = random() % 10 == 0;
    field.match_row[s] = none ? -1 : int32_t(random() % field.target_rows);
    field.match_col[s] = none ? -1 : int32_t(random() % field.target_cols);
    field.ssd[s] = none ? std::numeric_limits<uint64_t>::max() : random() % 5000;
    field.error[s] = none ? std::numeric_limits<float>::infinity() : std::sqrt(float(field.ssd[s]));
  }
  return field;
}

TEST(FieldStatistics, SsdFiguresAndScalesAreThoseOfTheMatchedSlots) {
  // With k = 3 slots and positions differ, which tells figures over all slots (the SSD) from those
  // over slot 0 (error and offset).
  for (int32_t k : {1, 3}) {
    const Field field = random_field(301, 257, k, 17 + k);
    std::vector<double> ssd, rms, lengths;
    for (std::size_t s = 0; s < field.ssd.size(); ++s)
      if (field.match_row[s] >= 0) ssd.push_back(double(field.ssd[s]));
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t r = 0; r < field.rows; ++r) {
        const std::size_t s = field.slot(r, c, 0);
        if (field.match_row[s] < 0) continue;
        // The root mean square per sample: 64 pixels of the 8 x 8 patch times 3 channels. An SSD
        // of 4800 gives sqrt(4800 / 192) = 5.
        rms.push_back(field.error[s] / std::sqrt(64.0 * 3));
        lengths.push_back(std::hypot(double(field.match_col[s] - c), double(field.match_row[s] - r)));
      }
    double sum = 0;
    // Whole numbers below 5000 over at most 232071 slots stay far under 2^53, so the sum is exact
    // in any order and the mean can be compared with EXPECT_EQ.
    for (double v : ssd) sum += v;
    const auto rank_of = [](std::vector<double> values, std::size_t rank) {
      std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
      return values[rank];
    };
    const std::vector<float> offsets = best_offsets(field);
    for (int threads : {1, 4, 15}) {
      EXPECT_EQ(best_offsets(field, threads), offsets);
      const MatchedSsd figures = matched_ssd(field, threads);
      EXPECT_EQ(figures.matched, ssd.size());
      EXPECT_EQ(figures.slots, field.ssd.size());
      EXPECT_EQ(figures.mean, sum / double(ssd.size()));
      // For an even count this is the upper of the two middle values: of four, the third smallest.
      EXPECT_EQ(figures.median, rank_of(ssd, ssd.size() / 2));
      // A scale argument of 0 asks for the one taken from the field, here the 99th percentile but
      // at least 1; the 2.5 below must come back unchanged.
      EXPECT_EQ(tool::error_scale(field, 3, 0, threads),
                std::max(rank_of(rms, rms.size() * 99 / 100), 1.0));
      EXPECT_EQ(tool::offsets_scale(field, offsets.data(), 0, threads),
                std::max(rank_of(lengths, lengths.size() * 9 / 10), 1.0));
      EXPECT_EQ(tool::offsets_scale(field, offsets.data(), 2.5, threads), 2.5);
    }
  }
  // A field without slots must give a mean of 0, not the NaN of 0 / 0.
  const MatchedSsd none = matched_ssd(Field{});
  EXPECT_EQ(none.matched, 0u);
  EXPECT_EQ(none.mean, 0);
}

}  // namespace
}  // namespace patchfield
