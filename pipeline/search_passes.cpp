#include "pipeline/search_passes.h"

#include <algorithm>
#include <stdexcept>

#include "pipeline/field_search.h"
#include "search/seed_relay_engine.h"

namespace patchfield {
namespace {

// The local refinement after every visit of the tiled scan: 2 draws at each
// of the radii 32, 16, ..., 1 around the best match. Inside the scan, a
// refined match is relayed at once to the next positions: with one
// iteration it lifts the exact hits on castel 0 -> 5 from 0.69 to 0.78
// (cube 0 -> 10: 0.28 to 0.53; bench/RESULTS.md). The radius 32 makes up
// for the narrow strips (cube: 0.505 with radii up to 16).
constexpr int32_t kRefineRadius = 32, kRefineDraws = 2;
// With k > 1 the best match's exact hits (castel 0 -> 5, k = 4) cost more:
// 4 draws at each radius and the closing pass lift them from 0.799 to 0.817
// for 1.17 times the instructions, the draws buying the most of what the
// alternatives (larger radii, longer lists, more iterations) buy per
// instruction (bench/RESULTS.md).
constexpr int32_t kRefineDrawsOfLists = 4;

// The search's views of the pipeline's buffers.
KListsView lists_view(KLists& lists, const PatchGrid& grid) {
  return {lists.errors.data(),
          lists.errors.size(),
          lists.matches.data(),
          lists.matches.size(),
          static_cast<uint32_t>(lists.k),
          grid.rows,
          grid.cols};
}
template <class Proj> ProjectionStackView<Proj> stack_view(const ProjectionStack<Proj>& stack) {
  return {stack.values.get(), static_cast<int32_t>(stack.stride),
          static_cast<int32_t>(stack.grid.positions())};
}
CodebookView codebook_view(const LargeArray<uint32_t>& codebook, const PatchGrid& grid) {
  return {codebook.data(), codebook.size(), grid.rows};
}
HashTableView table_view(const LargeArray<uint32_t>& table, int32_t bins) {
  return {table.data(), bins, kEntriesPerBin};
}

// The search's messages name the run's own buffers and options.
SeedRelayNames search_names() {
  SeedRelayNames names;
  names.errors = "list errors";
  names.matches = "list matches";
  names.k = "list length";
  names.stack_a = "projection stack of A";
  names.stack_b = "projection stack of B";
  names.codebook_a = "codebook of A";
  names.codebook_b = "codebook of B";
  names.table_a = "hash table of A";
  names.table_b = "hash table of B";
  names.entries_read = "entries per bin";
  return names;
}

template <class Proj>
SeedRelayPass<Proj> module_pass(KLists& lists, const ProjectionStack<Proj>& a,
                                const ProjectionStack<Proj>& b, const HashTables& tables,
                                int32_t min_distance) {
  SeedRelayPass<Proj> pass;
  pass.lists = lists_view(lists, a.grid);
  pass.stack_a = stack_view(a);
  pass.stack_b = stack_view(b);
  pass.codebook_a = codebook_view(tables.codebook_a, a.grid);
  pass.codebook_b = codebook_view(tables.codebook_b, b.grid);
  pass.table_a = table_view(tables.table_a, tables.bins);
  pass.table_b = table_view(tables.table_b, tables.bins);
  pass.entries_read = kEntriesPerBin;
  pass.min_distance = min_distance;
  return pass;
}

}  // namespace

// A pass waits at each half for its slowest thread, so the strips are
// narrow: castel's 633 columns make 40 strips of 8 per half, which 15 threads
// take in 3 rounds at 89 % of their time (20 of 16 columns: 2 rounds at
// 67 %, the search 14 % slower on castel 0 -> 5).
int32_t strip_columns(int32_t cols) { return std::max<int32_t>(8, (cols + 255) / 256); }

int32_t widest_strip(const MatchOptions& o, int32_t cols) {
  return o.sequential ? kSequentialPartColumns
                      : std::max(strip_columns(cols), kSequentialPartColumns);
}

int32_t strips_at_once(const MatchOptions& o, int32_t cols) {
  if (o.sequential) return 1;
  ScanPlan plan;
  plan.strip_cols = strip_columns(cols);
  const int32_t strips = pass_strips(plan, cols);
  return strips == 1 ? 1 : std::min(strips, std::max(o.threads, 1));
}

template <class Proj>
SearchPasses<Proj>::SearchPasses(const ProjectionStacks<Proj>& stacks, KLists& lists,
                                 const MatchLimits& limits, const MatchOptions& o)
    : stacks_(stacks),
      lists_(lists),
      limits_(limits),
      mode_(search_member(o).mode()),
      min_distance_(o.same_image ? o.min_distance : 0),
      iterations_(o.iterations),
      // The engine's strip scan serves the members on int16 projections but
      // those with the matches of matches (a same-image mode without a
      // minimum distance, which the options never resolve to); the others
      // run its module scan.
      strip_scan_(sizeof(Proj) == 2 && !mode_.matches_of_matches),
      places_(limits.limited() ? candidate_places(limits) : std::vector<uint32_t>()),
      filter_(candidate_limits(limits, places_)) {
  if (!o.sequential) {
    scan_.strip_cols = strip_columns(stacks.a.grid.cols);
    scan_.skip_repeats = true;
    scan_.tiles = o.tile_scan;
    const bool lists = o.k > 1 && !o.tile_scan;
    scan_.refinement = {kRefineRadius, lists ? kRefineDrawsOfLists : kRefineDraws, 0};
    closing_pass_ = lists && strip_scan_;
    scan_.lean = lean_scan_runs(o);
  }
  scan_.threads = o.threads;
  policies_.mixed_rows = stacks.mixed ? &stacks.format : nullptr;
  policies_.limits = limits.limited() ? &filter_ : nullptr;
  if constexpr (sizeof(Proj) == 2) {
    if (stacks.streamed_a) {
      if (!strip_scan_) throw std::logic_error("the module scan reads A's whole stack");
      streamed_a_ = std::make_unique<StripProjections>(
          stacks, o, widest_strip(o, stacks.a.grid.cols), o.threads);
    }
  }
}

template <class Proj> int32_t SearchPasses<Proj>::iteration_units() const {
  const int32_t cols = stacks_.a.grid.cols;
  return 2 * (strip_scan_ ? pass_units(scan_, cols) : sequential_parts(cols));
}

template <class Proj>
void SearchPasses<Proj>::iterate(const HashTables& tables, int32_t iteration,
                                 StageProgress& progress) {
  SeedRelayPass<Proj> pass =
      module_pass(lists_, stacks_.a, stacks_.target(), tables, min_distance_);
  // In the streamed form the strips form A's rows, in B's stride.
  if (streamed_a_) pass.stack_a = {nullptr, pass.stack_b.rows, pass.stack_a.cols};
  // The run builds every list, codebook and table itself, each value in
  // range by construction; later iterations build theirs alike.
  if (iteration == 0) validate_seed_relay_shapes(pass, mode_, search_names());
  for (bool downward : {true, false}) {
    pass.downward = downward;
    if constexpr (sizeof(Proj) == 2) {
      if (strip_scan_) {
        scan_.refinement.round = uint32_t(2 * iteration + (downward ? 0 : 1));
        field_search_pass(pass, mode_, policies_, scan_, snapshot_, cpu::kFastest, &progress,
                          streamed_a_.get());
        if (!downward && closing_pass_ && iteration + 1 == iterations_) {
          ScanPlan closing = scan_;
          closing.best_relay_only = true;
          pass.downward = true;
          field_search_pass(pass, mode_, policies_, closing, snapshot_, cpu::kFastest, &progress,
                            streamed_a_.get());
        }
        continue;
      }
    }
    // The module engine, in parts that the progress hook may stop between;
    // unlike the modules, the tiled scan visits every position.
    seed_relay::NoTally tally;
    seed_relay::in_scan_order(
        downward, pass.lists.cols, kSequentialPartColumns, [&](seed_relay::ColumnRange part) {
          part.every_position = scan_.strip_cols > 0;
          if (limits_.limited()) {
            seed_relay::run_engine(pass, mode_, tally, filter_, part);
          } else {
            seed_relay::run_engine(pass, mode_, tally, seed_relay::NoLimits{}, part);
          }
          return progress.unit_done();
        });
    progress.finish();
  }
}

template class SearchPasses<int16_t>;
template class SearchPasses<int32_t>;

}  // namespace patchfield
