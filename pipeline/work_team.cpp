/*
 * Runs the items of a job on the calling thread and on helper threads kept asleep between jobs.
 * for_each publishes a job, then raises the round counter and wakes the helpers; caller and
 * helpers draw item numbers from one atomic counter until none are left. The caller waits for the
 * count of finished items, not for threads, so a helper that wakes late finds nothing to take and
 * delays nobody.
 */
#include "pipeline/work_team.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>

namespace patchfield {
namespace {

uint32_t* futex_word(std::atomic<uint32_t>& word) {
  static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
  return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while `word` holds `seen` (or until a wake or a signal).
void wait_while(std::atomic<uint32_t>& word, uint32_t seen) {
  // The kernel compares the word with `seen` before sleeping, so a round raised just before this
  // call is not missed.
  syscall(SYS_futex, futex_word(word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void wake_all(std::atomic<uint32_t>& word) {
  syscall(SYS_futex, futex_word(word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace

struct WorkTeam::Job {
  const Work* work = nullptr;  // called only before `done` reaches `items`
  int64_t items = 0;
  int32_t helpers = 0;  // workers 1 to helpers may take items
  std::atomic<int64_t> next{0}, done{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr failure;  // guarded by mutex
};

WorkTeam& WorkTeam::of_this_thread() {
  thread_local WorkTeam team;
  return team;
}

// A forked child holds the object but not the threads: the state they
// would share is left as it is (its thread objects never joined).
void WorkTeam::abandon_after_fork() {
  if (owner_ != 0 && owner_ != ::getpid()) {
    new std::shared_ptr<State>(std::move(state_));  // NOLINT: kept, see above
    state_ = std::make_shared<State>();
  }
  owner_ = ::getpid();
}

WorkTeam::~WorkTeam() {
  abandon_after_fork();
  // stop is set before the round rises, so a thread that sees the new round also sees stop.
  state_->stop = true;
  state_->round.fetch_add(1);
  wake_all(state_->round);
  for (std::thread& thread : state_->threads) thread.detach();
}

void WorkTeam::take(Job& job, int32_t worker) {
  for (;;) {
    // A late helper draws a number at or past `items` and returns before touching job.work, which
    // may be gone by then; its shared pointer keeps the job itself alive.
    const int64_t item = job.next.fetch_add(1);
    if (item >= job.items) return;
    if (!job.failed.load(std::memory_order_relaxed)) {
      try {
        (*job.work)(item, worker);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(job.mutex);
        if (!job.failure) job.failure = std::current_exception();
        job.failed = true;
      }
    }
    // Failed and skipped items count as well, or the caller's wait would never end.
    if (job.done.fetch_add(1) + 1 == job.items) {
      // Taking the mutex keeps the notification from falling between the caller's test and its
      // sleep.
      const std::lock_guard<std::mutex> lock(job.mutex);
      job.finished.notify_all();
    }
  }
}

void WorkTeam::serve(const std::shared_ptr<State>& state, int32_t worker) {
  State& s = *state;
  uint32_t seen = 0;
  for (;;) {
    const uint32_t round = s.round.load();
    if (round == seen) {
      wait_while(s.round, seen);
      continue;
    }
    if (s.stop) return;
    seen = round;
    const std::shared_ptr<Job> job = std::atomic_load(&s.job);
    if (job && worker <= job->helpers) take(*job, worker);
  }
}

void WorkTeam::start(int32_t threads) {
  abandon_after_fork();
  State& s = *state_;
  while (int32_t(s.threads.size()) < threads - 1) {
    const int32_t worker = int32_t(s.threads.size()) + 1;
    s.threads.emplace_back([state = state_, worker] { serve(state, worker); });
  }
}

void WorkTeam::for_each(int32_t threads, int64_t items, const Work& work) {
  if (items <= 0) return;
  const auto job = std::make_shared<Job>();
  job->work = &work;
  job->items = items;
  // With 3 items and 8 threads, 2 helpers are enough; a single item, or `threads` below 2, runs on
  // the caller alone.
  job->helpers = int32_t(std::clamp<int64_t>(items - 1, 0, std::max(threads, 1) - 1));
  if (job->helpers > 0) {
    start(job->helpers + 1);
    std::atomic_store(&state_->job, job);
    state_->round.fetch_add(1);
    wake_all(state_->round);
  }
  take(*job, 0);
  std::unique_lock<std::mutex> lock(job->mutex);
  job->finished.wait(lock, [&] { return job->done.load() == job->items; });
  if (job->failure) std::rethrow_exception(job->failure);
}

}  // namespace patchfield
