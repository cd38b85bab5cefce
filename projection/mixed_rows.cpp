/*
 * Chooses how each narrow projection is reduced to a byte, and does the reduction. mixed_rows
 * turns the moments of a sample into a step and an offset per projection, the two numbers from
 * which a NarrowQuantiser is built. pack_narrow_pair then applies two such quantisers to columns
 * of 16-bit words and interleaves the results as bytes. Its public form dispatches on the
 * instruction set to a specialisation, and the vector ones hand their leftover words to the same
 * scalar loop that serves as the portable body.
 */
#include "projection/mixed_rows.h"

#include <cmath>

#include "cpu/detail/dispatch.h"
#if PATCHFIELD_SSE2_BODIES
#include <emmintrin.h>
#endif
// Has to precede the include, which stops with an error otherwise. The name also keeps these
// template instances apart from those built for AVX2.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "projection/detail/narrow_pairs.h"

namespace patchfield {
namespace {

// The values within 6 sigma of the mean keep their step. The projections'
// tails are long (edges): on cube 0 -> 10 a range of 4 sigma clamps enough
// of them to cost 0.012 of the exact hits, 6 sigma 0.003; 12 sigma loses
// precision instead (bench/RESULTS.md, "Mixed rows").
constexpr double kSigmasKept = 6;

}  // namespace

// The moments are indexed from the first narrow projection, not from projection 0, and need an
// entry for each of them.
MixedRows mixed_rows(uint32_t n_proj, const ProjectionMoments& m) {
  MixedRows rows;
  rows.narrow = n_proj > kWideProjections ? n_proj - kWideProjections : 0;
  // Padded to whole chunks of 16: 32 projections leave 24 narrow ones and 32 entries, the last 8
  // staying zero.
  rows.steps.assign(rows.narrow_lanes(), 0);
  rows.offsets.assign(rows.narrow_lanes(), 0);
  // An empty sample divides by 1 instead of 0; with zero sums it yields step 1 and offset 0.
  const double n = double(std::max<int64_t>(m.count, 1));
  for (uint32_t j = 0; j < rows.narrow; ++j) {
    // Rounding can push the difference slightly below zero for nearly constant values, and its
    // square root would then be NaN.
    const double mean = double(m.sum[j]) / n,
                 variance = std::max(0.0, double(m.squares[j]) / n - mean * mean);
    // A sigma of 100 gives 600 / 127 = 4.7, hence step 5.
    const double step = std::ceil(kSigmasKept * std::sqrt(variance) / kLargestNarrowValue);
    // The lower bound matters for a constant projection, whose step would be 0 and is later a
    // divisor. The upper one takes effect from a sigma of about 2709, beyond which fewer than 6
    // sigma fit.
    rows.steps[j] = static_cast<int16_t>(std::clamp(step, 1.0, double(kLargestNarrowStep)));
    rows.offsets[j] = static_cast<int16_t>(std::clamp(std::lround(mean), -32767L, 32767L));
  }
  return rows;
}

namespace detail {
namespace baseline {

#if PATCHFIELD_SSE2_BODIES
struct Sse2Lanes {
  using Reg = __m128i;
  static constexpr std::size_t kCount = 8;
  static Reg set1(int32_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static Reg load(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const Reg*>(p)); }
  static void store(uint16_t* p, Reg v) { _mm_storeu_si128(reinterpret_cast<Reg*>(p), v); }
  static Reg adds(Reg a, Reg b) { return _mm_adds_epi16(a, b); }
  static Reg add(Reg a, Reg b) { return _mm_add_epi16(a, b); }
  static Reg sub(Reg a, Reg b) { return _mm_sub_epi16(a, b); }
  static Reg min(Reg a, Reg b) { return _mm_min_epi16(a, b); }
  static Reg max(Reg a, Reg b) { return _mm_max_epi16(a, b); }
  static Reg mulhi(Reg a, Reg b) { return _mm_mulhi_epu16(a, b); }
  static Reg srl(Reg a, int32_t n) { return _mm_srl_epi16(a, _mm_cvtsi32_si128(n)); }
  // The mask removes the sign extension of a, which would otherwise overwrite b's byte: a = -1 and
  // b = 2 join to 0x02ff.
  static Reg join(Reg a, Reg b) {
    return _mm_or_si128(_mm_and_si128(a, set1(0xff)), _mm_slli_epi16(b, 8));
  }
};
#endif

}  // namespace baseline

template <>
void pack_narrow_pair<cpu::Isa::portable>(const uint16_t* low, const NarrowQuantiser& quantise_low,
                                          const uint16_t* high,
                                          const NarrowQuantiser& quantise_high, std::size_t count,
                                          uint16_t* out) {
  baseline::pack_words(low, quantise_low, high, quantise_high, count, out);
}

#if PATCHFIELD_SSE2_BODIES
template <>
void pack_narrow_pair<cpu::Isa::sse2>(const uint16_t* low, const NarrowQuantiser& quantise_low,
                                      const uint16_t* high, const NarrowQuantiser& quantise_high,
                                      std::size_t count, uint16_t* out) {
  // quantise_high is read even when high is null, so it must still be a valid quantiser. Shifts
  // outside int16, such as 32831 from step 128 and offset -32767, send every word through
  // pack_words.
  baseline::pack_pairs<baseline::Sse2Lanes>(low, quantise_low, high, quantise_high, count, out);
}
#endif

}  // namespace detail

void pack_narrow_pair(const uint16_t* low, const NarrowQuantiser& quantise_low,
                      const uint16_t* high, const NarrowQuantiser& quantise_high,
                      std::size_t count, uint16_t* out, cpu::Isa up_to) {
  // The chosen set arrives as the type of isa, so its value can select the specialisation at
  // compile time.
  cpu::dispatch<cpu::Isa::avx2, cpu::Isa::sse2>(up_to, [&](auto isa) {
    detail::pack_narrow_pair<decltype(isa)::value>(low, quantise_low, high, quantise_high, count,
                                                   out);
  });
}

}  // namespace patchfield
