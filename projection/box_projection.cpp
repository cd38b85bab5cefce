#include "projection/box_projection.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "projection/box_kernels.h"
#include "projection/box_sums.h"
#include "projection/linear_chain.h"

namespace patchfield {

void validate_box_projection(int32_t rows, int32_t cols, int32_t width, const char* width_name) {
  if (width < 1 || width > rows || width > cols) {
    throw std::invalid_argument(std::string(width_name) + " is " + std::to_string(width) +
                                "; it must lie between 1 and the smaller image side, " +
                                std::to_string(rows < cols ? rows : cols));
  }
}

namespace detail {
namespace {

template <class W> struct PortableIsa {
  using Word = W;
  using Reg = Word;
  static constexpr int32_t kCount = 1;
  static Reg load(const Word* p) { return *p; }
  static void store(Word* p, Reg v) { *p = v; }
  static Reg add(Reg a, Reg b) { return static_cast<Word>(a + b); }
  static Reg sub(Reg a, Reg b) { return static_cast<Word>(a - b); }
  static Reg broadcast(Word w) { return w; }
  static Reg scan(Reg v, Reg& total) { return total = v; }
};

#if defined(__SSE2__)
template <class W> struct Sse2Isa {
  using Word = W;
  using Reg = __m128i;
  static constexpr int32_t kCount = 16 / static_cast<int32_t>(sizeof(Word));

  static Reg load(const Word* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static void store(Word* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
  static Reg add(Reg a, Reg b) { return Lanes<Word>::add(a, b); }
  static Reg sub(Reg a, Reg b) { return Lanes<Word>::sub(a, b); }
  static Reg broadcast(Word w) {
    if constexpr (kCount == 8) return _mm_set1_epi16(static_cast<short>(w));
    else return _mm_set1_epi32(static_cast<int>(w));
  }
  static Reg scan(Reg v, Reg& total) {
    v = fold<Word, 1, false>(v);
    v = fold<Word, 2, false>(v);
    if constexpr (kCount == 8) v = fold<Word, 4, false>(v);
    total = chain_ends<Word, 1>(v);
    return v;
  }
};
#endif

}  // namespace

bool box_kernel_runs(BoxKernel kernel) {
  switch (kernel) {
    case BoxKernel::avx2:
#if PATCHFIELD_BOX_AVX2
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case BoxKernel::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case BoxKernel::portable:
      return true;
  }
  return false;
}

template <class Word>
void box_projection_with(BoxKernel kernel, const uint8_t* image, int32_t rows, int32_t cols,
                         int32_t width, Word* out) {
  std::vector<Word> row_sums(static_cast<std::size_t>(rows), 0);
#if PATCHFIELD_BOX_AVX2
  if (kernel == BoxKernel::avx2) {
    return box_sums_avx2(image, rows, cols, width, out, row_sums.data());
  }
#endif
#if defined(__SSE2__)
  if (kernel == BoxKernel::sse2) {
    return box_sums<Sse2Isa<Word>>(image, rows, cols, width, out, row_sums.data());
  }
#endif
  box_sums<PortableIsa<Word>>(image, rows, cols, width, out, row_sums.data());
}

template void box_projection_with<uint16_t>(BoxKernel, const uint8_t*, int32_t, int32_t, int32_t,
                                            uint16_t*);
template void box_projection_with<uint32_t>(BoxKernel, const uint8_t*, int32_t, int32_t, int32_t,
                                            uint32_t*);

}  // namespace detail

template <class Out>
void box_projection(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, Out* out) {
  using detail::BoxKernel;
  const BoxKernel fastest = detail::box_kernel_runs(BoxKernel::avx2)   ? BoxKernel::avx2
                            : detail::box_kernel_runs(BoxKernel::sse2) ? BoxKernel::sse2
                                                                       : BoxKernel::portable;
  detail::box_projection_with(fastest, image, rows, cols, width,
                              reinterpret_cast<std::make_unsigned_t<Out>*>(out));
}

template void box_projection<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*);
template void box_projection<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);

}  // namespace patchfield
