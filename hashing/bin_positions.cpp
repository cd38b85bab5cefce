/*
 * Turns rows of projections into bin table positions. The BinDigits constructor prepares a
 * divisor, a lift and a quotient per projection; the public bin_positions then dispatches to a
 * body for the instruction set, and the portable bodies here call digits.position row by row.
 */
#include "hashing/bin_positions.h"

#include "cpu/detail/dispatch.h"
#include "hashing/detail/bin_positions_body.h"

namespace patchfield {

BinDigits::BinDigits(const std::vector<int32_t>& widths, const std::vector<int32_t>& offsets,
                     int32_t level_bits)
    : level_bits_(level_bits), levels_mask_((1 << level_bits) - 1) {
  for (std::size_t j = 0; j < widths.size(); ++j) {
    const uint32_t w = static_cast<uint32_t>(widths[j]);
    const uint32_t quotient = ((1u << 20) + w - 1) / w;  // lifts every P >= -2^20 to >= 0
    // The lift is whole widths plus the offset, and position subtracts the quotient again after
    // dividing. For w = 1000 and offset 300 the quotient is 1049 and the lift 1049300; P = -500
    // gives 1048800, which divides to 1048, so q = -1, and with 2 level bits the digit is 3.
    digits_.push_back({ExactDivisor(w), quotient * w + static_cast<uint32_t>(offsets[j]), quotient});
  }
}

namespace detail {

template <>
void bin_positions<cpu::Isa::portable, int16_t>(const BinDigits& digits, const int16_t* values,
                                                std::size_t stride, std::size_t count,
                                                int32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = digits.position(values + i * stride);
}
template <>
void bin_positions<cpu::Isa::portable, int32_t>(const BinDigits& digits, const int32_t* values,
                                                std::size_t stride, std::size_t count,
                                                int32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = digits.position(values + i * stride);
}

}  // namespace detail

template <class Proj>
void bin_positions(const BinDigits& digits, const Proj* values, std::size_t stride,
                   std::size_t count, int32_t* out, cpu::Isa up_to) {
  cpu::dispatch<cpu::Isa::avx2>(up_to, [&](auto isa) {
    detail::bin_positions<decltype(isa)::value, Proj>(digits, values, stride, count, out);
  });
}

// The template's body is in this source file, so other files can link to these two projection
// types only.
template void bin_positions<int16_t>(const BinDigits&, const int16_t*, std::size_t, std::size_t,
                                     int32_t*, cpu::Isa);
template void bin_positions<int32_t>(const BinDigits&, const int32_t*, std::size_t, std::size_t,
                                     int32_t*, cpu::Isa);

}  // namespace patchfield
