// The MEX C API as the gateways see it: the real host's mex.h (Octave or
// MATLAB) for MEX files, or the project's own native host for C++ callers and
// tests. Gateways use only the common subset that both provide.
#pragma once

#ifdef PATCHFIELD_NATIVE_HOST
#include "host/native/native_mex.h"
#else
#include "mex.h"
#endif
