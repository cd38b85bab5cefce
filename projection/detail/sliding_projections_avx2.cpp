// The AVX2 bodies of sliding_projections.h: the node passes vectorised for
// 256-bit registers, and the transposition 16 (or 8) positions at a time,
// the two 128-bit halves of each register holding two blocks of positions.
#include "cpu/detail/avx2.h"

#if PATCHFIELD_AVX2_BODIES
#include "projection/detail/sliding_bodies.h"

namespace patchfield::detail {
namespace avx2 {

// Two blocks of positions, one per 128-bit half.
struct Avx2Regs {
  using Reg = __m256i;
  // Makes ShortBlock cover 16 positions and IntBlock 8, still over 8 and 4 units.
  static constexpr std::size_t kHalves = 2;
  static Reg load(const void* p) { return _mm256_loadu_si256(static_cast<const Reg*>(p)); }
  // The low half holds the earlier positions. The blocks pass apart as 8 or 4 strides, so in a
  // ShortBlock the half for position p goes to row p and the other to row p + 8; only 128 bits are
  // written at each place.
  template <class Word> static void store(Reg v, Word* row, std::size_t apart) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + apart), _mm256_extracti128_si256(v, 1));
  }
  // The 256-bit unpacks interleave within each 128-bit half and never across them, which lets the
  // block code written for one half transpose two at once: here lanes 0..3 of a and b fill the low
  // half and lanes 8..11 the high one.
  static Reg unpacklo16(Reg a, Reg b) { return _mm256_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm256_unpackhi_epi16(a, b); }
  static Reg unpacklo32(Reg a, Reg b) { return _mm256_unpacklo_epi32(a, b); }
  static Reg unpackhi32(Reg a, Reg b) { return _mm256_unpackhi_epi32(a, b); }
  static Reg unpacklo64(Reg a, Reg b) { return _mm256_unpacklo_epi64(a, b); }
  static Reg unpackhi64(Reg a, Reg b) { return _mm256_unpackhi_epi64(a, b); }
};
using ShortBlock16 = ShortBlock<Avx2Regs>;
using IntBlock8 = IntBlock<Avx2Regs>;

}  // namespace avx2

template <>
void sliding_pass<cpu::Isa::avx2, uint16_t>(const uint16_t* from, std::size_t count,
                                            std::size_t offset, uint16_t* sum, bool negate_sum,
                                            uint16_t* difference, bool negate_difference) {
  // pass turns the two flags and the null tests into template constants, so the loop itself has no
  // branches. At least one output must be non-null when count is positive, and neither may overlap
  // the words read from `from`.
  avx2::pass(from, count, offset, sum, negate_sum, difference, negate_difference);
}
template <>
void sliding_pass<cpu::Isa::avx2, uint32_t>(const uint32_t* from, std::size_t count,
                                            std::size_t offset, uint32_t* sum, bool negate_sum,
                                            uint32_t* difference, bool negate_difference) {
  avx2::pass(from, count, offset, sum, negate_sum, difference, negate_difference);
}
template <>
void transpose_units<cpu::Isa::avx2, uint16_t>(const uint16_t* const* units, std::size_t first,
                                               std::size_t positions, std::size_t stride,
                                               uint16_t* rows) {
  // Each transpose_blocks call checks its minimum size before writing, so false means that nothing
  // was stored and the next smaller form can start afresh. 20 positions take blocks at 0 and 4,
  // rewriting rows 4..15 with equal words; 12 positions fall to the 8-row block, at 0 and 4.
  if (!avx2::transpose_blocks<avx2::ShortBlock16>(units, first, positions, stride, rows) &&
      !avx2::transpose_blocks<avx2::ShortBlock8>(units, first, positions, stride, rows))
    avx2::transpose_words(units, first, positions, stride, rows);
}
template <>
void transpose_units<cpu::Isa::avx2, uint32_t>(const uint32_t* const* units, std::size_t first,
                                               std::size_t positions, std::size_t stride,
                                               uint32_t* rows) {
  // The blocks here need only 4 units: a stride of 6 is covered by units 0..3 and then 2..5, while
  // a stride below 4 goes word by word.
  if (!avx2::transpose_blocks<avx2::IntBlock8>(units, first, positions, stride, rows) &&
      !avx2::transpose_blocks<avx2::IntBlock4>(units, first, positions, stride, rows))
    avx2::transpose_words(units, first, positions, stride, rows);
}

}  // namespace patchfield::detail
#endif  // PATCHFIELD_AVX2_BODIES
