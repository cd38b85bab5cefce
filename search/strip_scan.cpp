/*
 * Supplies the portable body of the strip scan: plain C++ primitives gathered in a Kernel that is
 * handed to the engine template as an argument. The primitives keep no state; they measure
 * distances, test a list for duplicates, and turn hashed draws into pixels of B. The
 * specialization at the end forwards its arguments unchanged to that engine.
 */
#include "search/strip_scan.h"

#define PATCHFIELD_ISA_NAMESPACE baseline
#include "search/detail/strip_scan_engine.h"
#include "search/detail/tile_scan_engine.h"

namespace patchfield::strip_scan {
namespace baseline {

// Exact in 64 bits: each squared difference of two int16 values is below 2^32.
struct Kernel {
  static uint64_t distance(const int16_t* a, const int16_t* b, uint32_t stride) {
    uint64_t sum = 0;
    for (uint32_t j = 0; j < stride; ++j) {
      // Squared as unsigned because the square can exceed int32: 32767 - (-32768) = 65535, whose
      // square is 4294836225.
      const uint32_t d = static_cast<uint32_t>(int32_t(a[j]) - int32_t(b[j]));
      sum += uint32_t(d * d);
    }
    return sum;
  }
  static uint64_t row_distance(const StripPass& pass, const int16_t* a, const int16_t* b) {
    return pass.mixed ? mixed_distance(a, b, pass.narrow_steps, pass.narrow)
                      : distance(a, b, uint32_t(pass.stride));
  }
  static void distances(const StripPass& pass, const int16_t* a, const uint32_t* candidates,
                        uint32_t count, uint64_t* out) {
    for (uint32_t i = 0; i < count; ++i)
      out[i] = row_distance(pass, a, pass.proj_b + std::size_t(candidates[i]) * pass.stride);
  }
  // Row i of a against row i of b, both advancing by the stride, where distances() holds a fixed
  // and looks b up by candidate.
  static void paired_distances(const StripPass& pass, const int16_t* a, const int16_t* b,
                               uint32_t count, uint64_t* out) {
    for (uint32_t i = 0; i < count; ++i)
      out[i] = row_distance(pass, a + i * pass.stride, b + i * pass.stride);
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
      // The low 16 bits draw the row, the high 16 the column, each scaled to 0..span-1. With span
      // 5 and radius 2, 0 gives -2 and 65535 gives 327675 >> 16 = 4, so 2.
      const uint32_t h = draw_hash(spread, salt[k]);
      row_offset[k] = int32_t(((h & 0xffffu) * span[k]) >> 16) - radius[k];
      col_offset[k] = int32_t(((h >> 16) * span[k]) >> 16) - radius[k];
    }
  }
  static uint64_t place_draws(const int32_t* row_offset, const int32_t* col_offset, uint32_t first,
                              uint32_t end, int32_t centre_row, int32_t centre_col,
                              uint32_t rows_b, uint32_t cols_b, uint32_t* out) {
    uint64_t kept_mask = 0;
    uint32_t count = 0;
    for (uint32_t k = first; k < end; ++k) {
      const int32_t dr = row_offset[k], dc = col_offset[k];
      const int32_t row = centre_row + dr, col = centre_col + dc;
      // Negative coordinates turn into huge unsigned values, so one comparison checks both ends;
      // the zero offset, the centre itself, is dropped.
      const bool kept = ((dr | dc) != 0) & (uint32_t(row) < rows_b) & (uint32_t(col) < cols_b);
      // Written even when refused, then overwritten by the next draw, so out needs room for end -
      // first values.
      out[count] = uint32_t(row) + uint32_t(col) * rows_b;
      count += kept;
      // Bit k is the draw's absolute index, not counted from first, so end may be at most 64.
      kept_mask |= uint64_t(kept) << k;
    }
    return kept_mask;
  }
};

}  // namespace baseline

template <>
void scan_strip<cpu::Isa::portable>(const SeedRelayPass<int16_t>& pass, const SeedRelayMode& mode,
                                    const PassPolicies& policies, const ScanPlan& plan,
                                    int32_t first, int32_t last, int32_t strip_cols,
                                    const uint32_t* snapshot, const int16_t* strip_rows_a) {
  baseline::scan_strip<baseline::Kernel>(pass, mode, policies, plan, first, last, strip_cols,
                                         snapshot, strip_rows_a);
}

}  // namespace patchfield::strip_scan
