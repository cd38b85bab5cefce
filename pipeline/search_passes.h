// The search of a matching run: for every iteration, a downward and an
// upward pass over the k-lists by the member that serves the options, on
// the search engine's strip scan (int16 projections: tiled on the run's
// threads, or one strip with --sequential) or on its module scan.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/hash_tables.h"
#include "pipeline/large_buffer.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_options.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_start.h"
#include "pipeline/stage_progress.h"
#include "search/candidate_filter.h"
#include "search/seed_relay.h"
#include "search/strip_scan.h"

namespace patchfield {

// Strip width of the tiled scan over A's `cols` patch columns: fixed by A's
// size alone, so that the field does not depend on the threads.
int32_t strip_columns(int32_t cols);
// The widest strip (tiled) or part (sequential) of a pass over A's `cols`
// patch columns, and the strips that hold A's rows at once: the buffers of
// the streamed form.
int32_t widest_strip(const MatchOptions& resolved, int32_t cols);
int32_t strips_at_once(const MatchOptions& resolved, int32_t cols);

template <class Proj> class SearchPasses {
 public:
  // The run's stacks, lists (searched in place), limits and resolved
  // options, all outliving the search.
  SearchPasses(const ProjectionStacks<Proj>& stacks, KLists& lists, const MatchLimits& limits,
               const MatchOptions& resolved);
  // The scan's policies point at the filter it holds.
  SearchPasses(const SearchPasses&) = delete;
  SearchPasses& operator=(const SearchPasses&) = delete;
  // The two passes of one iteration, on the tables of that iteration, each
  // unit of work (a strip of the tiled scan, else a whole pass) counted in
  // `progress`; when its hook throws, the iteration ends by that exception
  // (the tiled scan within a strip of each thread). With k > 1 the tiled
  // scan's last iteration ends with the closing pass (ScanPlan::
  // best_relay_only), whose strips the hook may stop but are not counted.
  void iterate(const HashTables& tables, int32_t iteration, StageProgress& progress);
  // The units of work of one iteration.
  int32_t iteration_units() const;
  // Frees the tiled scan's scratch.
  void release() {
    snapshot_.release();
    streamed_a_.reset();
  }

 private:
  const ProjectionStacks<Proj>& stacks_;
  KLists& lists_;
  const MatchLimits& limits_;
  const SeedRelayMode mode_;
  const int32_t min_distance_;
  const int32_t iterations_;
  const bool strip_scan_;
  std::vector<uint32_t> places_;
  CandidateFilter filter_;
  ScanPlan scan_;
  bool closing_pass_ = false;
  PassPolicies policies_;
  LargeArray<uint32_t> snapshot_;
  std::unique_ptr<StripProjections> streamed_a_;  // A's rows, for stacks in the streamed form
};

extern template class SearchPasses<int16_t>;
extern template class SearchPasses<int32_t>;

}  // namespace patchfield
