/*
 * Checks one resampling call and runs it through a kernel compiled for its exact method, image
 * class and output class. The run-time classes and method are folded into one index, and a table
 * built at compile time turns that index back into types. The selected entry casts the untyped
 * buffers, picks the instruction set's body once, and hands blocks of points to it across threads.
 * Validation has to come first, since nothing after it checks classes, sizes or pointers again.
 */
#include "resample/resample.h"

#include <array>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "cpu/detail/dispatch.h"
#include "resample/detail/parallel_points.h"
#include "resample/detail/resample_job.h"
// Gives the portable instances their own namespace; sharing one with the AVX2 body would let the
// linker merge same-named templates and run AVX2 code on a machine without it.
#define PATCHFIELD_ISA_NAMESPACE baseline
#include "resample/detail/point_groups.h"

namespace patchfield {

namespace detail {
template <> RangeKernel range_kernel<cpu::Isa::portable>(std::size_t entry) {
  return baseline::kRangeKernels.at[entry];
}
}  // namespace detail

namespace {

using detail::kImageClasses;
using detail::kImageCount;
using detail::kOutputClasses;
using detail::kOutputCount;

// Holds references only, so it must not outlive the arguments of the call that built it.
struct Call {
  const ImagePlanes& image;
  const SamplePoints& points;
  const SampleOutput& out;
  int32_t max_threads;
  cpu::Isa up_to;
};

template <std::size_t Entry> void run_entry(const Call& call) {
  using In = typename detail::KernelEntry<Entry>::In;
  using Out = typename detail::KernelEntry<Entry>::Out;
  // The out-of-domain value is converted once here, with the same rounding as samples: for uint8,
  // 300 becomes 255, 2.5 becomes 3 and NaN becomes 0.
  const ResampleJob<In, Out> job{static_cast<Out*>(call.out.data),
                                 static_cast<const In*>(call.image.data),
                                 call.points.xs,
                                 call.points.ys,
                                 call.points.count,
                                 call.image.rows,
                                 call.image.cols,
                                 call.image.planes,
                                 detail::baseline::convert_saturating<Out>(call.out.oobv)};
  // Chosen before the team starts, so every thread of a call runs the same body.
  const detail::RangeKernel kernel = cpu::dispatch<cpu::Isa::avx2>(
      call.up_to, [](auto isa) { return detail::range_kernel<isa>(Entry); });
  // The kernel receives the job as an untyped pointer to this stack object, which stays valid
  // because the loop returns only after all blocks are done.
  run_points_parallel(
      job, detail::KernelEntry<Entry>::method,
      [kernel](const ResampleJob<In, Out>& of, const PointFrame& frame, int32_t begin,
               int32_t end) { kernel(&of, frame, begin, end); },
      call.max_threads);
}

using EntryFunction = void (*)(const Call&);
template <std::size_t... Entry>
constexpr std::array<EntryFunction, sizeof...(Entry)> make_table(std::index_sequence<Entry...>) {
  return {&run_entry<Entry>...};
}
constexpr auto kTable = make_table(std::make_index_sequence<detail::kEntryCount>());

// Returns N when the class is absent, which validation tests for; as a table index it would select
// a wrong entry.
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

// Only the first letter after an optional '*' and an optional "bi" decides, in lower case:
// "*bicubic" skips three characters and matches 'c'. Reading past the end yields '\0', so empty
// text gives nullopt.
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
  // The AVX2 group kernels hold element offsets in int32 lanes, so a larger image could not be
  // addressed.
  const auto limit = static_cast<int64_t>(std::numeric_limits<int32_t>::max());
  const int64_t elements = int64_t{image.rows} * image.cols * image.planes;
  const int64_t samples = int64_t{points.count} * image.planes;
  if (elements > limit || samples > limit) {
    // The module resample2_mt reports this one too, in these words.
    throw std::invalid_argument("the image has " + std::to_string(elements) +
                                " elements and the output " + std::to_string(samples) +
                                "; the limit is 2147483647");
  }
  // Null is accepted for empty buffers, but coordinates are required whenever there are points,
  // even with zero planes.
  if ((elements > 0 && !image.data) || (samples > 0 && !out.data) ||
      (points.count > 0 && (!points.xs || !points.ys))) {
    throw std::invalid_argument("a null buffer was given for a nonempty " + image_name + ", " +
                                output_name + " or " + names.points);
  }
}

void resample(const ImagePlanes& image, const SamplePoints& points, InterpMethod method,
              const SampleOutput& out, int32_t max_threads, cpu::Isa up_to) {
  validate_resample(image, points, out);
  // Inverse of the divisions in KernelEntry: method 1, uint8 image (1) and single output (3) give
  // (1 * 6 + 1) * 5 + 3 = 38.
  const std::size_t entry =
      (static_cast<std::size_t>(method) * kImageCount + position(kImageClasses, image.element)) *
          kOutputCount +
      position(kOutputClasses, out.element);
  kTable[entry](Call{image, points, out, max_threads, up_to});
}

}  // namespace patchfield
