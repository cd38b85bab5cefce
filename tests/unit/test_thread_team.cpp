// The writing threads that a thread keeps from one run to the next: the work
// runs on as many threads as asked, not the caller's, on the same threads
// from call to call, a failure reaches the caller and leaves the team
// usable, and a forked child starts a team of its own.
#include "output/thread_team.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace patchfield::tool {
namespace {

std::set<std::thread::id> threads_of(ThreadTeam& team, std::size_t count) {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  std::size_t calls = 0;
  team.run(count, [&] {
    const std::lock_guard<std::mutex> lock(mutex);
    ids.insert(std::this_thread::get_id());
    ++calls;
  });
  EXPECT_EQ(calls, std::max<std::size_t>(count, 1));
  return ids;
}

TEST(ThreadTeam, RunsOnTheThreadsAskedAndKeepsThem) {
  ThreadTeam team;
  const std::set<std::thread::id> four = threads_of(team, 4);
  EXPECT_EQ(four.size(), 4u);
  EXPECT_EQ(four.count(std::this_thread::get_id()), 0u);  // the caller's team stays as it is
  EXPECT_EQ(threads_of(team, 4), four);  // no thread started again
  const std::set<std::thread::id> six = threads_of(team, 6);
  EXPECT_EQ(six.size(), 6u);
  for (const std::thread::id& id : four) EXPECT_EQ(six.count(id), 1u);
  const std::set<std::thread::id> one = threads_of(team, 1);
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(six.count(*one.begin()), 1u);
  EXPECT_EQ(threads_of(team, 0).size(), 1u);
}

TEST(ThreadTeam, AFailureReachesTheCallerAndTheTeamGoesOn) {
  ThreadTeam team;
  std::atomic<int> calls{0};
  EXPECT_THROW(team.run(3,
                        [&] {
                          if (++calls == 2) throw std::runtime_error("one of them failed");
                        }),
               std::runtime_error);
  EXPECT_EQ(calls, 3);
  EXPECT_THROW(team.run(3, [] { throw std::logic_error("all failed"); }), std::logic_error);
  EXPECT_EQ(threads_of(team, 3).size(), 3u);
}

TEST(ThreadTeam, EachThreadHasATeamOfItsOwn) {
  ThreadTeam* mine = &ThreadTeam::of_this_thread();
  ThreadTeam* other = nullptr;
  std::thread([&] { other = &ThreadTeam::of_this_thread(); }).join();
  EXPECT_NE(mine, other);
  EXPECT_EQ(mine, &ThreadTeam::of_this_thread());
}

// The child of a fork holds the team but not its threads: it runs its work
// on threads of its own rather than wait for the parent's.
TEST(ThreadTeam, AForkedChildStartsItsOwnThreads) {
  ThreadTeam& team = ThreadTeam::of_this_thread();
  ASSERT_EQ(threads_of(team, 3).size(), 3u);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // a child waiting on the parent's threads would hang: end it
    std::size_t calls = 0;
    std::mutex mutex;
    team.run(3, [&] {
      const std::lock_guard<std::mutex> lock(mutex);
      ++calls;
    });
    _exit(calls == 3 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace patchfield::tool
