// The patchfield_field module through the native host: its field is match()'s
// for the same options (1-based, NaN and Inf for no match), its exact field
// with masks and a window is that of a naive search, and bad arguments are
// refused with the driver's option names before anything runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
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

// A fuzzed mask of rows x cols in the class of T (host::Logical for
// logical): about one pixel in `one_in` forbidden (0), the others a nonzero
// value; with the 0/1 bytes it stands for.
struct Mask {
  Array array;
  // One byte per pixel at the index it has in the array, 0 for forbidden. MatchOptions takes raw
  // pointers into this vector, so the Mask must outlive the match() call that uses it.
  std::vector<uint8_t> allowed;
};
// The same seed and sizes give the same mask, so a failing run can be repeated. The flags go in a
// vector of their own because Array::logical is given those, while Array::of is given values of
// type T.
template <class T> Mask mask(std::size_t rows, std::size_t cols, uint32_t seed, uint32_t one_in) {
  std::vector<T> values(rows * cols);
  std::vector<bool> flags(rows * cols);
  std::vector<uint8_t> allowed(rows * cols);
  uint32_t h = seed;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Unsigned arithmetic wraps on overflow, which is well defined and is what keeps this sequence
    // going.
    h = h * 1664525u + 1013904223u;
    // The upper half of h is used because the low bits of such a sequence repeat after short
    // periods. With one_in 4 a pixel is forbidden when those 16 bits divide by 4; one_in must not
    // be 0.
    allowed[i] = (h >> 16) % one_in != 0;
    flags[i] = allowed[i];
    // Allowed pixels get 1 to 16, since h >> 28 is 0 to 15. Values other than 1 make the gateway
    // treat any nonzero number as allowed if its field is to agree with the bytes. For
    // host::Logical this branch is discarded at compile time.
    if constexpr (!std::is_same_v<T, host::Logical>)
      values[i] = allowed[i] ? T(1 + (h >> 28)) : T(0);
  }
  if constexpr (std::is_same_v<T, host::Logical>)
    return {Array::logical({rows, cols}, flags), allowed};
  else
    return {Array::of<T>({rows, cols}, values), allowed};
}

using Options = std::vector<std::pair<std::string, Array>>;

// Builds the argument list A, B, name, value, name, value and calls the MEX. A null b becomes a 0
// x 0 double, the form used with SameImage. The four outputs are rows, columns, errors and the
// info struct.
std::vector<Array> field_of(const Array& a, const Array* b, const Options& options, int nlhs = 4) {
  const Array none = Array::zeros<double>({0, 0});
  std::vector<Array> names;
  // args keeps pointers to the elements of names. Without this reservation a later push_back could
  // reallocate the vector and leave the earlier pointers dangling.
  names.reserve(options.size());
  std::vector<const Array*> args{&a, b ? b : &none};
  for (const auto& [name, value] : options) {
    names.push_back(Array::text(name));
    args.push_back(&names.back());
    args.push_back(&value);
  }
  return native::call("patchfield_field", nlhs, args);
}

Array number(double v) { return Array::scalar<double>(v); }

// Copies one field of the info struct into a vector. A missing field is recorded as a failure
// here, so the test fails even where the caller would accept an empty vector. The field must hold
// real doubles, as mxGetPr is read directly.
std::vector<double> info_values(const Array& info, const char* name) {
  const mxArray* f = mxGetField(info.get(), 0, name);
  if (!f) {
    ADD_FAILURE() << "info has no field " << name;
    return {};
  }
  const double* p = mxGetPr(f);
  return std::vector<double>(p, p + mxGetNumberOfElements(f));
}

