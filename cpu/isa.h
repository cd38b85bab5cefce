// The instruction sets that the library's kernels have bodies for, and which
// of them this processor runs.
//
// Every routine with a vector body takes, as its last argument, the highest
// instruction set that it may use: cpu::kFastest (the default) runs the
// fastest body that this processor runs, cpu::Isa::portable the code that
// every processor of the architecture runs. All bodies of a routine give the
// same bits; the argument is there to show it and to measure the difference.
#pragma once

namespace patchfield::cpu {

// Lowest first. SSE2 is part of every x86-64 processor; AVX2 is chosen at
// run time.
enum class Isa { portable, sse2, avx2 };

inline constexpr Isa kFastest = Isa::avx2;

// Whether this build of the library has bodies for `isa` and this processor
// runs them (always true for portable).
bool runs(Isa isa);

// "portable", "sse2" or "avx2".
const char* name(Isa isa);

}  // namespace patchfield::cpu
