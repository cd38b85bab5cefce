// The resampler against OpenCV's cv::remap (float maps, the same number of
// threads) on the same image and the same 4 million points, and crop_grid's
// patch copy against memcpy of the same bytes.
//
// x_opencv is our best time divided by OpenCV's best, in rounds that
// alternate the two (below 1: faster), both writing into buffers they keep,
// under OMP_WAIT_POLICY=passive. Without
// OpenCV (scripts/install-deps libopencv-dev) only our times are printed.
#include <omp.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "bench_support.h"
#include "patches/crop_grid.h"
#include "resample/resample.h"

#ifdef PATCHFIELD_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using patchfield::InterpMethod;
using patchfield::SampleClass;

constexpr int32_t kSide = 2048;
constexpr int32_t kPoints = kSide * kSide;

// A rotation by 30 degrees about the centre with a slight zoom: about a
// tenth of the points fall outside the image.
struct Warp {
  std::vector<double> xs, ys;       // 1-based, for the resampler
  std::vector<float> map_x, map_y;  // 0-based, for OpenCV
  Warp() : xs(kPoints), ys(kPoints), map_x(kPoints), map_y(kPoints) {
    const double a = M_PI / 6, s = 0.9, c = (kSide - 1) / 2.0;
    for (int32_t r = 0; r < kSide; ++r)
      for (int32_t q = 0; q < kSide; ++q) {
        const double x = s * (std::cos(a) * (q - c) - std::sin(a) * (r - c)) + c;
        const double y = s * (std::sin(a) * (q - c) + std::cos(a) * (r - c)) + c;
        // Point i is output pixel (r, q): column-major for us, row-major for OpenCV.
        xs[r + std::size_t(kSide) * q] = x + 1;
        ys[r + std::size_t(kSide) * q] = y + 1;
        map_x[std::size_t(kSide) * r + q] = static_cast<float>(x);
        map_y[std::size_t(kSide) * r + q] = static_cast<float>(y);
      }
  }
};
const Warp& warp() {
  static const Warp w;
  return w;
}

template <class T> struct Image {
  int32_t planes;
  std::vector<T> planar;       // kSide x kSide x planes, column-major
  std::vector<T> interleaved;  // row-major, channels interleaved
  explicit Image(int32_t p)
      : planes(p), planar(std::size_t(kPoints) * p), interleaved(planar.size()) {
    std::mt19937 rng(5);
    for (int32_t k = 0; k < p; ++k)
      for (int32_t q = 0; q < kSide; ++q)
        for (int32_t r = 0; r < kSide; ++r) {
          // A smooth pattern with noise, as photographs have.
          const double v = 127.5 + 100 * std::sin(0.01 * r + 0.013 * q + k) + (rng() % 20);
          const T e = static_cast<T>(v);
          planar[r + std::size_t(kSide) * q + std::size_t(kPoints) * k] = e;
          interleaved[(std::size_t(kSide) * r + q) * p + k] = e;
        }
  }
};
template <class T> const Image<T>& image(int32_t planes) {
  static const Image<T> i(planes);
  return i;
}

template <class T> constexpr SampleClass class_of() {
  return std::is_same_v<T, uint8_t> ? SampleClass::UInt8 : SampleClass::Double;
}

int threads_of(const benchmark::State& state) {
  return state.range(1) == 0 ? omp_get_num_procs() : 1;
}

#ifdef PATCHFIELD_HAVE_OPENCV
// dst is the caller's, kept from call to call as our output buffer is.
template <class T>
double opencv_seconds(const Image<T>& im, InterpMethod method, int threads, cv::Mat& dst) {
  const int type =
      std::is_same_v<T, uint8_t> ? CV_MAKETYPE(CV_8U, im.planes) : CV_MAKETYPE(CV_64F, im.planes);
  const cv::Mat src(kSide, kSide, type, const_cast<T*>(im.interleaved.data()));
  const cv::Mat mx(kSide, kSide, CV_32FC1, const_cast<float*>(warp().map_x.data()));
  const cv::Mat my(kSide, kSide, CV_32FC1, const_cast<float*>(warp().map_y.data()));
  const int flag = method == InterpMethod::Nearest  ? cv::INTER_NEAREST
                   : method == InterpMethod::Linear ? cv::INTER_LINEAR
                                                    : cv::INTER_CUBIC;
  dst.create(kSide, kSide, type);  // allocates once: later calls find it of this size and type
  cv::setNumThreads(threads);
  const auto start = std::chrono::steady_clock::now();
  cv::remap(src, dst, mx, my, flag, cv::BORDER_CONSTANT, cv::Scalar());
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count();
}
#endif

