/*
 * Converts 16-bit, boolean and floating-point samples to bytes; the float and double overloads
 * share one template, which checks the whole image before it writes a byte.
 */
#include "pipeline/eight_bit_pixels.h"

#include <cmath>

namespace patchfield {
namespace {

template <class Real> RefusedSamples unit_to_8_bits(const Real* in, std::size_t n, uint8_t* out) {
  RefusedSamples refused;
  for (std::size_t i = 0; i < n; ++i)
    if (!(in[i] >= 0 && in[i] <= 1) && refused.count++ == 0) refused.first = i;  // NaN fails both
  if (refused.count > 0) return refused;
  // Every sample is in [0, 1] by now, so the cast cannot overflow a byte: 0.5 gives floor(128.0) =
  // 128 and 1 gives floor(255.5) = 255.
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<uint8_t>(std::floor(static_cast<double>(in[i]) * 255.0 + 0.5));
  return refused;
}

}  // namespace

void to_8_bits(const uint16_t* in, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = from_16_bits(in[i]);
}

void to_8_bits(const bool* in, std::size_t n, uint8_t* out) {
  for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ? 255 : 0;
}

RefusedSamples to_8_bits(const float* in, std::size_t n, uint8_t* out) {
  return unit_to_8_bits(in, n, out);
}

RefusedSamples to_8_bits(const double* in, std::size_t n, uint8_t* out) {
  return unit_to_8_bits(in, n, out);
}

}  // namespace patchfield
