// How a kernel chooses its body. A kernel with vector bodies declares one
// entry, a template over cpu::Isa, and defines one explicit specialisation
// per body: the portable one (and the SSE2 one) in its own .cpp, the AVX2
// one in <subsystem>/detail/<name>_avx2.cpp, which the build compiles with
// -mavx2. The public routine then calls
//
//   cpu::dispatch<Isa::avx2, Isa::sse2>(up_to, [&](auto isa) { entry<isa>(...); });
//
// listing its vector bodies highest first: the body called is the first of
// them that is at most up_to and that runs(), or the portable one. Bodies
// that this build does not compile are skipped at compile time, so a build
// for another architecture needs no other change.
//
// The inline helpers of a body live in an instruction-set namespace
// (PATCHFIELD_ISA_NAMESPACE: baseline or avx2), so that no inline function
// compiled for AVX2 can be merged by the linker with one of the same name
// that portable code calls.
#pragma once

#include <type_traits>
#include <utility>

#include "cpu/isa.h"

// The compilers that target an instruction set per file and have GCC's
// vector extensions: the AVX2 bodies are built with them.
#if defined(__x86_64__) && defined(__GNUC__)
#define PATCHFIELD_AVX2_BODIES 1
#else
#define PATCHFIELD_AVX2_BODIES 0
#endif
#if defined(__SSE2__)
#define PATCHFIELD_SSE2_BODIES 1
#else
#define PATCHFIELD_SSE2_BODIES 0
#endif

namespace patchfield::cpu {

// Whether this build compiles the bodies of `isa`.
constexpr bool has_bodies(Isa isa) {
  switch (isa) {
    case Isa::portable: return true;
    case Isa::sse2: return PATCHFIELD_SSE2_BODIES;
    case Isa::avx2: return PATCHFIELD_AVX2_BODIES;
  }
  return false;
}

template <Isa kIsa> using IsaTag = std::integral_constant<Isa, kIsa>;

// body(IsaTag<isa>{}) for the first of kBodies (highest first) that is at
// most up_to and that this processor runs; body(IsaTag<Isa::portable>{})
// when there is none.
template <Isa kBody, Isa... kLower, class Body> decltype(auto) dispatch(Isa up_to, Body&& body) {
  if constexpr (has_bodies(kBody)) {
    if (kBody <= up_to && runs(kBody)) return body(IsaTag<kBody>{});
  }
  if constexpr (sizeof...(kLower) > 0) {
    return dispatch<kLower...>(up_to, std::forward<Body>(body));
  } else {
    return body(IsaTag<Isa::portable>{});
  }
}

}  // namespace patchfield::cpu
