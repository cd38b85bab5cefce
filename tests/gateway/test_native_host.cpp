// The native host behaves as Octave's where a module could get the host
// wrong: sparse layout, container element sizes, scalar reads of containers.
#include <gtest/gtest.h>

#include "support/native_call.h"

namespace patchfield::testing {
namespace {

TEST(NativeHost, SparseArraysHoldOnlyTheirStoredValuesInCompressedColumns) {
  // The entries are row, column and value from zero, listed here against column order. The array
  // must sort them, so -1 from column 1 is stored before 7.5 from column 3.
  Array s = Array::sparse(3, 4, {{2, 3, 7.5}, {0, 1, -1}});
  EXPECT_TRUE(mxIsSparse(s.get()));
  EXPECT_EQ(mxGetClassID(s.get()), mxDOUBLE_CLASS);
  // The element count covers the full 3 x 4 shape, not the two stored values. Code that walks the
  // data by this count would run past the end.
  EXPECT_EQ(mxGetNumberOfElements(s.get()), 12u);
  EXPECT_EQ(mxGetElementSize(s.get()), 8u);
  ASSERT_EQ(mxGetNzmax(s.get()), 2u);
  EXPECT_EQ(s.data<double>()[0], -1);
  EXPECT_EQ(s.data<double>()[1], 7.5);
  EXPECT_EQ(mxGetIr(s.get())[0], 0u);
  EXPECT_EQ(mxGetIr(s.get())[1], 2u);
  // There is one more entry than columns. Column c owns the stored values from jc[c] up to but
  // excluding jc[c + 1], so 0, 0, 1, 1, 2 says that columns 0 and 2 are empty.
  const std::vector<mwIndex> jc(mxGetJc(s.get()), mxGetJc(s.get()) + 5);
  EXPECT_EQ(jc, (std::vector<mwIndex>{0, 0, 1, 1, 2}));
  // Octave's scalar read of a sparse array is its first stored value.
  EXPECT_EQ(mxGetScalar(s.get()), -1);
  Array none = Array::sparse(2000, 2000);
  EXPECT_EQ(mxGetNzmax(none.get()), 1u);  // one slot even when nothing is stored
  EXPECT_EQ(mxGetScalar(none.get()), 0);
  Array flags = Array::sparse_logical(2, 2, {{1, 1, 1}});
  EXPECT_EQ(mxGetClassID(flags.get()), mxLOGICAL_CLASS);
  EXPECT_EQ(mxGetElementSize(flags.get()), 1u);
  EXPECT_FALSE(mxIsSparse(Array::zeros<double>({2, 2}).get()));

  Array copy = s.clone();
  EXPECT_TRUE(copy.same_bytes(s));
  // Moves 7.5 from row 2 to row 1 while the values stay the same. The comparison must therefore
  // look at the row indices too, and the clone must own its index array.
  mxGetIr(copy.get())[1] = 1;
  EXPECT_FALSE(copy.same_bytes(s));
}

TEST(NativeHost, CellsAndStructsReportPointerElementsAndRefuseTheScalarRead) {
  Array cell = Array::cell({2, 2});
  EXPECT_EQ(mxGetClassID(cell.get()), mxCELL_CLASS);
  EXPECT_EQ(mxGetElementSize(cell.get()), 8u);
  EXPECT_EQ(mxGetNumberOfElements(cell.get()), 4u);
  // The data of a cell is an array of member pointers, which is why the element size above is that
  // of a pointer.
  EXPECT_EQ(static_cast<mxArray**>(mxGetData(cell.get()))[3], mxGetCell(cell.get(), 3));
  EXPECT_EQ(mxGetClassID(mxGetCell(cell.get(), 3)), mxDOUBLE_CLASS);
  Array record = Array::structure({1, 3});
  EXPECT_EQ(mxGetClassID(record.get()), mxSTRUCT_CLASS);
  EXPECT_EQ(mxGetElementSize(record.get()), 8u);
  Array handle = Array::function_handle();
  EXPECT_EQ(mxGetClassID(handle.get()), mxFUNCTION_CLASS);
  EXPECT_EQ(mxGetNumberOfElements(handle.get()), 1u);

  // Returns the host's error text, or an empty string when the read succeeds, so a missing error
  // fails the comparisons below.
  auto scalar_text = [](const Array& a) {
    try {
      mxGetScalar(a.get());
    } catch (const native::HostError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(scalar_text(cell), "octave_base_value::double_value (): wrong type argument 'cell'");
  // The wording depends on the size: a 1 x 1 struct is a 'scalar struct', while the 1 x 3 record
  // is a 'struct'.
  EXPECT_EQ(scalar_text(Array::structure({1, 1})),
            "octave_base_value::double_value (): wrong type argument 'scalar struct'");
  EXPECT_EQ(scalar_text(record),
            "octave_base_value::double_value (): wrong type argument 'struct'");
  EXPECT_EQ(scalar_text(handle),
            "octave_base_value::double_value (): wrong type argument 'function handle'");

  // Copies are deep and compare member by member.
  Array copy = cell.clone();
  EXPECT_TRUE(copy.same_bytes(cell));
  EXPECT_NE(mxGetCell(copy.get(), 0), mxGetCell(cell.get(), 0));
  // Replacing a member of the copy must leave the original alone and make the two compare unequal.
  mxSetCell(copy.get(), 0, mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL));
  EXPECT_FALSE(copy.same_bytes(cell));
  EXPECT_TRUE(record.clone().same_bytes(record));
  EXPECT_TRUE(handle.clone().same_bytes(handle));
}

TEST(NativeHostDeathTest, AFunctionHandleHasNoDataToGive) {
  Array handle = Array::function_handle();
  // These calls end the process instead of throwing, so they need a death test, which runs them in
  // a child process and searches its error output for the given words.
  EXPECT_DEATH(mxGetData(handle.get()), "function handle");
  EXPECT_DEATH(mxGetElementSize(handle.get()), "function handle");
}

}  // namespace
}  // namespace patchfield::testing
