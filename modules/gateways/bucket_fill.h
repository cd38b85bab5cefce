// Gateway of the hash-table fill modules BucketFill and BucketFill_SEQ, which
// write into the table passed as their first argument and return nothing.
#pragma once

#include "hashing/bucket_fill.h"
#include "modules/gateways/raw_words.h"

namespace patchfield::gateways {

// Name(nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, nCols,
//      nCodebookOffset[, nIndexBase])
template <bool kWithIndexBase>
void bucket_fill_gateway(const char* module, int /*nlhs*/, mxArray* /*plhs*/[], int nrhs,
                         const mxArray* prhs[]) {
  enum { kTable, kCodebook, kTableBits, kRows, kCols, kOffset, kIndexBase };
  host::run([&] {
    const int needed = kWithIndexBase ? 7 : 6;
    if (nrhs < needed) {
      host::fail(missing_arguments(
          module, needed,
          kWithIndexBase ? "nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, nCols, "
                           "nCodebookOffset, nIndexBase"
                         : "nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, nCols, "
                           "nCodebookOffset",
          nrhs));
    }
    const Words<uint32_t> table = words_of<uint32_t>(prhs[kTable], "nHashTableImg32u");
    const Words<const uint32_t> codebook =
        words_of<const uint32_t>(prhs[kCodebook], "nCodebookImg32u");
    // Sides and offset keep their low 16 bits, the base its low 32 bits.
    const BucketFillGeometry geometry{
        host::truncated(prhs[kTableBits], "nTableBits"),
        static_cast<uint16_t>(host::truncated(prhs[kRows], "nRows")),
        static_cast<uint16_t>(host::truncated(prhs[kCols], "nCols")),
        static_cast<uint16_t>(host::truncated(prhs[kOffset], "nCodebookOffset"))};
    const uint32_t index_base =
        kWithIndexBase ? static_cast<uint32_t>(host::truncated(prhs[kIndexBase], "nIndexBase"))
                       : 0u;
    // The table is written while the codebook is read: one array in both
    // places could turn written indices into bins outside the table.
    host::require_distinct(prhs[kTable], "nHashTableImg32u", prhs[kCodebook], "nCodebookImg32u");
    BucketFillNames names;
    names.table = "nHashTableImg32u";
    names.codebook = "nCodebookImg32u";
    names.table_bits = "nTableBits";
    names.extent = "nRows, nCols and nCodebookOffset";
    validate_bucket_fill(table.count, codebook.data, codebook.count, geometry, names);
    bucket_fill(table.data, codebook.data, geometry, index_base);
  });
}

}  // namespace patchfield::gateways
