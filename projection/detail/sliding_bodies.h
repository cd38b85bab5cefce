// The loops of sliding_projections.h, compiled once per instruction set
// (PATCHFIELD_ISA_NAMESPACE): sliding_projections.cpp for the portable and
// SSE2 bodies, sliding_projections_avx2.cpp for the AVX2 ones. A node pass is
// plain array arithmetic that the compiler vectorises for the file's
// instruction set; the transposition of unit blocks into rows is written in
// registers of 8 words (SSE2), 16 positions at a time in the AVX2 file.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including projection/detail/sliding_bodies.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cpu/detail/dispatch.h"

#if PATCHFIELD_SSE2_BODIES
#include <emmintrin.h>
#endif

namespace patchfield::detail {

// The entries of each body (cpu/detail/dispatch.h).
// For f < count: sum(f) = +-(from(f) + from(f + offset)), difference(f) =
// +-(from(f) - from(f + offset)), wrapping in the word; a null node is not
// formed.
template <cpu::Isa, class Word>
void sliding_pass(const Word* from, std::size_t count, std::size_t offset, Word* sum,
                  bool negate_sum, Word* difference, bool negate_difference);
// transpose_units (sliding_projections.h).
template <cpu::Isa, class Word>
void transpose_units(const Word* const* units, std::size_t first, std::size_t positions,
                     std::size_t stride, Word* rows);

namespace PATCHFIELD_ISA_NAMESPACE {

// kForm: 1 the sum, 2 the difference, 3 both, each read of `from` shared.
template <class Word, int kForm, bool kNegateSum, bool kNegateDifference>
void pass_loop(const Word* __restrict from, std::size_t count, std::size_t offset,
               Word* __restrict sum, Word* __restrict difference) {
  const Word* __restrict second = from + offset;
  for (std::size_t f = 0; f < count; ++f) {
    const Word a = from[f], b = second[f];
    if constexpr ((kForm & 1) != 0) sum[f] = kNegateSum ? Word(0u - a - b) : Word(a + b);
    if constexpr ((kForm & 2) != 0) difference[f] = kNegateDifference ? Word(b - a) : Word(a - b);
  }
}

template <class Word>
void pass(const Word* from, std::size_t count, std::size_t offset, Word* sum, bool negate_sum,
          Word* difference, bool negate_difference) {
  const auto form = [&](auto sum_sign, auto difference_sign) {
    constexpr bool kNegateSum = decltype(sum_sign)::value,
                   kNegateDifference = decltype(difference_sign)::value;
    if (sum && difference)
      pass_loop<Word, 3, kNegateSum, kNegateDifference>(from, count, offset, sum, difference);
    else if (sum)
      pass_loop<Word, 1, kNegateSum, false>(from, count, offset, sum, difference);
    else
      pass_loop<Word, 2, false, kNegateDifference>(from, count, offset, sum, difference);
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (negate_sum) {
    if (negate_difference) return form(Yes{}, Yes{});
    return form(Yes{}, No{});
  }
  if (negate_difference) return form(No{}, Yes{});
  form(No{}, No{});
}

// Rows [p, p + positions) x units [j, j + n) one word at a time.
template <class Word>
void transpose_words(const Word* const* units, std::size_t first, std::size_t positions,
                     std::size_t stride, Word* rows) {
  for (std::size_t p = 0; p < positions; ++p)
    for (std::size_t j = 0; j < stride; ++j) rows[p * stride + j] = units[j][first + p];
}

// Every row in blocks of Block::kPositions rows x Block::kUnits units; the
// last block of each kind starts early where it would overrun, so that it
// rewrites the same words instead of leaving the rows.
template <class Block, class Word>
bool transpose_blocks(const Word* const* units, std::size_t first, std::size_t positions,
                      std::size_t stride, Word* rows) {
  constexpr std::size_t kPositions = Block::kPositions, kUnits = Block::kUnits;
  if (positions < kPositions || stride < kUnits) return false;
  for (std::size_t p = 0;; p += kPositions) {
    if (p + kPositions > positions) p = positions - kPositions;
    for (std::size_t j = 0;; j += kUnits) {
      if (j + kUnits > stride) j = stride - kUnits;
      Block::transpose(units + j, first + p, rows + p * stride + j, stride);
      if (j + kUnits == stride) break;
    }
    if (p + kPositions == positions) break;
  }
  return true;
}

// The transposition in registers of Regs: 8 words of 16 bits (or 4 of 32)
// per 128-bit half, Regs::kHalves halves, each half a block of positions of
// its own. Regs offers load, the unpack steps and store(v, row, apart): half
// h of v to row + h·apart.
// 8 positions (per half) x 8 units of 16 bits.
template <class Regs> struct ShortBlock {
  static constexpr std::size_t kPositions = 8 * Regs::kHalves, kUnits = 8;
  static void transpose(const uint16_t* const* units, std::size_t at, uint16_t* rows,
                        std::size_t stride) {
    using Reg = typename Regs::Reg;
    Reg a[8], t[8];
    for (int j = 0; j < 8; ++j) a[j] = Regs::load(units[j] + at);
    for (int j = 0; j < 4; ++j) {
      t[2 * j] = Regs::unpacklo16(a[2 * j], a[2 * j + 1]);
      t[2 * j + 1] = Regs::unpackhi16(a[2 * j], a[2 * j + 1]);
    }
    // t[2j + h]: positions 4h..4h+3 of units 2j, 2j+1
    for (int h = 0; h < 2; ++h)
      for (int q = 0; q < 2; ++q) {
        a[4 * h + 2 * q] = Regs::unpacklo32(t[4 * q + h], t[4 * q + 2 + h]);
        a[4 * h + 2 * q + 1] = Regs::unpackhi32(t[4 * q + h], t[4 * q + 2 + h]);
      }
    // a[4h + 2q + e]: positions 4h + 2e, +1 of units 4q..4q+3
    for (int h = 0; h < 2; ++h)
      for (int e = 0; e < 2; ++e) {
        const Reg low = a[4 * h + e], high = a[4 * h + 2 + e];
        const std::size_t p = 4 * h + 2 * e;
        Regs::store(Regs::unpacklo64(low, high), rows + p * stride, 8 * stride);
        Regs::store(Regs::unpackhi64(low, high), rows + (p + 1) * stride, 8 * stride);
      }
  }
};

// 4 positions (per half) x 4 units of 32 bits.
template <class Regs> struct IntBlock {
  static constexpr std::size_t kPositions = 4 * Regs::kHalves, kUnits = 4;
  static void transpose(const uint32_t* const* units, std::size_t at, uint32_t* rows,
                        std::size_t stride) {
    using Reg = typename Regs::Reg;
    Reg a[4];
    for (int j = 0; j < 4; ++j) a[j] = Regs::load(units[j] + at);
    const Reg t0 = Regs::unpacklo32(a[0], a[1]), t1 = Regs::unpackhi32(a[0], a[1]),
              t2 = Regs::unpacklo32(a[2], a[3]), t3 = Regs::unpackhi32(a[2], a[3]);
    Regs::store(Regs::unpacklo64(t0, t2), rows, 4 * stride);
    Regs::store(Regs::unpackhi64(t0, t2), rows + stride, 4 * stride);
    Regs::store(Regs::unpacklo64(t1, t3), rows + 2 * stride, 4 * stride);
    Regs::store(Regs::unpackhi64(t1, t3), rows + 3 * stride, 4 * stride);
  }
};

#if PATCHFIELD_SSE2_BODIES
struct Sse2Regs {
  using Reg = __m128i;
  static constexpr std::size_t kHalves = 1;
  static Reg load(const void* p) { return _mm_loadu_si128(static_cast<const Reg*>(p)); }
  template <class Word> static void store(Reg v, Word* row, std::size_t) {
    _mm_storeu_si128(reinterpret_cast<Reg*>(row), v);
  }
  static Reg unpacklo16(Reg a, Reg b) { return _mm_unpacklo_epi16(a, b); }
  static Reg unpackhi16(Reg a, Reg b) { return _mm_unpackhi_epi16(a, b); }
  static Reg unpacklo32(Reg a, Reg b) { return _mm_unpacklo_epi32(a, b); }
  static Reg unpackhi32(Reg a, Reg b) { return _mm_unpackhi_epi32(a, b); }
  static Reg unpacklo64(Reg a, Reg b) { return _mm_unpacklo_epi64(a, b); }
  static Reg unpackhi64(Reg a, Reg b) { return _mm_unpackhi_epi64(a, b); }
};
using ShortBlock8 = ShortBlock<Sse2Regs>;
using IntBlock4 = IntBlock<Sse2Regs>;
#endif

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::detail
