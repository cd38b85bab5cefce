// The matching pipeline's own search pass: the candidate sources, the scan
// and the slot rules of the k-best search (search/seed_relay.h), with a
// cheaper candidate test and a scan that can run on several threads.
//
// The candidate test forms the whole distance in a few vector instructions
// and compares it, in 64 bits, with the list's largest error; the worst slot
// is found once per visit and again only after an entry. Where the module
// engine's sums cannot wrap (every pair of squared differences below 2^32,
// which int16 projections of patch sides 4 and 8 guarantee), this accepts
// exactly the candidates that the module engine accepts, with the same
// errors in the same slots, so a sequential pass gives the same k-lists.
//
// The tiled scan splits A's columns into strips of a fixed width and runs
// the even strips, then the odd ones, each strip on one thread in the order
// of the sequential scan. A strip reads the lists of its own pixels as they
// are, those of the strips of the other parity (not written meanwhile) as
// they are, and those of the other strips of its own parity as they were
// when its half began. Nothing depends on which thread runs which strip, so
// the field is the same for every thread count.
#pragma once

#include <cstdint>
#include <vector>

#include "cpu/isa.h"
#include "pipeline/large_buffer.h"
#include "pipeline/mixed_rows.h"
#include "search/seed_relay.h"

namespace patchfield {

class CandidateFilter;

struct FieldSearchPass {
  // k-lists as the search modules hold them: slot i of pixel p at p * slots + i.
  uint32_t* errors = nullptr;
  uint32_t* matches = nullptr;
  uint32_t slots = 1;
  int32_t a_rows = 0, a_cols = 0, b_rows = 0;
  uint32_t b_pixels = 0;
  // Projection stacks: `stride` int16 values per position (a multiple of 16,
  // zero past the projections). For the vector test every value lies in
  // -16384..16383, so that a difference fits int16.
  const int16_t* proj_a = nullptr;
  const int16_t* proj_b = nullptr;
  uint32_t stride = 16;
  // Or mixed rows (pipeline/mixed_rows.h) of `stride` int16 units, compared
  // by mixed_distance: `narrow` int8 projections after the wide ones,
  // narrow_steps holding their steps and zeros up to a multiple of
  // kNarrowChunk, each stack kRowTailBytes of zeros after its last row.
  // These distances are not the module engine's.
  bool mixed = false;
  const int16_t* narrow_steps = nullptr;
  uint32_t narrow = 0;
  uint32_t narrow_chunks() const { return (narrow + kNarrowChunk - 1) / kNarrowChunk; }
  // Codebooks (1-based bins) and tables (entry e of bin row r at r + e * bins,
  // 1-based pixels) as the modules read them.
  const uint32_t* codebook_a = nullptr;
  const uint32_t* codebook_b = nullptr;
  const uint32_t* table_a = nullptr;
  const uint32_t* table_b = nullptr;
  uint32_t bins = 0;
  uint32_t entries_per_bin = 2;
  bool four_shifts = false;  // relay each match along, back and both ways across
  // The masks and the window (pipeline/match_limits.h); nullptr: none, at no cost.
  const CandidateFilter* limits = nullptr;
  // The same-image mode's exclusion radius, refusing candidates as
  // SeedRelayPass::min_distance does (with b_rows as HB); 0: none, at no cost.
  int32_t min_distance = 0;
};

// The same pass as a module pass names it (its stacks with n_proj = stride).
FieldSearchPass field_search_view(const SeedRelayPass<int16_t>& pass, bool four_shifts);

// The local refinement that follows every visit: around the list's best
// match, `draws` candidates at each radius radius, radius / 2, ..., 1, their
// row and column offsets drawn from the position and `round` alone (so no
// thread or order enters), the draws of one radius through the same test
// together; the best entry of a radius becomes the centre of the smaller ones.
struct Refinement {
  int32_t radius = 0;
  int32_t draws = 0;  // 0: none, as in the search modules
  uint32_t round = 0;
};

// How a pass is scanned: strip_cols = 0 is the sequential scan (one strip of
// all columns), the one the search modules make. skip_repeats tests each
// candidate once per visit (the initial match of an unvisited list measured
// first): fewer tests, and the decisions are no longer exactly the module
// engine's.
struct ScanPlan {
  int32_t strip_cols = 0;
  int threads = 1;
  bool skip_repeats = false;
  Refinement refinement;
};

// One pass, downward or upward, with the fastest distance kernel up to
// `up_to` (all give the same lists). snapshot is scratch for the tiled scan,
// sized as needed (its pages first touched by the threads that copy into
// them). Requires the inputs that validate_seed_relay accepts
// for the same pass with n_proj = stride, at most 64 slots and at most 2
// entries per bin.
void field_search_pass(const FieldSearchPass& pass, bool downward, const ScanPlan& plan,
                       LargeArray<uint32_t>& snapshot, cpu::Isa up_to = cpu::kFastest);

namespace field_search {
// The body of one instruction set: columns [first, last) of A as one strip
// (detail/field_search_engine.h).
template <cpu::Isa kIsa>
void scan_strip(const FieldSearchPass& pass, bool downward, int32_t first, int32_t last,
                int32_t strip_cols, const uint32_t* snapshot, const ScanPlan& plan);
}  // namespace field_search

}  // namespace patchfield