// The field's slots in the MEX's H x W x K order, as the MEX shows them.
struct Expected {
  std::vector<double> rows, cols, ssd;
  std::vector<float> err;
};
// The loops run slot outermost and row innermost, which is column-major H x W x K, while f.slot()
// finds the same entry in Field's own order. In a 22 x 27 x 2 field, row 3, column 2, slot 1 is
// element 3 + 22 * 2 + 594 = 641 here.
Expected expected_of(const Field& f) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Expected e;
  for (int32_t s = 0; s < f.k; ++s)
    for (int32_t c = 0; c < f.cols; ++c)
      for (int32_t r = 0; r < f.rows; ++r) {
        const std::size_t i = f.slot(r, c, s);
        // A negative match_row alone marks an empty slot, and it decides all four values: NaN for
        // row and column, infinity for both errors.
        const bool none = f.match_row[i] < 0;
        e.rows.push_back(none ? nan : f.match_row[i] + 1.0);
        e.cols.push_back(none ? nan : f.match_col[i] + 1.0);
        e.ssd.push_back(none ? inf : double(f.ssd[i]));
        e.err.push_back(none ? std::numeric_limits<float>::infinity() : f.error[i]);
      }
  return e;
}

// Equal element for element, NaN equal to NaN.
void expect_same(const std::vector<double>& got, const std::vector<double>& want,
                 const char* what) {
  // The sizes must agree before anything is indexed. A failed ASSERT leaves this helper but not
  // the calling test, which goes on to its other checks.
  ASSERT_EQ(got.size(), want.size()) << what;
  // Infinity equals infinity under ==, so only NaN needs a case of its own. The comparison is
  // exact, without a tolerance.
  for (std::size_t i = 0; i < got.size(); ++i)
    if (!(std::isnan(got[i]) && std::isnan(want[i])))
      ASSERT_EQ(got[i], want[i]) << what << " element " << i;
}

