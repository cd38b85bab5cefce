/*
 * Implements the arrays behind the MEX functions: one heap-allocated mxArray_tag describes full,
 * sparse, cell, struct and function handle arrays by class, shape and a data block. The creation
 * functions go through create, create_holder or create_sparse, which register the new array with
 * the running call's scope. Storing an array in a cell or struct, or destroying it, takes it off
 * that register, so the scope will not free it a second time. Buffers from mxMalloc are registered
 * too, until mxFree or mxSetData takes them. Errors leave as HostError exceptions, except that
 * asking a function handle for its data or element size aborts the process.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/native/call_scope.h"
#include "host/native/native_host.h"

// Owns its data block, which mxDestroyArray releases with std::free; there is no destructor to do
// it, so a plain delete is right only while data is null.
struct mxArray_tag {
  mxClassID class_id = mxDOUBLE_CLASS;
  // Has at least two entries once created, which mxGetM and mxGetN rely on.
  std::vector<mwSize> dims{0, 0};
  // Numeric data; the member pointers of a cell (one per element) or of a
  // struct (fields per element); the stored values of a sparse array.
  void* data = nullptr;
  // Only a flag: no storage for imaginary parts is allocated.
  bool complex = false;
  // Sparse arrays, compressed by columns as Octave keeps them: nzmax slots of
  // values in data and of rows in ir, and the start of each column in jc
  // (columns + 1 entries, the last one the number of stored values).
  bool sparse = false;
  mwSize nzmax = 0;
  std::vector<mwIndex> ir, jc;
  int fields = 0;
  std::vector<std::string> field_names;  // of a struct, one per field
};

namespace {

// Aborts instead of throwing, so the catch in native::call cannot intercept it and the process
// ends.
[[noreturn]] void host_panic(const char* what) {
  std::fprintf(stderr, "native host: %s of a function handle (Octave panics here)\n", what);
  std::abort();
}

bool holds_members(const mxArray* a) {
  return a->class_id == mxCELL_CLASS || a->class_id == mxSTRUCT_CLASS;
}

// Bytes per element, also used to size the data block. Function handles and the unknown and void
// classes give 0.
std::size_t element_size(mxClassID id) {
  switch (id) {
    case mxCELL_CLASS:
    case mxSTRUCT_CLASS: return sizeof(mxArray*);
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS: return 1;
    case mxINT16_CLASS:
    case mxUINT16_CLASS: return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS: return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS: return 8;
    default: return 0;
  }
}

// Product of the dimensions: {2, 3, 4} gives 24, and a single zero gives 0.
std::size_t count_of(const std::vector<mwSize>& dims) {
  std::size_t n = 1;
  for (mwSize d : dims) n *= d;
  return n;
}

// Trailing singleton dimensions beyond the second are dropped, as hosts do.
void normalise(std::vector<mwSize>& dims) {
  while (dims.size() > 2 && dims.back() == 1) dims.pop_back();
  while (dims.size() < 2) dims.push_back(dims.empty() ? 0 : 1);
}

// Makes a zero-filled full array and returns null when the data block cannot be allocated.
mxArray* create(std::vector<mwSize> dims, mxClassID id, mxComplexity complexity) {
  normalise(dims);
  auto* a = new mxArray;
  a->class_id = id;
  a->dims = std::move(dims);
  a->complex = complexity == mxCOMPLEX;
  // At least one byte is requested, because calloc may return null for a size of zero and that
  // would look like a failure. A 3 x 4 int16 array takes 24 bytes, a 0 x 0 double takes 1.
  const std::size_t bytes = std::max<std::size_t>(1, count_of(a->dims) * element_size(id));
  a->data = std::calloc(bytes, 1);
  if (!a->data) {
    delete a;
    return nullptr;
  }
  // Registered last, so an array whose allocation failed never enters the scope.
  patchfield::native::detail::track_array(a);
  return a;
}

// An array without numeric data: a cell or struct of `slots` member pointers
// (all null), or a function handle (slots 0, no data at all).
mxArray* create_holder(std::vector<mwSize> dims, mxClassID id, std::size_t slots, int fields) {
  normalise(dims);
  auto* a = new mxArray;
  a->class_id = id;
  a->dims = std::move(dims);
  a->fields = fields;
  if (id != mxFUNCTION_CLASS) {
    // Null slots mean that no member is set; mxDestroyArray and the setters accept them.
    a->data = std::calloc(std::max<std::size_t>(slots, 1), sizeof(mxArray*));
    if (!a->data) {
      delete a;
      return nullptr;
    }
  }
  patchfield::native::detail::track_array(a);
  return a;
}

// Starts with no stored values: jc is all zeros, and the caller fills ir, jc and data. Capacity is
// fixed here, with one slot even when nzmax is 0.
mxArray* create_sparse(mwSize m, mwSize n, mwSize nzmax, mxClassID id) {
  auto* a = new mxArray;
  a->class_id = id;
  a->dims = {m, n};
  a->sparse = true;
  a->nzmax = std::max<mwSize>(nzmax, 1);
  a->ir.assign(a->nzmax, 0);
  a->jc.assign(n + 1, 0);
  a->data = std::calloc(a->nzmax, element_size(id));
  if (!a->data) {
    delete a;
    return nullptr;
  }
  patchfield::native::detail::track_array(a);
  return a;
}

mxArray** members(const mxArray* a) { return static_cast<mxArray**>(a->data); }

// 64-bit integers beyond 2^53 may be rounded, as a double cannot represent each of them.
template <class T> double element_as_double(const void* data) {
  return static_cast<double>(*static_cast<const T*>(data));
}

// Octave's text when a cell, struct or function handle is read as a number.
[[noreturn]] void wrong_type(const mxArray* a) {
  // A struct with exactly one element is reported as "scalar struct", other shapes as "struct".
  const char* type = a->class_id == mxCELL_CLASS ? "cell"
                     : a->class_id == mxSTRUCT_CLASS
                         ? (count_of(a->dims) == 1 ? "scalar struct" : "struct")
                         : "function handle";
  throw patchfield::native::HostError(
      std::string("octave_base_value::double_value (): wrong type argument '") + type + "'");
}

}  // namespace

// Does not return; the exception unwinds the gateway to native::call, which cleans up and
// rethrows. Null text becomes an empty message.
void mexErrMsgTxt(const char* text) { throw patchfield::native::HostError(text ? text : ""); }

mxClassID mxGetClassID(const mxArray* a) { return a->class_id; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsChar(const mxArray* a) { return a->class_id == mxCHAR_CLASS; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsCell(const mxArray* a) { return a->class_id == mxCELL_CLASS; }
bool mxIsStruct(const mxArray* a) { return a->class_id == mxSTRUCT_CLASS; }
bool mxIsUint8(const mxArray* a) { return a->class_id == mxUINT8_CLASS; }
// Relies on the order of mxClassID: the numeric classes run from double to uint64 without a gap,
// with logical and char before them and function handles after.
bool mxIsNumeric(const mxArray* a) {
  return a->class_id >= mxDOUBLE_CLASS && a->class_id <= mxUINT64_CLASS;
}
bool mxIsLogical(const mxArray* a) { return a->class_id == mxLOGICAL_CLASS; }
void* mxGetData(const mxArray* a) {
  if (a->class_id == mxFUNCTION_CLASS) host_panic("mxGetData");
  return a->data;
}
double* mxGetPr(const mxArray* a) { return static_cast<double*>(mxGetData(a)); }
std::size_t mxGetM(const mxArray* a) { return a->dims[0]; }
// Folds the dimensions after the first into one column count: a 2 x 3 x 4 array has M = 2 and N =
// 12.
std::size_t mxGetN(const mxArray* a) {
  std::size_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }
// Counts logical elements, also for sparse arrays. A 100 x 100 sparse matrix reports 10000 even
// with one stored value, so this must not be used as the length of its data; mxGetNzmax gives
// that.
std::size_t mxGetNumberOfElements(const mxArray* a) { return count_of(a->dims); }
std::size_t mxGetElementSize(const mxArray* a) {
  if (a->class_id == mxFUNCTION_CLASS) host_panic("mxGetElementSize");
  return element_size(a->class_id);
}

// Octave's reading: the first element; of a sparse array, its first stored
// value (0 when it stores none).
double mxGetScalar(const mxArray* a) {
  if (holds_members(a) || a->class_id == mxFUNCTION_CLASS) wrong_type(a);
  // The last jc entry is the number of stored values. Without this test the unused first slot
  // would be read.
  if (a->sparse && a->jc.back() == 0) return 0.0;
  // An empty array has a data block of one byte, too small to be read as a wider type.
  if (count_of(a->dims) == 0) return 0.0;
  switch (a->class_id) {
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS: return element_as_double<uint8_t>(a->data);
    case mxCHAR_CLASS: return element_as_double<unsigned char>(a->data);
    case mxINT8_CLASS: return element_as_double<int8_t>(a->data);
    case mxINT16_CLASS: return element_as_double<int16_t>(a->data);
    case mxUINT16_CLASS: return element_as_double<uint16_t>(a->data);
    case mxINT32_CLASS: return element_as_double<int32_t>(a->data);
    case mxUINT32_CLASS: return element_as_double<uint32_t>(a->data);
    case mxINT64_CLASS: return element_as_double<int64_t>(a->data);
    case mxUINT64_CLASS: return element_as_double<uint64_t>(a->data);
    case mxSINGLE_CLASS: return element_as_double<float>(a->data);
    case mxDOUBLE_CLASS: return element_as_double<double>(a->data);
    default: return 0.0;
  }
}

// As MATLAB's: copies at most length-1 characters and a NUL; returns 1 when
// the text was cut or the array is not a char array (then nothing is copied).
int mxGetString(const mxArray* a, char* buffer, mwSize length) {
  // With length 0 there is no room even for the NUL, so the buffer is left untouched.
  if (a->class_id != mxCHAR_CLASS || length == 0) return 1;
  const std::size_t n = count_of(a->dims);
  // One byte is kept for the NUL. Seven characters with length 5 copy 4 and return 1; with length
  // 8 all 7 fit and the result is 0.
  const std::size_t copied = std::min<std::size_t>(n, length - 1);
  std::memcpy(buffer, a->data, copied);
  buffer[copied] = '\0';
  return copied < n ? 1 : 0;
}

double mxGetNaN(void) { return std::numeric_limits<double>::quiet_NaN(); }

mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID class_id, mxComplexity complexity) {
  return create({m, n}, class_id, complexity);
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID class_id,
                              mxComplexity complexity) {
  return create(std::vector<mwSize>(dims, dims + ndim), class_id, complexity);
}

mxArray* mxCreateString(const char* text) {
  const std::size_t n = std::strlen(text);
  // Empty text becomes 0 x 0, while "abc" becomes 1 x 3. The NUL is not stored, so readers must
  // take the length from the dimensions.
  mxArray* a = create({n == 0 ? 0u : 1u, n}, mxCHAR_CLASS, mxREAL);
  std::memcpy(a->data, text, n);
  return a;
}

mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
  mxArray* a = create_sparse(m, n, nzmax, mxDOUBLE_CLASS);
  if (a) a->complex = complexity == mxCOMPLEX;
  return a;
}
mxArray* mxCreateSparseLogicalMatrix(mwSize m, mwSize n, mwSize nzmax) {
  return create_sparse(m, n, nzmax, mxLOGICAL_CLASS);
}
// Null for a full array. The pointer refers to the array's own vector and is valid until the array
// is destroyed.
mwIndex* mxGetIr(const mxArray* a) {
  return a->sparse ? const_cast<mwIndex*>(a->ir.data()) : nullptr;
}
mwIndex* mxGetJc(const mxArray* a) {
  return a->sparse ? const_cast<mwIndex*>(a->jc.data()) : nullptr;
}
// For a sparse array this is the capacity, which can exceed the number of stored values in the
// last jc entry.
mwSize mxGetNzmax(const mxArray* a) { return a->sparse ? a->nzmax : count_of(a->dims); }

mxArray* mxCreateCellMatrix(mwSize m, mwSize n) {
  return create_holder({m, n}, mxCELL_CLASS, m * n, 0);
}
// The cell keeps ownership of the returned member, which may be null. The index is not checked.
mxArray* mxGetCell(const mxArray* a, mwIndex index) { return members(a)[index]; }
void mxSetCell(mxArray* a, mwIndex index, mxArray* value) {
  patchfield::native::detail::untrack_array(value);  // the cell owns it now
  // The previous member is destroyed, so pointers obtained earlier with mxGetCell become invalid.
  mxDestroyArray(members(a)[index]);
  members(a)[index] = value;
}

// Names are copied into the struct, so the caller's strings need not outlive the call. A null list
// or a null entry leaves an empty name.
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** field_names) {
  mxArray* a =
      create_holder({m, n}, mxSTRUCT_CLASS, m * n * static_cast<std::size_t>(nfields), nfields);
  if (a) {
    a->field_names.resize(nfields);
    for (int f = 0; f < nfields && field_names; ++f)
      a->field_names[f] = field_names[f] ? field_names[f] : "";
  }
  return a;
}
const char* mxGetFieldNameByNumber(const mxArray* a, int field) {
  return field >= 0 && field < a->fields ? a->field_names[field].c_str() : nullptr;
}
// Returns the first match, or -1 when the struct has no such field.
int mxGetFieldNumber(const mxArray* a, const char* field_name) {
  const auto f = std::find(a->field_names.begin(), a->field_names.end(), field_name);
  return f == a->field_names.end() ? -1 : static_cast<int>(f - a->field_names.begin());
}
mxArray* mxGetField(const mxArray* a, mwIndex index, const char* field_name) {
  const int field = mxGetFieldNumber(a, field_name);
  return field < 0 || index >= count_of(a->dims) ? nullptr : mxGetFieldByNumber(a, index, field);
}
// With an unknown field or an index out of range nothing is stored, and value stays with its
// current owner.
void mxSetField(mxArray* a, mwIndex index, const char* field_name, mxArray* value) {
  const int field = mxGetFieldNumber(a, field_name);
  if (field >= 0 && index < count_of(a->dims)) mxSetFieldByNumber(a, index, field, value);
}
int mxGetNumberOfFields(const mxArray* a) { return a->fields; }
// The fields of one element lie side by side: with 3 fields, field 1 of element 2 is in slot 2 * 3
// + 1 = 7. Neither argument is checked here, unlike in mxGetField.
mxArray* mxGetFieldByNumber(const mxArray* a, mwIndex index, int field) {
  return members(a)[index * a->fields + field];
}
void mxSetFieldByNumber(mxArray* a, mwIndex index, int field, mxArray* value) {
  // Ownership passes to the struct, so the call's scope must forget the value or it would be freed
  // twice.
  patchfield::native::detail::untrack_array(value);
  mxArray*& slot = members(a)[index * a->fields + field];
  mxDestroyArray(slot);
  slot = value;
}

// Frees the array and, recursively, its members; null is accepted, which lets callers pass empty
// slots.
void mxDestroyArray(mxArray* a) {
  if (!a) return;
  patchfield::native::detail::untrack_array(a);
  if (holds_members(a)) {
    // The slot count comes from the current shape, so a reshaped cell or struct must keep its
    // element count for its members to be found.
    const std::size_t slots =
        a->class_id == mxCELL_CLASS ? count_of(a->dims) : count_of(a->dims) * a->fields;
    for (std::size_t i = 0; i < slots; ++i) mxDestroyArray(members(a)[i]);
  }
  std::free(a->data);
  delete a;
}

mxArray* patchfield::native::detail::create_function_handle() {
  return create_holder({1, 1}, mxFUNCTION_CLASS, 0, 0);
}

void* mxMalloc(std::size_t bytes) {
  // Asks for at least one byte, since malloc may return null for zero.
  void* p = std::malloc(std::max<std::size_t>(bytes, 1));
  if (p) patchfield::native::detail::track_buffer(p);
  return p;
}

void mxFree(void* pointer) {
  patchfield::native::detail::untrack_buffer(pointer);
  std::free(pointer);
}

// Takes over the buffer, which must come from mxMalloc or malloc because it is later released with
// std::free. Its size is not checked against the shape, and the old block is freed, so earlier
// mxGetData pointers become invalid.
void mxSetData(mxArray* a, void* data) {
  patchfield::native::detail::untrack_buffer(data);
  std::free(a->data);
  a->data = data;
}

// Changes the shape only; the data block is neither resized nor moved, so the new dimensions must
// fit it. {4, 1, 1} is stored as 4 x 1.
int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndim) {
  a->dims.assign(dims, dims + ndim);
  normalise(a->dims);
  return 0;
}
