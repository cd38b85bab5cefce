// The first-order recurrence behind the Gray-code step,
// y(p) = a(p) + sigma·y(p - lag), solved in place over wrapping
// unsigned words. A plain loop is bound by the latency of one addition per
// element; for lags shorter than an SSE2 register the recurrence is unrolled
// inside the register (log-step folds) and only one carry per register
// crosses from block to block. Every form gives the same words. The box
// projection's SSE2 body scans its blocks with the same folds. Included by
// baseline code only (PATCHFIELD_ISA_NAMESPACE baseline).
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including projection/detail/linear_chain.h"
#endif

#include <cstdint>

#include "cpu/detail/dispatch.h"

#if PATCHFIELD_SSE2_BODIES
#include <emmintrin.h>
#endif

namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE {

#if PATCHFIELD_SSE2_BODIES
template <class Word> struct Lanes;
template <> struct Lanes<uint16_t> {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
};
template <> struct Lanes<uint32_t> {
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi32(a, b); }
};

// v(q) += v(q - shift) for every lane q >= shift (lanes below see 0).
template <class Word, int kShift, bool kNegate> __m128i fold(__m128i v) {
  const __m128i shifted = _mm_slli_si128(v, kShift * static_cast<int>(sizeof(Word)));
  return kNegate ? Lanes<Word>::sub(v, shifted) : Lanes<Word>::add(v, shifted);
}

// Lane q of the result is lane (lanes - kLag + q mod kLag) of v: the last
// kLag values of a block, repeated, which the next block's chains continue.
template <class Word, int kLag> __m128i chain_ends(__m128i v) {
  if constexpr (sizeof(Word) == 4) {
    return _mm_shuffle_epi32(v, kLag == 1 ? 0xff : 0xee);
  } else if constexpr (kLag == 4) {
    return _mm_unpackhi_epi64(v, v);
  } else {
    const __m128i high = _mm_shufflehi_epi16(v, kLag == 1 ? 0xff : 0xee);
    return _mm_unpackhi_epi64(high, high);
  }
}
#endif

// y(p) = a(p) + sigma·y(p - kLag) for p = 0 .. n-1, with a(p) = x(p) - z(p)
// (kSubtract) or x(p) + z(p), y = 0 before p = 0 and sigma = -1 when
// kNegate. kLag is 1, 2, 4 or a larger power of two; y overlaps neither x
// nor z. kIsa sse2 unrolls the short lags in registers, portable does not.
template <cpu::Isa kIsa, class Word, int kLag, bool kNegate, bool kSubtract>
void linear_chain(const Word* x, const Word* z, Word* y, int32_t n) {
  const auto a = [&](int32_t p) {
    return static_cast<Word>(kSubtract ? x[p] - z[p] : x[p] + z[p]);
  };
  int32_t p = 0;
#if PATCHFIELD_SSE2_BODIES
  constexpr int kLanes = 16 / static_cast<int>(sizeof(Word));
  if constexpr (kIsa == cpu::Isa::sse2 && kLag < kLanes) {
    // The carry into lane q has sign sigma^(q / kLag + 1): all-ones lanes
    // below are subtracted ((t ^ m) - m negates where m = -1).
    alignas(16) Word words[kLanes];
    for (int q = 0; q < kLanes; ++q) {
      words[q] = kNegate && (q / kLag) % 2 == 0 ? static_cast<Word>(~Word{0}) : Word{0};
    }
    const __m128i sign = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
    __m128i previous = _mm_setzero_si128();
    for (; p + kLanes <= n; p += kLanes) {
      const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + p));
      const __m128i zs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(z + p));
      __m128i v = kSubtract ? Lanes<Word>::sub(xs, zs) : Lanes<Word>::add(xs, zs);
      v = fold<Word, kLag, kNegate>(v);
      if constexpr (2 * kLag < kLanes) v = fold<Word, 2 * kLag, false>(v);
      if constexpr (4 * kLag < kLanes) v = fold<Word, 4 * kLag, false>(v);
      const __m128i carried = chain_ends<Word, kLag>(previous);
      v = Lanes<Word>::add(v, Lanes<Word>::sub(_mm_xor_si128(carried, sign), sign));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(y + p), v);
      previous = v;
    }
  }
#endif
  // The rest, and every lag of a register or more, where the second loop
  // vectorises on its own since the dependence distance is known.
  for (; p < n && p < kLag; ++p) y[p] = a(p);
  for (; p < n; ++p) y[p] = static_cast<Word>(kNegate ? a(p) - y[p - kLag] : a(p) + y[p - kLag]);
}

// The same for a lag known only at run time, with y = 0 before p = 0.
template <class Word>
void linear_chain(const Word* x, const Word* z, Word* y, int32_t n, int32_t lag, bool subtract,
                  bool negate) {
  for (int32_t p = 0; p < n; ++p) {
    const Word a = static_cast<Word>(subtract ? x[p] - z[p] : x[p] + z[p]);
    const Word previous = p >= lag ? y[p - lag] : Word{0};
    y[p] = static_cast<Word>(negate ? a - previous : a + previous);
  }
}

}  // namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE
