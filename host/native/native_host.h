// Calling modules from C++ without Octave or MATLAB: arrays are owning,
// column-major native buffers, modules are found by their deliverable name,
// and the host's error exit arrives as a HostError exception.
//
//   auto image = native::Array::of<uint8_t>({4, 4}, pixels);
//   auto out = native::call("BoxProj8u32s", 1, {&image, &width});
//   const int32_t* sums = out[0].data<int32_t>();
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/classes.h"
#include "host/native/native_mex.h"

namespace patchfield::native {

// The error exit of the native host: what mexErrMsgTxt reports.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using GatewayFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

struct RegisteredGateway {
  const char* name;
  GatewayFunction function;
};

// Every module of modules/, in name order (generated at configure time).
const std::vector<RegisteredGateway>& registered_gateways();

// An owning host array.
class Array {
 public:
  Array() = default;
  explicit Array(mxArray* adopted) : array_(adopted) {}
  Array(Array&& other) noexcept : array_(other.array_) { other.array_ = nullptr; }
  Array& operator=(Array&& other) noexcept;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array();

  // A zero-filled array of the given class and dimensions.
  static Array zeros(mxClassID class_id, std::vector<std::size_t> dims);
  template <class T> static Array zeros(std::vector<std::size_t> dims) {
    return zeros(host::MxClass<T>::id, std::move(dims));
  }
  // An array holding `values` in column-major order (fewer values leave zeros).
  template <class T> static Array of(std::vector<std::size_t> dims, const std::vector<T>& values) {
    Array a = zeros<T>(std::move(dims));
    if (values.size() > a.numel()) throw std::invalid_argument("Array::of: too many values");
    for (std::size_t i = 0; i < values.size(); ++i) a.data<T>()[i] = values[i];
    return a;
  }
  template <class T> static Array scalar(T value) { return of<T>({1, 1}, {value}); }
  static Array logical(std::vector<std::size_t> dims, const std::vector<bool>& values);
  static Array logical(bool value) { return logical({1, 1}, {value}); }
  static Array text(const std::string& chars);
  // The same class and values, flagged complex (for tests of complex refusals).
  static Array complex(mxClassID class_id, std::vector<std::size_t> dims);
  // A sparse double (or logical) matrix holding the given entries, laid out
  // as Octave keeps sparse arrays; with no entries it still has one slot.
  struct Entry {
    std::size_t row, col;
    double value;
  };
  static Array sparse(std::size_t rows, std::size_t cols, std::vector<Entry> entries = {});
  static Array sparse_logical(std::size_t rows, std::size_t cols, std::vector<Entry> entries = {});
  // A cell array of empty doubles, as Octave's cell(dims).
  static Array cell(std::vector<std::size_t> dims);
  // A struct array with one field, a double 0 in every element.
  static Array structure(std::vector<std::size_t> dims);
  static Array function_handle();

  mxArray* get() const { return array_; }
  mxClassID class_id() const { return mxGetClassID(array_); }
  bool is_sparse() const { return mxIsSparse(array_); }
  std::vector<std::size_t> dims() const;
  std::size_t numel() const { return mxGetNumberOfElements(array_); }
  template <class T> T* data() const { return static_cast<T*>(mxGetData(array_)); }
  template <class T> std::vector<T> values() const {
    return std::vector<T>(data<T>(), data<T>() + numel());
  }
  // A deep copy, for checking that a refused call left its inputs untouched.
  Array clone() const;
  // Same class, shape, layout and bytes (members compared in turn).
  bool same_bytes(const Array& other) const;

 private:
  mxArray* array_ = nullptr;
};

// Calls the module `name` as the host would: nlhs outputs requested, the
// given arrays as prhs. Returns the created outputs (nlhs of them, or one when
// nlhs is 0 and the module stored plhs[0]). Throws HostError on the error exit.
std::vector<Array> call(std::string_view name, int nlhs, std::initializer_list<const Array*> args);
std::vector<Array> call(std::string_view name, int nlhs, const std::vector<const Array*>& args);

}  // namespace patchfield::native
