/*
 * Turns patch projections into hash tables in two stages. The plan comes first and holds all the
 * randomness, so that afterwards an iteration depends only on its number and can be computed in
 * any order. Each iteration then goes from projections to digits, from digits to a bin-table
 * position, from there to a bin per patch (the codebook), and from the codebook to a table of
 * patch positions per bin. One path does these steps for both images in reused buffers; separate
 * functions give the positions, a codebook or a table alone.
 */
#include "pipeline/hash_tables.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "hashing/bucket_fill.h"
#include "hashing/bucket_map.h"
#include "hashing/complete_table.h"
#include "hashing/hashed_bins.h"
#include "hashing/bin_positions.h"
#include "pipeline/work_team.h"

namespace patchfield {

// One entry for every combination of digits: four widths at 5 level bits need 2^20 entries.
std::vector<uint32_t> HashPlan::bin_table() const {
  return hashed_bin_table(std::size_t(1) << (level_bits * widths.size()), kHashSelector,
                          table_bits);
}

template <class Proj>
HashPlan hash_plan(const StackView<Proj>& stack_a, const MatchOptions& o, int threads) {
  HashPlan plan;
  // With 10 table bits the formula below gives 13 / 4 + 1 = 4 level bits, so 16 index bits; with
  // 16 it gives 5, so 20 index bits. The cap of 22 / 4 = 5 keeps the bin table at 2^20 entries for
  // larger tables.
  plan.table_bits = o.table_bits;
  // Enough levels per projection that the digits address more entries than
  // there are bins, so the integer hash spreads them over all bins.
  plan.level_bits = std::min(22 / kHashedProjections,
                             (o.table_bits + kHashedProjections - 1) / kHashedProjections + 1);
  const std::size_t n = stack_a.positions;
  if (!o.hash_widths.empty()) plan.widths = o.hash_widths;
  if (o.hash_widths.empty()) {
    // Exact integer sums, whatever the order in which the threads add them.
    int64_t sum[kHashedProjections] = {};
    // The totals need more than 64 bits: 2^24 squares near 2^40 already reach 2^64.
    unsigned __int128 squares[kHashedProjections] = {};
    // In chunks whose squares fit 64 bits (2^13 of them below 2^40 each).
    constexpr std::size_t kChunk = std::size_t(1) << 13;
    // Rounded up so that a short last chunk counts: 10000 positions make 2 chunks, the second of
    // 1808.
    const int64_t chunks = static_cast<int64_t>((n + kChunk - 1) / kChunk);
    // Each chunk adds into its own row of sums, so the threads share no counter and need no lock.
    std::vector<int64_t> chunk_sums(std::size_t(chunks) * kHashedProjections);
    std::vector<uint64_t> chunk_squares(chunk_sums.size());
    for_each_item(threads, chunks, [&](int64_t chunk, int32_t) {
      const std::size_t first = std::size_t(chunk) * kChunk, last = std::min(n, first + kChunk);
      int64_t* sums = chunk_sums.data() + chunk * kHashedProjections;
      uint64_t* chunk_square = chunk_squares.data() + chunk * kHashedProjections;
      for (std::size_t p = first; p < last; ++p)
        for (int32_t j = 0; j < kHashedProjections; ++j) {
          const int64_t v = stack_a.value(p, j);
          sums[j] += v;
          chunk_square[j] += static_cast<uint64_t>(v * v);
        }
    });
    for (int64_t chunk = 0; chunk < chunks; ++chunk)
      for (int32_t j = 0; j < kHashedProjections; ++j) {
        sum[j] += chunk_sums[chunk * kHashedProjections + j];
        squares[j] += chunk_squares[chunk * kHashedProjections + j];
      }
    for (int32_t j = 0; j < kHashedProjections; ++j) {
      // Rounding can take the difference slightly below zero when the values hardly vary; the
      // clamp keeps the square root from giving NaN.
      const double mean = double(sum[j]) / n,
                   variance = std::max(0.0, double(squares[j]) / n - mean * mean);
      // A deviation of 50 gives 12.5, rounded to 13; one of 1 gives 0.25, rounded to 0 and raised
      // to 1, because the width serves as a divisor and a modulus.
      plan.widths.push_back(
          std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::sqrt(variance) / 4))));
    }
  }
  if (!o.hash_offsets.empty()) {
    // Given offsets bypass the seed. Sets beyond the run's iterations are dropped; there must be
    // one for each iteration, as resize would only add empty ones.
    plan.offsets = o.hash_offsets;
    plan.offsets.resize(o.iterations);
    return plan;
  }
  // The generator's sequence is fixed by the standard and the remainder is taken by hand, so a
  // seed gives the same offsets with every standard library. Drawing iteration by iteration also
  // keeps the early offsets the same when a run gets more iterations.
  std::mt19937 random(o.seed);
  for (int32_t it = 0; it < o.iterations; ++it) {
    std::vector<int32_t> offsets;
    for (int32_t w : plan.widths)
      offsets.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(w)));
    plan.offsets.push_back(offsets);
  }
  return plan;
}

