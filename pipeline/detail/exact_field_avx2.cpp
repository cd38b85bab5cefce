// The exact field's tile compiled for AVX2: the same loops, which the
// compiler vectorises eight 32-bit lanes wide.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "pipeline/detail/exact_field_engine.h"

namespace patchfield::exact {

template <>
void tile<cpu::Isa::avx2>(const ExactRun& run, int32_t r0, int32_t r1, int32_t c0, int32_t c1,
                          uint32_t* scratch) {
  avx2::tile(run, r0, r1, c0, c1, scratch);
}

}  // namespace patchfield::exact
#endif
