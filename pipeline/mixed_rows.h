// The projection rows of the tiled search: each position's first
// kWideProjections projections as int16 and the others as int8, each of
// those in a step of its own, so that a row of 32 projections takes 40
// bytes instead of 64. The first projections carry most of a patch's
// energy and keep every bit (and the hashed ones among them are read as
// they are); the later ones lose nothing measurable in 8 bits.
//
// A row, from its first byte: kWideProjections int16 values (zeros past the
// projections), the narrow int8 values, zeros up to row_bytes(). Rows follow
// each other without a gap; a stack holds kRowTailBytes of zeros after its
// last row, so that a vector read of a row's narrow values in whole
// kNarrowChunk-byte loads stays inside it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// v stored in int8 with a step (1..128) and an offset: exact integer
// arithmetic for every int16 v, the division by multiplication.
struct NarrowQuantiser {
  uint64_t multiplier;  // ceil(2^40 / step)
  int32_t bias;         // 65536 steps plus half a step less the offset: the dividend stays >= 0
  // column(): y = v - offset + floor(step / 2) within -128 and 127 steps
  // (beyond them the value is clamped all the same), then floor((y + 128
  // step) / step) as ((y + 128 step) * m) >> s with s = 15 + ceil(log2 step)
  // and m = ceil(2^s / step): exact for dividends below 2^15, since m * step
  // - 2^s < step <= 2^(s - 15), and every product below 2^31. 32-bit lanes
  // that the compiler vectorises.
  int32_t add, low, high;
  uint32_t column_multiplier, shift;
  NarrowQuantiser(int32_t step, int32_t offset)
      : multiplier(((uint64_t{1} << 40) + uint64_t(step) - 1) / uint64_t(step)),
        bias(65536 * step + step / 2 - offset),
        add(step / 2 - offset),
        low(-128 * step),
        high(127 * step) {
    uint32_t log2_step = 0;
    while ((int32_t(1) << log2_step) < step) ++log2_step;
    shift = 15 + log2_step;
    column_multiplier = ((uint32_t(1) << shift) + uint32_t(step) - 1) / uint32_t(step);
  }
  int8_t operator()(int32_t v) const {
    const int64_t q = int64_t((uint64_t(int64_t(v) + bias) * multiplier) >> 40) - 65536;
    return static_cast<int8_t>(std::clamp<int64_t>(q, -kLargestNarrowValue, kLargestNarrowValue));
  }
  // to[i] = (*this)(from[i]) for i < n.
  void column(const int16_t* from, int32_t n, int8_t* to) const {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t y = std::clamp(int32_t(from[i]) + add, low, high);
      const int32_t q = int32_t((uint32_t(y - low) * column_multiplier) >> shift) - 128;
      to[i] = static_cast<int8_t>(std::clamp(q, -kLargestNarrowValue, kLargestNarrowValue));
    }
  }
};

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
