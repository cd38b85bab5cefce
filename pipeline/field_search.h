// The matching pipeline's search pass: the search engine's strip scan
// (search/strip_scan.h) over all of A, in one strip (the sequential scan) or
// tiled on several threads.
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

#include "cpu/isa.h"
#include "pipeline/large_buffer.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/stage_progress.h"
#include "search/seed_relay.h"
#include "search/strip_scan.h"

namespace patchfield {

// One pass in the direction of pass.downward, with the fastest distance
// kernel up to `up_to` (all give the same lists). snapshot is scratch for
// the tiled scan, sized as needed (its pages first touched by the threads
// that copy into them). Each strip of a tiled pass, each part of a
// sequential one, is a unit of `progress` (when given): once its hook has
// thrown, the units not begun are skipped and the pass ends by that
// exception, its lists part searched. With streamed_a (A's stack in the
// streamed form, for a team of plan.threads), each strip or part takes A's
// rows from it instead of pass.stack_a, whose data is then not read.
// Requires what strip_scan::scan_strip requires.
void field_search_pass(const SeedRelayPass<int16_t>& pass, const SeedRelayMode& mode,
                       const PassPolicies& policies, const ScanPlan& plan,
                       LargeArray<uint32_t>& snapshot, cpu::Isa up_to = cpu::kFastest,
                       StageProgress* progress = nullptr, StripProjections* streamed_a = nullptr);

// The strips of a pass over `cols` columns of A (1 for the sequential scan).
int32_t pass_strips(const ScanPlan& plan, int32_t cols);

// A sequential pass (one strip, or the module engine's scan) runs in parts
// of this many columns, each a unit of its progress, so that the run's hook
// can stop it within a part: 8 columns of a 2800-row image at patch side 16
// take some 40 ms on one thread. The parts, run in the scan's order, leave
// the lists of one scan of all the columns.
inline constexpr int32_t kSequentialPartColumns = 8;
int32_t sequential_parts(int32_t cols);

// The units of progress of a pass over `cols` columns: its strips when
// tiled, its parts when sequential.
int32_t pass_units(const ScanPlan& plan, int32_t cols);

}  // namespace patchfield
