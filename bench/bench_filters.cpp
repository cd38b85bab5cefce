// Projection filters and hashing on a 2048 x 2048 image, against memcpy.
#include <random>
#include <vector>

#include "bench_support.h"
#include "projection/box_projection.h"

namespace {

constexpr int32_t kSide = 2048;

std::vector<uint8_t> random_image() {
  std::vector<uint8_t> image(static_cast<std::size_t>(kSide) * kSide);
  std::mt19937 rng(7);
  for (auto& v : image) v = static_cast<uint8_t>(rng());
  return image;
}

template <class Out> void BM_BoxProjection(benchmark::State& state) {
  const auto image = random_image();
  std::vector<Out> out(image.size());
  const int32_t width = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    patchfield::box_projection(image.data(), kSide, kSide, width, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  patchfield::bench::report_against_memcpy(state, image.size(), image.size(),
                                           out.size() * sizeof(Out));
}
BENCHMARK(BM_BoxProjection<int16_t>)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxProjection<int32_t>)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
