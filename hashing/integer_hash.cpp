#include "hashing/integer_hash.h"

#include <stdexcept>
#include <string>

namespace patchfield {
namespace {

struct MultiplicativeShift {
  static uint32_t apply(uint32_t a) {
    a = (a ^ 61u) ^ (a >> 16);
    a = a + (a << 3);
    a = a ^ (a >> 4);
    a = a * 0x27d4eb2du;
    return a ^ (a >> 15);
  }
};
struct SixStepAddXor {
  static uint32_t apply(uint32_t a) {
    a = (a + 0x7ed55d16u) + (a << 12);
    a = (a ^ 0xc761c23cu) ^ (a >> 19);
    a = (a + 0x165667b1u) + (a << 5);
    a = (a + 0xd3a2646cu) ^ (a << 9);
    a = (a + 0xfd7046c5u) + (a << 3);
    return (a ^ 0xb55a4f09u) ^ (a >> 16);
  }
};
struct SevenStepSubtractXor {
  static uint32_t apply(uint32_t a) {
    a = a - (a << 6);
    a = a ^ (a >> 17);
    a = a - (a << 9);
    a = a ^ (a << 4);
    a = a - (a << 3);
    a = a ^ (a << 10);
    return a ^ (a >> 15);
  }
};
struct ComplementAddShift {
  static uint32_t apply(uint32_t a) {
    a = a + ~(a << 15);
    a = a ^ (a >> 10);
    a = a + (a << 3);
    a = a ^ (a >> 6);
    a = a + ~(a << 11);
    return a ^ (a >> 16);
  }
};
struct FourStepXorConstant {
  static uint32_t apply(uint32_t a) {
    a = (a ^ 0xdeadbeefu) + (a << 4);
    a = a ^ (a >> 10);
    a = a + (a << 7);
    return a ^ (a >> 13);
  }
};
struct ThreeStepXorConstant {
  static uint32_t apply(uint32_t a) {
    a = a ^ (a >> 4);
    a = (a ^ 0xdeadbeefu) + (a << 5);
    return a ^ (a >> 11);
  }
};

// Calls body(Function{}) with the function of the selector, once per call,
// so that each element loop is compiled (and vectorised) for one function.
template <class Body> void with_function(int selector, Body&& body) {
  switch (selector) {
    case 1: return body(MultiplicativeShift{});
    case 2: case 7: return body(SixStepAddXor{});
    case 3: case 8: return body(SevenStepSubtractXor{});
    case 4: case 9: return body(ComplementAddShift{});
    case 5: return body(FourStepXorConstant{});
    case 6: return body(ThreeStepXorConstant{});
    default: throw std::invalid_argument("hash selector " + std::to_string(selector));
  }
}

template <class Function>
void hash_loop(const uint32_t* values, std::size_t count, uint32_t mask, uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Function::apply(values[i]) & mask;
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop in 256-bit registers, for the processors that have them:
// the longer functions are bound by arithmetic, not by memory.
template <class Function>
__attribute__((target("avx2"))) void hash_loop_avx2(const uint32_t* values, std::size_t count,
                                                    uint32_t mask, uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Function::apply(values[i]) & mask;
}
#endif

}  // namespace

uint32_t integer_hash(int selector, uint32_t value) {
  uint32_t hashed = 0;
  with_function(selector, [&](auto f) { hashed = f.apply(value); });
  return hashed;
}

void hash_values(const uint32_t* values, std::size_t count, int selector, int bits, uint32_t* out) {
  const uint32_t mask = (uint32_t{1} << bits) - 1u;
  with_function(selector, [&](auto f) {
    using Function = decltype(f);
#if defined(__GNUC__) && defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return hash_loop_avx2<Function>(values, count, mask, out);
#endif
    hash_loop<Function>(values, count, mask, out);
  });
}

void validate_hash(int64_t selector, int64_t bits, const char* selector_name,
                   const char* bits_name) {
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
