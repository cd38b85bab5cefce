#include "pipeline/stage_progress.h"

namespace patchfield {
namespace {

// Often enough for a Ctrl-C to end a run well within half a second, seldom
// enough that a front end's hook costs nothing measurable.
constexpr std::chrono::milliseconds kHookInterval{50};

}  // namespace

StageProgress::StageProgress(const MatchOptions& options, MatchStage stage, int32_t done,
                             int32_t total)
    : options_(options),
      stage_(stage),
      total_(total),
      owner_(std::this_thread::get_id()),
      done_(done),
      last_call_(Clock::now()) {}

void StageProgress::call_hook() {
  last_call_ = Clock::now();
  try {
    options_.progress(stage_, done_.load(std::memory_order_relaxed), total_);
  } catch (...) {
    failure_ = std::current_exception();
    stopped_.store(true, std::memory_order_relaxed);
  }
}

void StageProgress::report() {
  finish();
  if (!options_.progress || std::this_thread::get_id() != owner_) return;
  last_call_ = Clock::now();
  options_.progress(stage_, done_.load(std::memory_order_relaxed), total_);
}

bool StageProgress::unit_done() {
  done_.fetch_add(1, std::memory_order_relaxed);
  return poll();
}

bool StageProgress::poll() {
  if (options_.progress && !stopped() && std::this_thread::get_id() == owner_ &&
      Clock::now() - last_call_ >= kHookInterval)
    call_hook();
  return !stopped();
}

void StageProgress::finish() const {
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace patchfield
