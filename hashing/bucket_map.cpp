/*
 * Gathers table entries through 1-based positions, for int16 and int32 index images. The lookup
 * tests no position, so validate_bin_indices has to accept the same indices against the table's
 * length first.
 */
#include "hashing/bucket_map.h"

#include <stdexcept>
#include <string>

namespace patchfield {

template <class Index>
void map_bins(const uint32_t* table, const Index* index, std::size_t count, uint32_t* out) {
  for (std::size_t i = 0; i < count; ++i) out[i] = table[static_cast<std::ptrdiff_t>(index[i]) - 1];
}

template <class Index>
void validate_bin_indices(const Index* index, std::size_t count, std::size_t table_length,
                          const char* index_name, const char* table_name) {
  for (std::size_t i = 0; i < count; ++i) {
    const int64_t position = index[i];
    // The signed test removes zero and negatives, so the cast to unsigned then keeps the value. An
    // empty table refuses every index, while a count of 0 passes.
    if (position < 1 || static_cast<uint64_t>(position) > table_length) {
      throw std::invalid_argument(std::string(index_name) + " holds " + std::to_string(position) +
                                  " at element " + std::to_string(i + 1) +
                                  "; positions must lie between 1 and " +
                                  std::to_string(table_length) + ", the length of " + table_name);
    }
  }
}

// The template bodies are defined here and not in the header, so callers link against these
// instantiations; another index type needs its own lines in both places.
template void map_bins<int16_t>(const uint32_t*, const int16_t*, std::size_t, uint32_t*);
template void map_bins<int32_t>(const uint32_t*, const int32_t*, std::size_t, uint32_t*);
template void validate_bin_indices<int16_t>(const int16_t*, std::size_t, std::size_t, const char*,
                                            const char*);
template void validate_bin_indices<int32_t>(const int32_t*, std::size_t, std::size_t, const char*,
                                            const char*);

}  // namespace patchfield
