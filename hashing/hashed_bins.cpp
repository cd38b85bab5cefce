/*
 * Writes 0-based positions into the output buffer, hashes them in place and adds 1, so table and
 * direct computation agree.
 */
#include "hashing/hashed_bins.h"

#include "hashing/integer_hash.h"

namespace patchfield {
namespace {

// bins: count 0-based positions, replaced by their 1-based entries.
void hash_positions(uint32_t* bins, std::size_t count, int selector, int table_bits) {
  hash_values(bins, count, selector, table_bits, bins);
  // With table_bits at most 31 the masked hash stays below 2^31, so adding 1 cannot wrap.
  for (std::size_t i = 0; i < count; ++i) bins[i] += 1;
}

}  // namespace

std::vector<uint32_t> hashed_bin_table(std::size_t length, int selector, int table_bits) {
  std::vector<uint32_t> table(length);
  for (std::size_t t = 0; t < length; ++t) table[t] = static_cast<uint32_t>(t);
  hash_positions(table.data(), length, selector, table_bits);
  return table;
}

void hashed_bins(const int32_t* positions, std::size_t count, int selector, int table_bits,
                 uint32_t* out) {
  // Position 1 becomes 0, the table's first t; each element is read before its slot is
  // overwritten, which permits a shared buffer.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint32_t>(positions[i] - 1);
  hash_positions(out, count, selector, table_bits);
}

}  // namespace patchfield
