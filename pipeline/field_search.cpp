#include "pipeline/field_search.h"

#include <algorithm>
#include <cstring>

#include "cpu/detail/dispatch.h"

#define PATCHFIELD_ISA_NAMESPACE baseline
#include "pipeline/detail/field_search_engine.h"

namespace patchfield {
namespace field_search {
namespace baseline {

// Exact in 64 bits: each squared difference of two int16 values is below 2^32.
struct Kernel {
  static uint64_t distance(const int16_t* a, const int16_t* b, uint32_t stride) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < stride; ++j) {
      const uint32_t d = static_cast<uint32_t>(int32_t(a[j]) - int32_t(b[j]));
      sum += uint32_t(d * d);
    }
    return sum;
  }
  static void distances(const FieldSearchPass& pass, const int16_t* a, const uint32_t* candidates,
                        uint32_t count, uint64_t* out) {
    for (uint32_t i = 0; i < count; ++i) {
      const int16_t* b = pass.proj_b + std::size_t(candidates[i]) * pass.stride;
      out[i] = pass.mixed ? mixed_distance(a, b, pass.narrow_steps, pass.narrow)
                          : distance(a, b, pass.stride);
    }
  }
  [[gnu::always_inline]] static bool contains(const uint32_t* list, uint32_t slots, uint32_t c) {
    bool found = false;
    for (uint32_t i = 0; i < slots; ++i) found |= list[i] == c;
    return found;
  }
  static void prefetch(const void* address) { __builtin_prefetch(address); }
  static void draw_offsets(uint32_t spread, const uint32_t* salt, const uint32_t* span,
                           const int32_t* radius, uint32_t n, int32_t* row_offset,
                           int32_t* col_offset) {
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t h = draw_hash(spread, salt[k]);
      row_offset[k] = int32_t(((h & 0xffffu) * span[k]) >> 16) - radius[k];
      col_offset[k] = int32_t(((h >> 16) * span[k]) >> 16) - radius[k];
    }
  }
};

}  // namespace baseline

template <>
void scan_strip<cpu::Isa::portable>(const FieldSearchPass& pass, bool downward, int32_t first,
                                    int32_t last, int32_t strip_cols, const uint32_t* snapshot,
                                    const ScanPlan& plan) {
  baseline::scan_strip<baseline::Kernel>(pass, downward, first, last, strip_cols, snapshot, plan);
}

namespace {

// The matches of the strips of one parity, packed strip after strip: what
// the strips of that parity read of each other during their half. Shared by
// the threads of the team that calls it.
void take_snapshot(const FieldSearchPass& pass, int32_t strip_cols, int32_t strips, int parity,
                   uint32_t* snapshot) {
  const std::size_t strip_values = std::size_t(strip_cols) * pass.a_rows * pass.slots;
  const std::size_t all = std::size_t(pass.a_rows) * pass.a_cols * pass.slots;
#pragma omp for schedule(static)
  for (int32_t s = parity; s < strips; s += 2) {
    const std::size_t from = std::size_t(s) * strip_values;
    const std::size_t length = std::min(strip_values, all - from);
    std::memcpy(snapshot + std::size_t(s >> 1) * strip_values, pass.matches + from,
                length * sizeof(uint32_t));
  }
}

}  // namespace
}  // namespace field_search

FieldSearchPass field_search_view(const SeedRelayPass<int16_t>& m, bool four_shifts) {
  FieldSearchPass pass;
  pass.errors = m.lists.errors;
  pass.matches = m.lists.matches;
  pass.slots = m.lists.k;
  pass.a_rows = m.lists.rows;
  pass.a_cols = m.lists.cols;
  pass.b_rows = m.codebook_b.rows;
  pass.b_pixels = static_cast<uint32_t>(m.codebook_b.size);
  pass.proj_a = m.stack_a.data;
  pass.proj_b = m.stack_b.data;
  pass.stride = static_cast<uint32_t>(m.stack_a.rows);
  pass.codebook_a = m.codebook_a.data;
  pass.codebook_b = m.codebook_b.data;
  pass.table_a = m.table_a.data;
  pass.table_b = m.table_b.data;
  pass.bins = static_cast<uint32_t>(m.table_a.bins);
  pass.entries_per_bin = m.entries_read;
  pass.four_shifts = four_shifts;
  pass.min_distance = m.min_distance;
  return pass;
}

void field_search_pass(const FieldSearchPass& pass, bool downward, const ScanPlan& plan,
                       LargeArray<uint32_t>& snapshot, cpu::Isa up_to) {
  cpu::dispatch<cpu::Isa::avx2>(up_to, [&](auto isa) {
    constexpr cpu::Isa kIsa = decltype(isa)::value;
    const int32_t w = pass.a_cols;
    if (plan.strip_cols <= 0 || plan.strip_cols >= w)
      return field_search::scan_strip<kIsa>(pass, downward, 0, w, std::max(w, 1), nullptr, plan);
    // Even strips, then odd ones; each on one thread.
    const int32_t strip_cols = plan.strip_cols, strips = (w + strip_cols - 1) / strip_cols;
    // Each thread faults in the part it copies (castel's 2.4 MB on two huge
    // pages took two threads 2.7 ms while the others waited).
    const std::size_t values = std::size_t((strips + 1) / 2) * strip_cols * pass.a_rows * pass.slots;
    snapshot.resize_unwritten(values, pages_for(values * sizeof(uint32_t), plan.threads));
    // One team for the pass; each half ends at the barrier of its loop.
#pragma omp parallel num_threads(plan.threads)
    for (int parity = 0; parity < 2; ++parity) {
      field_search::take_snapshot(pass, strip_cols, strips, parity, snapshot.data());
#pragma omp for schedule(dynamic, 1)
      for (int32_t s = parity; s < strips; s += 2)
        field_search::scan_strip<kIsa>(pass, downward, s * strip_cols,
                                       std::min(w, (s + 1) * strip_cols), strip_cols,
                                       snapshot.data(), plan);
    }
  });
}

}  // namespace patchfield
