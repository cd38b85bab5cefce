// Codebook (bin-index) images by table lookup: every element of an index
// image is a 1-based position in a bin table, and the codebook image holds
// the table entry found there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patchfield {

// table: table_length 32-bit entries. index: count int16 or int32 values,
// each between 1 and table_length. out: count entries; out[i] =
// table[index[i] - 1].
template <class Index>
void map_bins(const uint32_t* table, const Index* index, std::size_t count, uint32_t* out);

// Throws std::invalid_argument naming `index_name` and `table_name` unless
// every index lies between 1 and table_length.
template <class Index>
void validate_bin_indices(const Index* index, std::size_t count, std::size_t table_length,
                          const char* index_name, const char* table_name);

extern template void map_bins<int16_t>(const uint32_t*, const int16_t*, std::size_t, uint32_t*);
extern template void map_bins<int32_t>(const uint32_t*, const int32_t*, std::size_t, uint32_t*);
extern template void validate_bin_indices<int16_t>(const int16_t*, std::size_t, std::size_t,
                                                   const char*, const char*);
extern template void validate_bin_indices<int32_t>(const int32_t*, std::size_t, std::size_t,
                                                   const char*, const char*);

}  // namespace patchfield