TEST(PatchfieldFieldGateway, IsMatchsFieldForTheSameOptions) {
  // A case states its options twice, as a MatchOptions for the direct call and as name, value
  // pairs for the MEX. The two must be changed together, or the fields differ for a reason that
  // lies in the test.
  struct Case {
    const char* label;
    std::size_t channels;
    bool same_image;
    MatchOptions options;  // what the MEX options below say
    // The names vary in case (K and k, Exact and exact), so the cases hold only if the gateway
    // matches names regardless of case.
    std::vector<std::pair<std::string, double>> numbers;
    bool masks;
    int32_t initial_k = 0;  // slots per position of a warm start, 0: none
  };
  MatchOptions sequential_k3;
  sequential_k3.k = 3;
  sequential_k3.sequential = true;
  MatchOptions side4_threads;
  side4_threads.patch_side = 4;
  side4_threads.threads = 3;
  side4_threads.iterations = 3;
  MatchOptions exact_k2;
  exact_k2.exact = true;
  exact_k2.k = 2;
  // Copies exact_k2 as it stands, so it has to come after exact and k are set there.
  MatchOptions exact_window = exact_k2;
  exact_window.max_offset = 3;
  MatchOptions self_exact;
  self_exact.exact = true;
  self_exact.same_image = true;
  self_exact.min_distance = 5;
  MatchOptions hashed_window;
  hashed_window.max_offset = 4;
  MatchOptions warm_sequential;
  warm_sequential.sequential = true;
  warm_sequential.k = 2;
  MatchOptions warm_self;
  warm_self.same_image = true;
  MatchOptions colour_four_way;
  colour_four_way.four_way_propagation = true;
  colour_four_way.seed = 9;
  const std::vector<Case> cases = {
      {"defaults", 1, false, {}, {}, false},
      {"k 3, sequential", 1, false, sequential_k3, {{"K", 3}, {"Sequential", 1}}, false},
      {"side 4, 3 threads, 3 iterations",
       1,
       false,
       side4_threads,
       {{"PatchSide", 4}, {"Threads", 3}, {"Iterations", 3}},
       false},
      {"exact, k 2, masks", 1, false, exact_k2, {{"Exact", 1}, {"k", 2}}, true},
      {"exact, k 2, masks, window 3",
       1,
       false,
       exact_window,
       {{"exact", 1}, {"K", 2}, {"MaxOffset", 3}},
       true},
      {"same image, exact, distance 5",
       1,
       true,
       self_exact,
       {{"SameImage", 1}, {"Exact", 1}, {"MinDistance", 5}},
       false},
      {"colour, four-way, seed 9", 3, false, colour_four_way, {{"FourWay", 1}, {"Seed", 9}}, false},
      {"hashed, masks, window 4", 1, false, hashed_window, {{"MaxOffset", 4}}, true},
      {"warm start of 5, k 2, sequential",
       1,
       false,
       warm_sequential,
       {{"K", 2}, {"Sequential", 1}},
       false,
       5},
      {"warm start of 1, same image, masks", 1, true, warm_self, {{"SameImage", 1}}, true, 1},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.label);
    const Array a = texture(29, 34, t.channels, 1), b = texture(31, 27, t.channels, 2);
    // The size of the image that plays B: A's own 29 x 34 when the images are the same. Both
    // mask_b and the warm start must follow it.
    const int32_t b_rows = t.same_image ? 29 : 31, b_cols = t.same_image ? 34 : 27;
    // B's mask is much thinner than A's because one forbidden pixel rules out each patch of B
    // covering it. At one in 40, an 8 x 8 patch stays usable with a chance of about 0.975^64, or
    // 20 percent. The two masks also differ in class, double and uint8.
    const Mask mask_a = mask<double>(29, 34, 3, 4), mask_b = mask<uint8_t>(b_rows, b_cols, 4, 40);
    Options options;
    for (const auto& [name, value] : t.numbers) options.emplace_back(name, number(value));
    MatchOptions o = t.options;
    if (t.masks) {
      // A clone goes into the options, while the mask itself stays in scope with the bytes that
      // the direct call reads.
      options.emplace_back("MaskA", mask_a.array.clone());
      options.emplace_back("maskb", mask_b.array.clone());
      o.mask_a = mask_a.allowed.data();
      o.mask_b = mask_b.allowed.data();
    }
    // The warm start: rows and columns of B (or A) from a pattern, every
    // seventh slot empty; rows past B's patch positions are dropped by match().
    const int32_t h = 29 - 7, w = 34 - 7;
    std::vector<double> initial_rows, initial_cols;  // H x W x K, 1-based, NaN empty
    // cols0 takes its size from rows0, which works because declarators are initialised from left
    // to right. Without a warm start initial_k is 0, so both are empty and the loops below do
    // nothing.
    std::vector<int32_t> rows0(std::size_t(h) * w * t.initial_k),
        cols0(rows0.size());  // 0-based in Field's order
    for (int32_t s = 0; s < t.initial_k; ++s)
      for (int32_t c = 0; c < w; ++c)
        for (int32_t r = 0; r < h; ++r) {
          // Row 5, column 1, slot 0 gives 5 + 2 = 7, so that slot is empty; its neighbour at row 4
          // gives 6 and is filled.
          const bool empty = (r + 2 * c + 3 * s) % 7 == 0;
          // The remainder keeps both coordinates inside the image, so the gateway's range check
          // accepts them, yet they may lie past the last patch position. Row 4, column 3, slot 0
          // gives 20 + 9 = 29 in a B of 31 rows, whose 8-pixel patches start at rows 0 to 23.
          const int32_t br = (r * 5 + c * 3 + s * 11) % b_rows, bc = (r + c * 7 + s) % b_cols;
          initial_rows.push_back(empty ? std::nan("") : br + 1.0);
          initial_cols.push_back(empty ? std::nan("") : bc + 1.0);
          // Field's order keeps the slots of one position together. With 5 slots and 22 rows, row
          // 4, column 3, slot 0 is entry 5 * (4 + 66) = 350, while the MEX array holds it at
          // element 70.
          const std::size_t slot = s + std::size_t(t.initial_k) * (r + std::size_t(h) * c);
          // The two calls mark an empty slot differently: -1 in the 0-based arrays, NaN in those
          // for the MEX.
          rows0[slot] = empty ? -1 : br;
          cols0[slot] = empty ? -1 : bc;
        }
    if (t.initial_k > 0) {
      const std::vector<std::size_t> dims{std::size_t(h), std::size_t(w), std::size_t(t.initial_k)};
      options.emplace_back("InitialRows", Array::of<double>(dims, initial_rows));
      options.emplace_back("initialcols", Array::of<double>(dims, initial_cols));
      // Raw pointers again: rows0 and cols0 must stay alive and must not be resized until match()
      // below has returned.
      o.initial_rows = rows0.data();
      o.initial_cols = cols0.data();
      o.initial_k = t.initial_k;
    }
    // For the same image the MEX gets an empty B, whereas match() gets A twice.
    const std::vector<Array> out = field_of(a, t.same_image ? nullptr : &b, options);
    const Field f = match(view(a), view(t.same_image ? a : b), o);
    const Expected e = expected_of(f);
    // MATLAB arrays drop trailing dimensions of 1, so a field with one slot is expected as H x W
    // and not H x W x 1.
    const std::vector<std::size_t> dims =
        f.k == 1
            ? std::vector<std::size_t>{std::size_t(f.rows), std::size_t(f.cols)}
            : std::vector<std::size_t>{std::size_t(f.rows), std::size_t(f.cols), std::size_t(f.k)};
    EXPECT_EQ(out[0].dims(), dims);
    expect_same(out[0].values<double>(), e.rows, "rows");
    expect_same(out[1].values<double>(), e.cols, "cols");
    // Plain vector equality is enough here, because empty slots hold infinity and not NaN.
    EXPECT_EQ(out[2].values<float>(), e.err);
    expect_same(info_values(out[3], "ssd"), e.ssd, "ssd");
    EXPECT_EQ(info_values(out[3], "hash_widths"),
              std::vector<double>(f.hash_widths.begin(), f.hash_widths.end()));
    EXPECT_EQ(info_values(out[3], "list_length"), std::vector<double>{double(f.list_length)});
    if (t.masks)  // the masks bite: some positions report no match
      EXPECT_TRUE(
          std::any_of(e.rows.begin(), e.rows.end(), [](double v) { return std::isnan(v); }));
  }
}

