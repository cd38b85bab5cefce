// The progress of a stage whose units of work (the strips of a search pass,
// say) a team of threads shares, and the way the run's progress hook stops
// it. A loop over units calls unit_done() after each unit and skips the
// units left once it returns false; after the team, finish() rethrows what
// the hook threw. The hook is called only from the thread that made this
// object (the run's calling thread, the first of every team it starts), at
// most about every 50 ms, so that a front end may take its locks there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <thread>

#include "pipeline/match_options.h"

namespace patchfield {

class StageProgress {
 public:
  // Units are counted from `done` of `total`; without a hook, unit_done()
  // only counts.
  StageProgress(const MatchOptions& options, MatchStage stage, int32_t done, int32_t total);
  StageProgress(const StageProgress&) = delete;
  StageProgress& operator=(const StageProgress&) = delete;

  // Calls the hook now, outside any team, on the owning thread (as a piece
  // of work starts); what the hook throws leaves from here.
  void report();
  // Counts one finished unit, from any thread of the team; false once the
  // hook has thrown, after which the loop skips the units it has left.
  bool unit_done();
  // As unit_done(), without counting a unit: for work past the counted
  // units (the closing pass of a search with k > 1).
  bool poll();
  bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
  // Rethrows, once the team has ended, what the hook threw.
  void finish() const;

 private:
  using Clock = std::chrono::steady_clock;
  void call_hook();

  const MatchOptions& options_;
  const MatchStage stage_;
  const int32_t total_;
  const std::thread::id owner_;
  std::atomic<int32_t> done_;
  std::atomic<bool> stopped_{false};
  Clock::time_point last_call_;
  std::exception_ptr failure_;
};

}  // namespace patchfield
