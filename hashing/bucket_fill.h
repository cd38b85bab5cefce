// Filling a hash table from a codebook image: for every bin, the first and
// the last pixel (in column-major scan order) whose codebook value it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patchfield {

// The entered pixels and the table shape of one fill.
struct BucketFillGeometry {
  int64_t table_bits;  // nBins = 2^table_bits rows
  uint16_t rows;       // R
  uint16_t cols;       // K
  uint16_t offset;     // the codebook is read at pixel + offset
  uint32_t nbins() const { return uint32_t{1} << table_bits; }
  // Pixels R .. last - 1 are entered: all of columns 1 .. K - 2 when R and K
  // are the image's sides. last = (K - 1)·R in 32-bit signed arithmetic.
  int32_t first() const { return rows; }
  int32_t last() const {
    return static_cast<int32_t>((static_cast<uint32_t>(cols) - 1u) * uint32_t{rows});
  }
};

// table: nBins x (at least 2) uint32, column-major, written in place.
// codebook: 1-based bins, at least last + offset values. For each entered
// pixel i in order, with b = codebook[i + offset] - 1: the first pixel of bin
// b sets table[b] and every later one table[b + nBins], to i + 1 + index_base
// modulo 2^32. Nothing else is written. Requires what validate_bucket_fill
// checks.
void bucket_fill(uint32_t* table, const uint32_t* codebook, const BucketFillGeometry& geometry,
                 uint32_t index_base);

// The names that validate_bucket_fill reports, the caller's own.
struct BucketFillNames {
  const char* table = "table";
  const char* codebook = "codebook";
  const char* table_bits = "geometry.table_bits";
  const char* extent = "geometry.rows, cols and offset";  // what reads up to an element
};

// Throws std::invalid_argument, naming the argument and the limit, unless
// 0 <= table_bits <= 30, the table holds 2·nBins entries, and, when any pixel
// is entered, the codebook holds last + offset values, each from 1 to nBins.
void validate_bucket_fill(std::size_t table_length, const uint32_t* codebook,
                          std::size_t codebook_length, const BucketFillGeometry& geometry,
                          const BucketFillNames& names = {});

}  // namespace patchfield
