// hash: one of six 32-bit integer hash functions on every element, keeping
// the low nBits bits.
#include "hashing/integer_hash.h"
#include "modules/gateways/raw_words.h"

// hashed = hash(values, selector, nBits)
void mexFunction(int /*nlhs*/, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace patchfield;
  enum { kValues, kSelector, kBits };
  host::run([&] {
    if (nrhs < 3) {
      host::fail(gateways::missing_arguments("hash", 3, "values, selector, nBits", nrhs));
    }
    const auto values = gateways::words_of<const uint32_t>(prhs[kValues], "values");
    const int32_t rows = host::rows(prhs[kValues], "values");
    const int32_t cols = host::cols(prhs[kValues], "values");
    const int64_t selector = host::truncated(prhs[kSelector], "selector");
    const int64_t bits = host::truncated(prhs[kBits], "nBits");
    validate_hash(selector, bits, "selector", "nBits");
    mxArray* out = host::create_matrix<uint32_t>(rows, cols);
    hash_values(values.data, static_cast<std::size_t>(rows) * cols, static_cast<int>(selector),
                static_cast<int>(bits), host::data<uint32_t>(out));
    plhs[0] = out;
  });
}
