#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/native/call_scope.h"
#include "host/native/native_host.h"

struct mxArray_tag {
  mxClassID class_id = mxDOUBLE_CLASS;
  std::vector<mwSize> dims{0, 0};
  void* data = nullptr;
  bool complex = false;
  std::vector<std::string> field_names;  // structure arrays
  std::vector<mxArray*> fields;          // field f of element i at i * field_names.size() + f
};

namespace {

std::size_t element_size(mxClassID id) {
  switch (id) {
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

mxArray* create(std::vector<mwSize> dims, mxClassID id, mxComplexity complexity) {
  normalise(dims);
  auto* a = new mxArray;
  a->class_id = id;
  a->dims = std::move(dims);
  a->complex = complexity == mxCOMPLEX;
  const std::size_t bytes = std::max<std::size_t>(1, count_of(a->dims) * element_size(id));
  a->data = std::calloc(bytes, 1);
  if (!a->data) {
    delete a;
    return nullptr;
  }
  patchfield::native::detail::track_array(a);
  return a;
}

template <class T> double element_as_double(const void* data) {
  return static_cast<double>(*static_cast<const T*>(data));
}

}  // namespace

void mexErrMsgTxt(const char* text) { throw patchfield::native::HostError(text ? text : ""); }

mxClassID mxGetClassID(const mxArray* a) { return a->class_id; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsChar(const mxArray* a) { return a->class_id == mxCHAR_CLASS; }
bool mxIsSparse(const mxArray*) { return false; }
bool mxIsUint8(const mxArray* a) { return a->class_id == mxUINT8_CLASS; }
bool mxIsNumeric(const mxArray* a) { return a->class_id >= mxDOUBLE_CLASS && a->class_id <= mxUINT64_CLASS; }
bool mxIsLogical(const mxArray* a) { return a->class_id == mxLOGICAL_CLASS; }
void* mxGetData(const mxArray* a) { return a->data; }
double* mxGetPr(const mxArray* a) { return static_cast<double*>(a->data); }
std::size_t mxGetM(const mxArray* a) { return a->dims[0]; }
std::size_t mxGetN(const mxArray* a) {
  std::size_t n = 1;
  for (std::size_t i = 1; i < a->dims.size(); ++i) n *= a->dims[i];
  return n;
}
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* a) { return a->dims.data(); }
std::size_t mxGetNumberOfElements(const mxArray* a) { return count_of(a->dims); }
std::size_t mxGetElementSize(const mxArray* a) { return element_size(a->class_id); }

double mxGetScalar(const mxArray* a) {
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
  if (a->class_id != mxCHAR_CLASS || length == 0) return 1;
  const std::size_t n = count_of(a->dims);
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
  mxArray* a = create({n == 0 ? 0u : 1u, n}, mxCHAR_CLASS, mxREAL);
  std::memcpy(a->data, text, n);
  return a;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** field_names) {
  mxArray* a = create({m, n}, mxSTRUCT_CLASS, mxREAL);
  if (!a) return nullptr;
  a->field_names.assign(field_names, field_names + nfields);
  a->fields.assign(count_of(a->dims) * nfields, nullptr);
  return a;
}

bool mxIsStruct(const mxArray* a) { return a->class_id == mxSTRUCT_CLASS; }
int mxGetNumberOfFields(const mxArray* a) { return static_cast<int>(a->field_names.size()); }

const char* mxGetFieldNameByNumber(const mxArray* a, int number) {
  if (number < 0 || number >= mxGetNumberOfFields(a)) return nullptr;
  return a->field_names[number].c_str();
}

namespace {
mxArray** field_slot(const mxArray* a, mwIndex index, const char* field_name) {
  if (!mxIsStruct(a) || index >= count_of(a->dims)) return nullptr;
  const auto f = std::find(a->field_names.begin(), a->field_names.end(), field_name);
  if (f == a->field_names.end()) return nullptr;
  return const_cast<mxArray**>(&a->fields[index * a->field_names.size() + (f - a->field_names.begin())]);
}
}  // namespace

mxArray* mxGetField(const mxArray* a, mwIndex index, const char* field_name) {
  mxArray** slot = field_slot(a, index, field_name);
  return slot ? *slot : nullptr;
}

void mxSetField(mxArray* a, mwIndex index, const char* field_name, mxArray* value) {
  mxArray** slot = field_slot(a, index, field_name);
  if (!slot) return;
  if (*slot && *slot != value) mxDestroyArray(*slot);
  patchfield::native::detail::untrack_array(value);  // owned by the structure now
  *slot = value;
}

void mxDestroyArray(mxArray* a) {
  if (!a) return;
  for (mxArray* field : a->fields) mxDestroyArray(field);
  patchfield::native::detail::untrack_array(a);
  std::free(a->data);
  delete a;
}

void* mxMalloc(std::size_t bytes) {
  void* p = std::malloc(std::max<std::size_t>(bytes, 1));
  if (p) patchfield::native::detail::track_buffer(p);
  return p;
}

void mxFree(void* pointer) {
  patchfield::native::detail::untrack_buffer(pointer);
  std::free(pointer);
}

void mxSetData(mxArray* a, void* data) {
  patchfield::native::detail::untrack_buffer(data);
  std::free(a->data);
  a->data = data;
}

int mxSetDimensions(mxArray* a, const mwSize* dims, mwSize ndim) {
  a->dims.assign(dims, dims + ndim);
  normalise(a->dims);
  return 0;
}
