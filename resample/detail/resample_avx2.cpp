// The resampler's AVX2 body: the kernels of point_groups.h on four points at
// a time in 256-bit vectors (AVX2 has no fused multiply-add, and the build
// does not contract, so every lane rounds as the portable code does).
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "resample/detail/point_groups.h"

namespace patchfield::detail {

template <> RangeKernel range_kernel<cpu::Isa::avx2>(std::size_t entry) {
  return avx2::kRangeKernels.at[entry];
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
