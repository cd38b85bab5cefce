// Sparse arrays, cells, structs and function handles where a module reads an
// array's data or a scalar: each is refused with the module's own message
// naming the argument, after the module's own checks, inputs untouched.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

using Maker = std::function<Array()>;

// No nonzero elements are given, yet the dimensions promise four million. A module that read the
// data as if it were full would run far past what sparse storage holds.
Array sparse_2000() { return Array::sparse(2000, 2000); }
Array cell_of_four() { return Array::cell({1, 4}); }
Array structure() { return Array::structure({1, 1}); }
Array handle() { return Array::function_handle(); }

// args holds makers rather than arrays, so a case builds fresh inputs when it runs and no call can
// disturb the inputs of another. message is compared whole, not as a fragment.
struct Case {
  const char* module;
  int nlhs;
  std::vector<Maker> args;
  std::string message;  // "" for an accepted call
};

Maker u32(std::vector<std::size_t> dims, std::vector<uint32_t> v) {
  // Captured by copy, because the lambda is called after dims and v have gone out of scope.
  return [=] { return Array::of<uint32_t>(dims, v); };
}
Maker num(double v) {
  return [=] { return Array::scalar<double>(v); };
}
Maker make(Array (*f)()) { return f; }

void expect_case(const Case& c) {
  std::vector<Array> args, before;
  for (const Maker& m : c.args) args.push_back(m());
  for (const Array& a : args) before.push_back(a.clone());
  std::vector<const Array*> pointers;
  // The pointers are taken once args is complete: a push_back can move the elements and would
  // leave earlier pointers dangling.
  for (const Array& a : args) pointers.push_back(&a);
  EXPECT_EQ(error_of(c.module, c.nlhs, pointers), c.message) << c.module;
  // For an accepted call the empty error is the whole check; the comparison with the clones is for
  // refusals.
  if (c.message.empty()) return;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // i + 1 gives the argument's position counted from one.
    EXPECT_TRUE(args[i].same_bytes(before[i])) << c.module << " changed argument " << i + 1;
  }
}

TEST(UnreadableArrays, HashCodingModulesRefuseSparseArraysContainersAndHandles) {
  const Maker values = u32({1, 4}, {1, 2, 3, 4});
  const Maker table = u32({1, 4}, {1, 2, 3, 4});
  const Maker index32 = [] { return Array::of<int32_t>({1, 2}, {1, 4}); };
  const Maker index16 = [] { return Array::of<int16_t>({1, 2}, {1, 4}); };
  const Maker hash_table = [] { return Array::zeros<uint32_t>({4, 2}); };
  const Maker codebook = u32({1, 12}, {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4});
  // Each refused case has one unreadable argument, and the message must name it and say what was
  // wanted: a full array for sparse data, a numeric array for other unreadable data, a numeric
  // scalar where a single value is read.
  const std::vector<Case> cases = {
      {"hash", 1, {sparse_2000, num(1), num(8)}, "values is sparse; it must be full"},
      {"hash",
       1,
       {cell_of_four, num(1), num(31)},
       "values is a cell array; it must be a numeric array"},
      {"hash",
       1,
       {structure, num(1), num(8)},
       "values is a struct array; it must be a numeric array"},
      {"hash",
       1,
       {handle, num(1), num(8)},
       "values is a function handle; it must be a numeric array"},
      {"hash",
       1,
       {values, make(cell_of_four), num(8)},
       "selector is a cell array; it must be a numeric scalar"},
      {"hash",
       1,
       {values, num(1), structure},
       "nBits is a struct array; it must be a numeric scalar"},
      {"hash",
       1,
       {values, handle, num(8)},
       "selector is a function handle; it must be a numeric scalar"},
      // Scalars go through the host's scalar read: a sparse one is read as such.
      {"hash",
       1,
       {values,
        [] {
          // The entry is row, column, value, so this is a 1 x 1 sparse selector holding 2. It is
          // accepted, while sparse values in the first case are refused: the rule differs between
          // data and scalars.
          return Array::sparse(1, 1, {{0, 0, 2}});
        },
        num(8)},
       ""},
      {"hash",
       1,
       {[] {
          // Doubles, one fractional and one negative, are accepted as values, so the refusals
          // above concern how the array is stored and not its numeric class.
          return Array::of<double>({1, 2}, {1.5, -2});
        },
        num(1), num(8)},
       ""},
      {"BucketMap_32s_SEQ",
       1,
       {[] { return Array::sparse(1, 100000); }, [] { return Array::scalar<int32_t>(100000); }},
       "nBinTable32u is sparse; it must be full"},
      {"BucketMap_16s",
       2,
       {table, cell_of_four, index16},
       "nIndexImgA16s is a cell array; it must be a numeric array"},
      {"BucketMap_32s",
       2,
       {table, index32,
        [] {
          // It has the same 1 x 2 size as index32, which is itself readable, so the sparseness of
          // the second index image is what remains to be refused.
          return Array::sparse(1, 2, {{0, 0, 1}});
        }},
       "nIndexImgB32s is sparse; it must be full"},
      {"BucketMap_16s_SEQ",
       1,
       {handle, index16},
       "nBinTable32u is a function handle; it must be a numeric array"},
      {"BucketFill",
       0,
       {[] { return Array::sparse(4, 2); }, codebook, num(2), num(3), num(4), num(0)},
       "nHashTableImg32u is sparse; it must be full"},
      {"BucketFill",
       0,
       {[] {
          // The table is the first argument and the one the message must name, even though the
          // codebook and the bit counts differ from those of the other BucketFill cases.
          return Array::cell({2, 2});
        },
        u32({1, 9}, std::vector<uint32_t>(9, 1)), num(0), num(3), num(3), num(0)},
       "nHashTableImg32u is a cell array; it must be a numeric array"},
      {"BucketFill",
       0,
       {hash_table, structure, num(2), num(3), num(4), num(0)},
       "nCodebookImg32u is a struct array; it must be a numeric array"},
      {"BucketFill",
       0,
       {hash_table, codebook, cell_of_four, num(3), num(4), num(0)},
       "nTableBits is a cell array; it must be a numeric scalar"},
      {"BucketFill",
       0,
       {hash_table, codebook, num(2), num(3), num(4), structure},
       "nCodebookOffset is a struct array; it must be a numeric scalar"},
      {"BucketFill_SEQ",
       0,
       {hash_table, codebook, num(2), num(3), num(4), num(0), handle},
       "nIndexBase is a function handle; it must be a numeric scalar"},
  };
  // expect_case uses non-fatal checks and prints the module name, so one failing case does not
  // hide the later ones.
  for (const Case& c : cases) expect_case(c);
}

