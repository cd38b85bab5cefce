// The AVX2 body of hash_values(): the loop of hash_functions.h in 256-bit
// registers.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "hashing/detail/hash_functions.h"

namespace patchfield::detail {

template <>
bool hash_masked<cpu::Isa::avx2>(int selector, const uint32_t* values, std::size_t count,
                                 uint32_t mask, uint32_t* out) {
  return avx2::hash_masked(selector, values, count, mask, out);
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
