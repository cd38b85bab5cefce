/*
 * Tells dispatch() which compiled bodies this processor can run, and names instruction sets.
 */
#include "cpu/isa.h"

#include "cpu/detail/dispatch.h"

namespace patchfield::cpu {

bool runs(Isa isa) {
  switch (isa) {
    case Isa::portable: return true;
    // No processor check: where __SSE2__ is defined, portable code may already use SSE2.
    case Isa::sse2: return has_bodies(Isa::sse2);
    case Isa::avx2:
#if PATCHFIELD_AVX2_BODIES
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
  }
  return false;
}

const char* name(Isa isa) {
  switch (isa) {
    case Isa::portable: return "portable";
    case Isa::sse2: return "sse2";
    case Isa::avx2: return "avx2";
  }
  return "unknown";
}

}  // namespace patchfield::cpu
