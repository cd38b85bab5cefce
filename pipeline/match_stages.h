// The driver's part of a matching run, between the core stages: the planes
// that are projected, the hashing plan and its tables, the initial k-lists,
// the choice of search member and the measured field. match() chains these
// with the core routines; the Octave driver (patchfield_match.m) performs the
// same steps with the same integer arithmetic, so that both give one field.
#pragma once

#include <cstdint>
#include <tuple>
#include <vector>

#include "pipeline/large_buffer.h"
#include "pipeline/field.h"
#include "pipeline/match_limits.h"
#include "projection/mixed_rows.h"
#include "search/seed_relay.h"
#include "search/seed_relay_members.h"

namespace patchfield {

// The threads of a run when the options leave it open: OMP_NUM_THREADS when
// set, else the processors of this process's affinity mask.
int32_t default_threads();
// Three quarters of the physical memory, in bytes.
int64_t default_memory_limit();

// Patch positions of an image: where a patch of the side lies inside it.
struct PatchGrid {
  int32_t rows = 0, cols = 0;
  std::size_t positions() const { return static_cast<std::size_t>(rows) * cols; }
};
PatchGrid patch_grid(const ImageView& image, int32_t side);

// The planes whose projections are compared: the image itself, or for
// luma_chroma colour the planes (each scaled by 1/sqrt(3) of an orthonormal
// colour basis, so that projection distances keep the RGB weighting)
//   Y  = floor(((R + G + B) * 1365 + 2048) / 4096)
//   C1 = floor(((R - B) * 1672 + 526336) / 4096)
//   C2 = floor(((R + B - 2G) * 965 + 526336) / 4096)
std::vector<uint8_t> projection_planes(const ImageView& image, ColourHandling colour);
// Pixel i of projected plane `plane` (0, 1 or 2; planes of a grey image: 0).
inline uint8_t projection_plane_pixel(const ImageView& image, ColourHandling colour, int32_t plane,
                                      std::size_t i) {
  const std::size_t size = static_cast<std::size_t>(image.rows) * image.cols;
  if (image.channels != 3 || colour != ColourHandling::luma_chroma)
    return image.pixels[plane * size + i];
  const int32_t r = image.pixels[i], g = image.pixels[i + size], b = image.pixels[i + 2 * size];
  const int32_t scaled = plane == 0   ? (r + g + b) * 1365 + 2048
                         : plane == 1 ? (r - b) * 1672 + 526336
                                      : (r + b - 2 * g) * 965 + 526336;
  return static_cast<uint8_t>(scaled >> 12);
}

// Kernels projected per channel: {kernels}, {kernels x 3} (rgb) or {kernels, chroma, chroma}.
std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& resolved);

// The projections of every plane of the images onto their kernels (the
// Walsh-Hadamard sequence of walsh_hadamard_steps, `kernels` per plane), at
// the patch positions: stacks[i] receives, at position p of image i
// (column-major over its patch grid), the kernels of plane 0, then of planes
// 1 and 2, from p * stride on, and zeros up to the next position. The values
// are those of the whole image's canvas (walsh_hadamard_projections), computed
// tile by tile of positions, each tile on its own small zero canvas holding
// the pixels its patches cover: the tiles share nothing, so they run on
// `threads` threads, and every projection image stays in the cache of the
// thread computing it.
template <class Proj>
void project_patches(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                     std::size_t stride, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads);
// The same projections in mixed rows (projection/mixed_rows.h): at position
// p, format.row_units() int16 units from p * format.row_units() on.
void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<int16_t*>& stacks, const MixedRows& format,
                     ColourHandling colour, int32_t side, const std::vector<int32_t>& kernels,
                     int threads);
// The mixed rows of these kernels, their steps and offsets from A's
// projections at a fixed sample of its tiles (chosen by A's size alone, so
// the same for every thread count).
MixedRows sampled_mixed_rows(const ImageView& a, ColourHandling colour, int32_t side,
                             const std::vector<int32_t>& kernels, int threads);
// Bytes each thread of project_patches holds beside the stacks while it
// computes a tile, and the tiles of an image's patch grid (a thread that
// gets none holds nothing).
std::size_t projection_scratch_bytes(int32_t side, const std::vector<int32_t>& kernels,
                                     std::size_t projection_bytes);
std::size_t projection_tiles(const PatchGrid& grid, int32_t side);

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

// Projections of patch positions: value j of position p at
// values[p * stride + j * projection_step]. The pipeline's stacks hold
// `stride` values per position (the projections, then zeros up to the
// stride; projection_step 1); rows of hashed projections have stride 1 and
// projection_step n.
template <class Proj> struct StackView {
  const Proj* values = nullptr;
  std::size_t stride = 0;
  std::size_t positions = 0;
  std::size_t projection_step = 1;
  Proj value(std::size_t p, std::size_t j) const {
    return values[p * stride + j * projection_step];
  }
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

// k-lists (list_length slots) before the first pass: every slot of position (r, c) of A holds
// the proportional position (r * (HB - 1) / (HA - 1), c * (WB - 1) / (WA - 1))
// of B (integer division), moved min_distance columns (right, or left at the
// right border) in the same-image mode with a minimum distance; errors are
// 2^32 - 1 so that the first candidate enters. Written on `threads` threads.
struct KLists {
  int32_t k = 1;
  LargeArray<uint32_t> errors, matches;
};
KLists initial_lists(const PatchGrid& a, const PatchGrid& b, const MatchOptions& resolved,
                     int threads = 1);

// The warm start (MatchOptions::initial_rows, initial_cols): slot s of every
// computed position, for s below both initial_k and the list length, takes
// slot s of the initial field when that names a patch of B that the limits
// admit (and, in the same-image mode, that the minimum distance does not
// refuse), with its distance in the search's own terms: the sum of the
// squared differences of the projections, modulo 2^32; in mixed rows (with
// `mixed`), their mixed_distance, at most 2^32 - 1. Every other slot keeps
// the start of initial_lists.
template <class Proj>
void warm_start(KLists& lists, const StackView<Proj>& a, const StackView<Proj>& b,
                const MatchLimits& limits, const MatchOptions& resolved,
                const MixedRows* mixed = nullptr);

// The member of the search family that serves the options: match() runs its
// mode on its projection type, and the Octave driver calls the module of its
// name. int16 projections up to patch side 8 (exact there); a list of one
// runs a single-best member where the family has one. Throws
// std::invalid_argument for options that no member serves (validate_match
// refuses them first).
const SeedRelayMember& search_member(const MatchOptions& resolved);

// One slot of a k-list measured on the pixels: (error, column, row, SSD),
// the column and row 0-based in B.
using MeasuredMatch = std::tuple<float, int32_t, int32_t, uint64_t>;

// The matches that a position reports from its measured list of `length`
// slots: the k best distinct ones, by error, then column, then row of B; a
// list with fewer than k distinct matches repeats its last one. May reorder
// the list; chosen[s] is the slot of the list that then holds report s.
void best_distinct(MeasuredMatch* list, int32_t length, int32_t k, int32_t* chosen);

// The true errors of every slot of the k-lists (the patch SSD on the pixels,
// exact, as mapping_ssd gives it), and into field the field.k best distinct
// matches of each position, sorted by error, then column, then row of B.
// With limits, a position that the A mask leaves out and every slot that
// breaks a limit report "no match" (row and column -1, SSD the largest
// uint64, error infinity).
void measure_field(const ImageView& a, const ImageView& b, const KLists& lists,
                   const PatchGrid& grid_a, const PatchGrid& grid_b, Field& field, int threads,
                   const MatchLimits* limits = nullptr);

}  // namespace patchfield
