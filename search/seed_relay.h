// The candidate search: one scan pass over an image A that improves, for every
// pixel, a list of the k best matches in an image B (or a single best match),
// trying candidates from two hash tables and from the matches of the pixels
// visited just before it. Every search module of the toolkit is one mode of
// this engine; C++ callers use it directly on their own buffers.
//
//   SeedRelayPass<int32_t> pass;           // fill in the pointers and sizes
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

// The inputs of one pass. Names in brackets are the module arguments.
// Proj is int16_t (exact differences) or int32_t (differences and squares
// wrap modulo 2^32).
template <class Proj>
struct SeedRelayPass {
  // k-lists [nBestErrorsImg32u, nBestMapping32u]: slot i of pixel p of A is
  // element p * k + i. Errors are squared distances; matches are 0-based
  // pixels of B. Both are read and written in place.
  uint32_t* best_errors = nullptr;
  std::size_t best_errors_size = 0;  // elements available
  uint32_t* mapping = nullptr;
  std::size_t mapping_size = 0;
  uint32_t k = 1;  // [kOfKNN]

  // Geometry: A is a_rows x a_cols; B has b_rows rows and b_pixels pixels.
  int32_t a_rows = 0, a_cols = 0;
  int32_t b_rows = 0, b_pixels = 0;

  // Projection stacks [nCurrFiltImgs_A16s, nCurrFiltImgs_B16s]: n_proj rows,
  // one column per pixel; projection j of pixel p is element p * n_proj + j.
  const Proj* proj_a = nullptr;
  int32_t proj_a_cols = 0;
  const Proj* proj_b = nullptr;
  int32_t proj_b_cols = 0;
  int32_t n_proj = 0;

  // Codebook images [nCodebookImgA32u, nCodebookImgB32u]: the 1-based bin of
  // every pixel; codebook_b holds b_pixels values.
  const uint32_t* codebook_a = nullptr;
  std::size_t codebook_a_size = 0;
  const uint32_t* codebook_b = nullptr;

  // Hash tables [nHashTableImgA32u, nHashTableImgB32u]: one row per bin, one
  // column per entry; entry e of bin row r is element r + e * table_a_rows and
  // holds a 1-based pixel index of its image. Both tables use table_a_rows as
  // their row stride.
  const uint32_t* table_a = nullptr;
  int32_t table_a_rows = 0, table_a_cols = 0;
  const uint32_t* table_b = nullptr;
  int32_t table_b_rows = 0, table_b_cols = 0;
  // [nHashsNoe16u]: entries read per bin; 0 reads entry 0 all the same.
  uint32_t entries_per_bin = 1;

  bool downward = true;  // [bDownwardFlag]
  // [nMinDistance]: a positive radius R refuses every candidate c with
  // |c - p| within R - 1 of one of 0, b_rows, ..., (R - 1) * b_rows;
  // 0 or less refuses nothing.
  int32_t min_distance = 0;
};

// Throws std::invalid_argument, naming the argument and the limit, unless
// the pass reads and writes only inside its arrays: k >= 1 (exactly 1 in the
// single-best mode); k-lists of k * a_rows * a_cols elements; n_proj >= 1;
// stacks covering A and B; a codebook value for every pixel of A; tables with
// equal row counts and max(entries_per_bin, 1) columns; every codebook value
// in 1..table_a_rows; every table entry of every bin that a codebook names a
// pixel of its image (1-based); every initial match a pixel of B; and, for
// matches_of_matches, A and B one pixel grid. One sweep over each array the
// search reads (and nBins bytes of scratch marking the bins named); nothing
// of the pass is written.
template <class Proj>
void validate_seed_relay(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode);

// One pass, downward or upward; requires a pass that validate_seed_relay
// accepts. Candidates shifted off B are skipped with their bin's entries.
template <class Proj>
void seed_relay_pass(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode);

extern template void validate_seed_relay<int16_t>(const SeedRelayPass<int16_t>&,
                                                  const SeedRelayMode&);
extern template void validate_seed_relay<int32_t>(const SeedRelayPass<int32_t>&,
                                                  const SeedRelayMode&);
extern template void seed_relay_pass<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&);
extern template void seed_relay_pass<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&);

}  // namespace patchfield
