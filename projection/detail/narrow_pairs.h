// The packing of narrow values (mixed_rows.h), written once over a register
// type of 16-bit lanes and compiled per instruction set
// (PATCHFIELD_ISA_NAMESPACE): mixed_rows.cpp for the SSE2 body,
// mixed_rows_avx2.cpp for the AVX2 one. The quantiser's clamp and floor
// division run in 16 bits: the clamp saturates first (the bounds lie well
// inside int16, so a saturated sum clamps as the exact one does), and
// floor(x / step) for 0 <= x < 2^15 is the high half of x times
// m = ceil(2^(15 + l) / step), shifted right by l - 1 (2^(l-1) < step <= 2^l;
// Granlund and Montgomery's bound: m·step - 2^(15+l) < 2^l), m < 2^16.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including projection/detail/narrow_pairs.h"
#endif

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"
#include "projection/mixed_rows.h"

namespace patchfield::detail {

// The entry of each body (cpu/detail/dispatch.h): pack_narrow_pair.
template <cpu::Isa>
void pack_narrow_pair(const uint16_t* low, const NarrowQuantiser& quantise_low,
                      const uint16_t* high, const NarrowQuantiser& quantise_high,
                      std::size_t count, uint16_t* out);

namespace PATCHFIELD_ISA_NAMESPACE {

// Whether the 16-bit form gives the quantiser's values: its shift fits int16.
inline bool fits_sixteen_bits(const NarrowQuantiser& q) {
  return q.shift >= -32768 && q.shift <= 32767;
}

// One word at a time: the portable body, and the vector bodies' tail.
inline void pack_words(const uint16_t* low, const NarrowQuantiser& quantise_low,
                       const uint16_t* high, const NarrowQuantiser& quantise_high,
                       std::size_t count, uint16_t* out) {
  const auto byte = [](int8_t q) { return uint16_t(uint8_t(q)); };
  for (std::size_t f = 0; f < count; ++f)
    out[f] = uint16_t(byte(quantise_low(int16_t(low[f]))) |
                      (high ? byte(quantise_high(int16_t(high[f]))) << 8 : 0));
}

// Lanes: kCount 16-bit lanes in Lanes::Reg, with set1, load, store, adds,
// add, sub, min, max (signed), mulhi (unsigned), srl (by a count), low_byte
// and join (low byte of a, low byte of b above it).
template <class Lanes> struct SixteenBitQuantiser {
  using Reg = typename Lanes::Reg;
  Reg shift, low, high, lift, multiplier;
  int32_t post_shift;  // -1: the step is 1, the quotient is x
  explicit SixteenBitQuantiser(const NarrowQuantiser& q)
      : shift(Lanes::set1(q.shift)),
        low(Lanes::set1(q.low)),
        high(Lanes::set1(q.high)),
        lift(Lanes::set1(q.lift)) {
    const int32_t step = q.lift / kLargestNarrowValue;
    int32_t l = 0;
    while ((1 << l) < step) ++l;
    post_shift = l - 1;
    multiplier = Lanes::set1(step == 1 ? 0 : int32_t(((uint32_t{1} << (15 + l)) + step - 1) / step));
  }
  Reg operator()(Reg v) const {
    const Reg x = Lanes::add(Lanes::min(Lanes::max(Lanes::adds(v, shift), low), high), lift);
    const Reg quotient = post_shift < 0 ? x : Lanes::srl(Lanes::mulhi(x, multiplier), post_shift);
    return Lanes::sub(quotient, Lanes::set1(kLargestNarrowValue));
  }
};

template <class Lanes>
void pack_pairs(const uint16_t* low, const NarrowQuantiser& quantise_low, const uint16_t* high,
                const NarrowQuantiser& quantise_high, std::size_t count, uint16_t* out) {
  constexpr std::size_t kCount = Lanes::kCount;
  std::size_t f = 0;
  if (fits_sixteen_bits(quantise_low) && (!high || fits_sixteen_bits(quantise_high))) {
    const SixteenBitQuantiser<Lanes> vector_low(quantise_low), vector_high(quantise_high);
    for (; f + kCount <= count; f += kCount) {
      const auto first = vector_low(Lanes::load(low + f));
      const auto second = high ? vector_high(Lanes::load(high + f)) : Lanes::set1(0);
      Lanes::store(out + f, Lanes::join(first, second));
    }
  }
  pack_words(low + f, quantise_low, high ? high + f : nullptr, quantise_high, count - f, out + f);
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::detail
