// The first include of every *_avx2.cpp: its code is for AVX2 processors
// only, and its inline helpers go into namespace avx2 (a fragment that has
// AVX2-only code tests PATCHFIELD_ISA_AVX2). With
// PATCHFIELD_AVX2_BODIES 0 (another architecture or compiler) the file
// compiles to nothing.
#pragma once

#include "cpu/detail/dispatch.h"

#if PATCHFIELD_AVX2_BODIES
#if !defined(__AVX2__)
#error "the *_avx2.cpp files are compiled with -mavx2 (CMake gives them the flag)"
#endif
#include <immintrin.h>
#define PATCHFIELD_ISA_NAMESPACE avx2
#define PATCHFIELD_ISA_AVX2 1
#endif
