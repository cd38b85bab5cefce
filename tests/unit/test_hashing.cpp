#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hashing/bin_positions.h"
#include "hashing/bucket_fill.h"
#include "hashing/bucket_map.h"
#include "hashing/complete_table.h"
#include "hashing/hashed_bins.h"
#include "hashing/integer_hash.h"
#include "support/instruction_sets.h"

namespace patchfield {
namespace {

template <class F> std::string error_of(F&& f) {
  try {
    f();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

// f(x) before the mask for x = 0, 1, 0xdeadbeef, 0x80000000, 0xffffffff; the
// last three computed apart with Python's unbounded integers.
TEST(IntegerHash, KnownValuesOfEveryFunction) {
  const uint32_t inputs[] = {0u, 1u, 0xdeadbeefu, 0x80000000u, 0xffffffffu};
  const uint32_t expected[6][5] = {
      {0xc0a9496a, 0x27922c9d, 0x572e7c2d, 0xad16aa14, 0x70f499d3},
      {0x6b4ed927, 0xb48681b6, 0x7ff0eada, 0x7e7b3c12, 0xfe64c182},
      {0x00000000, 0xc2b73583, 0x217a06c4, 0xc263c4c4, 0xd5866458},
      {0x4636b9c9, 0x62baf5a0, 0xcd42a50d, 0xa31bdce4, 0xdc8b039a},
      {0x2ba588a6, 0x2ba58337, 0x5b8f81e1, 0xbbc10ba6, 0xce62aeb6},
      {0xdeb66b58, 0xdeb66ab9, 0x76d9a6e1, 0x56a76b58, 0x2ea86b58},
  };
  for (int selector = 1; selector <= 9; ++selector) {
    const int function = selector <= 6 ? selector : selector - 5;
    for (int k = 0; k < 5; ++k) {
      EXPECT_EQ(integer_hash(selector, inputs[k]), expected[function - 1][k])
          << "selector " << selector << ", input " << inputs[k];
    }
  }
}

// Every body (the vector loops, their remainders of up to 7 elements) against
// the scalar function, itself pinned by the known values above.
TEST(IntegerHash, MasksTheLowBitsOfEveryElement) {
  std::vector<uint32_t> values(1003);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<uint32_t>(i * 2654435761u);
  for (const cpu::Isa isa : testing::instruction_sets())
    for (int selector = 1; selector <= 9; ++selector)
      for (int bits : {0, 1, 13, 31}) {
        std::vector<uint32_t> out(values.size(), 0xabababab);
        hash_values(values.data(), values.size(), selector, bits, out.data(), isa);
        for (std::size_t i = 0; i < values.size(); ++i) {
          ASSERT_EQ(out[i], integer_hash(selector, values[i]) & ((1ull << bits) - 1))
              << cpu::name(isa) << " body, selector " << selector << ", " << bits << " bits, " << i;
        }
      }
  // In place.
  std::vector<uint32_t> in_place = {0, 1};
  hash_values(in_place.data(), 2, 5, 31, in_place.data());
  EXPECT_EQ(in_place, (std::vector<uint32_t>{0x2ba588a6, 0x2ba58337}));
}

TEST(IntegerHash, RefusesSelectorsAndBitCountsOutsideTheirRanges) {
  EXPECT_EQ(error_of([] { validate_hash(0, 8); }), "selector is 0; it must lie between 1 and 9");
  EXPECT_EQ(error_of([] { validate_hash(10, 8); }), "selector is 10; it must lie between 1 and 9");
  EXPECT_EQ(error_of([] { validate_hash(3, 32); }), "bits is 32; it must lie between 0 and 31");
  EXPECT_EQ(error_of([] { validate_hash(3, -1, "selector", "nBits"); }),
            "nBits is -1; it must lie between 0 and 31");
  EXPECT_EQ(error_of([] { validate_hash(9, 0); }), "");
  EXPECT_EQ(error_of([] { validate_hash(1, 31); }), "");
}

TEST(BucketMap, LooksUpOneBasedPositionsAndRefusesOthers) {
  const std::vector<uint32_t> table = {70, 71, 72, 73};
  const std::vector<int16_t> index16 = {1, 4, 2, 2, 3};
  const std::vector<int32_t> index32 = {4, 1, 3};
  std::vector<uint32_t> out16(5), out32(3);
  map_bins(table.data(), index16.data(), index16.size(), out16.data());
  map_bins(table.data(), index32.data(), index32.size(), out32.data());
  EXPECT_EQ(out16, (std::vector<uint32_t>{70, 73, 71, 71, 72}));
  EXPECT_EQ(out32, (std::vector<uint32_t>{73, 70, 72}));

  EXPECT_EQ(error_of([&] { validate_bin_indices(index16.data(), 5, 4, "nIndexImgA16s", "T"); }),
            "");
  const std::vector<int16_t> low = {1, 0};
  const std::vector<int32_t> high = {5};
  const std::vector<int16_t> negative = {-3};
  EXPECT_EQ(error_of([&] { validate_bin_indices(low.data(), 2, 4, "nIndexImgA16s", "T"); }),
            "nIndexImgA16s holds 0 at element 2; positions must lie between 1 and 4, the length "
            "of T");
  EXPECT_NE(error_of([&] { validate_bin_indices(high.data(), 1, 4, "I", "T"); }).find("holds 5"),
            std::string::npos);
  EXPECT_NE(
      error_of([&] { validate_bin_indices(negative.data(), 1, 4, "I", "T"); }).find("holds -3"),
      std::string::npos);
}

// A 3 x 4 codebook image (column-major) with two bins; the fill enters
// pixels 3 .. 8, columns 1 and 2.
const std::vector<uint32_t> kCodebook = {2, 2, 2, 1, 2, 1, 1, 2, 2, 1, 1, 1};

std::vector<uint32_t> filled(const std::vector<uint32_t>& codebook, BucketFillGeometry g,
                             uint32_t base, std::size_t columns = 3) {
  std::vector<uint32_t> table(g.nbins() * columns, 99);
  bucket_fill(table.data(), codebook.data(), g, base);
  return table;
}

TEST(BucketFill, FirstAndLastEnteredPixelOfEveryBin) {
  // Bin 1: pixels 3, 5, 6 -> first 4, last 7. Bin 2: 4, 7, 8 -> 5, 9.
  // Rows 0 and 2 of the entered columns count; column 3 and up stay 99.
  EXPECT_EQ(filled(kCodebook, {1, 3, 4, 0}, 0), (std::vector<uint32_t>{4, 5, 7, 9, 99, 99}));
  // The base is added to every stored index, modulo 2^32.
  EXPECT_EQ(filled(kCodebook, {1, 3, 4, 0}, 0xfffffffeu),
            (std::vector<uint32_t>{2, 3, 5, 7, 99, 99}));
  // One bin: the first and the last entered pixel.
  EXPECT_EQ(filled(std::vector<uint32_t>(12, 1), {0, 3, 4, 0}, 0),
            (std::vector<uint32_t>{4, 9, 99}));
  // Four bins: bin 3 gets one pixel and keeps column 1; bin 4 gets none.
  const std::vector<uint32_t> four = {1, 1, 1, 3, 1, 1, 2, 2, 1, 1, 1, 1};
  EXPECT_EQ(filled(four, {2, 3, 4, 0}, 0),
            (std::vector<uint32_t>{5, 7, 4, 99, 9, 8, 99, 99, 99, 99, 99, 99}));
  // The offset moves where the bin is read, not the index stored: pixel i
  // reads element i + 2. Bin 1: 3 (elt 5), 4 (6), 7 (9), 8 (10) -> 4, 9;
  // bin 2: 5 (7), 6 (8) -> 6, 7.
  EXPECT_EQ(filled(kCodebook, {1, 3, 4, 2}, 0), (std::vector<uint32_t>{4, 6, 9, 7, 99, 99}));
}

TEST(BucketFill, NothingEnteredWhenTooFewColumnsOrRows) {
  const std::vector<uint32_t> untouched(6, 99);
  for (BucketFillGeometry g : {BucketFillGeometry{1, 3, 2, 0}, BucketFillGeometry{1, 3, 1, 0},
                               BucketFillGeometry{1, 3, 0, 0}, BucketFillGeometry{1, 0, 4, 0}}) {
    EXPECT_EQ(filled(kCodebook, g, 0), untouched);
    EXPECT_EQ(error_of([&] { validate_bucket_fill(4, nullptr, 0, g); }), "");
  }
}

TEST(BucketFill, RefusesTablesAndCodebooksThatWouldBeOverrun) {
  const auto refusal = [](std::size_t table_length, const std::vector<uint32_t>& codebook,
                          BucketFillGeometry g) {
    return error_of(
        [&] { validate_bucket_fill(table_length, codebook.data(), codebook.size(), g); });
  };
  EXPECT_EQ(refusal(4, kCodebook, {1, 3, 4, 0}), "");
  EXPECT_EQ(refusal(4, kCodebook, {31, 3, 4, 0}),
            "geometry.table_bits is 31; it must lie between 0 and 30");
  EXPECT_EQ(refusal(4, kCodebook, {-1, 3, 4, 0}),
            "geometry.table_bits is -1; it must lie between 0 and 30");
  EXPECT_EQ(refusal(3, kCodebook, {1, 3, 4, 0}),
            "table has 3 elements; a table of 2^1 bins needs at least 4");
  // Entered pixels 3 .. 8 read elements up to 8 + offset.
  EXPECT_EQ(refusal(4, kCodebook, {1, 3, 4, 3}), "");
  EXPECT_EQ(refusal(4, kCodebook, {1, 3, 4, 4}),
            "codebook has 12 elements; geometry.rows, cols and offset read up to element 13");
  std::vector<uint32_t> bad = kCodebook;
  bad[8] = 3;
  EXPECT_EQ(refusal(4, bad, {1, 3, 4, 0}),
            "codebook holds 3 at element 9; bins must lie between 1 and 2");
  bad[8] = 0;
  EXPECT_NE(refusal(4, bad, {1, 3, 4, 0}).find("holds 0 at element 9"), std::string::npos);
  // Elements outside the entered pixels are not read, so not checked.
  bad = kCodebook;
  bad[0] = 0;
  bad[11] = 7;
  EXPECT_EQ(refusal(4, bad, {1, 3, 4, 0}), "");
}

// Entry t of a hashed bin table is the hash of t, masked, plus 1; the bins
// computed on the spot are the entries that map_bins reads at the positions.
// The bin-table positions of rows of projections against floor division
// written out, on every instruction set: 16-bit rows with the extremes of
// int16, 32-bit rows up to ±2^20, widths from 1 to 2^24 (those from 2^16 on
// take the portable loop), ragged row counts and strides.
template <class Proj> void expect_floor_quotients(int32_t largest) {
  std::mt19937 rng(17 + largest);
  const auto floor_div = [](int64_t x, int64_t w) { return x >= 0 ? x / w : -((-x + w - 1) / w); };
  for (int trial = 0; trial < 60; ++trial) {
    const int32_t level_bits = 1 + trial % 5;
    const std::size_t stride = 4 + trial % 13, count = 1 + rng() % 300;
    std::vector<int32_t> widths, offsets;
    for (int j = 0; j < 4; ++j) {
      const uint32_t limit = trial % 4 == 0 ? 3 : trial % 4 == 1 ? 200 : trial % 4 == 2 ? 65535 : 1 << 24;
      widths.push_back(int32_t(1 + rng() % limit));
      offsets.push_back(int32_t(rng() % uint32_t(widths.back())));
    }
    std::vector<Proj> values(count * stride);
    for (Proj& v : values)
      v = rng() % 8 == 0 ? Proj(rng() % 2 ? largest : -largest - 1)
                         : Proj(int64_t(rng() % (2 * uint32_t(largest) + 1)) - largest);
    std::vector<int32_t> expected(count);
    for (std::size_t i = 0; i < count; ++i) {
      expected[i] = 1;
      for (int j = 0; j < 4; ++j)
        expected[i] += int32_t(floor_div(values[i * stride + j] + offsets[j], widths[j]) &
                               ((1 << level_bits) - 1))
                       << (level_bits * j);
    }
    const BinDigits digits(widths, offsets, level_bits);
    for (cpu::Isa isa : testing::instruction_sets()) {
      std::vector<int32_t> out(count + 1, -7);
      bin_positions(digits, values.data(), stride, count, out.data(), isa);
      ASSERT_EQ(out.back(), -7) << "written past the count, " << cpu::name(isa);
      out.pop_back();
      ASSERT_EQ(out, expected) << "trial " << trial << ", " << cpu::name(isa);
    }
  }
}

TEST(BinPositions, AreTheJoinedDigitsOfTheFloorQuotients) {
  expect_floor_quotients<int16_t>(32767);
  expect_floor_quotients<int32_t>((1 << 20) - 1);
}

TEST(HashedBins, EntriesAreTheHashesOfTheirPositions) {
  for (int bits : {0, 5, 20}) {
    const std::vector<uint32_t> table = hashed_bin_table(1000, 2, bits);
    for (uint32_t t = 0; t < table.size(); ++t)
      ASSERT_EQ(table[t], (integer_hash(2, t) & ((1u << bits) - 1)) + 1) << bits << " bits, " << t;
    std::vector<int32_t> positions(777);
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = int32_t(1 + i * 37 % 1000);
    std::vector<uint32_t> looked_up(positions.size()), hashed(positions.size());
    map_bins(table.data(), positions.data(), positions.size(), looked_up.data());
    hashed_bins(positions.data(), positions.size(), 2, bits, hashed.data());
    EXPECT_EQ(hashed, looked_up) << bits << " bits";
  }
}

// The threaded fill against each bin's smallest and largest entered pixel
// found by search: crowded and sparse bins, entry flags or none, two tables
// in one call, part counts that split the bins unevenly, parts in reverse order. Unentered bins hold
// 1 + (b * 40503 mod pixels) in both columns.
TEST(CompleteTables, FirstAndLastEnteredPixelOfEveryBinOnAnyTeam) {
  std::mt19937 rng(7);
  const int32_t rows = 23, cols = 41;
  const std::size_t pixels = std::size_t(rows) * cols;
  for (int32_t bits : {0, 4, 10}) {
    const uint32_t bins = 1u << bits;
    std::vector<uint32_t> codebooks[2];
    std::vector<uint8_t> flags(pixels);
    for (auto& codebook : codebooks) {
      codebook.resize(pixels);
      for (uint32_t& bin : codebook) bin = 1 + rng() % bins;
    }
    for (uint8_t& flag : flags) flag = rng() % 3 != 0;
    for (bool flagged : {false, true}) {
      std::vector<uint32_t> expected[2];
      for (int t = 0; t < 2; ++t) {
        expected[t].assign(2 * bins, 0);
        for (uint32_t b = 0; b < bins; ++b) {
          std::vector<uint32_t> in_bin;  // 1-based pixels of columns 1 .. cols - 2
          for (std::size_t p = rows; p < pixels - rows; ++p)
            if (codebooks[t][p] == b + 1 && (!flagged || flags[p])) in_bin.push_back(uint32_t(p) + 1);
          const uint32_t unentered = uint32_t(1 + (uint64_t(b) * 40503) % pixels);
          expected[t][b] = in_bin.empty() ? unentered : in_bin.front();
          expected[t][b + bins] = in_bin.empty() ? unentered : in_bin.back();
        }
      }
      for (int threads : {1, 3, 7}) {
        std::vector<uint32_t> tables[2];
        CompleteTableFill fills[2];
        for (int t = 0; t < 2; ++t) {
          tables[t].assign(2 * bins, 12345);  // written whole
          fills[t] = {tables[t].data(), codebooks[t].data(), rows, cols, pixels,
                      flagged ? flags.data() : nullptr};
        }
        for (int part = threads; part-- > 0;) complete_tables(fills, 2, bits, part, threads);
        for (int t = 0; t < 2; ++t)
          EXPECT_EQ(tables[t], expected[t]) << bits << " bits, table " << t << ", threads "
                                            << threads << (flagged ? ", flagged" : "");
      }
      // One thread's serial form: bucket_fill into a zero table, completed.
      if (!flagged)
        for (int t = 0; t < 2; ++t) {
          std::vector<uint32_t> table(2 * bins, 0);
          bucket_fill(table.data(), codebooks[t].data(),
                      {bits, uint16_t(rows), uint16_t(cols), 0}, 0);
          complete_table(table.data(), bins, pixels);
          EXPECT_EQ(table, expected[t]) << bits << " bits, table " << t << ", serial";
        }
    }
  }
}

}  // namespace
}  // namespace patchfield
