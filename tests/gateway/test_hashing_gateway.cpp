// BucketMap_*, BucketFill, BucketFill_SEQ and hash through the native host.
#include <gtest/gtest.h>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

bool contains(const std::string& text, const std::string& fragment) {
  return text.find(fragment) != std::string::npos;
}

TEST(BucketMapGateway, BothImagesOfAnyShapeAndTheFirstWhenOneIsAsked) {
  // Indices count from 1, so index 1 reads 70 and index 4 reads 73. The table values lie far from
  // the indices, so an index returned without a lookup would be noticed.
  auto table = Array::of<uint32_t>({1, 4}, {70, 71, 72, 73});
  // The third dimension is folded into the columns: 2 x 2 x 2 indices give a 2 x 4 result, with
  // the elements in the same order.
  auto a16 = Array::of<int16_t>({2, 2, 2}, {1, 2, 3, 4, 4, 3, 2, 1});
  auto b16 = Array::of<int16_t>({1, 3}, {4, 4, 1});
  auto out = native::call("BucketMap_16s", 2, {&table, &a16, &b16});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].class_id(), mxUINT32_CLASS);
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{2, 4}));
  EXPECT_EQ(out[0].values<uint32_t>(), (std::vector<uint32_t>{70, 71, 72, 73, 73, 72, 71, 70}));
  EXPECT_EQ(out[1].dims(), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(out[1].values<uint32_t>(), (std::vector<uint32_t>{73, 73, 70}));
  // The number of outputs asked for decides what is returned; the second image must still be
  // passed, as the refusals below show.
  EXPECT_EQ(native::call("BucketMap_16s", 1, {&table, &a16, &b16}).size(), 1u);

  // The table is read as 32-bit words whatever its class; the output is uint32.
  auto signed_table = Array::of<int32_t>({4, 1}, {-1, 5, 6, 7});
  auto a32 = Array::of<int32_t>({3, 1}, {1, 4, 1});
  auto empty = Array::zeros<int32_t>({0, 3});
  out = native::call("BucketMap_32s", 2, {&signed_table, &a32, &empty});
  // The bits of -1 are kept, not clamped, so the int32 entry comes back as 0xffffffff.
  EXPECT_EQ(out[0].values<uint32_t>(), (std::vector<uint32_t>{0xffffffffu, 7, 0xffffffffu}));
  EXPECT_EQ(out[1].class_id(), mxUINT32_CLASS);
  EXPECT_EQ(out[1].dims(), (std::vector<std::size_t>{0, 3}));

  out = native::call("BucketMap_32s_SEQ", 1, {&table, &a32});
  EXPECT_EQ(out[0].values<uint32_t>(), (std::vector<uint32_t>{70, 73, 70}));
  out = native::call("BucketMap_16s_SEQ", 1, {&table, &b16});
  EXPECT_EQ(out[0].values<uint32_t>(), (std::vector<uint32_t>{73, 73, 70}));
}

TEST(BucketMapGateway, RefusesMissingArgumentsAndIndicesOutsideTheTable) {
  auto table = Array::of<uint32_t>({1, 4}, {70, 71, 72, 73});
  auto good = Array::of<int16_t>({1, 2}, {1, 4});
  auto zero = Array::of<int16_t>({1, 2}, {1, 0});
  auto five = Array::of<int32_t>({1, 2}, {5, 1});
  // One-byte elements are wrong in either role, so this array serves below first as the index
  // image and then as the table.
  auto bytes = Array::of<uint8_t>({1, 2}, {1, 1});
  EXPECT_EQ(
      error_of("BucketMap_16s", 2, {&table, &good}),
      "BucketMap_16s needs 3 arguments (nBinTable32u, nIndexImgA16s, nIndexImgB16s); it got 2");
  EXPECT_EQ(error_of("BucketMap_32s_SEQ", 1, {&table}),
            "BucketMap_32s_SEQ needs 2 arguments (nBinTable32u, nIndexImg32s); it got 1");
  // The first image is valid, so this shows that the second is checked as well. The element number
  // in the message counts from 1.
  EXPECT_EQ(error_of("BucketMap_16s", 2, {&table, &good, &zero}),
            "nIndexImgB16s holds 0 at element 2; positions must lie between 1 and 4, the length "
            "of nBinTable32u");
  EXPECT_TRUE(contains(error_of("BucketMap_32s_SEQ", 1, {&table, &five}), "nIndexImg32s holds 5"));
  EXPECT_TRUE(contains(error_of("BucketMap_16s_SEQ", 1, {&table, &bytes}),
                       "nIndexImg16s has elements of 1 byte(s); it must hold 16-bit words"));
  EXPECT_TRUE(contains(error_of("BucketMap_16s_SEQ", 1, {&bytes, &good}),
                       "nBinTable32u has elements of 1 byte(s)"));
}

