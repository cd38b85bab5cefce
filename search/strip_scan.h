// The search engine's strip scan: the candidate sources, the scan order and
// the slot rule of the module engine (search/seed_relay_engine.h) over one
// strip of A's columns, with a cheaper candidate test and the rules that let
// strips run on several threads. The matching pipeline runs it
// (pipeline/field_search.h); no search module compiles or links it.
//
// The candidate test forms the whole distance in a few vector instructions
// and compares it, in 64 bits, with the list's largest error; the worst slot
// is found once per visit and again only after an entry. Where the module
// engine's sums cannot wrap (every pair of squared differences below 2^32,
// which int16 projections of patch sides 4 and 8 guarantee), this accepts
// exactly the candidates that the module engine accepts, with the same
// errors in the same slots, so a sequential scan gives the same k-lists.
//
// A strip reads the lists of its own positions as they are, and a bin-mate
// of another strip of its parity from the snapshot taken when its half began
// (the tiled scan: strips of one parity run together, each on one thread):
// the matches of the bin-mate of entry t of A's table (of bins x entries)
// at t * slots, for every entry whose bin-mate lies in a strip of the
// half's parity.
#pragma once

#include <cstdint>

#include "cpu/isa.h"
#include "projection/mixed_rows.h"
#include "search/candidate_filter.h"
#include "search/seed_relay.h"

namespace patchfield {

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
  // The tile scan instead of the visit of one position after another: see
  // TileScan below. It follows the pipeline's own rules (skip_repeats is
  // implied) and serves every mode but the matches of matches.
  bool tiles = false;
  // The closing pass instead: each position offered only the best match of
  // each neighbour visited before it, moved one step along the scan (no
  // tables, no refinement, no snapshot), through the same slot rule. After
  // the upward pass of a run's last iteration, a downward one carries what
  // that pass found down and to the right, where it did not reach.
  bool best_relay_only = false;
  // The lean scan (with skip_repeats, and without tiles): see LeanScan below.
  bool lean = false;
};

// The lean scan: the visit of one position after another, with fewer tests
// where they find least. Bin-mates in A offer only the first kMateSlots
// slots of their lists, and of a neighbour's relayed matches only those of
// its first kBinnedSlots slots bring their bins' entries in B. A position
// whose best match is measured and is the best match of its column or row
// neighbour moved one step along the scan (the field continues there) gets
// a short visit: the neighbours' relayed matches alone, then the refinement
// as after every visit (its radii start the tracks the relay spreads, and
// one plan of draws for every visit keeps their offsets formed a visit
// ahead). Its lists are meant to be one longer than the default's
// (pipeline: max(5, 2k)), which the tests it saves pay for.
namespace lean {
inline constexpr uint32_t kMateSlots = 2, kBinnedSlots = 3;
}  // namespace lean

// The tile scan: a strip's columns are cut into tiles of kTileRows
// consecutive rows of A, taken in the order of the sequential scan. For a
// tile, the offsets of every match that its positions, their column
// neighbours and the position before the tile hold (and, with four shifts,
// those moved back and across) are gathered once, and each offset is tested
// at every position of the tile: B's rows for consecutive positions lie one
// after another, so the distances run without a branch per candidate and
// each of B's rows is read once for the tile. Each position first tests its
// own bin's entries in B and the matches of its bin-mates in A; after the
// offsets, the refinement draws around the tile's most common best offsets
// and tests each draw at every position. Every entry follows the slot rule
// of the module engine, so a list never ends worse than it began.
inline constexpr int32_t kTileRows = 8;

// The distance and the candidate limits of a pass, each by default the
// search modules' own.
struct PassPolicies {
  // The stacks hold rows of this format (n_proj = row_units()), compared by
  // mixed_distance; these distances are not the module engine's. nullptr:
  // int16 values (n_proj a multiple of 16, zero past the projections, every
  // value in -16384..16383 so that a difference fits int16), summed.
  const MixedRows* mixed_rows = nullptr;
  // The masks and the window; nullptr: none, at no cost.
  const CandidateFilter* limits = nullptr;
};

namespace strip_scan {

// The largest lists and bins the strip scan serves.
inline constexpr uint32_t kMostSlots = 64, kMostEntries = 2;

// Columns [first, last) of A as one strip of width strip_cols (the whole
// width, with no snapshot, for the sequential scan), in the pass's
// direction, by the body of one instruction set (strip_scan.cpp,
// detail/strip_scan_avx2.cpp). A's rows come from pass.stack_a, or from
// strip_rows_a when given: the rows of the positions of columns [first,
// last) alone, one after another from the first position of column first
// on (in pass.stack_a's stride, with the zero tail of a stack after them),
// so that A's whole stack need not be held. Requires the inputs that
// validate_seed_relay accepts, a mode without the matches of matches, at
// most kMostSlots slots and at most kMostEntries entries per bin.
template <cpu::Isa kIsa>
void scan_strip(const SeedRelayPass<int16_t>& pass, const SeedRelayMode& mode,
                const PassPolicies& policies, const ScanPlan& plan, int32_t first, int32_t last,
                int32_t strip_cols, const uint32_t* snapshot,
                const int16_t* strip_rows_a = nullptr);

}  // namespace strip_scan
}  // namespace patchfield