// Views the rows in place as a stack: neighbouring positions lie 1 apart, projections n apart.
HashPlan hash_plan(const std::vector<int32_t>& hashed_a, const PatchGrid& grid_a,
                   const MatchOptions& o) {
  return hash_plan(StackView<int32_t>{hashed_a.data(), 1, grid_a.positions(), grid_a.positions()},
                   o);
}

namespace {

// Division in C++ truncates towards zero, which would make the step around zero twice as wide. For
// w = 13, x = -14 gives -((14 + 12) / 13) = -2 where truncation gives -1. The width must be
// positive.
int32_t floor_div(int64_t x, int64_t w) {
  return static_cast<int32_t>(x >= 0 ? x / w : -((-x + w - 1) / w));
}

}  // namespace

// With 5 level bits, a value of -20, offset 6 and width 13 give floor(-14 / 13) = -2 and the digit
// 30. A second digit of 3 adds 3 * 32 = 96, so the position is 1 + 30 + 96 = 127.
std::vector<int32_t> index_image(const std::vector<int32_t>& hashed, std::size_t n,
                                 const HashPlan& plan, int32_t iteration) {
  const std::vector<int32_t>& offsets = plan.offsets[iteration];
  // Masking the low bits is a modulus that stays non-negative for negative quotients too: -2 & 31
  // is 30.
  const int32_t levels_mask = (1 << plan.level_bits) - 1;
  std::vector<int32_t> index(n, 1);
  for (std::size_t j = 0; j < plan.widths.size(); ++j) {
    const int32_t w = plan.widths[j], u = offsets[j],
                  shift = plan.level_bits * static_cast<int32_t>(j);
    const int32_t* values = hashed.data() + j * n;
    for (std::size_t p = 0; p < n; ++p)
      index[p] += (floor_div(int64_t(values[p]) + u, w) & levels_mask) << shift;
  }
  return index;
}

namespace {

BinDigits bin_digits(const HashPlan& plan, int32_t iteration) {
  return BinDigits(plan.widths, plan.offsets[iteration], plan.level_bits);
}

// Bounds the index buffer that codebook_chunk keeps on its stack, so callers must split their
// positions into pieces of at most this size.
constexpr std::size_t kCodebookChunk = 4096;

// Positions [first, first + count) of a codebook, count <= kCodebookChunk:
// the entries of bin_table (map_bins), or without it the same entries
// hashed on the spot, hash(t) mod 2^table_bits + 1 for the 0-based entry t.
template <class Proj>
void codebook_chunk(const StackView<Proj>& stack, const BinDigits& digits,
                    const std::vector<uint32_t>* bin_table, const HashPlan& plan,
                    std::size_t first, std::size_t count, uint32_t* out) {
  int32_t index[kCodebookChunk];
  // With step 1 a position's projections are adjacent and the whole run is handed over at once;
  // other layouts go position by position, to the same index values.
  if (stack.projection_step == 1)
    bin_positions(digits, stack.values + first * stack.stride, stack.stride, count, index);
  else
    for (std::size_t i = 0; i < count; ++i)
      index[i] = digits.position(stack.values + (first + i) * stack.stride, stack.projection_step);
  // out is the start of the whole codebook, so chunks with different first positions write
  // separate ranges.
  if (bin_table) return map_bins(bin_table->data(), index, count, out + first);
  hashed_bins(index, count, kHashSelector, plan.table_bits, out + first);
}

int64_t codebook_chunks(std::size_t positions) {
  return static_cast<int64_t>((positions + kCodebookChunk - 1) / kCodebookChunk);
}

}  // namespace

