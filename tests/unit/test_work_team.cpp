#include "pipeline/work_team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace patchfield {
namespace {

// Every item runs once, on workers below the thread count, with the calling
// thread as worker 0; more threads than items, one thread, and counts that
// grow and shrink from call to call on the same team.
TEST(WorkTeam, EveryItemOnceOnAtMostTheThreadsAsked) {
  WorkTeam team;
  for (const auto& [threads, items] : std::vector<std::pair<int32_t, int64_t>>{
           {1, 50}, {4, 1000}, {15, 7}, {2, 3}, {8, 0}, {6, 5000}, {3, 1}}) {
    std::vector<std::atomic<int>> runs(std::size_t(items) + 1);
    std::atomic<int32_t> highest{-1};
    std::atomic<bool> caller_off_worker_0{false};
    const std::thread::id caller = std::this_thread::get_id();
    team.for_each(threads, items, [&](int64_t item, int32_t worker) {
      ++runs[std::size_t(item)];
      int32_t seen = highest.load();
      while (worker > seen && !highest.compare_exchange_weak(seen, worker)) {
      }
      if ((worker == 0) != (std::this_thread::get_id() == caller)) caller_off_worker_0 = true;
    });
    for (int64_t item = 0; item < items; ++item)
      ASSERT_EQ(runs[std::size_t(item)].load(), 1) << threads << " threads, item " << item;
    EXPECT_LT(highest.load(), threads) << threads << " threads";
    EXPECT_FALSE(caller_off_worker_0.load()) << threads << " threads";
  }
}

// The first exception leaves the call once every started item is done; the
// items not started by then are skipped, and the team serves the next call.
TEST(WorkTeam, RethrowsTheFirstFailureAndServesTheNextCall) {
  WorkTeam team;
  // Alone, the caller takes the items in order, so exactly items 0-10 start;
  // with four threads how many others start first depends on the scheduler.
  for (const int32_t threads : {1, 4}) {
    std::atomic<int64_t> ran{0};
    EXPECT_THROW(team.for_each(threads, 100000,
                               [&](int64_t item, int32_t) {
                                 ++ran;
                                 if (item == 10) throw std::runtime_error("item 10");
                               }),
                 std::runtime_error);
    if (threads == 1) EXPECT_EQ(ran.load(), 11);
    std::atomic<int64_t> after{0};
    team.for_each(4, 64, [&](int64_t, int32_t) { ++after; });
    EXPECT_EQ(after.load(), 64) << threads << " threads";
  }
}

}  // namespace
}  // namespace patchfield
