// The loop over the points of one resampling call: one OpenMP team, each
// thread a contiguous block of points, each point written by one thread only.
#pragma once

#include <omp.h>

#include <cstdint>

#include "resample/resample.h"
#include "resample/sample_kernels.h"

namespace patchfield {

// Runs kernel(job, frame, i) for every point i in 0 .. job.points - 1 and
// returns when all are done. A team of max_threads threads (0: one per
// processor) is used only above the method's threshold; smaller calls stay on
// the calling thread, as the cost of starting a team would outweigh the work.
template <class Job, class Kernel>
void run_points_parallel(const Job& job, InterpMethod method, Kernel kernel,
                         int32_t max_threads = 0) {
  const PointFrame frame = point_frame(job.rows, job.cols, job.points, job.planes, method);
  const int32_t points = job.points;
  const int team = max_threads > 0 ? max_threads : omp_get_num_procs();
#pragma omp parallel for num_threads(team) if (runs_in_parallel(method, points)) schedule(static)
  for (int32_t i = 0; i < points; ++i) kernel(job, frame, i);
}

}  // namespace patchfield
