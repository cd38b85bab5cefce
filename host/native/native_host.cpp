/*
 * Runs a registered gateway from C++ and cleans up after it, and builds, copies and compares the
 * arrays passed to it. call() finds the module by name, points current_scope at a fresh CallScope
 * and invokes the gateway; meanwhile the host's allocation functions report what they create
 * through track_array and track_buffer. Tracked buffers, and tracked arrays not stored in plhs,
 * are released when the gateway returns or throws, and the outputs come back as owning Array
 * objects. Outside a call the tracking functions do nothing, so arrays built by the caller are
 * released by their Array alone.
 */
#include "host/native/native_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "host/native/call_scope.h"

namespace patchfield::native {
namespace detail {
namespace {

// What one module call created; null outside a call.
struct CallScope {
  // Holds top-level arrays: one that is destroyed or stored in a cell or struct is taken out
  // again, so the cleanup does not free it twice.
  std::unordered_set<mxArray*> arrays;
  std::unordered_set<void*> buffers;
};
// Each thread has its own pointer, so calls on different threads keep separate books; an array
// created on a helper thread is not recorded in the caller's scope.
thread_local CallScope* current_scope = nullptr;

}  // namespace

void track_array(mxArray* a) {
  if (current_scope) current_scope->arrays.insert(a);
}
void untrack_array(mxArray* a) {
  if (current_scope) current_scope->arrays.erase(a);
}
void track_buffer(void* p) {
  if (current_scope) current_scope->buffers.insert(p);
}
void untrack_buffer(void* p) {
  if (current_scope) current_scope->buffers.erase(p);
}

}  // namespace detail

// The self-assignment test matters: without it the array would be destroyed and the handle then
// left null.
Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    mxDestroyArray(array_);
    array_ = other.array_;
    other.array_ = nullptr;
  }
  return *this;
}

Array::~Array() { mxDestroyArray(array_); }

Array Array::zeros(mxClassID class_id, std::vector<std::size_t> dims) {
  return Array(mxCreateNumericArray(dims.size(), dims.data(), class_id, mxREAL));
}

// Values beyond the element count throw before any write, and the half-built array is released by
// its destructor; fewer values leave false in the rest.
Array Array::logical(std::vector<std::size_t> dims, const std::vector<bool>& values) {
  Array a = zeros(mxLOGICAL_CLASS, std::move(dims));
  if (values.size() > a.numel()) throw std::invalid_argument("Array::logical: too many values");
  for (std::size_t i = 0; i < values.size(); ++i) a.data<mxLogical>()[i] = values[i] ? 1 : 0;
  return a;
}

// The text ends at the first NUL, because mxCreateString receives a C string and measures it with
// strlen.
Array Array::text(const std::string& chars) { return Array(mxCreateString(chars.c_str())); }

Array Array::complex(mxClassID class_id, std::vector<std::size_t> dims) {
  return Array(mxCreateNumericArray(dims.size(), dims.data(), class_id, mxCOMPLEX));
}

std::vector<std::size_t> Array::dims() const {
  const mwSize* d = mxGetDimensions(array_);
  return std::vector<std::size_t>(d, d + mxGetNumberOfDimensions(array_));
}

namespace {

// Builds the compressed-column layout from entries in any order. For a 3 x 3 matrix with (row,
// col) entries (2,0), (0,2), (1,0), sorting gives (1,0), (2,0), (0,2), so ir is 1, 2, 0 and jc
// ends as 0, 2, 2, 3. Duplicate positions are not merged; each keeps its own slot.
Array sparse_of(mxClassID id, std::size_t rows, std::size_t cols,
                std::vector<Array::Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Array::Entry& x, const Array::Entry& y) {
    return x.col != y.col ? x.col < y.col : x.row < y.row;
  });
  Array a(id == mxLOGICAL_CLASS ? mxCreateSparseLogicalMatrix(rows, cols, entries.size())
                                : mxCreateSparse(rows, cols, entries.size(), mxREAL));
  mwIndex* ir = mxGetIr(a.get());
  mwIndex* jc = mxGetJc(a.get());
  for (std::size_t e = 0; e < entries.size(); ++e) {
    // Checked before the writes below, since a column past the end would index beyond jc.
    if (entries[e].row >= rows || entries[e].col >= cols) {
      throw std::invalid_argument("Array::sparse: entry outside the matrix");
    }
    ir[e] = entries[e].row;
    // Counts are stored one place to the right, so that the running sum below turns jc[c] into the
    // start of column c and jc[cols] into the total. In the example the counts are 0, 2, 0, 1.
    ++jc[entries[e].col + 1];
    if (id == mxLOGICAL_CLASS) {
      a.data<mxLogical>()[e] = entries[e].value != 0;
    } else {
      a.data<double>()[e] = entries[e].value;
    }
  }
  for (std::size_t c = 0; c < cols; ++c) jc[c + 1] += jc[c];
  return a;
}

