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
  std::unordered_set<mxArray*> arrays;
  std::unordered_set<void*> buffers;
};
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

Array Array::logical(std::vector<std::size_t> dims, const std::vector<bool>& values) {
  Array a = zeros(mxLOGICAL_CLASS, std::move(dims));
  if (values.size() > a.numel()) throw std::invalid_argument("Array::logical: too many values");
  for (std::size_t i = 0; i < values.size(); ++i) a.data<mxLogical>()[i] = values[i] ? 1 : 0;
  return a;
}

Array Array::text(const std::string& chars) { return Array(mxCreateString(chars.c_str())); }

Array Array::complex(mxClassID class_id, std::vector<std::size_t> dims) {
  return Array(mxCreateNumericArray(dims.size(), dims.data(), class_id, mxCOMPLEX));
}

std::vector<std::size_t> Array::dims() const {
  const mwSize* d = mxGetDimensions(array_);
  return std::vector<std::size_t>(d, d + mxGetNumberOfDimensions(array_));
}

Array Array::clone() const {
  std::vector<std::size_t> d = dims();
  Array copy(mxCreateNumericArray(d.size(), d.data(), class_id(), mxIsComplex(array_) ? mxCOMPLEX : mxREAL));
  std::memcpy(copy.data<unsigned char>(), data<unsigned char>(), numel() * mxGetElementSize(array_));
  return copy;
}

bool Array::same_bytes(const Array& other) const {
  return class_id() == other.class_id() && dims() == other.dims() &&
         std::memcmp(data<unsigned char>(), other.data<unsigned char>(),
                     numel() * mxGetElementSize(array_)) == 0;
}

std::vector<Array> call(std::string_view name, int nlhs, std::initializer_list<const Array*> args) {
  return call(name, nlhs, std::vector<const Array*>(args));
}

std::vector<Array> call(std::string_view name, int nlhs, const std::vector<const Array*>& args) {
  const auto& gateways = registered_gateways();
  auto found = std::find_if(gateways.begin(), gateways.end(),
                            [&](const RegisteredGateway& g) { return name == g.name; });
  if (found == gateways.end()) throw std::invalid_argument("no module named " + std::string(name));

  std::vector<const mxArray*> prhs;
  for (const Array* a : args) prhs.push_back(a ? a->get() : nullptr);
  std::vector<mxArray*> plhs(std::max(nlhs, 1) + 1, nullptr);

  detail::CallScope scope;
  detail::current_scope = &scope;
  auto release_scope = [&] {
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
    for (mxArray* a : plhs) mxDestroyArray(a);
    throw;
  }
  release_scope();

  std::vector<Array> outputs;
  const int returned = std::max(nlhs, plhs[0] ? 1 : 0);
  for (int i = 0; i < returned; ++i) outputs.emplace_back(plhs[i]);
  for (std::size_t i = returned; i < plhs.size(); ++i) mxDestroyArray(plhs[i]);
  return outputs;
}

}  // namespace patchfield::native
