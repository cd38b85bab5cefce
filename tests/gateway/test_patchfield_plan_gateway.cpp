// The patchfield_plan module through the native host: the plan it returns is
// the one match() runs (resolved options, hash widths and offsets, search
// member), its filler and initial matches follow their formulas, and bad
// options are refused with the driver's option names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "support/native_call.h"
#include "support/native_images.h"

namespace patchfield {
namespace {

using native::Array;
using testing::error_of;
using testing::texture;
using testing::view;

// Owns the structure the module returned and reads its fields by name on demand. The mxArray
// pointers handed out by field() belong to that structure, so they are valid only while the Plan
// lives; text() and values() return copies that may outlive it.
struct Plan {
  Array structure;
  const mxArray* field(const char* name) const {
    const mxArray* f = mxGetField(structure.get(), 0, name);
    // Recorded with ADD_FAILURE because the fatal gtest macros need a function that returns void,
    // and this one has a pointer to return.
    if (!f) ADD_FAILURE() << "the plan has no field " << name;
    return f;
  }
  double number(const char* name) const { return mxGetScalar(field(name)); }
  std::string text(const char* name) const {
    const mxArray* f = field(name);
    // Takes one byte per element, so it relies on a host whose char arrays hold one byte per
    // character.
    return std::string(static_cast<const char*>(mxGetData(f)), mxGetNumberOfElements(f));
  }
  // T must be the class the field is stored in: the data pointer is cast, not converted. Hash
  // widths are therefore read as double, empty bins as uint32_t and planes as uint8_t. Matrices
  // come out column by column.
  template <class T> std::vector<T> values(const char* name) const {
    const mxArray* f = field(name);
    const T* p = static_cast<const T*>(mxGetData(f));
    return std::vector<T>(p, p + mxGetNumberOfElements(f));
  }
};

// The plan for A, B and name/value pairs (numbers as doubles, texts as chars).
Plan plan_of(const Array& a, const Array* b,
             const std::vector<std::pair<std::string, double>>& options) {
  std::vector<Array> held;
  // args keeps addresses of elements of held, so held must not reallocate while it is filled. Two
  // arrays per option plus the empty one is the exact final size: two options need 5.
  held.reserve(2 * options.size() + 1);
  // Passed in the place of B when b is null, so that the name/value pairs still start at the third
  // argument.
  held.push_back(Array::zeros<double>({0, 0}));
  std::vector<const Array*> args{&a, b ? b : &held[0]};
  for (const auto& [name, value] : options) {
    held.push_back(Array::text(name));
    args.push_back(&held.back());
    held.push_back(Array::scalar<double>(value));
    args.push_back(&held.back());
  }
  return Plan{std::move(native::call("patchfield_plan", 1, args)[0])};
}

// The plan gives numbers as doubles while Field holds int32_t, and EXPECT_EQ on vectors needs the
// same element type on both sides.
std::vector<double> as_doubles(const std::vector<int32_t>& v) {
  return std::vector<double>(v.begin(), v.end());
}

// One set of options, used twice: passed by name to the module and translated into MatchOptions
// for match().
struct Case {
  const char* label;
  std::size_t channels;
  std::vector<std::pair<std::string, double>> options;
  const char* member;  // the member the options call for
};

// Asks the module for a plan, runs match() on the same images with the same options, and compares
// the plan with what the resulting Field reports. Derived values such as the list length or the
// table bits are never written out here, so a change of defaults needs no edit as long as both
// sides change together. The member names are the exception and are fixed in the table.
TEST(PatchfieldPlanGateway, IsThePlanThatMatchRuns) {
  // The expected names follow a pattern: side 16 gives 32s and smaller sides 16s; ListLength 1
  // gives Best, otherwise KBest; FourWay, its former name Rotation, or SameImage adds _Turn;
  // SameImage adds _Dist. So SameImage with MinDistance 3 and ListLength 1 gives 16s, Best, _Turn
  // and _Dist.
  const std::vector<Case> cases = {
      {"defaults", 1, {}, "SeedRelay16s_KBest"},
      {"side 4, k 3", 1, {{"PatchSide", 4}, {"K", 3}}, "SeedRelay16s_KBest"},
      {"side 16, list 1", 1, {{"PatchSide", 16}, {"ListLength", 1}}, "SeedRelay32s_Best"},
      {"side 16", 1, {{"patchside", 16}, {"Iterations", 3}}, "SeedRelay32s_KBest"},
      {"four-way, list 1", 1, {{"FourWay", 1}, {"ListLength", 1}}, "SeedRelay16s_Best_Turn"},
      {"four-way by its former name", 1, {{"Rotation", 1}, {"Seed", 7}}, "SeedRelay16s_KBest_Turn"},
      {"self", 1, {{"SameImage", 1}, {"K", 2}}, "SeedRelay16s_KBest_Turn_Dist"},
      {"self, distance 3",
       1,
       {{"SameImage", 1}, {"MinDistance", 3}},
       "SeedRelay16s_KBest_Turn_Dist"},
      {"self, distance 3, list 1",
       1,
       {{"SameImage", 1}, {"MinDistance", 3}, {"ListLength", 1}},
       "SeedRelay16s_Best_Turn_Dist"},
      {"colour", 3, {{"K", 2}}, "SeedRelay16s_KBest"},
      {"colour, few luma kernels", 3, {{"Kernels", 2}, {"ChromaKernels", 3}}, "SeedRelay16s_KBest"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.label);
    // The two images differ in height and in width, so exchanging A with B, or rows with columns,
    // shows in positions_a and positions_b.
    const Array a = texture(37, 45, t.channels, 1), b = texture(41, 39, t.channels, 2);
    const Plan plan = plan_of(a, &b, t.options);

    MatchOptions o;
    o.sequential = true;  // the driver's scan, which the plan describes
    for (const auto& [name, value] : t.options) {
      // One case spells the option in lower case to show that the module ignores case; the
      // translation below compares exact names, so that spelling is mapped first.
      const std::string n = name == "patchside" ? "PatchSide" : name;
      const int32_t v = static_cast<int32_t>(value);
      if (n == "PatchSide") o.patch_side = v;
      if (n == "K") o.k = v;
      if (n == "ListLength") o.list_length = v;
      if (n == "Iterations") o.iterations = v;
      if (n == "Kernels") o.kernels = v;
      if (n == "ChromaKernels") o.chroma_kernels = v;
      if (n == "Seed") o.seed = static_cast<uint32_t>(v);
      // Both names set the same member. A new option in the table needs a line here too, or
      // match() would run without it and the comparison would be between different runs.
      if (n == "FourWay" || n == "Rotation") o.four_way_propagation = v != 0;
      if (n == "SameImage") o.same_image = v != 0;
      if (n == "MinDistance") o.min_distance = v;
    }
    const Field field = match(view(a), view(b), o);
    EXPECT_EQ(plan.values<double>("hash_widths"), as_doubles(field.hash_widths));
    std::vector<double> offsets;  // iterations x 4, column-major
    // Field keeps one row of four offsets per iteration, the plan an iterations x 4 matrix stored
    // by columns. With two iterations the order is therefore row 0 and row 1 of column 0, then
    // both rows of column 1, and so on.
    for (int32_t j = 0; j < 4; ++j)
      for (const auto& row : field.hash_offsets) offsets.push_back(row[j]);
    EXPECT_EQ(plan.values<double>("hash_offsets"), offsets);
    EXPECT_EQ(plan.number("list_length"), field.list_length);
    EXPECT_EQ(plan.number("kernels"), field.kernels);
    EXPECT_EQ(plan.number("chroma_kernels"), field.chroma_kernels);
    EXPECT_EQ(plan.number("table_bits"), field.table_bits);
    EXPECT_EQ(plan.number("iterations"), field.iterations);
    EXPECT_EQ(plan.text("search_module"), t.member);
    EXPECT_EQ(plan.values<double>("positions_a"),
              (std::vector<double>{double(field.rows), double(field.cols)}));
    EXPECT_EQ(plan.values<double>("positions_b"),
              (std::vector<double>{double(field.target_rows), double(field.target_cols)}));
    // The sum over a patch of 8-bit pixels decides the width: 8 x 8 x 255 = 16320 fits a signed
    // 16-bit integer, 16 x 16 x 255 = 65280 does not.
    const bool wide = plan.number("patch_side") > 8;
    EXPECT_EQ(plan.text("box_module"), wide ? "BoxProj8u32s" : "BoxProj8u16s");
    EXPECT_EQ(plan.text("cost_module"), t.channels == 3 ? "MapCost_C3" : "MapCost_Grey_C1");
    EXPECT_EQ(plan.number("search_reads_min_distance") != 0,
              std::strstr(t.member, "_Dist") != nullptr);
    EXPECT_EQ(
        plan.number("search_single_best") != 0,
        std::strstr(t.member, "_Best") != nullptr && std::strstr(t.member, "KBest") == nullptr);
  }
}

// Recomputes the plan's arrays from closed formulas on a small colour pair. Mind the two index
// bases: the filler for empty bins counts patch positions from 1, the initial matches count them
// from 0.
TEST(PatchfieldPlanGateway, FillerInitialMatchesAndPlanesFollowTheirFormulas) {
  const Array a = texture(30, 34, 3, 5), b = texture(26, 40, 3, 6);
  const Plan plan = plan_of(a, &b, {{"TableBits", 9}});
  // Positions are size - 8 + 1 along each side: 30 - 7 = 23, 34 - 7 = 27, 26 - 7 = 19 and 40 - 7 =
  // 33. TableBits 9 gives the 2^9 = 512 bins checked below.
  const int32_t ha = 23, wa = 27, hb = 19, wb = 33;  // patch positions of 8 x 8 patches
  const std::vector<uint32_t> empty_a = plan.values<uint32_t>("empty_bins_a");
  const std::vector<uint32_t> empty_b = plan.values<uint32_t>("empty_bins_b");
  ASSERT_EQ(empty_a.size(), 512u);
  ASSERT_EQ(empty_b.size(), 512u);
  for (uint32_t bin = 0; bin < 512; ++bin) {
    // A multiplicative scatter of the bins over the positions, 1-based. Bin 0 gives 1; for bin 1,
    // 40503 mod 621 is 138, which gives 139. The largest product, 511 x 40503, stays well inside
    // 32 bits, so nothing wraps.
    EXPECT_EQ(empty_a[bin], 1 + (bin * 40503u) % (ha * wa));
    EXPECT_EQ(empty_b[bin], 1 + (bin * 40503u) % (hb * wb));
  }
  const std::vector<uint32_t> initial = plan.values<uint32_t>("initial_matches");
  ASSERT_EQ(initial.size(), std::size_t(ha * wa));
  for (int32_t c = 0; c < wa; ++c)
    for (int32_t r = 0; r < ha; ++r) {
      // Scales A's grid onto B's so that corners meet corners, rounding down. Row 22 of A goes to
      // 22 * 18 / 22 = 18, B's last row, and row 11 to row 9. Dividing by size - 1 needs at least
      // two positions along each side of A.
      const int32_t br = r * (hb - 1) / (ha - 1), bc = c * (wb - 1) / (wa - 1);
      // Linear index by columns, from 0: the last position of A starts at 18 + 19 * 32 = 626, the
      // last of B's 627.
      EXPECT_EQ(initial[r + ha * c], uint32_t(br + hb * bc));
    }
  // Luma and chroma of one pixel, by the documented integer formulas.
  const std::vector<uint8_t> planes = plan.values<uint8_t>("planes_a");
  ASSERT_EQ(planes.size(), 30u * 34 * 3);
  // The pixel in row 17, column 9, counted from 0, of a 30-row image stored by columns. The
  // channels are whole planes, so the same pixel of the next channel lies n = 1020 bytes further
  // on.
  const std::size_t n = 30 * 34, i = 17 + 30 * 9;
  const int32_t red = a.data<uint8_t>()[i], green = a.data<uint8_t>()[i + n],
                blue = a.data<uint8_t>()[i + 2 * n];
  // The mean of the three channels in fixed point: 1365 / 4096 is just under a third, and 2048 is
  // half the divisor, for rounding. White gives (765 * 1365 + 2048) / 4096 = 255, so the result
  // fits a byte.
  EXPECT_EQ(planes[i], ((red + green + blue) * 1365 + 2048) / 4096);
  // 526336 is 128 * 4096 + 2048: it centres the signed difference on 128 and rounds. It also keeps
  // the numerator positive, so the division rounds down throughout: differences of -255 and 255
  // give 24 and 232.
  EXPECT_EQ(planes[i + n], ((red - blue) * 1672 + 526336) / 4096);
  // The same centring with a smaller factor, because this difference spans -510 to 510; the
  // results run from 8 to 248.
  EXPECT_EQ(planes[i + 2 * n], ((red + blue - 2 * green) * 965 + 526336) / 4096);
  EXPECT_EQ(plan.text("colour"), "luma");
  EXPECT_EQ(plan.values<double>("channel_kernels"), (std::vector<double>{32, 8, 8}));
  EXPECT_EQ(plan.values<double>("canvas_size_a"), (std::vector<double>{30 + 23, 34 + 23}));
  EXPECT_EQ(plan.values<double>("image_offset"), (std::vector<double>{16, 16}));
}

// Offsets are drawn from Seed when none are given; widths and offsets passed by the caller must
// come back unchanged.
TEST(PatchfieldPlanGateway, OffsetsComeFromTheSeedAndGivenParametersAreKept) {
  const Array a = texture(40, 40, 1, 3), b = texture(40, 40, 1, 4);
  const auto offsets = [&](double seed) {
    return plan_of(a, &b, {{"Seed", seed}}).values<double>("hash_offsets");
  };
  // Two separate calls, so equality shows that the draw depends on the seed and not on state left
  // by an earlier call.
  EXPECT_EQ(offsets(5), offsets(5));
  EXPECT_NE(offsets(5), offsets(6));

  const Array name_w = Array::text("HashWidths"), widths = Array::of<double>({1, 4}, {3, 1, 2, 5});
  // A 2 x 4 matrix in column order: the first iteration has offsets 2, 0, 1, 4 and the second 0,
  // 0, 1, 3. Given as int32 under a lower-case name, it still comes back as doubles in the same
  // order.
  const Array name_o = Array::text("hashoffsets"),
              given = Array::of<int32_t>({2, 4}, {2, 0, 0, 0, 1, 1, 4, 3});
  const Plan plan{std::move(
      native::call("patchfield_plan", 1, {&a, &b, &name_w, &widths, &name_o, &given})[0])};
  EXPECT_EQ(plan.values<double>("hash_widths"), (std::vector<double>{3, 1, 2, 5}));
  EXPECT_EQ(plan.values<double>("hash_offsets"), (std::vector<double>{2, 0, 0, 0, 1, 1, 4, 3}));
}

// The leading text "index" selects a mode that hashes ready projections instead of returning a
// plan. Each projection is shifted, divided by its width and reduced to a digit of 3 bits; four
// digits form a bin from 1 to 4096.
TEST(PatchfieldPlanGateway, IndexQuantisesEachProjectionIntoItsDigit) {
  const Array index = Array::text("index");
  // Each group of four is one patch position, as the array is stored by columns. Negative values
  // are included because they separate rounding down from truncation.
  const std::vector<int16_t> values = {-7, 0, 13, 40, 5, -1, 2, -300, 255, 9, -9, 1};  // 4 x 3
  const Array hashed = Array::of<int16_t>({4, 3}, values);
  const std::vector<double> widths{3, 1, 2, 5}, offsets{2, 0, 1, 4};
  const Array w = Array::of<double>({1, 4}, widths), u = Array::of<double>({1, 4}, offsets);
  const Array bits = Array::scalar<double>(3);
  const auto out = native::call("patchfield_plan", 1, {&index, &hashed, &w, &u, &bits});
  std::vector<int32_t> expected;
  for (int p = 0; p < 3; ++p) {
    int64_t position = 1;
    for (int j = 0; j < 4; ++j) {
      // Must round down, not towards zero. For the first position, (-7 + 2) / 3 gives -2, where
      // truncation would give -1; the other quotients are 0, 7 and 8.
      const int64_t q =
          static_cast<int64_t>(std::floor((values[4 * p + j] + offsets[j]) / widths[j]));
      // C++'s % keeps the sign of the dividend, so 8 is added and the remainder taken again. The
      // first position's digits become 6, 0, 7 and 0, and its bin is 1 + 6 + 7 * 64 = 455.
      position += (((q % 8) + 8) % 8) << (3 * j);
    }
    expected.push_back(static_cast<int32_t>(position));
  }
  EXPECT_EQ(out[0].values<int32_t>(), expected);
  // Widths and offsets are 1 x 4: too few, or a matrix of 4, are refused.
  const Array short_widths = Array::of<double>({1, 3}, {1, 1, 1});
  const Array square = Array::of<double>({2, 2}, widths),
              column = Array::of<double>({4, 1}, offsets);
  for (const auto& [w_given, u_given] :
       {std::pair{&short_widths, &u}, std::pair{&square, &u}, std::pair{&w, &column}})
    EXPECT_NE(
        error_of("patchfield_plan", 1, {&index, &hashed, w_given, u_given, &bits}).find("usage"),
        std::string::npos);
  // A sparse array holds only its stored values: it is refused, not read.
  const Array sparse = Array::sparse(4, 3, {{0, 0, 1}});
  EXPECT_NE(error_of("patchfield_plan", 1, {&index, &sparse, &w, &u, &bits})
                .find("hashed is sparse; it must be full"),
            std::string::npos);
}

TEST(PatchfieldPlanGateway, BestMatchesAreDistinctByErrorThenColumnThenRow) {
  // Two positions, lists of 4: one with a repeat and a tie on the error, one
  // that holds a single match four times.
  const Array best = Array::text("best");
  const Array rows = Array::of<double>({4, 2}, {5, 1, 5, 2, 4, 4, 4, 4});
  const Array cols = Array::of<double>({4, 2}, {3, 1, 3, 7, 4, 4, 4, 4});
  const Array err = Array::of<float>({4, 2}, {2, 1, 2, 1, 0.5f, 0.5f, 0.5f, 0.5f});
  const Array k = Array::scalar<double>(3);
  const auto out = native::call("patchfield_plan", 3, {&best, &rows, &cols, &err, &k});
  // The first position holds (5, 3) twice at error 2, and (1, 1) and (2, 7) tied at error 1. The
  // repeat is dropped and the tie goes to the lower column, which leaves (1, 1), (2, 7), (5, 3).
  // The second has fewer than K distinct matches, so its one match fills the remaining places.
  EXPECT_EQ(out[0].values<double>(), (std::vector<double>{1, 2, 5, 4, 4, 4}));
  EXPECT_EQ(out[1].values<double>(), (std::vector<double>{1, 7, 3, 4, 4, 4}));
  EXPECT_EQ(out[2].values<float>(), (std::vector<float>{1, 1, 2, 0.5f, 0.5f, 0.5f}));
  // The lists hold 4 entries, so asking for 5 breaks L >= K.
  const Array five = Array::scalar<double>(5);
  EXPECT_NE(error_of("patchfield_plan", 3, {&best, &rows, &cols, &err, &five}).find("L >= K >= 1"),
            std::string::npos);
  // rows in the place of err has the right shape but is of class double, while the errors are
  // single.
  EXPECT_NE(error_of("patchfield_plan", 3, {&best, &rows, &rows, &rows, &k}).find("usage"),
            std::string::npos);
  // Lists that cannot be sorted or positions that are no 32-bit integers are
  // refused; so are sparse lists, which hold only their stored values.
  const double nan = std::nan("");
  const Array sparse = Array::sparse(4, 2, {{0, 0, 5}});
  const Array nan_err = Array::of<float>({4, 2}, {2, 1, 2, std::nanf(""), 0.5f, 0.5f, 0.5f, 0.5f});
  const Array nan_row = Array::of<double>({4, 2}, {5, 1, nan, 2, 4, 4, 4, 4});
  // 4e10 is whole but beyond the 32-bit range, so a test for a fractional part alone would let it
  // through.
  const Array huge_col = Array::of<double>({4, 2}, {3, 1, 3, 7, 4, 4e10, 4, 4});
  const Array half_col = Array::of<double>({4, 2}, {3, 1, 3.5, 7, 4, 4, 4, 4});
  struct Refused {
    const Array *rows, *cols, *err;
    const char* message;
  } refused[] = {
      {&sparse, &cols, &err, "rows is sparse; it must be full"},
      {&rows, &sparse, &err, "cols is sparse; it must be full"},
      {&rows, &cols, &nan_err, "err holds NaN"},
      {&nan_row, &cols, &err, "rows holds NaN; its values must be whole numbers"},
      {&rows, &huge_col, &err, "cols holds 4e+10; its values must be whole numbers"},
      {&rows, &half_col, &err, "cols holds 3.5"},
  };
  for (const Refused& r : refused)
    EXPECT_NE(error_of("patchfield_plan", 3, {&best, r.rows, r.cols, r.err, &k}).find(r.message),
              std::string::npos)
        << r.message;
}

TEST(PatchfieldPlanGateway, RefusesBadOptionsNamingThem) {
  const Array a = texture(24, 24, 1, 1), b = texture(24, 24, 1, 2), colour = texture(24, 24, 3, 3);
  const Array none = Array::zeros<double>({0, 0});
  // Returns the host's error message, or an empty string when the call succeeds. No expected
  // fragment occurs in an empty string, so options that are wrongly accepted fail the expectations
  // below. Exceptions of other types are not caught and fail the test.
  const auto refusal = [&](const Array& first, const Array& second,
                           std::vector<std::pair<std::string, double>> options) {
    try {
      plan_of(first, &second, options);
    } catch (const native::HostError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  struct Refused {
    std::vector<std::pair<std::string, double>> options;
    const char* message;
  };
  // The messages are fragments looked up with find(), so they need not cover the whole text.
  // Several cases depend on two options together: MinDistance is refused without SameImage, and
  // FourWay or SameImage with side 16.
  const std::vector<Refused> refused = {
      {{{"K", 3}, {"ListLength", 2}}, "ListLength is 2; it must lie between K (3)"},
      {{{"PatchSide", 5}}, "PatchSide is 5; the Walsh-Hadamard kernels serve sides 4, 8 and 16"},
      {{{"Kernel", 5}}, "unknown option \"Kernel\""},
      {{{"Kernels", 3}}, "Kernels is 3; patches are hashed on their first 4 projections"},
      {{{"MinDistance", 2}}, "MinDistance needs SameImage"},
      {{{"SameImage", 1}, {"MinDistance", 0}}, "MinDistance is 0"},
      {{{"PatchSide", 16}, {"FourWay", 1}}, "FourWay works with patch sides up to 8; PatchSide is 16"},
      {{{"PatchSide", 16}, {"SameImage", 1}},
       "SameImage works with patch sides up to 8; PatchSide is 16"},
      {{{"K", 1.5}}, "K is 1.5"},
      {{{"SameImage", 2}}, "SameImage is 2"},
  };
  for (const Refused& r : refused)
    EXPECT_NE(refusal(a, b, r.options).find(r.message), std::string::npos)
        << r.message << ": " << refusal(a, b, r.options);
  EXPECT_NE(refusal(a, colour, {}).find("both must be grey or both colour"), std::string::npos);
  // A name with no value after it leaves an odd number of arguments behind the images.
  const Array name = Array::text("K");
  EXPECT_NE(error_of("patchfield_plan", 1, {&a, &b, &name}).find("name, value pairs"),
            std::string::npos);
  EXPECT_NE(error_of("patchfield_plan", 1, {&a}).find("usage"), std::string::npos);
  const Array wide = Array::zeros<uint16_t>({24, 24});
  EXPECT_NE(error_of("patchfield_plan", 1, {&wide, &b}).find("image A must be of class uint8"),
            std::string::npos);
  // The plan is the driver's sequential scan, of two iterations by default:
  // offsets for one are too few.
  const Array offsets_name = Array::text("HashOffsets"),
              one_row = Array::of<double>({1, 4}, {1, 2, 3, 4});
  EXPECT_NE(error_of("patchfield_plan", 1, {&a, &b, &offsets_name, &one_row})
                .find("HashOffsets are given for 1 iterations; the run has 2"),
            std::string::npos);
  // B is not read in the same-image mode.
  const Array same = Array::text("SameImage"), yes = Array::logical(true);
  // The empty B would not do as an image; error_of returning "" means the call went through. The
  // flag is given as a logical here, where the other tests pass a double.
  EXPECT_EQ(error_of("patchfield_plan", 1, {&a, &none, &same, &yes}), "");
}

// The "warm" mode turns the plan's starting matches, and initial matches given by the caller, into
// lists with errors. A given match takes slot 0 of its position with its computed distance; the
// remaining slots keep the plan's match with the largest error.
TEST(PatchfieldPlanGateway, WarmFormsTheStartingListsOnTheDriversStacks) {
  // A 10 x 12 against B 11 x 9 at patch side 4: 7 x 9 positions of A, 8 x 6 of B.
  const Array a = texture(10, 12, 1, 7), b = texture(11, 9, 1, 8);
  const Plan plan = plan_of(a, &b, {{"PatchSide", 4}});
  const auto start = plan.values<uint32_t>("initial_matches");
  const auto length = static_cast<std::size_t>(plan.number("list_length"));
  const std::size_t projections = static_cast<std::size_t>(plan.number("kernels"));
  const std::size_t na = 7 * 9, nb = 8 * 6;
  ASSERT_EQ(start.size(), na);
  // Stacks of any values: the distance is their sum of squared differences.
  std::vector<int16_t> sa(projections * na), sb(projections * nb);
  // Values run from -100 to 100 here and from -99 to 99 below, so a difference is at most 199 and
  // a sum over 16 projections at most 633616, far below the 32-bit maximum that marks an
  // uncomputed error.
  for (std::size_t i = 0; i < sa.size(); ++i) sa[i] = static_cast<int16_t>((i * 37) % 201) - 100;
  for (std::size_t i = 0; i < sb.size(); ++i) sb[i] = static_cast<int16_t>((i * 53) % 199) - 99;
  const Array stack_a = Array::of<int16_t>({projections, na}, sa),
              stack_b = Array::of<int16_t>({projections, nb}, sb);
  // One initial slot per position, 1-based; every third slot empty (NaN).
  std::vector<double> rows(na), cols(na);
  for (std::size_t p = 0; p < na; ++p) {
    // Rows stay in 1 to 8 and columns in 1 to 6, inside B's 8 x 6 positions. A NaN row alone is
    // enough to mark a slot as empty: its column still holds a number.
    rows[p] = p % 3 == 0 ? std::nan("") : double(1 + p % 8);
    cols[p] = double(1 + (p / 2) % 6);
  }
  const Array warm = Array::text("warm"), name_side = Array::text("PatchSide"),
              side = Array::scalar<double>(4), name_r = Array::text("InitialRows"),
              name_c = Array::text("InitialCols"), r = Array::of<double>({7, 9}, rows),
              c = Array::of<double>({7, 9}, cols);
  const auto out = native::call("patchfield_plan", 2,
                                {&warm, &stack_a, &stack_b, &a, &b, &name_side, &side, &name_r,
                                 &r, &name_c, &c});
  const auto mapping = out[0].values<uint32_t>(), errors = out[1].values<uint32_t>();
  ASSERT_EQ(mapping.size(), length * na);
  for (std::size_t p = 0; p < na; ++p)
    for (std::size_t s = 0; s < length; ++s) {
      // 4294967295 is the largest uint32_t, the error of a match whose distance has not been
      // computed, so any computed distance here is smaller.
      uint32_t m = start[p], e = 4294967295u;
      if (s == 0 && !std::isnan(rows[p])) {
        // From 1-based row and column to a 0-based index by columns. Position 4 has row 5 and
        // column 3, hence 4 + 8 * 2 = 20.
        m = uint32_t(rows[p] - 1 + 8 * (cols[p] - 1));
        int64_t sum = 0;
        for (std::size_t j = 0; j < projections; ++j) {
          const int64_t d = int64_t(sa[p * projections + j]) - sb[m * projections + j];
          sum += d * d;
        }
        e = uint32_t(sum);
      }
      // The slots of one position lie next to each other, so slot s of position p is at p * length
      // + s.
      EXPECT_EQ(mapping[p * length + s], m) << "position " << p << ", slot " << s;
      EXPECT_EQ(errors[p * length + s], e) << "position " << p << ", slot " << s;
    }
  // Stacks of another class or shape than the plan's are refused, naming them.
  const Array wide = Array::of<int32_t>({projections, na}, std::vector<int32_t>(projections * na));
  const Array short_b = Array::of<int16_t>({projections, nb - 1}, std::vector<int16_t>(projections * (nb - 1)));
  EXPECT_NE(error_of("patchfield_plan", 2, {&warm, &wide, &stack_b, &a, &b, &name_side, &side})
                .find("usage: [mapping, errors] = patchfield_plan (\"warm\""),
            std::string::npos);
  EXPECT_NE(error_of("patchfield_plan", 2, {&warm, &stack_a, &short_b, &a, &b, &name_side, &side})
                .find("stackB is 16 x 47; the plan's stack is 16 x 48 (projections x patch positions)"),
            std::string::npos);
}

}  // namespace
}  // namespace patchfield