// Members of a cell (one per element) or struct (fields per element).
std::size_t member_count(const mxArray* a) {
  const std::size_t n = mxGetNumberOfElements(a);
  return mxGetClassID(a) == mxCELL_CLASS ? n : n * mxGetNumberOfFields(a);
}
mxArray* const* members_of(const mxArray* a) { return static_cast<mxArray* const*>(mxGetData(a)); }

// Deep copy by recursion through cells and structs; the result shares no storage with the source.
mxArray* copy_of(const mxArray* a) {
  const mxClassID id = mxGetClassID(a);
  const mwSize* d = mxGetDimensions(a);
  const mwSize nd = mxGetNumberOfDimensions(a);
  // Handled before the generic paths because mxGetData and mxGetElementSize abort on a function
  // handle.
  if (id == mxFUNCTION_CLASS) return detail::create_function_handle();
  if (id == mxCELL_CLASS || id == mxSTRUCT_CLASS) {
    const std::size_t n = mxGetNumberOfElements(a);
    std::vector<const char*> names;
    for (int f = 0; id == mxSTRUCT_CLASS && f < mxGetNumberOfFields(a); ++f)
      names.push_back(mxGetFieldNameByNumber(a, f));
    mxArray* copy = id == mxCELL_CLASS
                        ? mxCreateCellMatrix(n, 1)
                        : mxCreateStructMatrix(n, 1, mxGetNumberOfFields(a), names.data());
    // The copy is created as n x 1 to get the right number of slots, then given the real shape;
    // the element count is the same, so the slots still match.
    mxSetDimensions(copy, d, nd);
    for (std::size_t i = 0; i < member_count(a); ++i) {
      // A null member stays null in the copy, as the slots start out null.
      if (members_of(a)[i]) static_cast<mxArray**>(mxGetData(copy))[i] = copy_of(members_of(a)[i]);
    }
    return copy;
  }
  const std::size_t element = mxGetElementSize(a);
  if (mxIsSparse(a)) {
    const std::size_t cols = mxGetN(a);
    mxArray* copy = id == mxLOGICAL_CLASS
                        ? mxCreateSparseLogicalMatrix(mxGetM(a), cols, mxGetNzmax(a))
                        : mxCreateSparse(mxGetM(a), cols, mxGetNzmax(a), mxREAL);
    // Copies the full capacity, including slots beyond the stored values, so that a later byte
    // comparison of the two arrays sees equal buffers.
    std::memcpy(mxGetData(copy), mxGetData(a), mxGetNzmax(a) * element);
    std::memcpy(mxGetIr(copy), mxGetIr(a), mxGetNzmax(a) * sizeof(mwIndex));
    std::memcpy(mxGetJc(copy), mxGetJc(a), (cols + 1) * sizeof(mwIndex));
    return copy;
  }
  mxArray* copy = mxCreateNumericArray(nd, d, id, mxIsComplex(a) ? mxCOMPLEX : mxREAL);
  std::memcpy(mxGetData(copy), mxGetData(a), mxGetNumberOfElements(a) * element);
  return copy;
}

// Compares bits, not numbers: two NaNs with the same bit pattern match, while 0.0 and -0.0 differ.
bool same(const mxArray* a, const mxArray* b) {
  const mxClassID id = mxGetClassID(a);
  // The dimension counts are compared first, so std::equal cannot read past the end of b's shorter
  // list.
  if (id != mxGetClassID(b) || mxIsSparse(a) != mxIsSparse(b) ||
      mxGetNumberOfDimensions(a) != mxGetNumberOfDimensions(b) ||
      !std::equal(mxGetDimensions(a), mxGetDimensions(a) + mxGetNumberOfDimensions(a),
                  mxGetDimensions(b))) {
    return false;
  }
  if (id == mxFUNCTION_CLASS) return true;
  if (id == mxCELL_CLASS || id == mxSTRUCT_CLASS) {
    // Structs of equal shape may still have different field counts, and the loop below indexes
    // both member lists with one counter.
    if (member_count(a) != member_count(b)) return false;
    for (std::size_t i = 0; i < member_count(a); ++i) {
      const mxArray* x = members_of(a)[i];
      const mxArray* y = members_of(b)[i];
      if ((x == nullptr) != (y == nullptr) || (x && !same(x, y))) return false;
    }
    return true;
  }
  const std::size_t element = mxGetElementSize(a);
  if (mxIsSparse(a)) {
    // Compares capacity, not the number of stored values, so equal contents with different nzmax
    // count as different.
    const std::size_t n = mxGetNzmax(a);
    return n == mxGetNzmax(b) && std::memcmp(mxGetData(a), mxGetData(b), n * element) == 0 &&
           std::memcmp(mxGetIr(a), mxGetIr(b), n * sizeof(mwIndex)) == 0 &&
           std::memcmp(mxGetJc(a), mxGetJc(b), (mxGetN(a) + 1) * sizeof(mwIndex)) == 0;
  }
  return std::memcmp(mxGetData(a), mxGetData(b), mxGetNumberOfElements(a) * element) == 0;
}

}  // namespace