// bin_table must come from the same plan, since its size follows from the plan's level bits and
// widths.
template <class Proj>
LargeVector<uint32_t> codebook(const StackView<Proj>& stack, const HashPlan& plan,
                               int32_t iteration, const std::vector<uint32_t>& bin_table,
                               int threads) {
  const BinDigits digits = bin_digits(plan, iteration);
  const std::size_t n = stack.positions;
  LargeVector<uint32_t> out(n);
  const int64_t chunks = codebook_chunks(n);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int64_t chunk = 0; chunk < chunks; ++chunk) {
    const std::size_t first = std::size_t(chunk) * kCodebookChunk;
    codebook_chunk(stack, digits, &bin_table, plan, first, std::min(kCodebookChunk, n - first),
                   out.data());
  }
  return out;
}

// Runs the team twice: first over the codebook chunks, then over the parts of the tables, which
// read the finished codebooks.
template <class Proj>
void hash_tables(const StackView<Proj>& stack_a, const PatchGrid& grid_a,
                 const StackView<Proj>* stack_b, const PatchGrid& grid_b, const HashPlan& plan,
                 int32_t iteration, int threads, HashTables& tables, const MatchLimits* limits) {
  const BinDigits digits = bin_digits(plan, iteration);
  const uint32_t bins = uint32_t(1) << plan.table_bits;
  tables.bins = static_cast<int32_t>(bins);
  const int images = stack_b ? 2 : 1;
  // With limits, the positions that may enter each table; in the same image
  // with a B mask, B's table is A's codebook entered anew.
  const uint8_t* entered[2] = {nullptr, nullptr};
  if (limits && !limits->computed_a.empty()) entered[0] = limits->computed_a.data();
  if (limits && !limits->usable_b.empty()) entered[1] = limits->usable_b.data();
  // A second table is filled for a second image, or in one image when B has its own mask;
  // otherwise A's table serves both.
  const int tables_filled = stack_b || entered[1] ? 2 : 1;
  LargeArray<uint32_t>* codebooks[2] = {&tables.codebook_a, &tables.codebook_b};
  LargeArray<uint32_t>* filled[2] = {&tables.table_a, &tables.table_b};
  const StackView<Proj>* stacks[2] = {&stack_a, stack_b};
  const PatchGrid* grids[2] = {&grid_a, &grid_b};
  // Unwritten: the team writes every value, each page first touched by its writer.
  for (int i = 0; i < images; ++i)
    codebooks[i]->resize_unwritten(stacks[i]->positions,
                                   pages_for(stacks[i]->positions * sizeof(uint32_t), threads));
  for (int i = 0; i < tables_filled; ++i)
    filled[i]->resize_unwritten(std::size_t(bins) * kEntriesPerBin,
                                pages_for(std::size_t(bins) * kEntriesPerBin * 4, threads));
  const int64_t chunks_a = codebook_chunks(stack_a.positions);
  const int64_t chunks = chunks_a + (stack_b ? codebook_chunks(stack_b->positions) : 0);
  // Chunks are numbered through both images so that one team run covers them. If A has 3 chunks,
  // chunk 4 is B's second and starts at B's position 4096.
  const auto chunk_of = [&](int64_t chunk, int& image, std::size_t& first, std::size_t& count) {
    image = chunk < chunks_a ? 0 : 1;
    first = std::size_t(chunk - (image ? chunks_a : 0)) * kCodebookChunk;
    count = std::min(kCodebookChunk, stacks[image]->positions - first);
  };
  // The fills hold raw pointers into the buffers, so they are set up after the resizing, which may
  // move them. The codebooks they point to are still unwritten here.
  CompleteTableFill fills[2];
  for (int t = 0; t < tables_filled; ++t) {
    // In one image, both tables are entered from A's codebook.
    const int i = stack_b ? t : 0;
    fills[t] = {filled[t]->data(), codebooks[i]->data(), grids[i]->rows, grids[i]->cols,
                grids[t]->positions(), entered[t]};
  }
  for_each_item(threads, chunks, [&](int64_t chunk, int32_t) {
    int i;
    std::size_t first, count;
    chunk_of(chunk, i, first, count);
    codebook_chunk(*stacks[i], digits, nullptr, plan, first, count, codebooks[i]->data());
  });
  // At least one part, so that the tables are filled even for a thread count of 0. The work is
  // split by part number, not by which thread takes it.
  const int32_t parts = std::max(threads, 1);
  for_each_item(threads, parts, [&](int64_t part, int32_t) {
    complete_tables(fills, tables_filled, plan.table_bits, int32_t(part), parts);
  });
  // A second table filled above has its own entries, and copying A's over it would lose B's mask.
  if (!stack_b) {
    tables.codebook_b = tables.codebook_a;
    if (tables_filled == 1) tables.table_b = tables.table_a;
  }
}

