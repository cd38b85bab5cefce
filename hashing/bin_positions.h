// The positions of patches in the bin table: each hashed projection P_j
// quantised with its width w_j and offset u_j,
//   q_j = floor((P_j + u_j) / w_j),  digit_j = q_j mod 2^level_bits,
// and the digits joined into the 1-based position
//   1 + sum_j digit_j * 2^(level_bits * j).
// The floor division is exact by multiplication (ExactDivisor), over
// P_j + u_j lifted by whole widths so that it is never negative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu/isa.h"
#include "hashing/exact_divisor.h"

namespace patchfield {

class BinDigits {
 public:
  // widths 1 to 2^24, offsets 0 to w_j - 1, one per hashed projection;
  // level_bits·projections < 31. The projections lie within ±2^20.
  BinDigits(const std::vector<int32_t>& widths, const std::vector<int32_t>& offsets,
            int32_t level_bits);

  // The position of the projections values[j * step], j < projections().
  template <class Proj> int32_t position(const Proj* values, std::size_t step = 1) const {
    int32_t position = 1;
    for (std::size_t j = 0; j < digits_.size(); ++j) {
      const Digit& d = digits_[j];
      const uint32_t x = static_cast<uint32_t>(int32_t(values[j * step]) + int32_t(d.lift));
      position += (static_cast<int32_t>(d.width.quotient(x) - d.lift_quotient) & levels_mask_)
                  << (level_bits_ * static_cast<int32_t>(j));
    }
    return position;
  }

  std::size_t projections() const { return digits_.size(); }
  int32_t level_bits() const { return level_bits_; }
  // The width, the lift (whole widths, plus the offset) and its quotient.
  struct Digit {
    ExactDivisor width;
    uint32_t lift, lift_quotient;
  };
  const std::vector<Digit>& digits() const { return digits_; }

 private:
  std::vector<Digit> digits_;
  int32_t level_bits_, levels_mask_;
};

// out[i] = digits.position(values + i * stride) for i < count: rows of
// projections (int16_t or int32_t), the hashed ones first in each row.
// up_to: the highest instruction set it may use (all give the same
// positions).
template <class Proj>
void bin_positions(const BinDigits& digits, const Proj* values, std::size_t stride,
                   std::size_t count, int32_t* out, cpu::Isa up_to = cpu::kFastest);

}  // namespace patchfield
