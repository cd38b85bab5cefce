// What every gateway needs of the host: class tests, 32-bit checked shapes,
// typed data, scalar reads, output creation and one error boundary.
//
// A gateway body runs inside host::run(). It reports a refused call by
// throwing (host::fail, or a core validation error); run() turns that into the
// host's error exit after every destructor has run, since a C++ exception
// that escaped mexFunction would take the host process down.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/classes.h"
#include "host/mex_api.h"

namespace patchfield::host {

// A call refused by a gateway; its text is the host's error message.
struct CallError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const std::string& text) { throw CallError(text); }

// The names of a module's argument slots, written beside its enum of slots
// (one name per slot, which the table checks), for every message and read
// that names an argument:
//   enum { kImage, kX, kY, kSlotCount };
//   constexpr host::SlotNames<kSlotCount> kSlotNames = {"A", "X", "Y"};
//   host::numel(prhs[kX], kSlotNames[kX]);
template <std::size_t N> class SlotNames {
 public:
  template <class... Names>
  constexpr SlotNames(Names... names) : names_{names...} {  // NOLINT: a table reads as a list
    static_assert(sizeof...(Names) == N, "one name per slot");
  }
  constexpr const char* operator[](std::size_t slot) const { return names_[slot]; }

 private:
  const char* names_[N];
};

template <class T> bool is(const mxArray* a) { return mxGetClassID(a) == MxClass<T>::id; }

// Arrays whose data are no numbers: a cell or struct array holds the host's
// pointers to its members, a function handle holds nothing that can be read
// (Octave aborts when asked for its data). Null for every other class.
inline const char* container_kind(const mxArray* a) {
  switch (mxGetClassID(a)) {
    case mxCELL_CLASS: return "a cell array";
    case mxSTRUCT_CLASS: return "a struct array";
    case mxFUNCTION_CLASS: return "a function handle";
    default: return nullptr;
  }
}

// Refuses an array whose data a module reads directly, when those data are
// not its elements: containers and handles, and sparse arrays, which hold
// only their stored values. Called after a module's own checks, before the
// first read.
inline void require_full(const mxArray* a, const char* name) {
  if (const char* kind = container_kind(a)) {
    fail(std::string(name) + " is " + kind + "; it must be a numeric array");
  }
  if (mxIsSparse(a)) fail(std::string(name) + " is sparse; it must be full");
}

inline int32_t checked_count(std::size_t value, const char* name, const char* what) {
  if (value > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
    fail(std::string(name) + " has " + std::to_string(value) + " " + what +
         "; the limit is 2147483647");
  }
  return static_cast<int32_t>(value);
}

// Rows, columns (the product of all dimensions after the first) and element
// count, each refused when it does not fit a signed 32-bit integer.
inline int32_t rows(const mxArray* a, const char* name) {
  return checked_count(mxGetM(a), name, "rows");
}
inline int32_t cols(const mxArray* a, const char* name) {
  return checked_count(mxGetN(a), name, "columns");
}
inline int32_t numel(const mxArray* a, const char* name) {
  return checked_count(mxGetNumberOfElements(a), name, "elements");
}
inline std::vector<int32_t> dims(const mxArray* a, const char* name) {
  const mwSize* d = mxGetDimensions(a);
  std::vector<int32_t> out;
  for (mwSize i = 0; i < mxGetNumberOfDimensions(a); ++i) {
    out.push_back(checked_count(static_cast<std::size_t>(d[i]), name, "elements in a dimension"));
  }
  numel(a, name);
  return out;
}

template <class T> typename MxClass<T>::element* data(const mxArray* a) {
  return static_cast<typename MxClass<T>::element*>(mxGetData(a));
}

// Whether two arrays' data overlap in at least one byte (arrays without
// elements share nothing).
inline bool share_data(const mxArray* a, const mxArray* b) {
  auto bytes = [](const mxArray* x) -> std::size_t {
    if (container_kind(x)) return 0;
    return (mxIsSparse(x) ? mxGetNzmax(x) : mxGetNumberOfElements(x)) * mxGetElementSize(x);
  };
  const std::size_t a_bytes = bytes(a), b_bytes = bytes(b);
  if (a_bytes == 0 || b_bytes == 0) return false;
  const auto a_begin = reinterpret_cast<std::uintptr_t>(mxGetData(a));
  const auto b_begin = reinterpret_cast<std::uintptr_t>(mxGetData(b));
  return a_begin < b_begin + b_bytes && b_begin < a_begin + a_bytes;
}

// Refuses one array, or overlapping ones, passed for an array that the module
// writes and for another argument.
inline void require_distinct(const mxArray* written, const char* written_name, const mxArray* other,
                             const char* other_name) {
  if (share_data(written, other)) {
    fail(std::string(written_name) + " and " + other_name + " share their data; pass two arrays");
  }
}

// The first element, read as T (the class test has fixed the class).
template <class T> typename MxClass<T>::element first(const mxArray* a, const char* name) {
  require_full(a, name);
  if (mxGetNumberOfElements(a) == 0) fail(std::string(name) + " is empty; it must hold a value");
  return data<T>(a)[0];
}

// The host's scalar read of any numeric class (of a sparse array, its first
// stored value, as the host reads it).
inline double scalar(const mxArray* a, const char* name) {
  if (const char* kind = container_kind(a)) {
    fail(std::string(name) + " is " + kind + "; it must be a numeric scalar");
  }
  if (mxGetNumberOfElements(a) == 0) fail(std::string(name) + " is empty; it must hold a value");
  return mxGetScalar(a);
}

// The characters of a char array as the host's string read gives them,
// cut to the first `kept`; nullopt for an array of any other class. The
// whole text is read first: a host may copy nothing into a buffer too short
// for it (so a long text keeps its first characters).
inline std::optional<std::string> text(const mxArray* a, std::size_t kept = std::string::npos) {
  if (!mxIsChar(a)) return std::nullopt;
  std::vector<char> buffer(4 * mxGetNumberOfElements(a) + 1, '\0');
  mxGetString(a, buffer.data(), buffer.size());
  const std::size_t length = std::strlen(buffer.data());
  return std::string(buffer.data(), length < kept ? length : kept);
}

// The scalar read truncated toward zero, as an integer of 64 bits so that the
// caller decides how to reduce it (NaN reads as 0).
inline int64_t truncated(const mxArray* a, const char* name) {
  const double v = std::trunc(scalar(a, name));
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// A new zero-filled real array of the class of tag T.
template <class T> mxArray* create_matrix(int32_t m, int32_t n) {
  mxArray* a =
      mxCreateNumericMatrix(static_cast<mwSize>(m), static_cast<mwSize>(n), MxClass<T>::id, mxREAL);
  if (!a) fail("out of memory");
  return a;
}
inline mxArray* create_array(const std::vector<int32_t>& shape, mxClassID id) {
  std::vector<mwSize> d(shape.begin(), shape.end());
  mxArray* a = mxCreateNumericArray(static_cast<mwSize>(d.size()), d.data(), id, mxREAL);
  if (!a) fail("out of memory");
  return a;
}

// Runs a gateway body; any refusal ends the call through the error exit.
template <class Body> void run(Body&& body) {
  char message[1024];
  try {
    body();
    return;
  } catch (const std::bad_alloc&) {
    std::strcpy(message, "out of memory");
  } catch (const std::exception& e) {
    std::strncpy(message, e.what(), sizeof message - 1);
    message[sizeof message - 1] = '\0';
  }
  mexErrMsgTxt(message);
}

}  // namespace patchfield::host
