/*
 * Runs one function on several kept threads, round by round. run() publishes the work and a new
 * round number under the mutex, serve() loops with an index below wanted execute it once and count
 * themselves off, and the last wakes the caller, which rethrows a stored failure.
 */
#include "output/thread_team.h"

#include <unistd.h>

#include <algorithm>

namespace patchfield::tool {

ThreadTeam& ThreadTeam::of_this_thread() {
  thread_local ThreadTeam team;
  return team;
}

// A forked child holds the object but not the threads: they are left as
// they are, never joined.
void ThreadTeam::abandon_after_fork() {
  if (owner_ != 0 && owner_ != ::getpid()) {
    state_.release();  // NOLINT: the threads it names do not exist here
    state_ = std::make_unique<State>();
  }
  owner_ = ::getpid();
}

ThreadTeam::~ThreadTeam() {
  if (!state_ || (owner_ != 0 && owner_ != ::getpid())) {
    state_.release();  // NOLINT: see abandon_after_fork
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (std::thread& thread : state_->threads) thread.join();
}

void ThreadTeam::serve(State& s, std::size_t index) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void()>* work;
    {
      std::unique_lock<std::mutex> lock(s.mutex);
      // With wanted 2 of 4 threads, indices 2 and 3 sleep through the round.
      s.wake.wait(lock, [&] { return s.stop || (s.round != seen && index < s.wanted); });
      if (s.stop) return;
      seen = s.round;
      work = s.work;
    }
    std::exception_ptr failure;
    try {
      (*work)();
    } catch (...) {
      failure = std::current_exception();
    }
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (failure && !s.failure) s.failure = failure;
    if (--s.running == 0) s.done.notify_one();
  }
}

void ThreadTeam::run(std::size_t threads, const std::function<void()>& work) {
  abandon_after_fork();
  State& s = *state_;
  const std::size_t wanted = std::max<std::size_t>(threads, 1);
  while (s.threads.size() < wanted) {
    const std::size_t index = s.threads.size();
    // The new index is at least the previous wanted, so this thread cannot pick up the finished
    // round although its seen starts at 0.
    s.threads.emplace_back([&s, index] { serve(s, index); });
  }
  std::unique_lock<std::mutex> lock(s.mutex);
  s.work = &work;
  s.wanted = wanted;
  s.running = wanted;
  s.failure = nullptr;
  ++s.round;
  s.wake.notify_all();
  // Waiting releases the mutex the threads need to start, and keeps the caller's work alive until
  // the last has returned.
  s.done.wait(lock, [&] { return s.running == 0; });
  if (s.failure) std::rethrow_exception(s.failure);
}

}  // namespace patchfield::tool
