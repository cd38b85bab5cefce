/*
 * Hashes 32-bit words with a function picked by selector, either one word in full or an array cut
 * to its low bits. The single form runs the baseline functions directly, while the array form goes
 * through cpu::dispatch to a body built from the same functions. Both throw on an unknown
 * selector, but only validate_hash tests the bit count, so it belongs before hash_values.
 */
#include "hashing/integer_hash.h"

#include <stdexcept>
#include <string>

#include "cpu/detail/dispatch.h"
// Must precede the include, which stops with an error without it; the name becomes the namespace
// of the portable body.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "hashing/detail/hash_functions.h"

namespace patchfield {

namespace detail {
template <>
bool hash_masked<cpu::Isa::portable>(int selector, const uint32_t* values, std::size_t count,
                                     uint32_t mask, uint32_t* out) {
  return baseline::hash_masked(selector, values, count, mask, out);
}
}  // namespace detail

namespace {
[[noreturn]] void refuse_selector(int selector) {
  throw std::invalid_argument("hash selector " + std::to_string(selector));
}
}  // namespace

uint32_t integer_hash(int selector, uint32_t value) {
  uint32_t hashed = 0;
  if (!detail::baseline::with_function(selector, [&](auto f) { hashed = f.apply(value); })) {
    refuse_selector(selector);
  }
  return hashed;
}

void hash_values(const uint32_t* values, std::size_t count, int selector, int bits, uint32_t* out,
                 cpu::Isa up_to) {
  // With bits 4 the mask is 15; with bits 0 it is 0 and every output is row 0. A shift by 32 would
  // be undefined.
  const uint32_t mask = (uint32_t{1} << bits) - 1u;
  const bool known = cpu::dispatch<cpu::Isa::avx2>(up_to, [&](auto isa) {
    return detail::hash_masked<isa>(selector, values, count, mask, out);
  });
  if (!known) refuse_selector(selector);
}

void validate_hash(int64_t selector, int64_t bits, const char* selector_name,
                   const char* bits_name) {
  // Taking 64-bit values lets 4294967297 be refused here, where narrowing it to 32 bits first
  // would make it pass as 1.
  if (selector < 1 || selector > 9) {
    throw std::invalid_argument(std::string(selector_name) + " is " + std::to_string(selector) +
                                "; it must lie between 1 and 9");
  }
  if (bits < 0 || bits > 31) {
    throw std::invalid_argument(std::string(bits_name) + " is " + std::to_string(bits) +
                                "; it must lie between 0 and 31");
  }
}

}  // namespace patchfield
