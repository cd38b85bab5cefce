// The instruction sets that the box projection has a kernel for, and the
// call that runs one of them. box_projection() takes the fastest kernel that
// the processor runs; the tests run each of them against direct summation.
#pragma once

#include <cstdint>

// The AVX2 kernel is compiled, whatever the build's flags, by the compilers
// that can target one function at an instruction set, and chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__)
#define PATCHFIELD_BOX_AVX2 1
#else
#define PATCHFIELD_BOX_AVX2 0
#endif

namespace patchfield::detail {

enum class BoxKernel { portable, sse2, avx2 };

// Whether this build has the kernel and this processor runs it.
bool box_kernel_runs(BoxKernel kernel);

// box_projection() through the given kernel, which must run; Word is the
// unsigned type of the output's width.
template <class Word>
void box_projection_with(BoxKernel kernel, const uint8_t* image, int32_t rows, int32_t cols,
                         int32_t width, Word* out);

extern template void box_projection_with<uint16_t>(BoxKernel, const uint8_t*, int32_t, int32_t,
                                                   int32_t, uint16_t*);
extern template void box_projection_with<uint32_t>(BoxKernel, const uint8_t*, int32_t, int32_t,
                                                   int32_t, uint32_t*);

#if PATCHFIELD_BOX_AVX2
// box_projection_avx2.cpp; row_sums: rows zeros of scratch.
void box_sums_avx2(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, uint16_t* out,
                   uint16_t* row_sums);
void box_sums_avx2(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, uint32_t* out,
                   uint32_t* row_sums);
#endif

}  // namespace patchfield::detail