// The template bodies are in this source file, so other sources can link only to the projection
// types listed here; a new type needs its own lines.
template HashPlan hash_plan<int16_t>(const StackView<int16_t>&, const MatchOptions&, int);
template HashPlan hash_plan<int32_t>(const StackView<int32_t>&, const MatchOptions&, int);
template LargeVector<uint32_t> codebook<int16_t>(const StackView<int16_t>&, const HashPlan&,
                                                 int32_t, const std::vector<uint32_t>&, int);
template LargeVector<uint32_t> codebook<int32_t>(const StackView<int32_t>&, const HashPlan&,
                                                 int32_t, const std::vector<uint32_t>&, int);
template void hash_tables<int16_t>(const StackView<int16_t>&, const PatchGrid&,
                                   const StackView<int16_t>*, const PatchGrid&, const HashPlan&,
                                   int32_t, int, HashTables&, const MatchLimits*);
template void hash_tables<int32_t>(const StackView<int32_t>&, const PatchGrid&,
                                   const StackView<int32_t>*, const PatchGrid&, const HashPlan&,
                                   int32_t, int, HashTables&, const MatchLimits*);

LargeVector<uint32_t> filled_table(const LargeVector<uint32_t>& codebook, const PatchGrid& grid,
                                   int32_t table_bits) {
  const std::size_t bins = std::size_t(1) << table_bits;
  LargeVector<uint32_t> table(bins * kEntriesPerBin, 0);
  // The extent is narrowed to 16 bits, so the grid's rows and columns must each fit in them.
  const BucketFillGeometry geometry{table_bits, static_cast<uint16_t>(grid.rows),
                                    static_cast<uint16_t>(grid.cols), 0};
  BucketFillNames names;
  names.table = "hash table";
  names.codebook = "codebook";
  names.table_bits = "table bits";
  names.extent = "the patch positions";
  // Checked before bucket_fill writes through the bare pointers, which carry no sizes.
  validate_bucket_fill(table.size(), codebook.data(), codebook.size(), geometry, names);
  // The order matters: complete_table works on the entries that the fill has left in the table.
  bucket_fill(table.data(), codebook.data(), geometry, 0);
  complete_table(table.data(), bins, grid.positions());
  return table;
}

}  // namespace patchfield