// Pixels are column-major within a channel, and the channels follow one another as whole planes of
// rows * cols. A's channel count is used for both images, so B must have as many.
double patch_ssd(const ImageView& a, const ImageView& b, int32_t side, int32_t r, int32_t c,
                 int32_t br, int32_t bc) {
  double sum = 0;
  for (int32_t ch = 0; ch < a.channels; ++ch)
    for (int32_t dc = 0; dc < side; ++dc)
      for (int32_t dr = 0; dr < side; ++dr) {
        const double d = double(a.pixels[(r + dr) + a.rows * (c + dc) + a.rows * a.cols * ch]) -
                         double(b.pixels[(br + dr) + b.rows * (bc + dc) + b.rows * b.cols * ch]);
        sum += d * d;
      }
  return sum;
}

// The k smallest SSDs over every patch of B that the masks and the window
// allow, by direct summation (infinity for missing slots).
std::vector<double> naive_ssds(const Array& a, const Array& b, int32_t side, int32_t k,
                               const std::vector<uint8_t>& mask_a,
                               const std::vector<uint8_t>& mask_b, int32_t radius, int32_t r,
                               int32_t c) {
  const ImageView va = view(a), vb = view(b);
  const int32_t ha = va.rows - side + 1, wa = va.cols - side + 1;
  const int32_t hb = vb.rows - side + 1, wb = vb.cols - side + 1;
  std::vector<double> ssds;
  // A's mask is asked only at the patch's top-left pixel, unlike B's, where the whole patch must
  // be allowed. A forbidden position leaves the list empty, so all k results are infinity.
  if (mask_a[r + va.rows * c]) {
    // The window's centre is A's position scaled to B's range of positions, rounded down, so first
    // maps to first and last to last. With 15 rows of positions in A and 17 in B, row 7 gives 7 *
    // 16 / 14 = 8. A needs at least two positions each way, or this divides by zero.
    const int32_t centre_r = r * (hb - 1) / (ha - 1), centre_c = c * (wb - 1) / (wa - 1);
    for (int32_t bc = 0; bc < wb; ++bc)
      for (int32_t br = 0; br < hb; ++br) {
        // A negative radius means no window. Radius 0 is a real window that leaves just the centre
        // patch.
        if (radius >= 0 && (std::abs(br - centre_r) > radius || std::abs(bc - centre_c) > radius))
          continue;
        bool usable = true;
        for (int32_t dc = 0; dc < side; ++dc)
          for (int32_t dr = 0; dr < side; ++dr)
            usable = usable && mask_b[(br + dr) + vb.rows * (bc + dc)];
        if (usable) ssds.push_back(patch_ssd(va, vb, side, r, c, br, bc));
      }
  }
  // Sorting must come before the resize, which cuts the list to the k smallest or pads it with
  // infinity. Two candidates and k 3 give two sums and one infinity. Equal sums from different
  // patches each keep a slot.
  std::sort(ssds.begin(), ssds.end());
  ssds.resize(k, std::numeric_limits<double>::infinity());
  return ssds;
}

