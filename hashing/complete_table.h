// Complete hash tables: bucket_fill's two columns (the first and the last
// pixel entered into each bin), with every entry a pixel of the image, so
// that a search may read any entry without testing it. A bin that one pixel
// entered holds it in both columns; a bin that none entered holds
// unentered_bin_pixel in both.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patchfield {

// The 1-based pixel of a bin that no pixel entered: 1 + (bin · 40503 mod
// pixels), spread over the image so that empty bins do not all offer the
// same candidate. bin: 0-based; pixels >= 1.
uint32_t unentered_bin_pixel(std::size_t bin, std::size_t pixels);

// table: nbins x 2 uint32, column-major, as bucket_fill left a zero table
// (0 marks an unwritten entry); completed in place for an image of `pixels`
// pixels.
void complete_table(uint32_t* table, std::size_t nbins, std::size_t pixels);

// One table of complete_tables: the table that bucket_fill leaves in a zero
// table from this codebook (sides rows x cols: pixels rows to
// (cols - 1)·rows - 1 entered, in order, index base 0, no offset), skipping
// every pixel p with entered[p] == 0, then completed.
struct CompleteTableFill {
  uint32_t* table = nullptr;           // nbins x 2, written whole
  const uint32_t* codebook = nullptr;  // rows·cols bins, each 1 to nbins
  int32_t rows = 0, cols = 0;
  std::size_t pixels = 0;             // the image's pixels, for unentered_bin_pixel
  const uint8_t* entered = nullptr;   // rows·cols flags, or nullptr: every pixel
};

// Part `part` of `parts` (0 <= part < parts) of the tables of `fills`
// (2^table_bits bins each, 0 <= table_bits <= 30): the part's bins of every
// table, from the codebooks read in scan order, so that the parts, on any
// threads in any order, give the tables of one thread.
void complete_tables(const CompleteTableFill* fills, int count, int32_t table_bits, int32_t part,
                     int32_t parts);

}  // namespace patchfield
