// Projection filters and hashing on a 2048 x 2048 image, against memcpy of
// the same traffic measured in the same run.
#include <random>
#include <vector>

#include "bench_support.h"
#include "hashing/integer_hash.h"
#include "projection/box_projection.h"
#include "projection/gray_code_step.h"

namespace {

// Times box projection, Gray-code steps and hashing, each over one value per pixel of a square
// image. The benchmarks share one course: seeded random input and the output buffer are made
// before the loop, the loop runs the kernel and keeps its output from being optimized away, and
// the byte counts of one pass then go to report_against_memcpy. Those counts have to follow the
// element types, or the kernel would be compared with the wrong amount of traffic.
constexpr int32_t kSide = 2048;
constexpr std::size_t kPixels = static_cast<std::size_t>(kSide) * kSide;

template <class T> std::vector<T> random_values(unsigned seed) {
  std::vector<T> values(kPixels);
  std::mt19937 rng(seed);
  // The cast keeps the low bits of each 32-bit draw, so uint8_t covers 0 to 255 and int16_t its
  // whole signed range. A fixed seed repeats the same data in each run.
  for (auto& v : values) v = static_cast<T>(rng());
  return values;
}

template <class Out> void BM_BoxProjection(benchmark::State& state) {
  const auto image = random_values<uint8_t>(7);
  std::vector<Out> out(image.size());
  const int32_t width = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    patchfield::box_projection(image.data(), kSide, kSide, width, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  // With uint8_t input, pixels and bytes read are the same number, 4,194,304; int16_t output
  // writes twice that, int32_t four times.
  patchfield::bench::report_against_memcpy(state, image.size(), image.size(),
                                           out.size() * sizeof(Out));
}
BENCHMARK(BM_BoxProjection<int16_t>)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxProjection<int32_t>)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

// One step of width 8: range(0) is the partner distance, range(1) 1 for a
// horizontal step. The step reads its input and writes its output once.
template <class T, int kBlocks, patchfield::StepRegionEnd kEnd>
void BM_GrayCodeStep(benchmark::State& state) {
  const auto in = random_values<T>(11);
  // Zeroing touches the output's pages before timing starts, so the loop does not pay for their
  // first use.
  std::vector<T> out(in.size(), 0);
  const patchfield::GrayCodeStep step{8, false, static_cast<uint16_t>(state.range(0)),
                                      state.range(1) != 0};
  for (auto _ : state) {
    patchfield::gray_code_step<T, kBlocks, kEnd>(in.data(), kSide, kSide, step, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  patchfield::bench::report_against_memcpy(state, kPixels, kPixels * sizeof(T),
                                           kPixels * sizeof(T));
}
using patchfield::StepRegionEnd;
// kEnd is passed as the bare enumerator and qualified here. The runs take distances 1 and 4, first
// vertical, then horizontal.
#define PATCHFIELD_STEP_BENCHMARK(T, kBlocks, kEnd)           \
  BENCHMARK(BM_GrayCodeStep<T, kBlocks, StepRegionEnd::kEnd>) \
      ->ArgNames({"delta", "horizontal"})                     \
      ->Args({1, 0})                                          \
      ->Args({4, 0})                                          \
      ->Args({1, 1})                                          \
      ->Args({4, 1})                                          \
      ->Unit(benchmark::kMillisecond);
PATCHFIELD_STEP_BENCHMARK(int16_t, 3, at_extent_minus_width)  // StepProj16s_C3
PATCHFIELD_STEP_BENCHMARK(int32_t, 3, one_before)             // StepProj32s_C3
PATCHFIELD_STEP_BENCHMARK(int16_t, 1, one_before)             // StepProj16s_Luma_C3_V2
PATCHFIELD_STEP_BENCHMARK(int32_t, 1, one_before)             // StepProj32s_C3_Luma
#undef PATCHFIELD_STEP_BENCHMARK

void BM_Hash(benchmark::State& state) {
  const auto values = random_values<uint32_t>(13);
  std::vector<uint32_t> out(values.size());
  const int selector = static_cast<int>(state.range(0));
  for (auto _ : state) {
    patchfield::hash_values(values.data(), values.size(), selector, 20, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  patchfield::bench::report_against_memcpy(state, kPixels, kPixels * 4, kPixels * 4);
}
// DenseRange includes both ends, so selectors 1 to 6 are each timed.
BENCHMARK(BM_Hash)->ArgName("selector")->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
