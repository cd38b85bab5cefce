/*
 * Computes box sums by handing the work to one kernel template, sliding_box_sums, whose register
 * type is picked at run time. box_projection allocates the zeroed row sums, views the signed
 * output as unsigned words and dispatches to a box_sums specialisation; those defined here bind
 * the kernel to a single plain word or to an SSE2 register. That path checks no argument, so
 * validate_box_projection has to run first wherever the sizes are not already known to fit.
 */
#include "projection/box_projection.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "cpu/detail/dispatch.h"
// Both headers below stop the build without this name. It puts their templates in
// detail::baseline, apart from the kernel that the AVX2 body instantiates in its own namespace.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "projection/detail/box_sums.h"
#include "projection/detail/linear_chain.h"

namespace patchfield {

void validate_box_projection(int32_t rows, int32_t cols, int32_t width, const char* width_name) {
  // An image with a zero side rejects every width, since none is both at least 1 and at most 0.
  if (width < 1 || width > rows || width > cols) {
    throw std::invalid_argument(std::string(width_name) + " is " + std::to_string(width) +
                                "; it must lie between 1 and the smaller image side, " +
                                std::to_string(rows < cols ? rows : cols));
  }
}

namespace detail {
namespace baseline {

template <class W> struct PortableWords {
  using Word = W;
  using Reg = Word;
  static constexpr int32_t kCount = 1;
  static Reg load(const Word* p) { return *p; }
  static void store(Word* p, Reg v) { *p = v; }
  // uint16_t operands are promoted to int, so the cast is what wraps the result: 65535 + 1 gives 0
  // here, and 0 - 1 gives 65535 in sub.
  static Reg add(Reg a, Reg b) { return static_cast<Word>(a + b); }
  static Reg sub(Reg a, Reg b) { return static_cast<Word>(a - b); }
  static Reg broadcast(Word w) { return w; }
  static Reg scan(Reg v, Reg& total) { return total = v; }
};

#if PATCHFIELD_SSE2_BODIES
template <class W> struct Sse2Words {
  using Word = W;
  using Reg = __m128i;
  static constexpr int32_t kCount = 16 / static_cast<int32_t>(sizeof(Word));

  // The access must be unaligned: the kernel loads from row_sums at offsets that depend on the
  // width, and stores from row 1 of a column.
  static Reg load(const Word* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static void store(Word* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
  static Reg add(Reg a, Reg b) { return Lanes<Word>::add(a, b); }
  static Reg sub(Reg a, Reg b) { return Lanes<Word>::sub(a, b); }
  static Reg broadcast(Word w) {
    if constexpr (kCount == 8)
      return _mm_set1_epi16(static_cast<short>(w));
    else
      return _mm_set1_epi32(static_cast<int>(w));
  }
  // Each fold doubles the span a lane has summed. With 32-bit lanes 1 2 3 4, the shift by one
  // gives 1 3 5 7 and the shift by two gives 1 3 6 10; total then holds 10 in each lane. Eight
  // 16-bit lanes need the third fold.
  static Reg scan(Reg v, Reg& total) {
    v = fold<Word, 1, false>(v);
    v = fold<Word, 2, false>(v);
    if constexpr (kCount == 8) v = fold<Word, 4, false>(v);
    total = chain_ends<Word, 1>(v);
    return v;
  }
};
#endif

}  // namespace baseline

template <>
void box_sums<cpu::Isa::portable>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                                  uint16_t* out, uint16_t* row_sums) {
  baseline::sliding_box_sums<baseline::PortableWords<uint16_t>>(image, rows, cols, width, out,
                                                                row_sums);
}
template <>
void box_sums<cpu::Isa::portable>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                                  uint32_t* out, uint32_t* row_sums) {
  baseline::sliding_box_sums<baseline::PortableWords<uint32_t>>(image, rows, cols, width, out,
                                                                row_sums);
}
#if PATCHFIELD_SSE2_BODIES
template <>
void box_sums<cpu::Isa::sse2>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                              uint16_t* out, uint16_t* row_sums) {
  baseline::sliding_box_sums<baseline::Sse2Words<uint16_t>>(image, rows, cols, width, out,
                                                            row_sums);
}
template <>
void box_sums<cpu::Isa::sse2>(const uint8_t* image, int32_t rows, int32_t cols, int32_t width,
                              uint32_t* out, uint32_t* row_sums) {
  baseline::sliding_box_sums<baseline::Sse2Words<uint32_t>>(image, rows, cols, width, out,
                                                            row_sums);
}
#endif

}  // namespace detail

template <class Out>
void box_projection(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, Out* out,
                    cpu::Isa up_to) {
  using Word = std::make_unsigned_t<Out>;
  // The kernel adds the first width columns onto these words, so they must start at zero.
  std::vector<Word> row_sums(static_cast<std::size_t>(rows), 0);
  cpu::dispatch<cpu::Isa::avx2, cpu::Isa::sse2>(up_to, [&](auto isa) {
    // Out and Word differ only in signedness, so the language lets the same storage be accessed as
    // either.
    detail::box_sums<isa>(image, rows, cols, width, reinterpret_cast<Word*>(out), row_sums.data());
  });
}

template void box_projection<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*,
                                      cpu::Isa);
template void box_projection<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*,
                                      cpu::Isa);

}  // namespace patchfield
