// The parallel loop: which calls start a team, and that the team changes
// nothing in the result.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "resample/detail/parallel_points.h"
#include "resample/resample.h"

namespace patchfield {
namespace {

// A count equal to the threshold stays serial, so the table pairs each threshold with the next
// count: 100 and 101 for Cubic, 300 and 301 for Linear, 1000 and 1001 for Nearest. Zero and a
// negative count must answer false as well.
TEST(ParallelPoints, ThresholdsAreStrict) {
  struct Row {
    InterpMethod method;
    int32_t points;
    bool parallel;
  };
  const Row table[] = {{InterpMethod::Cubic, 100, false},    {InterpMethod::Cubic, 101, true},
                       {InterpMethod::Linear, 300, false},   {InterpMethod::Linear, 301, true},
                       {InterpMethod::Nearest, 1000, false}, {InterpMethod::Nearest, 1001, true},
                       {InterpMethod::Nearest, 0, false},    {InterpMethod::Cubic, -5, false}};
  for (const Row& row : table) {
    EXPECT_EQ(runs_in_parallel(row.method, row.points), row.parallel)
        << int(row.method) << " " << row.points;
  }
}

// What the loop did for each point: run inside an active team or not, and
// how often.
struct Observed {
  std::vector<int> in_team;
  std::vector<int> visits;
};

// Runs the loop with a kernel that records instead of sampling. in_team starts at -1 so that a
// point no range covered cannot be taken for a serial one, which records 1. points must not be
// negative, since it sizes the vectors.
Observed observe(InterpMethod method, int32_t points, int32_t max_threads) {
  Observed seen{std::vector<int>(points, -1), std::vector<int>(points, 0)};
  // The kernel below reads neither the job nor the frame, so null data pointers are enough for it.
  ResampleJob<uint8_t, uint8_t> job{nullptr, nullptr, nullptr, nullptr, points, 1, 1, 1, 0};
  run_points_parallel(
      job, method,
      [&](const ResampleJob<uint8_t, uint8_t>&, const PointFrame&, int32_t begin, int32_t end) {
        for (int32_t i = begin; i < end; ++i) {
          seen.in_team[i] = omp_in_parallel() ? omp_get_num_threads() : 1;
          ++seen.visits[i];  // each point belongs to one thread
        }
      },
      max_threads);
  return seen;
}

TEST(ParallelPoints, TeamsStartJustAboveTheThresholdAndEveryPointRunsOnce) {
  struct Row {
    InterpMethod method;
    int32_t points;
  };
  const Row table[] = {{InterpMethod::Cubic, 100},    {InterpMethod::Cubic, 101},
                       {InterpMethod::Linear, 300},   {InterpMethod::Linear, 301},
                       {InterpMethod::Nearest, 1000}, {InterpMethod::Nearest, 1001}};
  // At least two threads even on a one-processor machine, so that the team
  // is observable everywhere; 0 asks for one per processor, as modules do.
  const int team = omp_get_num_procs() > 1 ? 0 : 2;
  // The thread limit caps the request: 8 processors under a limit of 4 give 4. Without the cap the
  // comparison below would fail wherever the limit is smaller than the request.
  const int expected_team =
      std::min(omp_get_num_procs() > 1 ? omp_get_num_procs() : 2, omp_get_thread_limit());
  if (expected_team < 2) GTEST_SKIP() << "OMP_THREAD_LIMIT allows no team";
  for (const Row& row : table) {
    const Observed seen = observe(row.method, row.points, team);
    const int want = runs_in_parallel(row.method, row.points) ? expected_team : 1;
    for (int32_t i = 0; i < row.points; ++i) {
      ASSERT_EQ(seen.visits[i], 1) << "point " << i;
      ASSERT_EQ(seen.in_team[i], want) << int(row.method) << " with " << row.points << " points";
    }
  }
}

TEST(ParallelPoints, MoreThreadsThanPointsStillRunEachPointOnce) {
  // With 256 threads asked for 150 points, at least 106 would have nothing to do if all were
  // granted.
  const Observed seen = observe(InterpMethod::Cubic, 150, 256);
  for (int v : seen.visits) EXPECT_EQ(v, 1);
  EXPECT_TRUE(observe(InterpMethod::Cubic, 0, 0).visits.empty());
}

TEST(ParallelPoints, OneThreadAndAllThreadsGiveIdenticalBits) {
  const int32_t rows = 300, cols = 280, planes = 3, points = 200000;
  std::mt19937 rng(11);
  std::vector<float> image(static_cast<std::size_t>(rows) * cols * planes);
  for (auto& v : image) v = std::uniform_real_distribution<float>(-50, 300)(rng);
  std::vector<double> xs(points), ys(points);
  std::uniform_real_distribution<double> ux(-2, cols + 2), uy(-2, rows + 2);
  for (int32_t i = 0; i < points; ++i) {
    xs[i] = ux(rng);
    ys[i] = uy(rng);
  }
  // One coordinate is NaN. The comparison further down works on bytes, so a NaN in the output
  // would match its twin, which == on doubles would reject.
  xs[17] = NAN;
  for (InterpMethod method : {InterpMethod::Nearest, InterpMethod::Linear, InterpMethod::Cubic})
    for (SampleClass out : {SampleClass::UInt8, SampleClass::Double}) {
      // Both buffers are sized for doubles whatever the output class. A UInt8 run needs just the
      // front of them, and memcmp stops at one.size() * element_bytes(out) bytes, which leaves the
      // unused tail out.
      std::vector<double> one(static_cast<std::size_t>(points) * planes);
      std::vector<double> all(one.size());
      auto sample = [&](std::vector<double>& into, int32_t threads) {
        resample({SampleClass::Single, image.data(), rows, cols, planes},
                 {xs.data(), ys.data(), points}, method, {out, into.data(), -1.0}, threads);
      };
      // 200000 points exceed the largest threshold, 1000, so the second run is eligible for a team
      // with every method.
      sample(one, 1);
      sample(all, 0);
      EXPECT_EQ(std::memcmp(one.data(), all.data(), one.size() * element_bytes(out)), 0)
          << "method " << int(method) << " output " << int(out);
    }
}

}  // namespace
}  // namespace patchfield
