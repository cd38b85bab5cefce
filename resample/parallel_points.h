// The loop over the points of one resampling call: one OpenMP team, each
// thread a contiguous block of points, each point written by one thread only.
// A kernel takes a whole block, so that it can compute several points at once.
#pragma once

#include <omp.h>

#include <cstdint>

#include "resample/resample.h"
#include "resample/sample_kernels.h"

namespace patchfield {

// Runs kernel(job, frame, begin, end), which handles the points begin ..
// end - 1, on blocks that cover 0 .. job.points - 1 once, and returns when
// all are done. A team of max_threads threads (0: one per processor) is used
// only above the method's threshold; smaller calls stay on the calling
// thread, as the cost of starting a team would outweigh the work. The blocks
// are those of a static schedule: thread t of T takes the t-th of T
// contiguous blocks, whose sizes differ by one at most.
template <class Job, class Kernel>
void run_points_parallel(const Job& job, InterpMethod method, Kernel kernel,
                         int32_t max_threads = 0) {
  const PointFrame frame = point_frame(job.rows, job.cols, job.points, job.planes, method);
  const int32_t points = job.points;
  if (points < 1) return;
  const int team = max_threads > 0 ? max_threads : omp_get_num_procs();
#pragma omp parallel num_threads(team) if (runs_in_parallel(method, points))
  {
    const int32_t threads = omp_get_num_threads(), t = omp_get_thread_num();
    const int32_t size = points / threads, longer = points % threads;
    const int32_t begin = t * size + (t < longer ? t : longer);
    const int32_t end = begin + size + (t < longer ? 1 : 0);
    if (begin < end) kernel(job, frame, begin, end);
  }
}

}  // namespace patchfield
