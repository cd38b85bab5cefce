// Six 32-bit integer hash functions, applied element-wise with a mask of the
// low bits, giving the 0-based rows of a hash table with 2^bits rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"

namespace patchfield {

// The hash function of `selector` (1 to 9; 7, 8 and 9 are 2, 3 and 4 again):
//   1     multiplicative shift hash (multiplier 0x27d4eb2d)
//   2, 7  six-step add/xor hash
//   3, 8  seven-step subtract/xor shift hash
//   4, 9  six-step complement-add shift hash
//   5     four-step xor-constant hash
//   6     three-step xor-constant hash
// All arithmetic is modulo 2^32 and shifts are logical.
uint32_t integer_hash(int selector, uint32_t value);

// values, out: count words. out[i] = integer_hash(selector, values[i]) AND
// (2^bits - 1), with 0 <= bits <= 31. values and out may be the same buffer.
// up_to: the highest instruction set the loop may use (cpu/isa.h).
void hash_values(const uint32_t* values, std::size_t count, int selector, int bits, uint32_t* out,
                 cpu::Isa up_to = cpu::kFastest);

// Throws std::invalid_argument, naming the selector or the bits as the caller
// names them, unless 1 <= selector <= 9 and 0 <= bits <= 31.
void validate_hash(int64_t selector, int64_t bits, const char* selector_name = "selector",
                   const char* bits_name = "bits");

}  // namespace patchfield
