// Threads that a calling thread keeps for the stages of its matching runs.
// A stage hands the team its items, which the calling thread and the team's
// threads take one at a time, and is done once every item is done: no stage
// waits for a thread that took no item. On a machine whose other work keeps
// a woken thread waiting for a processor for milliseconds, the threads that
// run take the items of those that do not (an OpenMP region, and each of
// its barriers, ends only when every thread of its team has reached it).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace patchfield {

class WorkTeam {
 public:
  using Work = std::function<void(int64_t item, int32_t worker)>;

  WorkTeam() = default;
  WorkTeam(const WorkTeam&) = delete;
  WorkTeam& operator=(const WorkTeam&) = delete;
  ~WorkTeam();

  // The calling thread's team, kept until that thread ends.
  static WorkTeam& of_this_thread();

  // work(item, worker) for every item in [0, items), each once, on at most
  // `threads` threads: the calling thread as worker 0 and workers 1 to
  // threads - 1 of the team, started when the team lacks them. Items run in
  // any order, at the same time. Returns when every item is done, then
  // rethrows what the first failing item threw (items not started by then
  // are skipped). One call at a time; work never calls for_each.
  void for_each(int32_t threads, int64_t items, const Work& work);

  // Starts the team's threads up to `threads` without waiting for them.
  void start(int32_t threads);

 private:
  struct Job;
  // The threads wait on `round` (a futex): a new job wakes all of them at
  // once, with no lock to take in turn (a condition variable's woken
  // threads take its mutex one after another, each waiting for a processor
  // on a loaded machine).
  struct State {
    std::atomic<uint32_t> round{0};
    std::atomic<bool> stop{false};
    std::shared_ptr<Job> job;  // the latest job (atomic_load, atomic_store)
    std::vector<std::thread> threads;
  };
  static void serve(const std::shared_ptr<State>& state, int32_t worker);
  static void take(Job& job, int32_t worker);
  void abandon_after_fork();

  // Shared with the threads, which outlive the team: a team that ends (at
  // the end of its thread, or of the process) tells them to stop and lets
  // them go without waiting for each to wake.
  std::shared_ptr<State> state_ = std::make_shared<State>();
  pid_t owner_ = 0;  // the process whose threads these are
};

// for_each on the calling thread's team.
inline void for_each_item(int32_t threads, int64_t items, const WorkTeam::Work& work) {
  WorkTeam::of_this_thread().for_each(threads, items, work);
}

}  // namespace patchfield