Array Array::sparse(std::size_t rows, std::size_t cols, std::vector<Entry> entries) {
  return sparse_of(mxDOUBLE_CLASS, rows, cols, std::move(entries));
}
Array Array::sparse_logical(std::size_t rows, std::size_t cols, std::vector<Entry> entries) {
  return sparse_of(mxLOGICAL_CLASS, rows, cols, std::move(entries));
}

// Each element gets its own 0 x 0 double, which the cell then owns. A zero in dims gives n = 0 and
// no members.
Array Array::cell(std::vector<std::size_t> dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  Array a(mxCreateCellMatrix(n, 1));
  mxSetDimensions(a.get(), dims.data(), dims.size());
  for (std::size_t i = 0; i < n; ++i)
    mxSetCell(a.get(), i, mxCreateNumericMatrix(0, 0, mxDOUBLE_CLASS, mxREAL));
  return a;
}

Array Array::structure(std::vector<std::size_t> dims) {
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  const char* field = "value";
  Array a(mxCreateStructMatrix(n, 1, 1, &field));
  mxSetDimensions(a.get(), dims.data(), dims.size());
  for (std::size_t i = 0; i < n; ++i) {
    mxSetFieldByNumber(a.get(), i, 0, mxCreateNumericMatrix(1, 1, mxDOUBLE_CLASS, mxREAL));
  }
  return a;
}

Array Array::function_handle() { return Array(detail::create_function_handle()); }

Array Array::clone() const { return Array(array_ ? copy_of(array_) : nullptr); }

// Two handles without an array are equal; one with and one without are not.
bool Array::same_bytes(const Array& other) const {
  if (!array_ || !other.array_) return array_ == other.array_;
  return same(array_, other.array_);
}

std::vector<Array> call(std::string_view name, int nlhs, std::initializer_list<const Array*> args) {
  // Naming the vector type selects the other overload; passing args straight on would call this
  // one again.
  return call(name, nlhs, std::vector<const Array*>(args));
}

std::vector<Array> call(std::string_view name, int nlhs, const std::vector<const Array*>& args) {
  const auto& gateways = registered_gateways();
  auto found = std::find_if(gateways.begin(), gateways.end(),
                            [&](const RegisteredGateway& g) { return name == g.name; });
  // An unknown name throws before the scope is installed, so there is nothing to undo.
  if (found == gateways.end()) throw std::invalid_argument("no module named " + std::string(name));

  std::vector<const mxArray*> prhs;
  for (const Array* a : args) prhs.push_back(a ? a->get() : nullptr);
  // There is room for plhs[0] even when nlhs is 0, because a gateway may store one output then,
  // plus one spare slot. nlhs = 0 gives 2 slots, nlhs = 2 gives 3.
  std::vector<mxArray*> plhs(std::max(nlhs, 1) + 1, nullptr);

  detail::CallScope scope;
  detail::current_scope = &scope;
  auto release_scope = [&] {
    // Must be cleared before the loops: mxDestroyArray untracks what it destroys, and with the
    // scope still active it would erase from the set being iterated.
    detail::current_scope = nullptr;
    for (void* p : scope.buffers) std::free(p);
    for (mxArray* a : scope.arrays) {
      if (std::find(plhs.begin(), plhs.end(), a) == plhs.end()) mxDestroyArray(a);
    }
  };
  try {
    found->function(nlhs, plhs.data(), static_cast<int>(prhs.size()), prhs.data());
  } catch (...) {
    release_scope();
    // release_scope spares what is in plhs, so outputs stored before the exception are destroyed
    // here; empty slots are null and ignored.
    for (mxArray* a : plhs) mxDestroyArray(a);
    throw;
  }
  release_scope();

  std::vector<Array> outputs;
  // With nlhs = 0 the result has one element if plhs[0] was stored and none otherwise. With nlhs =
  // 2 it has two, and an output the gateway left unset becomes an Array holding null.
  const int returned = std::max(nlhs, plhs[0] ? 1 : 0);
  for (int i = 0; i < returned; ++i) outputs.emplace_back(plhs[i]);
  // Frees what was stored beyond the requested outputs, which no Array has taken over.
  for (std::size_t i = returned; i < plhs.size(); ++i) mxDestroyArray(plhs[i]);
  return outputs;
}

}  // namespace patchfield::native
