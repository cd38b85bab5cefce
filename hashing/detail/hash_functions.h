// The six hash functions and the element loop, compiled once per
// instruction set (PATCHFIELD_ISA_NAMESPACE): integer_hash.cpp for the
// portable body, integer_hash_avx2.cpp for the AVX2 one, where the longer
// functions are bound by arithmetic, not by memory.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including hashing/detail/hash_functions.h"
#endif

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"

namespace patchfield::detail {

// The entry of each body (cpu/detail/dispatch.h): out[i] = f(values[i]) &
// mask for the function f of a selector from 1 to 9. False, with nothing
// written, for any other selector.
template <cpu::Isa>
bool hash_masked(int selector, const uint32_t* values, std::size_t count, uint32_t mask,
                 uint32_t* out);

namespace PATCHFIELD_ISA_NAMESPACE {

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
// so that each element loop is compiled (and vectorised) for one function;
// false for a selector outside 1 .. 9.
template <class Body> bool with_function(int selector, Body&& body) {
  switch (selector) {
    case 1: body(MultiplicativeShift{}); return true;
    case 2:
    case 7: body(SixStepAddXor{}); return true;
    case 3:
    case 8: body(SevenStepSubtractXor{}); return true;
    case 4:
    case 9: body(ComplementAddShift{}); return true;
    case 5: body(FourStepXorConstant{}); return true;
    case 6: body(ThreeStepXorConstant{}); return true;
    default: return false;
  }
}

template <class Function>
void hash_loop(const uint32_t* values, std::size_t count, uint32_t mask, uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = Function::apply(values[i]) & mask;
}

inline bool hash_masked(int selector, const uint32_t* values, std::size_t count, uint32_t mask,
                        uint32_t* out) {
  return with_function(selector, [=](auto f) { hash_loop<decltype(f)>(values, count, mask, out); });
}

}  // namespace PATCHFIELD_ISA_NAMESPACE
}  // namespace patchfield::detail