TEST(PatchfieldFieldGateway, ExactFieldIsTheNaiveNearestUnderFuzzedMasksAndWindows) {
  struct Shape {
    std::size_t a_rows, a_cols, b_rows, b_cols, channels;
    // In radius, -1 stands for no window and leads to MaxOffset being left out.
    int32_t side, k, radius;
  };
  const std::vector<Shape> shapes = {
      {18, 21, 20, 17, 1, 4, 3, -1},
      {16, 19, 23, 26, 3, 4, 2, 2},
      {22, 20, 22, 20, 1, 8, 2, 4},
      {17, 17, 30, 33, 1, 4, 1, 0},
  };
  for (uint32_t seed = 1; seed <= 3; ++seed)
    for (const Shape& s : shapes) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", A " + std::to_string(s.a_rows) + " x " +
                   std::to_string(s.a_cols) + ", side " + std::to_string(s.side));
      const Array a = texture(s.a_rows, s.a_cols, s.channels, seed);
      const Array b = texture(s.b_rows, s.b_cols, s.channels, seed + 10);
      const Mask mask_a = mask<host::Logical>(s.a_rows, s.a_cols, seed, 3);
      // The mask thickens as the seed falls: one pixel in 7 for seed 1, one in 9 for seed 3. At
      // one in 7 a 4 x 4 patch stays usable with a chance of about (6/7)^16, or 8 percent, so
      // missing slots are tested along with filled ones.
      const Mask mask_b = mask<int16_t>(s.b_rows, s.b_cols, seed + 5, 6 + seed);
      Options options;
      options.emplace_back("Exact", Array::logical(true));
      options.emplace_back("PatchSide", number(s.side));
      options.emplace_back("K", number(s.k));
      options.emplace_back("MaskA", mask_a.array.clone());
      options.emplace_back("MaskB", mask_b.array.clone());
      // The gateway refuses a negative MaxOffset, so an unlimited search is asked for by omitting
      // the option.
      if (s.radius >= 0) options.emplace_back("MaxOffset", number(s.radius));
      const std::vector<Array> out = field_of(a, &b, options);
      const std::vector<double> rows = out[0].values<double>(), cols = out[1].values<double>();
      const std::vector<double> ssd = info_values(out[3], "ssd");
      const std::vector<uint8_t>&allowed_a = mask_a.allowed, &allowed_b = mask_b.allowed;
      const int32_t ha = int32_t(s.a_rows) - s.side + 1, wa = int32_t(s.a_cols) - s.side + 1;
      const std::size_t plane = std::size_t(ha) * wa;
      for (int32_t c = 0; c < wa; ++c)
        for (int32_t r = 0; r < ha; ++r) {
          const std::vector<double> want =
              naive_ssds(a, b, s.side, s.k, allowed_a, allowed_b, s.radius, r, c);
          for (int32_t slot = 0; slot < s.k; ++slot) {
            // The outputs are column-major H x W x K, so slot 1 of a position lies one whole plane
            // after slot 0.
            const std::size_t i = r + std::size_t(ha) * c + plane * slot;
            ASSERT_EQ(ssd[i], want[slot]) << "position " << r << ", " << c << " slot " << slot;
            // A row is NaN exactly when the naive search found too few patches to fill this slot.
            ASSERT_EQ(std::isnan(rows[i]), std::isinf(want[slot]));
            // An empty slot names no patch, and converting NaN to an integer is undefined, so the
            // rest is skipped.
            if (std::isnan(rows[i])) continue;
            // The SSD is that of the patch named (1-based), whose pixels are all usable.
            const int32_t br = int32_t(rows[i]) - 1, bc = int32_t(cols[i]) - 1;
            // The sum is recomputed from the patch named instead of comparing positions with the
            // naive search. Patches with equal sums may therefore come in either order.
            ASSERT_EQ(ssd[i], patch_ssd(view(a), view(b), s.side, r, c, br, bc));
            for (int32_t dc = 0; dc < s.side; ++dc)
              for (int32_t dr = 0; dr < s.side; ++dr)
                ASSERT_TRUE(allowed_b[br + dr + s.b_rows * (bc + dc)]);
          }
        }
    }
}

