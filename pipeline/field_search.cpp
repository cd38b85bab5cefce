#include "pipeline/field_search.h"

#include "pipeline/field_search_engine.h"

namespace patchfield {
namespace field_search {

void run_avx2(const FieldSearchPass& pass, bool downward, const ScanPlan& plan, LargeVector<uint32_t>& snapshot);

namespace {

// Exact in 64 bits: each squared difference of two int16 values is below 2^32.
struct PortableKernel {
  static uint64_t distance(const int16_t* a, const int16_t* b, uint32_t stride) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < stride; ++j) {
      const uint32_t d = static_cast<uint32_t>(int32_t(a[j]) - int32_t(b[j]));
      sum += uint32_t(d * d);
    }
    return sum;
  }
  static bool contains(const uint32_t* list, uint32_t slots, uint32_t c) {
    bool found = false;
    for (uint32_t i = 0; i < slots; ++i) found |= list[i] == c;
    return found;
  }
  static void prefetch(const void* address) { __builtin_prefetch(address); }
};

}  // namespace
}  // namespace field_search

bool distance_kernel_runs(DistanceKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernel == DistanceKernel::avx2) return __builtin_cpu_supports("avx2");
#else
  if (kernel == DistanceKernel::avx2) return false;
#endif
  return true;
}

void field_search_pass(const FieldSearchPass& pass, bool downward, const ScanPlan& plan,
                       LargeVector<uint32_t>& snapshot, DistanceKernel kernel) {
  if (kernel == DistanceKernel::avx2) return field_search::run_avx2(pass, downward, plan, snapshot);
  field_search::dispatch_pass<field_search::PortableKernel>(pass, downward, plan, snapshot);
}

void field_search_pass(const FieldSearchPass& pass, bool downward, const ScanPlan& plan,
                       LargeVector<uint32_t>& snapshot) {
  static const DistanceKernel fastest =
      distance_kernel_runs(DistanceKernel::avx2) ? DistanceKernel::avx2 : DistanceKernel::portable;
  field_search_pass(pass, downward, plan, snapshot, fastest);
}

}  // namespace patchfield