// BucketFill(T, C, bits, rows, cols, offset[, base]) as a call with scalars.
std::string fill(const char* module, Array& table, const Array& codebook,
                 std::vector<double> scalars) {
  // This vector owns the scalars for the length of the call. Their addresses are taken only after
  // it is complete, because push_back may move the elements and leave earlier pointers dangling.
  std::vector<Array> held;
  for (double v : scalars) held.push_back(Array::scalar<double>(v));
  std::vector<const Array*> args = {&table, &codebook};
  for (const Array& a : held) args.push_back(&a);
  // No output is asked for, since the module writes into the table itself. The tests compare the
  // returned text with an empty string to mean that the call was accepted.
  return error_of(module, 0, args);
}

// A 3 x 4 codebook with two bins; pixels 3 .. 8 are entered.
Array codebook() { return Array::of<uint32_t>({3, 4}, {2, 2, 2, 1, 2, 1, 1, 2, 2, 1, 1, 1}); }

TEST(BucketFillGateway, WritesTheCallersTableInPlace) {
  auto c = codebook();
  auto table = Array::zeros<uint32_t>({2, 3});
  // The bit count 1.7 is truncated to 1, giving 2 bins.
  EXPECT_EQ(fill("BucketFill", table, c, {1.7, 3, 4, 0}), "");
  // The table holds pairs, one value per bin. Elements 4 to 9 of the codebook have bins 1, 2, 1,
  // 1, 2, 2, so bin 1 meets 4, 6, 7 and bin 2 meets 5, 8, 9. The first pair ends with the first
  // index of each bin (4, 5) and the second with the last (7, 9). The two spare elements stay 0.
  EXPECT_EQ(table.values<uint32_t>(), (std::vector<uint32_t>{4, 5, 7, 9, 0, 0}));

  auto seq = Array::zeros<uint32_t>({2, 3});
  EXPECT_EQ(fill("BucketFill_SEQ", seq, c, {1, 3, 4, 0, 0}), "");
  EXPECT_TRUE(seq.same_bytes(table));
  // The base is added to each index written, so 4 becomes 104. The table still holds the previous
  // call's entries, and the result shows that they do not count as earlier entries of their bins.
  EXPECT_EQ(fill("BucketFill_SEQ", seq, c, {1, 3, 4, 0, 100}), "");
  EXPECT_EQ(seq.values<uint32_t>(), (std::vector<uint32_t>{104, 105, 107, 109, 0, 0}));
  // Sides and offset keep their low 16 bits: 65539 rows is 3 rows.
  auto wrapped = Array::zeros<uint32_t>({2, 3});
  EXPECT_EQ(fill("BucketFill", wrapped, c, {1, 65539, 4 + 65536, 0}), "");
  EXPECT_TRUE(wrapped.same_bytes(table));
}

