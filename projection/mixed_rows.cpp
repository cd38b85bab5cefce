#include "projection/mixed_rows.h"

#include <cmath>

namespace patchfield {
namespace {

// The values within 6 sigma of the mean keep their step. The projections'
// tails are long (edges): on cube 0 -> 10 a range of 4 sigma clamps enough
// of them to cost 0.012 of the exact hits, 6 sigma 0.003; 12 sigma loses
// precision instead (bench/RESULTS.md, "Mixed rows").
constexpr double kSigmasKept = 6;

}  // namespace

MixedRows mixed_rows(uint32_t n_proj, const ProjectionMoments& m) {
  MixedRows rows;
  rows.narrow = n_proj > kWideProjections ? n_proj - kWideProjections : 0;
  rows.steps.assign(rows.narrow_lanes(), 0);
  rows.offsets.assign(rows.narrow_lanes(), 0);
  const double n = double(std::max<int64_t>(m.count, 1));
  for (uint32_t j = 0; j < rows.narrow; ++j) {
    const double mean = double(m.sum[j]) / n,
                 variance = std::max(0.0, double(m.squares[j]) / n - mean * mean);
    const double step = std::ceil(kSigmasKept * std::sqrt(variance) / kLargestNarrowValue);
    rows.steps[j] = static_cast<int16_t>(std::clamp(step, 1.0, double(kLargestNarrowStep)));
    rows.offsets[j] = static_cast<int16_t>(std::clamp(std::lround(mean), -32767L, 32767L));
  }
  return rows;
}

}  // namespace patchfield
