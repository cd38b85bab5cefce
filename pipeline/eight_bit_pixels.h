// 8-bit pixels from the other sample types that images come in, by one rule
// on every route: the tool's reader hands 16-bit files over this way, and
// Python's match() and batch take 16-bit, float and boolean arrays by it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patchfield {

// A 16-bit sample to the nearest 8-bit one, v / 257 rounded half up
// (65535 is 255, 128 is 0, 129 is 1).
constexpr uint8_t from_16_bits(uint16_t v) { return static_cast<uint8_t>((v + 128u) / 257u); }

// in: n samples; out: n bytes, written in place. Booleans (0 or 1) are 0 or 255.
void to_8_bits(const uint16_t* in, std::size_t n, uint8_t* out);
void to_8_bits(const bool* in, std::size_t n, uint8_t* out);

// The samples of a float image that have no 8-bit value: NaN or outside [0, 1].
struct RefusedSamples {
  std::size_t count = 0;
  std::size_t first = 0;  // the index of the first of them, when count > 0
};

// A float image in [0, 1] as v * 255 rounded half up. When any sample is NaN
// or outside [0, 1], out is left untouched and those samples are returned.
RefusedSamples to_8_bits(const float* in, std::size_t n, uint8_t* out);
RefusedSamples to_8_bits(const double* in, std::size_t n, uint8_t* out);

}  // namespace patchfield