TEST(BucketFillGateway, RefusalsLeaveTheTableUntouched) {
  auto c = codebook();
  auto bad_bin = Array::of<uint32_t>({3, 4}, {2, 2, 2, 1, 2, 3, 1, 2, 2, 1, 1, 1});
  struct Refusal {
    const Array* codebook;
    std::vector<double> scalars;
    std::vector<std::size_t> table_dims;
    const char* fragment;
  };
  // Two cases overrun the codebook by one element. The pixels entered leave out the first and last
  // columns, so 3 x 4 with offset 4 reads up to 9 + 4 = 13, and 3 x 5 with offset 1 up to 12 + 1 =
  // 13, while there are only 12. The bad bin at element 6 lies among the pixels entered.
  const Refusal refusals[] = {
      {&c, {31, 3, 4, 0}, {2, 3}, "nTableBits is 31; it must lie between 0 and 30"},
      {&c, {-1, 3, 4, 0}, {2, 3}, "nTableBits is -1"},
      {&c,
       {2, 3, 4, 0},
       {4, 1},
       "nHashTableImg32u has 4 elements; a table of 2^2 bins needs at least 8"},
      {&c, {1, 3, 4, 4}, {2, 2}, "nCodebookImg32u has 12 elements"},
      {&c, {1, 3, 5, 1}, {2, 2}, "read up to element 13"},
      {&bad_bin,
       {1, 3, 4, 0},
       {2, 2},
       "nCodebookImg32u holds 3 at element 6; bins must lie between 1 and 2"},
  };
  for (const Refusal& r : refusals) {
    for (const char* module : {"BucketFill", "BucketFill_SEQ"}) {
      auto table = Array::of<uint32_t>(r.table_dims, {11, 12, 13, 14});
      // The table is both input and result, so a copy must be taken before the call to prove that
      // a refusal comes before any write.
      const auto before = table.clone();
      auto scalars = r.scalars;
      // The sequential form takes the index base as a seventh argument; without it the call would
      // be refused for its argument count and the intended test would not be reached.
      if (std::string(module) == "BucketFill_SEQ") scalars.push_back(0);
      EXPECT_TRUE(contains(fill(module, table, *r.codebook, scalars), r.fragment))
          << module << ": " << r.fragment;
      EXPECT_TRUE(table.same_bytes(before)) << module << ": " << r.fragment;
    }
  }

  auto table = Array::zeros<uint32_t>({2, 2});
  const auto before = table.clone();
  EXPECT_EQ(fill("BucketFill", table, c, {1, 3, 4}),
            "BucketFill needs 6 arguments (nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, "
            "nCols, nCodebookOffset); it got 5");
  EXPECT_EQ(fill("BucketFill_SEQ", table, c, {1, 3, 4, 0}),
            "BucketFill_SEQ needs 7 arguments (nHashTableImg32u, nCodebookImg32u, nTableBits, "
            "nRows, nCols, nCodebookOffset, nIndexBase); it got 6");
  // One array as table and codebook: written indices would become bins.
  auto shared = Array::of<uint32_t>({3, 4}, std::vector<uint32_t>(12, 1));
  const auto shared_before = shared.clone();
  // All twelve codes are 1, a valid bin, and 12 elements are enough for a table of 2 bins, so
  // nothing but the sharing can cause the refusal.
  EXPECT_TRUE(contains(fill("BucketFill", shared, shared, {1, 3, 4, 0}), "share their data"));
  EXPECT_TRUE(shared.same_bytes(shared_before));
  auto empty = Array::zeros<double>({0, 0});
  // Each scalar is empty, and the first in argument order is the one named.
  EXPECT_EQ(error_of("BucketFill", 0, {&table, &c, &empty, &empty, &empty, &empty}),
            "nTableBits is empty; it must hold a value");
  EXPECT_TRUE(table.same_bytes(before));
}