// Arguments: method (0 nearest, 1 bilinear, 2 bicubic), threads (1: one, 0: all).
template <class T> void BM_Resample(benchmark::State& state, int32_t planes) {
  const auto method = static_cast<InterpMethod>(state.range(0));
  const int threads = threads_of(state);
  const Image<T>& im = image<T>(planes);
  std::vector<T> out(std::size_t(kPoints) * planes);
  for (auto _ : state) {
    patchfield::resample({class_of<T>(), im.planar.data(), kSide, kSide, planes},
                         {warp().xs.data(), warp().ys.data(), kPoints}, method,
                         {class_of<T>(), out.data(), 0}, threads);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = threads;
  state.counters["ns_per_point"] =
      benchmark::Counter(double(kPoints) * state.iterations() * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
#ifdef PATCHFIELD_HAVE_OPENCV
  // The best of several rounds that alternate the two, so that a busy
  // machine slows both alike.
  double ours = 1e30, reference = 1e30;
  cv::Mat dst;
  for (int round = 0; round < 5; ++round) {
    const auto start = std::chrono::steady_clock::now();
    patchfield::resample({class_of<T>(), im.planar.data(), kSide, kSide, planes},
                         {warp().xs.data(), warp().ys.data(), kPoints}, method,
                         {class_of<T>(), out.data(), 0}, threads);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    ours = std::min(ours, took.count());
    reference = std::min(reference, opencv_seconds(im, method, threads, dst));
  }
  state.counters["best_ms"] = ours * 1e3;
  state.counters["opencv_ms"] = reference * 1e3;
  state.counters["x_opencv"] = ours / reference;
#endif
}

void resample_cases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"method", "all_threads"});
  for (int64_t method : {0, 1, 2})
    for (int64_t threads : {1, 0}) b->Args({method, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}
void BM_ResampleRgb8(benchmark::State& state) { BM_Resample<uint8_t>(state, 3); }
void BM_ResampleGray64(benchmark::State& state) { BM_Resample<double>(state, 1); }
BENCHMARK(BM_ResampleRgb8)->Apply(resample_cases);
BENCHMARK(BM_ResampleGray64)->Apply(resample_cases);

// 100,000 patches of 8 x 8 at random places of a 1024 x 1024 colour image.
struct PatchGrid {
  static constexpr int32_t kImageSide = 1024, kCount = 100000, kPatch = 8;
  std::vector<uint8_t> planes;
  std::vector<int32_t> xs, ys;
  PatchGrid() : planes(std::size_t(kImageSide) * kImageSide * 3), xs(kCount), ys(kCount) {
    std::mt19937 rng(9);
    for (auto& v : planes) v = static_cast<uint8_t>(rng());
    for (int32_t n = 0; n < kCount; ++n) {
      xs[n] = rng() % (kImageSide - kPatch + 1);
      ys[n] = rng() % (kImageSide - kPatch + 1);
    }
  }
};

// Argument: 1 to include the packing of the image, as a crop_grid call does.
void BM_CropGrid(benchmark::State& state) {
  static const PatchGrid grid;
  const bool pack = state.range(0) != 0;
  const auto packed =
      patchfield::PackedImage::from_planes(grid.planes.data(), grid.kImageSide, grid.kImageSide);
  const std::size_t bytes = std::size_t(3) * grid.kPatch * grid.kPatch * grid.kCount;
  std::vector<uint8_t> out(bytes);
  for (auto _ : state) {
    if (pack) {
      const auto fresh = patchfield::PackedImage::from_planes(grid.planes.data(), grid.kImageSide,
                                                              grid.kImageSide);
      patchfield::copy_patches(fresh, grid.kPatch, grid.xs.data(), grid.ys.data(), grid.kCount,
                               patchfield::PatchLayout::Stacked, out.data());
    } else {
      patchfield::copy_patches(packed, grid.kPatch, grid.xs.data(), grid.ys.data(), grid.kCount,
                               patchfield::PatchLayout::Stacked, out.data());
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["patches_per_s"] =
      benchmark::Counter(double(grid.kCount) * state.iterations(), benchmark::Counter::kIsRate);
  const double copy = patchfield::bench::memcpy_seconds(bytes, bytes);
  state.counters["memcpy_patches_per_s"] = grid.kCount / copy;
  state.counters["x_memcpy"] = benchmark::Counter(
      copy * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CropGrid)->ArgName("with_packing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The two are alternated; OMP_WAIT_POLICY=passive keeps the threads of one
// from spinning while the other runs. The OpenMP runtime reads it when it
// starts, so the benchmark starts itself again with it set.
int main(int argc, char** argv) {
  if (!std::getenv("OMP_WAIT_POLICY")) {
    setenv("OMP_WAIT_POLICY", "passive", 1);
    execv("/proc/self/exe", argv);  // on failure, run as we are
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
