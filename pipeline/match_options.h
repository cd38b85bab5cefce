// The options of a matching run (match()): what each one chooses, the names
// under which a front end shows them, their check and the values that match()
// chooses for those left at 0.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "evaluate/image_view.h"

namespace patchfield {

enum class ColourHandling {
  luma_chroma,  // projections of a luma and two chroma planes (see kernels, chroma_kernels)
  rgb,          // the same number of projections of each of R, G and B
};

// The random part of one iteration's hashing: one offset per hashed
// projection, each in [0, width) of that projection's quantisation step.
using HashOffsets = std::vector<std::vector<int32_t>>;  // [iteration][hashed projection]

// How the search has A's projections: `held`, A's whole stack for the run;
// `streamed`, only A's hashed projections, the rows of every strip of A
// projected again in each pass (docs/pipeline.md, "Memory"): the same field,
// about 32 B per position less at the defaults, for one more projection of A
// per pass. The streamed form serves int16 projections (patch sides 4 and 8)
// of two images; elsewhere A's stack is held. `automatic` streams where the
// held form's estimate exceeds kStreamedAbove or max_memory.
enum class StackForm { automatic, held, streamed };
inline constexpr int64_t kStreamedAbove = int64_t(512) << 20;

// The stages of a run, in their order, as MatchOptions::progress names them.
// The exact field (MatchOptions::exact) is one stage of its own.
enum class MatchStage { projections, hashing, search, error, exact };

struct MatchOptions {
  int32_t patch_side = 8;      // 4, 8 or 16
  int32_t k = 1;               // matches reported per patch
  int32_t list_length = 0;     // matches the search keeps per patch (>= k); 0: max(4, 2k)
  int32_t kernels = 0;         // kernels per (luma or grey) channel; 0: 16 for side 4, else 32
  int32_t chroma_kernels = 0;  // kernels per chroma channel (colour, luma_chroma); 0: kernels / 4
  ColourHandling colour = ColourHandling::luma_chroma;
  int32_t table_bits = 0;  // 2^table_bits hash bins; 0: about 4 patch positions per bin (8 to 20)
  int32_t iterations = 0;  // each: new hash offsets, a downward and an upward pass; 0: 1 (sequential: 2)
  uint32_t seed = 1;       // draws the hash offsets
  // Four-way propagation: a neighbour's match is also tried shifted against
  // the scan and across it (all four grid directions), so that matches spread
  // through rotated or deformed regions; the matches stay translations.
  bool four_way_propagation = false;
  bool same_image = false;  // match A against itself (B is ignored)
  // Same image: refuse matches fewer than this many rows and columns away;
  // 0 chooses the patch side (a patch always matches itself, at distance 0).
  int32_t min_distance = 0;
  HashOffsets hash_offsets;          // when not empty, used instead of drawing from the seed
  std::vector<int32_t> hash_widths;  // when not empty, used instead of measuring A's projections
  // Threads of every stage; 0: OMP_NUM_THREADS when set, else the processors
  // this process may run on (its affinity mask). The field does not depend on it.
  int32_t threads = 0;
  // The search as the modules scan, one pixel after another over all of A
  // (the Octave driver's field); otherwise strips of columns, even ones then
  // odd ones, that threads share (docs/pipeline.md).
  bool sequential = false;
  // The tiled scan cut into tiles of a few positions of A, each offset that
  // a tile's lists and its neighbours hold tested at every position of the
  // tile (search/strip_scan.h): fewer instructions per position, a field a
  // little further from the exact one (bench/RESULTS.md). Unused with
  // `sequential` and at patch side 16, which scan as before.
  bool tile_scan = false;
  // The tiled scan with the lean scan's sources and short visits where the
  // field continues a neighbour's (search/strip_scan.h), its lists one
  // longer by default: fewer tests per position for as good a field
  // (bench/RESULTS.md). Unused with `sequential`, `tile_scan` and at patch
  // side 16, which scan as before.
  bool lean_scan = false;
  // Refuse, before allocating, a run estimated to need more bytes than this;
  // 0: three quarters of the physical memory.
  int64_t max_memory = 0;
  StackForm stack_form = StackForm::automatic;  // the field does not depend on it
  // The true nearest field by brute force over every displacement
  // (pipeline/exact_field.h) instead of the search; the hashing and search
  // options are then unused.
  bool exact = false;
  // Masks, nonzero = allowed, column-major like the images (A's size, B's
  // size), or nullptr. mask_a marks the patch positions to compute by their
  // top-left pixel; the others report "no match" and cost nothing. mask_b
  // marks B's usable pixels: a patch of B is matched only if all its pixels
  // are usable.
  const uint8_t* mask_a = nullptr;
  const uint8_t* mask_b = nullptr;
  // The search window: every match lies at most this many positions of B
  // (Chebyshev) from its position's proportional position of B
  // (pipeline/match_limits.h); -1: none.
  int32_t max_offset = -1;
  // A warm start: the matches of an earlier field (absolute 0-based rows and
  // columns of B's patches), laid out as Field lays out its slots: slot s of
  // position (r, c) at s + initial_k * (r + rows * c), rows x cols A's patch
  // positions; -1 marks an empty slot. They fill the first slots of the
  // search's lists, with their distances recomputed from the projections;
  // empty slots, slots past initial_k, matches whose patch leaves B and
  // matches that a limit forbids take the usual start (docs/editing.md,
  // "The warm start"). nullptr: none.
  const int32_t* initial_rows = nullptr;
  const int32_t* initial_cols = nullptr;
  int32_t initial_k = 1;  // slots per position of initial_rows and initial_cols
  // Called from the calling thread as each stage begins, with (stage, steps
  // done, steps in all): (0, 1) for the stages but the search; the search
  // calls it before every iteration and about every 50 ms within one, with
  // its units of work done and in all (each iteration has the same number:
  // the strips of its two passes for the tiled scan, else its two passes);
  // the exact field calls it (stage exact) as it starts and about every
  // 50 ms, with its tiles of A done and in all. It may throw to stop the
  // run; match() then ends by that exception (the search within a strip of
  // each thread, the exact field within a displacement column of each
  // running tile).
  std::function<void(MatchStage stage, int32_t done, int32_t total)> progress;
};

// The threads of a run when the options leave it open: OMP_NUM_THREADS when
// set, else the processors of this process's affinity mask.
int32_t default_threads();
// Three quarters of the physical memory, in bytes.
int64_t default_memory_limit();

// The names under which a front end knows the options, for the messages of
// validate_match (the defaults are match()'s own).
struct OptionNames {
  const char* patch_side = "patch side";
  const char* k = "k";
  const char* list_length = "list length";
  const char* kernels = "kernels";
  const char* chroma_kernels = "chroma kernels";
  const char* table_bits = "table bits";
  const char* iterations = "iterations";
  const char* four_way_propagation = "four-way propagation";
  const char* same_image = "the same-image mode";
  const char* min_distance = "minimum distance";
  const char* hash_widths = "hash widths";
  const char* hash_offsets = "hash offsets";
  const char* max_offset = "maximum offset";
  const char* initial_field = "initial field";
  const char* initial_k = "initial k";
};

// Throws what match() throws for these arguments, without matching; the
// messages name the options as `names` does.
void validate_match(const ImageView& a, const ImageView& b, const MatchOptions& options,
                    const OptionNames& names = {});

// Whether the search runs the lean scan: asked for, and neither the
// sequential scan, the tile scan nor patch side 16 (int32 projections, the
// module engine), which scan as before.
bool lean_scan_runs(const MatchOptions& options);

// The options with every 0 replaced by the value match() chooses for these images.
MatchOptions resolved_options(const ImageView& a, const ImageView& b, const MatchOptions& options);

}  // namespace patchfield
