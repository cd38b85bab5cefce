// The candidate search: one scan pass over an image A that improves, for every
// pixel, a list of the k best matches in an image B (or a single best match),
// trying candidates from two hash tables and from the matches of the pixels
// visited just before it. Every search module of the toolkit is one mode of
// this engine; C++ callers use it directly on their own buffers.
//
//   SeedRelayPass<int32_t> pass;           // fill in the views of the arrays
//   validate_seed_relay(pass, mode);       // throws std::invalid_argument
//   seed_relay_pass(pass, mode);           // updates the k-lists in place
//
// All arrays are column-major and owned by the caller; the pass allocates
// nothing. Pixel indices are column-major positions: p = column * rows + row,
// 0-based in the k-lists, 1-based in the hash tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace patchfield {

// How a pass draws and keeps its candidates.
struct SeedRelayMode {
  // One slot per pixel, fixed at compile time (the single-best modules):
  // the k-list loops vanish. The pass's k must then be 1.
  bool single_best = false;
  // Shift a neighbour's match in all four grid directions (the _Turn
  // modules), not only in the direction of the scan.
  bool four_shifts = false;
  // Also try the matches of each of p's matches (the _Self modules); A and B
  // must then be one pixel grid.
  bool matches_of_matches = false;
};

// The views a pass reads and writes: pointers into the caller's arrays and
// their sizes. Names in brackets are the module arguments.

// k-lists [nBestErrorsImg32u, nBestMapping32u, kOfKNN]: k slots for every
// pixel of A, slot i of pixel p at element p * k + i. Errors are squared
// distances, matches 0-based pixels of B; both change in place.
struct KListsView {
  uint32_t* errors = nullptr;
  std::size_t errors_size = 0;  // elements available
  uint32_t* matches = nullptr;
  std::size_t matches_size = 0;
  uint32_t k = 1;
  int32_t rows = 0, cols = 0;  // A's pixel grid: p = column * rows + row
  uint64_t pixels() const { return uint64_t(rows) * uint64_t(cols); }  // rows, cols >= 0
};

// Projection stack [nCurrFiltImgs_A16s, nCurrFiltImgs_B16s]: one column per
// pixel; projection j of pixel p is element p * rows + j.
template <class Proj> struct ProjectionStackView {
  const Proj* data = nullptr;
  int32_t rows = 0;  // projections per pixel
  int32_t cols = 0;  // pixels
};

// Codebook image [nCodebookImgA32u, nCodebookImgB32u]: the 1-based bin of
// every pixel of its image. B's codebook gives B's grid: its rows are B's
// column height and its size B's pixel count.
struct CodebookView {
  const uint32_t* data = nullptr;
  std::size_t size = 0;  // elements
  int32_t rows = 0;
};

// Hash table [nHashTableImgA32u, nHashTableImgB32u]: one row per bin, one
// column per entry; entry e of bin row r is element r + e * bins and holds a
// 1-based pixel index of its image.
struct HashTableView {
  const uint32_t* data = nullptr;
  int32_t bins = 0;             // rows
  int32_t entries_per_bin = 0;  // columns
};

// The inputs of one pass. Proj is int16_t (exact differences) or int32_t
// (differences and squares wrap modulo 2^32).
template <class Proj> struct SeedRelayPass {
  KListsView lists;
  ProjectionStackView<Proj> stack_a, stack_b;
  CodebookView codebook_a, codebook_b;
  HashTableView table_a, table_b;  // table_a.bins is the row stride of both
  // [nHashsNoe16u]: entries read per bin; 0 reads entry 0 all the same.
  uint32_t entries_read = 1;
  bool downward = true;  // [bDownwardFlag]
  // [nMinDistance]: a positive radius R refuses every candidate c with
  // |c - p| within R - 1 of one of 0, HB, ..., (R - 1) * HB (HB = the rows
  // of codebook_b); 0 or less refuses nothing.
  int32_t min_distance = 0;
};

// The names that validate_seed_relay reports, the caller's own: by default
// the fields of SeedRelayPass; the modules give their argument names.
struct SeedRelayNames {
  const char* errors = "lists.errors";
  const char* matches = "lists.matches";
  const char* k = "lists.k";
  const char* stack_a = "stack_a";
  const char* stack_b = "stack_b";
  const char* codebook_a = "codebook_a";
  const char* codebook_b = "codebook_b";
  const char* table_a = "table_a";
  const char* table_b = "table_b";
  const char* entries_read = "entries_read";
};

// Throws std::invalid_argument, naming the argument and the limit, unless
// the pass reads and writes only inside its arrays: k >= 1 (exactly 1 in the
// single-best mode); k-lists of k * rows * cols elements; stacks of at least
// one projection, as many for B as for A, covering A and B; a codebook value
// for every pixel of A; tables with equal bin counts and
// max(entries_read, 1) entries per bin; every codebook value in 1..bins;
// every table entry of every bin that a codebook names a pixel of its image
// (1-based); every initial match a pixel of B; and, for matches_of_matches,
// A and B one pixel grid. One sweep over each array the
// search reads (and nBins bytes of scratch marking the bins named); nothing
// of the pass is written.
template <class Proj>
void validate_seed_relay(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode,
                         const SeedRelayNames& names = {});
// The checks of validate_seed_relay that read no array: the sizes, the list
// length, the stacks' projections and the bin counts. For a caller that
// builds the contents itself, every value in range by construction (the
// matching pipeline), where the sweep would be one thread's pass over every
// array before the search.
template <class Proj>
void validate_seed_relay_shapes(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode,
                                const SeedRelayNames& names = {});

// One pass, downward or upward; requires a pass that validate_seed_relay
// accepts. Candidates shifted off B are skipped with their bin's entries.
template <class Proj>
void seed_relay_pass(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode);

extern template void validate_seed_relay<int16_t>(const SeedRelayPass<int16_t>&,
                                                  const SeedRelayMode&, const SeedRelayNames&);
extern template void validate_seed_relay<int32_t>(const SeedRelayPass<int32_t>&,
                                                  const SeedRelayMode&, const SeedRelayNames&);
extern template void validate_seed_relay_shapes<int16_t>(const SeedRelayPass<int16_t>&,
                                                         const SeedRelayMode&,
                                                         const SeedRelayNames&);
extern template void validate_seed_relay_shapes<int32_t>(const SeedRelayPass<int32_t>&,
                                                         const SeedRelayMode&,
                                                         const SeedRelayNames&);
extern template void seed_relay_pass<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&);
extern template void seed_relay_pass<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&);

}  // namespace patchfield
