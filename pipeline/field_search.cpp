#include "pipeline/field_search.h"

#include <algorithm>
#include <cstring>

#include "cpu/detail/dispatch.h"
#include "pipeline/work_team.h"
#include "search/seed_relay_engine.h"

namespace patchfield {
namespace {

// What the strips read of the other strips of their own parity: the matches
// of every bin-mate of A's table at its entry (strip_scan.h), as they were
// when the strip's half began. A half writes only its own strips' lists, so
// the lists of both parities at the start of the pass are those at the start
// of each half, and one snapshot per pass serves both. A strip reads no other
// list of its parity but its own, so the snapshot takes a list per entry of
// the table (at most 2^21) rather than one per position. Entries
// [first, last).
void take_snapshot(const SeedRelayPass<int16_t>& pass, std::size_t first, std::size_t last,
                   uint32_t* snapshot) {
  const KListsView& lists = pass.lists;
  const uint32_t* const table = pass.table_a.data;
  const std::size_t positions = lists.pixels();
  for (std::size_t entry = first; entry < last; ++entry) {
    const std::size_t mate = std::size_t(table[entry]) - 1;  // none: no computed position
    if (mate < positions)
      std::memcpy(snapshot + entry * lists.k, lists.matches + mate * lists.k,
                  lists.k * sizeof(uint32_t));
  }
}

constexpr std::size_t kSnapshotChunk = 4096;

}  // namespace

int32_t pass_strips(const ScanPlan& plan, int32_t cols) {
  if (plan.strip_cols <= 0 || plan.strip_cols >= cols) return 1;
  return (cols + plan.strip_cols - 1) / plan.strip_cols;
}

int32_t sequential_parts(int32_t cols) {
  return std::max<int32_t>(1, (cols + kSequentialPartColumns - 1) / kSequentialPartColumns);
}

int32_t pass_units(const ScanPlan& plan, int32_t cols) {
  const int32_t strips = pass_strips(plan, cols);
  return strips > 1 ? strips : sequential_parts(cols);
}

void field_search_pass(const SeedRelayPass<int16_t>& pass, const SeedRelayMode& mode,
                       const PassPolicies& policies, const ScanPlan& plan,
                       LargeArray<uint32_t>& snapshot, cpu::Isa up_to, StageProgress* progress,
                       StripProjections* streamed_a) {
  // The closing pass's strips are past the counted units: the hook is
  // still called between them.
  const auto strip_done = [&] {
    return plan.best_relay_only ? progress->poll() : progress->unit_done();
  };
  // A's rows of columns [first, last) formed by a worker of the team, or
  // nullptr: the pass's stack.
  const auto rows_a = [&](int32_t worker, int32_t first, int32_t last) -> const int16_t* {
    return streamed_a ? streamed_a->rows(worker, first, last) : nullptr;
  };
  cpu::dispatch<cpu::Isa::avx2>(up_to, [&](auto isa) {
    constexpr cpu::Isa kIsa = decltype(isa)::value;
    const int32_t w = pass.lists.cols;
    if (pass_strips(plan, w) == 1) {
      seed_relay::in_scan_order(
          pass.downward, w, kSequentialPartColumns, [&](seed_relay::ColumnRange part) {
            strip_scan::scan_strip<kIsa>(pass, mode, policies, plan, part.first, part.last,
                                         std::max(w, 1), nullptr, rows_a(0, part.first, part.last));
            return !progress || strip_done();
          });
      return;
    }
    // The snapshot, then the even strips, then the odd ones; each strip on
    // one thread.
    const int32_t strip_cols = plan.strip_cols, strips = pass_strips(plan, w);
    // Each thread faults in the part it copies (castel's 2.4 MB on two huge
    // pages took two threads 2.7 ms while the others waited).
    // The closing pass reads no bin-mate's list: no snapshot.
    const std::size_t entries =
        plan.best_relay_only ? 0 : std::size_t(pass.table_a.bins) * pass.table_a.entries_per_bin;
    const std::size_t values = entries * pass.lists.k;
    if (values > 0)
      snapshot.resize_unwritten(values, pages_for(values * sizeof(uint32_t), plan.threads));
    for_each_item(plan.threads, int64_t((entries + kSnapshotChunk - 1) / kSnapshotChunk),
                  [&](int64_t chunk, int32_t) {
                    const std::size_t first = std::size_t(chunk) * kSnapshotChunk;
                    take_snapshot(pass, first, std::min(entries, first + kSnapshotChunk),
                                  snapshot.data());
                  });
    for (int parity = 0; parity < 2; ++parity)
      for_each_item(
          plan.threads, (strips - parity + 1) / 2, [&](int64_t half_strip, int32_t worker) {
            const int32_t s = parity + 2 * int32_t(half_strip);
            if (progress && progress->stopped()) return;
            const int32_t first = s * strip_cols, last = std::min(w, first + strip_cols);
            strip_scan::scan_strip<kIsa>(pass, mode, policies, plan, first, last, strip_cols,
                                         snapshot.data(), rows_a(worker, first, last));
            if (progress) strip_done();
          });
  });
  if (progress) progress->finish();
}

}  // namespace patchfield
