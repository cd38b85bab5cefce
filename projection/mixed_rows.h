// The projection rows of the tiled search: each position's first
// kWideProjections projections as int16 and the others as int8, each of
// those in a step of its own, so that a row of 32 projections takes 40
// bytes instead of 64. The first projections carry most of a patch's
// energy and keep every bit (and the hashed ones among them are read as
// they are); the later ones lose little in 8 bits (docs/pipeline.md, "Mixed
// rows").
//
// A row, from its first byte: kWideProjections int16 values (zeros past the
// projections), the narrow int8 values, zeros up to row_bytes(). Rows follow
// each other without a gap; a stack holds kRowTailBytes of zeros after its
// last row, so that a vector read of a row's narrow values in whole
// kNarrowChunk-byte loads stays inside the stack.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/isa.h"

namespace patchfield {

constexpr uint32_t kWideProjections = 8;
constexpr int32_t kLargestNarrowStep = 128;  // |step * difference| <= 128 * 254 fits int16
constexpr int32_t kLargestNarrowValue = 127;
constexpr uint32_t kNarrowChunk = 16;  // narrow values per vector load
constexpr std::size_t kRowTailBytes = kNarrowChunk;

struct MixedRows {
  uint32_t narrow = 0;  // projections stored in int8, after the wide ones
  // Per narrow projection: the value v is stored as
  //   clamp(floor((v - offset + floor(step / 2)) / step), -127, 127)
  // and differences count step^2 times in a distance. Both vectors hold
  // narrow_lanes() entries, zero past `narrow`.
  std::vector<int16_t> steps, offsets;

  uint32_t narrow_lanes() const {
    return (narrow + kNarrowChunk - 1) / kNarrowChunk * kNarrowChunk;
  }
  // Bytes per position: whole int16 units (the hashing reads the wide values as int16).
  std::size_t row_bytes() const { return 2 * kWideProjections + (narrow + 1) / 2 * 2; }
  std::size_t row_units() const { return row_bytes() / 2; }
};

// The format of n_proj projections, with a step and an offset per narrow
// projection from the count, sum and sum of squares of its values over a
// sample of A: offset round(mean), step ceil(6 sigma / 127) within 1..128,
// so that the values within 6 sigma of the mean keep their step.
struct ProjectionMoments {
  int64_t count = 0;
  std::vector<int64_t> sum;
  std::vector<unsigned __int128> squares;
};
MixedRows mixed_rows(uint32_t n_proj, const ProjectionMoments& narrow_moments);

// v stored in int8 with a step (1..128) and an offset, in 32-bit integer
// arithmetic that vectorises: clamped first to the 255 steps that give
// -127..127, v - offset + floor(step / 2) + 127 steps lies in 0..255 steps,
// and floor(x / step) = x * ceil(2^24 / step) / 2^24 exactly there (the
// product stays below 2^32, its excess below 2^24).
struct NarrowQuantiser {
  int32_t shift, low, high, lift;
  uint32_t multiplier;
  NarrowQuantiser(int32_t step, int32_t offset)
      : shift(step / 2 - offset),
        low(-kLargestNarrowValue * step),
        high((kLargestNarrowValue + 1) * step - 1),
        lift(kLargestNarrowValue * step),
        multiplier(((uint32_t{1} << 24) + uint32_t(step) - 1) / uint32_t(step)) {}
  int8_t operator()(int32_t v) const {
    const int32_t t = std::clamp(v + shift, low, high);
    return static_cast<int8_t>(int32_t((uint32_t(t + lift) * multiplier) >> 24) -
                               kLargestNarrowValue);
  }
};

// The 16-bit units of a row that hold two narrow values, for count
// positions: out[f] holds the value of low[f] (quantised by quantise_low) in
// its low byte, the first in memory, and that of high[f] in its high byte,
// or 0 where high is null. low and high hold projections as 16-bit words.
// up_to: the highest instruction set it may use (all give the same words).
void pack_narrow_pair(const uint16_t* low, const NarrowQuantiser& quantise_low,
                      const uint16_t* high, const NarrowQuantiser& quantise_high,
                      std::size_t count, uint16_t* out, cpu::Isa up_to = cpu::kFastest);

// The distance of two rows: the sum of the squared differences of the wide
// values and of step * the difference of each narrow value, exact in 64 bits.
inline uint64_t mixed_distance(const int16_t* a, const int16_t* b, const int16_t* steps,
                               uint32_t narrow) {
  uint64_t sum = 0;
  for (uint32_t j = 0; j < kWideProjections; ++j) {
    const int64_t d = int32_t(a[j]) - int32_t(b[j]);
    sum += uint64_t(d * d);
  }
  const int8_t *na = reinterpret_cast<const int8_t*>(a + kWideProjections),
               *nb = reinterpret_cast<const int8_t*>(b + kWideProjections);
  for (uint32_t j = 0; j < narrow; ++j) {
    const int64_t d = int64_t(steps[j]) * (int32_t(na[j]) - int32_t(nb[j]));
    sum += uint64_t(d * d);
  }
  return sum;
}

}  // namespace patchfield
