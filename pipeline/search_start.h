// What the search of a matching run starts from: the search member that
// serves the options, and the k-lists before the first pass (the
// proportional start, or the warm start of an earlier field).
#pragma once

#include <cstdint>

#include "pipeline/large_buffer.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_options.h"
#include "pipeline/projection_stacks.h"
#include "projection/mixed_rows.h"
#include "search/seed_relay_members.h"

namespace patchfield {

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

// The k-lists that the search of a run starts from: initial_lists, then the
// warm start of the options' initial field, on the options' threads.
template <class Proj>
KLists starting_lists(const ProjectionStacks<Proj>& stacks, const MatchLimits& limits,
                      const MatchOptions& resolved);

// The member of the search family that serves the options: match() runs its
// mode on its projection type, and the Octave driver calls the module of its
// name. int16 projections up to patch side 8 (exact there); a list of one
// runs a single-best member where the family has one. Throws
// std::invalid_argument for options that no member serves (validate_match
// refuses them first).
const SeedRelayMember& search_member(const MatchOptions& resolved);

}  // namespace patchfield
