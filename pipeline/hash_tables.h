// The hashing of a matching run: the plan (quantisation widths and random
// offsets, from A's projections), then for every iteration the codebooks of
// both images and their complete hash tables (hashing/), as the search
// modules read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/large_buffer.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_options.h"
#include "pipeline/projection_stacks.h"

namespace patchfield {

// Patches are hashed on the first kHashedProjections projections of the
// stack (for colour, the first luma kernels). Each is quantised with step
// width w and an offset u drawn per iteration in [0, w):
//   q = floor((P + u) / w),  digit = q mod 2^level_bits,
// and the digits form the 1-based index sum(digit_j * 2^(level_bits * j)) + 1
// into the bin table, whose entry t + 1 is hash(t) mod 2^table_bits + 1.
constexpr int32_t kHashedProjections = 4;
constexpr int32_t kEntriesPerBin = 2;  // the fill keeps the first and the last pixel of a bin
constexpr int32_t kHashSelector = 2;   // the six-step add/xor integer hash

struct HashPlan {
  int32_t table_bits = 0;
  int32_t level_bits = 0;
  std::vector<int32_t> widths;  // per hashed projection
  HashOffsets offsets;          // per iteration, per hashed projection
  std::vector<uint32_t> bin_table() const;
};

// Widths: the options' own, or max(1, round(std / 4)) of each hashed
// projection over A's patches (exact integer sums, on `threads` threads).
// Offsets: the options' own, or drawn from the seed.
template <class Proj>
HashPlan hash_plan(const StackView<Proj>& stack_a, const MatchOptions& resolved, int threads = 1);
// hashed_a: kHashedProjections rows of A's patch positions, row j at j * n.
HashPlan hash_plan(const std::vector<int32_t>& hashed_a, const PatchGrid& grid_a,
                   const MatchOptions& resolved);

// hashed: kHashedProjections rows of n values (row j at j * n). Returns the n
// 1-based bin-table positions of one iteration.
std::vector<int32_t> index_image(const std::vector<int32_t>& hashed, std::size_t n,
                                 const HashPlan& plan, int32_t iteration);

// The codebook of one iteration: for every position, the bin-table entry at
// its 1-based position 1 + sum(digit_j * 2^(level_bits * j)) (map_bins), the
// positions of index_image computed with an exact division by
// multiplication, which needs |projection| < 2^20 (true of every stack).
template <class Proj>
LargeVector<uint32_t> codebook(const StackView<Proj>& stack, const HashPlan& plan,
                               int32_t iteration, const std::vector<uint32_t>& bin_table,
                               int threads);

// The complete hash table of one codebook (bucket_fill, complete_table).
LargeVector<uint32_t> filled_table(const LargeVector<uint32_t>& codebook, const PatchGrid& grid,
                                   int32_t table_bits);

struct HashTables {
  int32_t bins = 0;
  LargeArray<uint32_t> codebook_a, codebook_b, table_a, table_b;
};

// The codebooks and filled tables of one iteration (those of codebook and
// filled_table) in `tables`, whose buffers are reused from iteration to
// iteration, on `threads` threads: the codebooks in chunks of positions,
// then the tables (complete_tables). Each position's bin is hashed on the
// spot (hashed_bins) rather than looked up in the plan's bin table, which
// then need not be built. Without stack_b (the
// same-image mode) B's are copies of A's. With limits, A's table holds the
// computed positions only (the lists that the search improves) and B's the
// usable patches only (in the same-image mode entered anew from A's codebook).
template <class Proj>
void hash_tables(const StackView<Proj>& stack_a, const PatchGrid& grid_a,
                 const StackView<Proj>* stack_b, const PatchGrid& grid_b, const HashPlan& plan,
                 int32_t iteration, int threads, HashTables& tables,
                 const MatchLimits* limits = nullptr);

}  // namespace patchfield