TEST(HashGateway, HashesEveryElementWithTheChosenFunction) {
  auto values = Array::of<uint32_t>({2, 1, 2}, {0, 1, 0, 1});
  auto one = Array::scalar<double>(1);
  auto two_point_nine = Array::scalar<double>(2.9);
  auto all_bits = Array::scalar<double>(31);
  auto no_bits = Array::scalar<double>(0);
  auto out = native::call("hash", 1, {&values, &one, &all_bits});
  EXPECT_EQ(out[0].class_id(), mxUINT32_CLASS);
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{2, 2}));
  EXPECT_EQ(out[0].values<uint32_t>(),
            (std::vector<uint32_t>{0x40a9496a, 0x27922c9d, 0x40a9496a, 0x27922c9d}));
  out = native::call("hash", 1, {&values, &two_point_nine, &all_bits});
  // The hash is cut to its low nBits bits. With 31 bits only the top bit goes, so 0xb48681b6
  // becomes 0x348681b6. The selector 2.9 is truncated to 2.
  EXPECT_EQ(out[0].values<uint32_t>()[1], 0xb48681b6u & 0x7fffffffu);
  out = native::call("hash", 1, {&values, &one, &no_bits});
  // With 0 bits the mask is empty, so every element becomes 0; this is a valid request, not an
  // error.
  EXPECT_EQ(out[0].values<uint32_t>(), std::vector<uint32_t>(4, 0));

  // Selectors 7, 8 and 9 are 2, 3 and 4; int32 data hashes as its bits.
  auto signed_values = Array::of<int32_t>({1, 3}, {-1, 7, 123456});
  auto unsigned_values = Array::of<uint32_t>({1, 3}, {0xffffffffu, 7, 123456});
  auto twelve = Array::scalar<double>(12);
  for (int s = 7; s <= 9; ++s) {
    auto alias = Array::scalar<int32_t>(s);
    // Subtracting 5 maps the aliases 7, 8 and 9 to 2, 3 and 4. Comparing the two calls also shows
    // that -1 hashes like 0xffffffff.
    auto base = Array::scalar<int32_t>(s - 5);
    EXPECT_TRUE(native::call("hash", 1, {&signed_values, &alias, &twelve})[0].same_bytes(
        native::call("hash", 1, {&unsigned_values, &base, &twelve})[0]));
  }
  auto empty = Array::zeros<uint32_t>({0, 4});
  out = native::call("hash", 1, {&empty, &one, &twelve});
  EXPECT_EQ(out[0].class_id(), mxUINT32_CLASS);
  EXPECT_EQ(out[0].dims(), (std::vector<std::size_t>{0, 4}));
}

TEST(HashGateway, RefusesWhatItCannotHash) {
  auto values = Array::of<uint32_t>({1, 2}, {0, 1});
  auto bytes = Array::of<uint8_t>({1, 2}, {0, 1});
  auto one = Array::scalar<double>(1);
  auto eight = Array::scalar<double>(8);
  auto zero = Array::scalar<double>(0);
  auto ten = Array::scalar<double>(10);
  // The bit count stops at 31, so a full 32-bit hash cannot be asked for.
  auto thirty_two = Array::scalar<double>(32);
  auto minus_one = Array::scalar<double>(-1);
  // The hashes go to a new array, so the input must still hold the same bytes after all the
  // refused calls.
  const auto before = values.clone();
  EXPECT_EQ(error_of("hash", 1, {&values, &one}),
            "hash needs 3 arguments (values, selector, nBits); it got 2");
  EXPECT_EQ(error_of("hash", 1, {&values, &zero, &eight}),
            "selector is 0; it must lie between 1 and 9");
  EXPECT_EQ(error_of("hash", 1, {&values, &ten, &eight}),
            "selector is 10; it must lie between 1 and 9");
  EXPECT_EQ(error_of("hash", 1, {&values, &one, &thirty_two}),
            "nBits is 32; it must lie between 0 and 31");
  EXPECT_EQ(error_of("hash", 1, {&values, &one, &minus_one}),
            "nBits is -1; it must lie between 0 and 31");
  EXPECT_EQ(error_of("hash", 1, {&bytes, &one, &eight}),
            "values has elements of 1 byte(s); it must hold 32-bit words");
  EXPECT_TRUE(values.same_bytes(before));
}

}  // namespace
}  // namespace patchfield::testing
