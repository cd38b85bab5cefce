// The last stage of a matching run: every slot of the k-lists measured on
// the pixels (evaluate/patch_ssd.h), and the k best distinct matches of each
// position reported in the field.
#pragma once

#include <cstdint>
#include <tuple>

#include "evaluate/image_view.h"
#include "pipeline/field.h"
#include "pipeline/match_limits.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_start.h"

namespace patchfield {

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