// HashWidths is a vector, HashOffsets a row per iteration, each of whole
// numbers in range; [] leaves either at its default, and any other shape is
// refused before anything is read.
TEST(PatchfieldFieldGateway, HashOptionsTakeTheirShapeOrNothing) {
  const Array a = texture(24, 26, 1, 1), b = texture(20, 22, 1, 2);
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Refused {
    const char* name;
    Array value;
    const char* message;
  };
  // Each message is a part that must occur in the error text, so the shorter entries pin only its
  // beginning. Empty shapes such as 3 x 0 and 0 x 4 are refused; only 0 x 0 counts as []. In the 2
  // x 4 case the last element in column-major order is row 2, column 4, hence "iteration 2".
  Refused refused[] = {
      {"HashOffsets", Array::zeros<double>({3, 0}),
       "HashOffsets is 3 x 0; it must be Iterations x 4, one column per hashed projection"},
      {"HashOffsets", Array::zeros<double>({1, 0}),
       "HashOffsets is 1 x 0; it must be Iterations x 4"},
      {"HashOffsets", Array::zeros<double>({0, 4}),
       "HashOffsets is 0 x 4; it must be Iterations x 4"},
      {"HashOffsets", Array::zeros<double>({1, 3}),
       "HashOffsets is 1 x 3; it must be Iterations x 4"},
      {"HashOffsets", Array::zeros<double>({2, 2, 2}),
       "HashOffsets is 2 x 2 x 2; it must be Iterations x 4"},
      {"HashOffsets", Array::zeros<double>({4, 1}), "HashOffsets is 4 x 1"},
      {"HashOffsets", Array::of<double>({1, 4}, {0, nan, 0, 0}),
       "HashOffsets holds NaN; its values must be whole numbers from 0 to 2147483647"},
      {"HashOffsets", Array::of<double>({1, 4}, {0, 0, -inf, 0}), "HashOffsets holds -Inf"},
      {"HashOffsets", Array::of<double>({2, 4}, {0, 0, 0, 0, 0, 0, 0, 16777217}),
       "HashOffsets: the row of iteration 2 holds 16777217; every offset must lie between 0 and "
       "16777216"},
      {"HashOffsets", Array::of<double>({1, 4}, {0, 0.5, 0, 0}), "HashOffsets holds 0.5"},
      {"HashOffsets", Array::cell({1, 4}), "HashOffsets must be a real number"},
      {"HashOffsets", Array::sparse(1, 4), "HashOffsets is sparse"},
      {"HashWidths", Array::zeros<double>({3, 0}),
       "HashWidths is 3 x 0; it must be a vector of 4 values, one per hashed projection"},
      {"HashWidths", Array::zeros<double>({1, 0}), "HashWidths is 1 x 0; it must be a vector"},
      {"HashWidths", Array::of<double>({2, 2}, {4, 4, 2, 2}),
       "HashWidths is 2 x 2; it must be a vector"},
      {"HashWidths", Array::of<double>({1, 1, 4}, {4, 4, 2, 2}), "HashWidths is 1 x 1 x 4"},
      {"HashWidths", Array::of<double>({1, 3}, {4, 4, 2}),
       "HashWidths are 3 values; there must be 4"},
      {"HashWidths", Array::of<double>({1, 4}, {4, inf, 2, 2}), "HashWidths holds Inf"},
      {"HashWidths", Array::of<double>({1, 4}, {4, 0, 2, 2}),
       "HashWidths must lie between 1 and 16777216"},
      {"HashWidths", Array::text("wide"), "HashWidths must be a real number"},
      {"Seed", number(4294967296.0),
       "Seed is 4.29497e+09; it must be a whole number from 0 to 4294967295"},
      {"K", number(nan), "K is NaN; it must be a whole number from 0 to 65535"},
      {"Iterations", number(-inf), "Iterations is -Inf"},
      {"TableBits", Array::zeros<double>({1, 0}), "TableBits must be a single number"},
      {"Colour", number(1), "Colour must be \"luma\" or \"rgb\""},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name + (": " + std::string(r.message)));
    // Both modules must refuse the same option with the same words.
    for (const char* module : {"patchfield_field", "patchfield_plan"}) {
      const Array name = Array::text(r.name);
      EXPECT_NE(error_of(module, 1, {&a, &b, &name, &r.value}).find(r.message), std::string::npos)
          << module << ": " << error_of(module, 1, {&a, &b, &name, &r.value});
    }
  }

  // [] keeps the measured widths and the drawn offsets; a column of widths
  // and offsets with a trailing singleton dimension are taken as given.
  const auto info_of = [&](Options o) {
    // Two iterations make HashOffsets 2 x 4, the shape of the offsets given below.
    o.emplace_back("Iterations", number(2));
    return std::move(field_of(a, &b, o)[3]);
  };
  Options none;
  none.emplace_back("HashWidths", Array::zeros<double>({0, 0}));
  none.emplace_back("HashOffsets", Array::zeros<double>({0, 0}));
  // One call omits both options and the other passes [] for them. The comparison needs the drawn
  // offsets to repeat from call to call when the seed is left alone.
  const Array defaults = info_of({}), unset = info_of(std::move(none));
  for (const char* field : {"hash_widths", "hash_offsets"})
    EXPECT_EQ(info_values(unset, field), info_values(defaults, field)) << field;
  Options given;
  // Integer classes are accepted, and the info struct returns the values as doubles.
  given.emplace_back("HashWidths", Array::of<int32_t>({4, 1}, {3, 1, 2, 5}));
  // Column-major, so iteration 1 has offsets 2, 0, 1, 2 and iteration 2 has 0, 0, 1, 3. Each is
  // below its projection's width of 3, 1, 2 or 5.
  given.emplace_back("HashOffsets", Array::of<uint8_t>({2, 4, 1}, {2, 0, 0, 0, 1, 1, 2, 3}));
  const Array kept = info_of(std::move(given));
  EXPECT_EQ(info_values(kept, "hash_widths"), (std::vector<double>{3, 1, 2, 5}));
  EXPECT_EQ(info_values(kept, "hash_offsets"), (std::vector<double>{2, 0, 0, 0, 1, 1, 2, 3}));
}