TEST(UnreadableArrays, OtherModulesRefuseThemAfterTheirOwnChecks) {
  const Maker image = [] { return Array::zeros<uint8_t>({4, 4, 3}); };
  const Maker grey = [] { return Array::zeros<uint8_t>({4, 4}); };
  const Maker two_d = [] { return Array::zeros<uint8_t>({4, 12}); };
  const Maker ones = [] { return Array::of<int32_t>({1, 1}, {1}); };
  const Maker proj = [] { return Array::zeros<int16_t>({6, 6}); };
  const Maker u16_1 = [] { return Array::scalar<uint16_t>(1); };
  const Maker yes = [] { return Array::logical(true); };
  // Sparse but of logical class, which gets it past the class test of the StepProj modules to the
  // sparse refusal. Paired with a double as the movement flag it yields the class message instead,
  // which pins the order of the two tests.
  const Maker sparse_true = [] { return Array::sparse_logical(1, 1, {{0, 0, 1}}); };
  const Maker sparse_eye = [] { return Array::sparse(3, 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}); };
  // One maker serves for both X and Y, so their dimensions agree, and the coordinate 2 lies inside
  // the 3 x 3 and 4 x 4 images used below.
  const Maker point = num(2);
  const Maker map16 = [] { return Array::of<uint16_t>({4, 4}, std::vector<uint16_t>(16, 1)); };
  // Several cases carry two faults, and the expected text tells which test comes first: crop_grid
  // reports the 2-D image ahead of the cell patchSide, and resample2_mt the spline method ahead of
  // the sparse A. With eight arguments crop_grid refuses a struct as layout; with nine the call is
  // accepted.
  const std::vector<Case> cases = {
      // crop_grid: the image checks come first, then the patch side and layout.
      {"crop_grid", 2, {image, two_d, cell_of_four, ones, ones, ones, ones}, "dims != 3"},
      {"crop_grid",
       2,
       {image, image, cell_of_four, ones, ones, ones, ones},
       "patchSide is a cell array; it must be a numeric scalar"},
      {"crop_grid",
       2,
       {image, image, num(2), ones, ones, ones, ones, structure},
       "layout is a struct array; it must be a numeric scalar"},
      {"crop_grid", 2, {image, image, num(2), ones, ones, ones, ones, structure, structure}, ""},
      // resample2_mt: counts, classes, the method and oobv are tested before sparse input.
      {"resample2_mt",
       1,
       {sparse_eye, point, point, [] { return Array::text("spline"); }},
       "Unsupported interpolation method"},
      {"resample2_mt",
       1,
       {sparse_eye, point, point, [] { return Array::text("linear"); },
        [] {
          // Two elements break the scalar rule for oobv, and that is reported although A is sparse
          // as well.
          return Array::zeros<double>({1, 2});
        }},
       "oobv must be a scalar."},
      {"resample2_mt",
       1,
       {sparse_eye, point,
        [] {
          // X has one element and Y has two, so the size comparison fails before the sparse A is
          // looked at.
          return Array::zeros<double>({1, 2});
        }},
       "X and Y must have the same dimensions"},
      {"resample2_mt",
       1,
       {sparse_eye, point, point, [] { return Array::text("linear"); },
        [] { return Array::scalar<int16_t>(0); }},
       "Unsupported output type"},
      {"resample2_mt",
       1,
       {grey, point, point, [] { return Array::text("linear"); }, cell_of_four},
       "oobv must be a scalar."},
      {"resample2_mt",
       1,
       {grey, point, point, [] { return Array::text("linear"); },
        [] {
          // A single cell passes the element count that cell_of_four fails in the case above, so
          // here it is the class that gets refused.
          return Array::cell({1, 1});
        }},
       "Unsupported output type"},
      {"resample2_mt", 1, {handle, point, point}, "A is of an unsupported type"},
      {"resample2_mt", 1, {sparse_eye, point, point}, "A is sparse; it must be full"},
      {"resample2_mt",
       1,
       {grey,
        [] {
          // Sparse X is 1 x 1 like Y, so the comparison of dimensions passes and the storage is
          // what gets refused.
          return Array::sparse(1, 1, {{0, 0, 2}});
        },
        point},
       "X is sparse; it must be full"},
      {"resample2_mt",
       1,
       {grey, point, point, [] { return Array::text("linear"); },
        [] { return Array::sparse(1, 1); }},
       ""},
      // Logical flags read as their first byte.
      {"StepProj16s_C3",
       1,
       {proj, u16_1, sparse_true, u16_1, yes},
       "bCurAlphaPos is sparse; it must be full"},
      {"StepProj32s_C3_Luma",
       1,
       {[] {
          // This member wants an int32 image; with the int16 proj the class message would come
          // first and the sparse flag would not be reached.
          return Array::zeros<int32_t>({6, 6});
        },
        u16_1, yes, u16_1, sparse_true},
       "bHorizMovement is sparse; it must be full"},
      {"StepProj16s_C3",
       1,
       {proj, u16_1, sparse_true, u16_1, num(1)},
       "Input image must be a int16 matrix, kernel size must be a uint16 scalar, current alpha "
       "related kernel must be boolean, the delta step must be uint16, and the horizontal "
       "movement must be boolean!"},
      // Options whose every element is read.
      {"patchfield_plan",
       1,
       {[] {
          return Array::zeros<uint8_t>({16, 16});
        },
        [] {
          return Array::zeros<uint8_t>({16, 16});
        },
        [] { return Array::text("HashWidths"); },
        [] {
          // Stands for the row 4 0 0 2: two stored entries for four elements. Reading four
          // consecutive values from the stored data would not give that row, hence the refusal.
          return Array::sparse(1, 4, {{0, 0, 4}, {0, 3, 2}});
        }},
       "HashWidths is sparse; it must be full"},
      // Debug flags are of any class and never read.
      {"StepProj16s_C3", 1, {proj, u16_1, yes, u16_1, yes, handle}, ""},
      {"BoxProj8u16s", 1, {grey, [] { return Array::scalar<uint16_t>(2); }, cell_of_four}, ""},
      {"MapCost_Grey_C1",
       1,
       {grey, grey, map16, map16, [] { return Array::scalar<uint16_t>(0); },
        [] { return Array::scalar<uint16_t>(1); }, [] { return Array::scalar<uint16_t>(2); },
        structure},
       ""},
  };
  // The accepted cases at the end of the table pass a handle, a cell array and a struct as debug
  // flags, so a module that began to read its flag would fail here.
  for (const Case& c : cases) expect_case(c);
}

}  // namespace
}  // namespace patchfield::testing
