#include "resample/resample.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "resample/parallel_points.h"
#include "resample/sample_kernels.h"

// The range kernels twice from one source: portable::, the per-point kernels
// for every processor, and avx2::, four points per instruction in 256-bit
// vectors for those that have AVX2 (which does not include fused
// multiply-add).
#define PATCHFIELD_LANES_NAMESPACE portable
#include "resample/point_groups.h"
#undef PATCHFIELD_LANES_NAMESPACE
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#define PATCHFIELD_AVX2_KERNELS 1
#pragma GCC push_options
#pragma GCC target("avx2")
#define PATCHFIELD_LANES_NAMESPACE avx2
#define PATCHFIELD_LANES_AVX2 1
#include "resample/point_groups.h"
#undef PATCHFIELD_LANES_NAMESPACE
#undef PATCHFIELD_LANES_AVX2
#pragma GCC pop_options
#endif

// The vector lanes of the kernels are passed only between inlined functions,
// so the ABI of vector arguments never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace patchfield {
namespace {

// The kernel table: (method, image class, output class) in this order, 3 x 6
// x 5 entries generated from the kernel templates. Logical images are read
// as bytes, by the uint8 instances.
constexpr SampleClass kImageClasses[] = {SampleClass::Logical, SampleClass::UInt8,
                                         SampleClass::Int16,   SampleClass::UInt16,
                                         SampleClass::Single,  SampleClass::Double};
constexpr SampleClass kOutputClasses[] = {SampleClass::Logical, SampleClass::UInt8,
                                          SampleClass::UInt16, SampleClass::Single,
                                          SampleClass::Double};
constexpr std::size_t kImageCount = std::size(kImageClasses);
constexpr std::size_t kOutputCount = std::size(kOutputClasses);
constexpr std::size_t kMethodCount = 3;

template <SampleClass C> struct ImageElement;
template <> struct ImageElement<SampleClass::Logical> { using type = uint8_t; };
template <> struct ImageElement<SampleClass::UInt8> { using type = uint8_t; };
template <> struct ImageElement<SampleClass::Int16> { using type = int16_t; };
template <> struct ImageElement<SampleClass::UInt16> { using type = uint16_t; };
template <> struct ImageElement<SampleClass::Single> { using type = float; };
template <> struct ImageElement<SampleClass::Double> { using type = double; };

template <SampleClass C> struct OutputElement { using type = typename ImageElement<C>::type; };
template <> struct OutputElement<SampleClass::Logical> { using type = bool; };

struct Call {
  const ImagePlanes& image;
  const SamplePoints& points;
  const SampleOutput& out;
  int32_t max_threads;
  KernelCode code;
};

template <std::size_t Entry> void run_entry(const Call& call) {
  constexpr auto method = static_cast<InterpMethod>(Entry / (kImageCount * kOutputCount));
  using In = typename ImageElement<kImageClasses[Entry / kOutputCount % kImageCount]>::type;
  using Out = typename OutputElement<kOutputClasses[Entry % kOutputCount]>::type;
  const ResampleJob<In, Out> job{static_cast<Out*>(call.out.data),
                                 static_cast<const In*>(call.image.data),
                                 call.points.xs,
                                 call.points.ys,
                                 call.points.count,
                                 call.image.rows,
                                 call.image.cols,
                                 call.image.planes,
                                 convert_saturating<Out>(call.out.oobv)};
  auto kernel = &portable::sample_points<method, In, Out>;
#ifdef PATCHFIELD_AVX2_KERNELS
  if (call.code == KernelCode::Fastest && __builtin_cpu_supports("avx2")) {
    kernel = &avx2::sample_points<method, In, Out>;
  }
#endif
  run_points_parallel(job, method, kernel, call.max_threads);
}

using EntryFunction = void (*)(const Call&);
template <std::size_t... Entry>
constexpr std::array<EntryFunction, sizeof...(Entry)> make_table(std::index_sequence<Entry...>) {
  return {&run_entry<Entry>...};
}
constexpr auto kTable =
    make_table(std::make_index_sequence<kMethodCount * kImageCount * kOutputCount>());

template <std::size_t N> std::size_t position(const SampleClass (&classes)[N], SampleClass c) {
  for (std::size_t k = 0; k < N; ++k) {
    if (classes[k] == c) return k;
  }
  return N;
}

void require_count(int32_t value, const char* name) {
  if (value < 0) {
    throw std::invalid_argument(std::string(name) + " is " + std::to_string(value) +
                                "; it must not be negative");
  }
}

}  // namespace

int32_t parallel_threshold(InterpMethod method) {
  switch (method) {
    case InterpMethod::Cubic: return 100;
    case InterpMethod::Linear: return 300;
    default: return 1000;
  }
}

std::optional<InterpMethod> parse_interp_method(std::string_view text) {
  auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  std::size_t k = at(0) == '*' ? 1 : 0;
  if (at(k) == 'b' && at(k + 1) == 'i') k += 2;
  switch (at(k)) {
    case 'c': return InterpMethod::Cubic;
    case 'l': return InterpMethod::Linear;
    case 'n': return InterpMethod::Nearest;
    default: return std::nullopt;
  }
}

void validate_resample(const ImagePlanes& image, const SamplePoints& points,
                       const SampleOutput& out, const ResampleNames& names) {
  const std::string image_name = names.image, output_name = names.output;
  if (position(kImageClasses, image.element) == kImageCount) {
    throw std::invalid_argument("the class of " + image_name + " is not supported");
  }
  if (position(kOutputClasses, out.element) == kOutputCount) {
    throw std::invalid_argument("the class of " + output_name +
                                " is not supported (int16 outputs are not)");
  }
  require_count(image.rows, (image_name + ".rows").c_str());
  require_count(image.cols, (image_name + ".cols").c_str());
  require_count(image.planes, (image_name + ".planes").c_str());
  require_count(points.count, (std::string(names.points) + ".count").c_str());
  const auto limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  const int64_t elements = int64_t{image.rows} * image.cols * image.planes;
  const int64_t samples = int64_t{points.count} * image.planes;
  if (elements > limit || samples > limit) {
    throw std::invalid_argument(image_name + " has " + std::to_string(elements) +
                                " elements and " + output_name + " " + std::to_string(samples) +
                                "; the limit is 2147483647");
  }
  if ((elements > 0 && !image.data) || (samples > 0 && !out.data) ||
      (points.count > 0 && (!points.xs || !points.ys))) {
    throw std::invalid_argument("a null buffer was given for a nonempty " + image_name + ", " +
                                output_name + " or " + names.points);
  }
}

void resample(const ImagePlanes& image, const SamplePoints& points, InterpMethod method,
              const SampleOutput& out, int32_t max_threads, KernelCode code) {
  validate_resample(image, points, out);
  const std::size_t entry =
      (static_cast<std::size_t>(method) * kImageCount + position(kImageClasses, image.element)) *
          kOutputCount +
      position(kOutputClasses, out.element);
  kTable[entry](Call{image, points, out, max_threads, code});
}

}  // namespace patchfield
