// The loop over the points of one resampling call: one OpenMP team, each
// thread a contiguous stretch of points, each point written by one thread only.
// Baseline code: the bodies of every instruction set run under this one loop.
#pragma once

#include <omp.h>

#include <cstdint>

#include "resample/detail/resample_job.h"
#include "resample/resample.h"

namespace patchfield {

inline PointFrame point_frame(int32_t rows, int32_t cols, int32_t points, int32_t planes,
                              InterpMethod method) {
  const double offset = method == InterpMethod::Nearest  ? 0.5
                        : method == InterpMethod::Linear ? 0.0
                                                         : -1.0;
  return {static_cast<std::ptrdiff_t>(rows) * cols, static_cast<std::ptrdiff_t>(points) * planes,
          static_cast<double>(cols) + offset, static_cast<double>(rows) + offset};
}

// Points go to the kernel in runs of this many, so that it can work on
// several at once; a run is short enough to keep the division even.
constexpr int32_t kPointsPerRun = 256;

// Runs kernel(job, frame, begin, end), which handles the points begin ..
// end - 1, on runs that cover 0 .. job.points - 1 once, and returns when all
// are done. A team of max_threads threads (0: one per processor) is used only
// above the method's threshold; smaller calls stay on the calling thread, as
// the cost of starting a team would outweigh the work. The runs are shared
// out by a static schedule: each thread takes one contiguous stretch of them
// and walks it in ascending order.
template <class Job, class Kernel>
void run_points_parallel(const Job& job, InterpMethod method, Kernel kernel,
                         int32_t max_threads = 0) {
  const PointFrame frame = point_frame(job.rows, job.cols, job.points, job.planes, method);
  const int32_t points = job.points;
  if (points < 1) return;
  const int team = max_threads > 0 ? max_threads : omp_get_num_procs();
  const int32_t runs = (points - 1) / kPointsPerRun + 1;
#pragma omp parallel for num_threads(team) if (runs_in_parallel(method, points)) schedule(static)
  for (int32_t run = 0; run < runs; ++run) {
    const int32_t begin = run * kPointsPerRun;
    kernel(job, frame, begin, points - begin > kPointsPerRun ? begin + kPointsPerRun : points);
  }
}

}  // namespace patchfield
