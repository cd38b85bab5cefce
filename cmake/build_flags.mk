# The core's folders and the compiler flags of every build of patchfield.
# CMakeLists.txt, matlab/build_mex.m and the Octave package's src/Makefile
# read this file (make syntax: "NAME = value" lines and # comments), so that a
# MEX file computes the same bits whichever of them built it.

# The core library: every <folder>/*.cpp and <folder>/detail/*.cpp of these
# folders. Their <folder>/*.h are the public headers; detail/ stays private.
PATCHFIELD_CORE_DIRS = cpu projection hashing search evaluate patches resample pipeline

# The include path, relative to the repository root: sources name their
# headers from it ("search/seed_relay.h", "host/gateway.h").
PATCHFIELD_INCLUDE_DIRS = .

PATCHFIELD_CXX_STANDARD = 17

# Every source. No fused multiply-add: results follow the operation order of
# the source on every machine (the resampler promises bit-identical samples).
PATCHFIELD_CXXFLAGS = -ffp-contract=off

# Added for every source named *_avx2.cpp: the vector bodies that the
# dispatch runs only on processors with AVX2.
PATCHFIELD_AVX2_FLAGS = -mavx2

# Compile and link flags of OpenMP, which the resampler's threads need: every
# build refuses to go on without it.
PATCHFIELD_OPENMP_FLAGS = -fopenmp
