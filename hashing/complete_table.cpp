/*
 * Replaces the zeros that a bucket fill leaves with usable pixels.
 */
#include "hashing/complete_table.h"

namespace patchfield {

uint32_t unentered_bin_pixel(std::size_t bin, std::size_t pixels) {
  return static_cast<uint32_t>(1 + (uint64_t(bin) * 40503u) % pixels);
}

void complete_table(uint32_t* table, std::size_t nbins, std::size_t pixels) {
  for (std::size_t b = 0; b < nbins; ++b) {
    uint32_t& first = table[b];
    uint32_t& last = table[b + nbins];
    if (first == 0) first = unentered_bin_pixel(b, pixels);
    // Runs after first is settled, so an empty bin gets the same substitute pixel in both columns.
    if (last == 0) last = first;
  }
}

}  // namespace patchfield
