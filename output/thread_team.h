// Threads kept from one call to the next, so that the pairs of a batch start
// no thread: the files of a pair are written on the team of the thread that
// writes them, and each thread of the team keeps its own OpenMP team for the
// parallel regions of the file it writes (a thread started afresh would
// start its OpenMP team afresh too, on every pair). The caller only waits,
// so that its own OpenMP team, the matching's, keeps its size: OpenMP ends
// the threads that a smaller team leaves out, and the next full team would
// start them again.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace patchfield::tool {

class ThreadTeam {
 public:
  ThreadTeam() = default;
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;
  ~ThreadTeam();

  // Runs work() on `threads` threads of the team (at least one) and returns
  // once every one has returned; then rethrows what the first of them threw.
  // Threads the team lacks are started and kept. One call at a time.
  void run(std::size_t threads, const std::function<void()>& work);

  // The calling thread's team, kept until that thread ends.
  static ThreadTeam& of_this_thread();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable wake, done;
    const std::function<void()>* work = nullptr;
    std::size_t wanted = 0;   // threads that run this round's work
    std::size_t running = 0;  // of them, not yet returned
    uint64_t round = 0;
    bool stop = false;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
  };
  static void serve(State& state, std::size_t index);
  void abandon_after_fork();

  std::unique_ptr<State> state_ = std::make_unique<State>();
  pid_t owner_ = 0;  // the process whose threads these are
};

}  // namespace patchfield::tool
