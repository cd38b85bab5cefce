// Division of 32-bit unsigned values by a divisor fixed at run time, with
// one multiplication instead of a division instruction: for x < 2^32 and
// d >= 2, floor(x / d) is the high word of x * M with
// M = floor((2^64 - 1) / d) + 1 (M·d exceeds 2^64 by less than d, so the
// product's excess stays below 2^-32 < 1/d); d = 1 gives x itself.
#pragma once

#include <cstdint>

namespace patchfield {

class ExactDivisor {
 public:
  explicit ExactDivisor(uint32_t divisor)
      : multiplier_(divisor > 1 ? ~uint64_t{0} / divisor + 1 : 0), divisor_(divisor) {}
  uint32_t quotient(uint32_t x) const {
    return divisor_ == 1
               ? x
               : static_cast<uint32_t>((static_cast<unsigned __int128>(multiplier_) * x) >> 64);
  }
  uint32_t divisor() const { return divisor_; }

 private:
  uint64_t multiplier_;
  uint32_t divisor_;
};

}  // namespace patchfield
