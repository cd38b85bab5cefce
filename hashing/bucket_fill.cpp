/*
 * Records where each bin is first and last seen in a scan of the codebook, by sending a bin's
 * first pixel to the table's first column and overwriting the second column with each later one.
 * The fill checks nothing itself, so validate_bucket_fill must accept the same geometry, table and
 * codebook beforehand.
 */
#include "hashing/bucket_fill.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace patchfield {

void bucket_fill(uint32_t* table, const uint32_t* codebook, const BucketFillGeometry& geometry,
                 uint32_t index_base) {
  const uint32_t nbins = geometry.nbins();
  // One byte per bin says whether the bin has had its first pixel, so the
  // column is chosen without reading the table.
  std::vector<uint8_t> occupied(nbins, 0);
  const uint32_t* bins = codebook + geometry.offset;
  for (int32_t i = geometry.first(); i < geometry.last(); ++i) {
    const uint32_t b = bins[i] - 1u;
    // With 4 bins, index_base 0 and pixels 5, 6 and 9 in bin 3, table[2] becomes 6 and table[6]
    // becomes 7, then 10. A bin seen once leaves its second entry as it was.
    table[b + std::size_t{occupied[b]} * nbins] = static_cast<uint32_t>(i) + 1u + index_base;
    occupied[b] = 1;
  }
}

void validate_bucket_fill(std::size_t table_length, const uint32_t* codebook,
                          std::size_t codebook_length, const BucketFillGeometry& geometry,
                          const BucketFillNames& names) {
  using std::string;
  // Has to precede nbins(), whose shift is undefined for a negative count or one of 32 and more.
  if (geometry.table_bits < 0 || geometry.table_bits > 30) {
    throw std::invalid_argument(string(names.table_bits) + " is " +
                                std::to_string(geometry.table_bits) +
                                "; it must lie between 0 and 30");
  }
  const std::size_t nbins = geometry.nbins();
  if (table_length < 2 * nbins) {
    throw std::invalid_argument(string(names.table) + " has " + std::to_string(table_length) +
                                " elements; a table of 2^" + std::to_string(geometry.table_bits) +
                                " bins needs at least " + std::to_string(2 * nbins));
  }
  if (geometry.first() >= geometry.last()) return;
  // With rows 4, cols 5 and offset 2, last() is 16 and 18 elements are needed; the loop below then
  // checks elements 7 to 18, exactly those the fill reads.
  const std::size_t needed = static_cast<std::size_t>(geometry.last()) + geometry.offset;
  if (codebook_length < needed) {
    throw std::invalid_argument(string(names.codebook) + " has " + std::to_string(codebook_length) +
                                " elements; " + names.extent + " read up to element " +
                                std::to_string(needed));
  }
  for (std::size_t i = geometry.first() + std::size_t{geometry.offset}; i < needed; ++i) {
    if (codebook[i] < 1 || codebook[i] > nbins) {
      throw std::invalid_argument(string(names.codebook) + " holds " + std::to_string(codebook[i]) +
                                  " at element " + std::to_string(i + 1) +
                                  "; bins must lie between 1 and " + std::to_string(nbins));
    }
  }
}

}  // namespace patchfield
