// Bin tables whose entries are hashes of their positions: entry t (0-based)
// is integer_hash(selector, t) mod 2^table_bits + 1, a 1-based bin of a table
// of 2^table_bits rows. A codebook looks its bins up in such a table
// (map_bins), or computes the same entries on the spot, since each is a
// function of its position alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patchfield {

// The first `length` entries. selector: 1 to 9 (integer_hash); table_bits: 0 to 31.
std::vector<uint32_t> hashed_bin_table(std::size_t length, int selector, int table_bits);

// positions: count 1-based positions in the table, each at least 1. out:
// count entries; out[i] = the entry at positions[i], as map_bins reads it
// from hashed_bin_table. positions and out may be the same buffer.
void hashed_bins(const int32_t* positions, std::size_t count, int selector, int table_bits,
                 uint32_t* out);

}  // namespace patchfield