TEST(PatchfieldFieldGateway, RefusesBadArgumentsNamingThem) {
  const Array a = texture(24, 26, 1, 1), b = texture(20, 22, 1, 2);
  struct Refused {
    const char* label;
    Options options;
    const char* message;
  };
  std::vector<Refused> refused;
  // Exact comes first in each of these lists. The case that sets Exact to 2 therefore passes the
  // name twice, and the second value must still be refused.
  const auto add = [&](const char* label, const char* name, Array value, const char* message) {
    Options o;
    o.emplace_back("Exact", Array::logical(true));
    o.emplace_back(name, std::move(value));
    refused.push_back({label, std::move(o), message});
  };
  add("mask of B's size for A", "MaskA", Array::zeros<uint8_t>({20, 22}),
      "MaskA is 20 x 22; it must be 24 x 26, the size of image A");
  add("mask of A's size for B", "MaskB", Array::zeros<uint8_t>({24, 26}),
      "MaskB is 24 x 26; it must be 20 x 22, the size of image B");
  add("three-dimensional mask", "MaskA", Array::zeros<uint8_t>({24, 26, 2}),
      "MaskA is 24 x 26 x 2; it must be 24 x 26");
  add("text mask", "MaskA", Array::text("yes"), "MaskA must be a logical or real numeric array");
  add("complex mask", "MaskB", Array::complex(mxDOUBLE_CLASS, {20, 22}),
      "MaskB must be a logical or real numeric array");
  add("sparse mask", "MaskA", Array::sparse(24, 26), "MaskA is sparse");
  add("cell mask", "MaskA", Array::cell({24, 26}), "MaskA must be a logical or real numeric array");
  std::vector<double> holes(20 * 22, 1.0);
  // One NaN among 440 valid values is enough for the mask to be refused.
  holes[7] = std::nan("");
  add("NaN in a mask", "MaskB", Array::of<double>({20, 22}, holes), "MaskB holds NaN");
  add("negative window", "MaxOffset", number(-1),
      "MaxOffset is -1; it must be a whole number from 0");
  add("fractional window", "MaxOffset", number(2.5), "MaxOffset is 2.5");
  add("too many threads", "Threads", number(5000),
      "Threads is 5000; it must be a whole number from 0 to 1024");
  add("exact flag of 2", "Exact", number(2), "Exact is 2");
  add("unknown option", "MaskC", number(1), "unknown option \"MaskC\"");
  add("k above B's positions", "K", number(200), "K is 200; it must lie between 1 and 64");
  add("warm start without columns", "InitialRows", Array::zeros<double>({17, 19}),
      "the warm start needs both InitialRows and InitialCols; only InitialRows is given");
  // Takes both arrays so that each case breaks one rule of the pair. A's 24 x 26 pixels have 17 x
  // 19 positions for 8-pixel patches, the size a valid pair must have.
  const auto add_warm = [&](const char* label, Array rows, Array cols, const char* message) {
    Options o;
    o.emplace_back("InitialRows", std::move(rows));
    o.emplace_back("InitialCols", std::move(cols));
    refused.push_back({label, std::move(o), message});
  };
  const std::vector<double> ones(17 * 19, 1);
  // Both arrays share the wrong size, so the error can only come from the comparison with A and
  // not from that between the two.
  add_warm("warm start of another size", Array::zeros<double>({17, 18}),
           Array::zeros<double>({17, 18}),
           "InitialRows is 17 x 18; it must be 17 x 19 x K, A's patch positions");
  add_warm("warm start of two sizes", Array::zeros<double>({17, 19, 2}),
           Array::zeros<double>({17, 19}), "InitialRows and InitialCols must have one size");
  add_warm("warm start as text", Array::zeros<double>({17, 19}), Array::text("c"),
           "InitialCols must be a real numeric array");
  // The third value in column-major order is row 3 of column 1, which the message counts from 1 as
  // (3, 1, 1).
  add_warm("row 0 in a warm start", Array::of<double>({17, 19}, {1, 1, 0}),
           Array::of<double>({17, 19}, ones),
           "InitialRows(3, 1, 1) is 0; it must be NaN (an empty slot) or 1 to 20, a row of B");
  // 23 is one past B's 22 columns. The limit is the image's width, not the last patch position,
  // which is column 15.
  add_warm("column past B in a warm start", Array::of<double>({17, 19}, ones),
           Array::of<double>({17, 19}, {1, 23}),
           "InitialCols(2, 1, 1) is 23; it must be NaN (an empty slot) or 1 to 22, a column of B");
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.label);
    // Stays empty if the call throws nothing, so an argument that is wrongly accepted fails the
    // search below.
    std::string message;
    try {
      field_of(a, &b, r.options);
    } catch (const native::HostError& e) {
      message = e.what();
    }
    EXPECT_NE(message.find(r.message), std::string::npos) << message;
  }
  // The usage text answers a wrong count on either side: one input is too few, five outputs are
  // too many.
  EXPECT_NE(error_of("patchfield_field", 1, {&a}).find("usage"), std::string::npos);
  EXPECT_NE(error_of("patchfield_field", 5, {&a, &b}).find("usage"), std::string::npos);
  // A name without its value leaves an odd number of arguments after the images.
  const Array name = Array::text("Exact");
  EXPECT_NE(error_of("patchfield_field", 1, {&a, &b, &name}).find("name, value pairs"),
            std::string::npos);
  const Array colour = texture(20, 22, 3, 3);
  EXPECT_NE(error_of("patchfield_field", 1, {&a, &colour}).find("both must be grey or both colour"),
            std::string::npos);
  // With the same image, MaskB is measured against A.
  Options same;
  same.emplace_back("SameImage", Array::logical(true));
  same.emplace_back("Exact", Array::logical(true));
  // This is the size of the B used above, so the mask would pass if it were still measured against
  // that image.
  same.emplace_back("MaskB", Array::zeros<uint8_t>({20, 22}));
  std::string message;
  try {
    field_of(a, nullptr, same);
  } catch (const native::HostError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("MaskB is 20 x 22; it must be 24 x 26, the size of image A"),
            std::string::npos)
      << message;
}

}  // namespace
}  // namespace patchfield
