// The kernel of a range of points. Compiled for AVX2, it takes four
// consecutive points at a time, one point per lane of a vector of doubles:
// each lane does exactly the IEEE operations of the per-point kernels of
// sample_kernels.h, in the same order and through the same formulas, so
// every sample is the same bit for bit. The domain test, integer parts and
// fractions of the four points cost a few vector instructions, and each
// plane reads its neighbours at the same four offsets. A group whose points
// do not all take the general path (some inside the domain and some outside,
// or a bilinear point on the last row or column) and the last points of a
// range go through the per-point kernels.
//
// Compiled once per instruction set (PATCHFIELD_ISA_NAMESPACE): by
// resample.cpp, whose portable body runs the per-point kernels one by one,
// and by resample_avx2.cpp (PATCHFIELD_ISA_AVX2), whose body has the group
// kernels. The vectors are GCC's vector extensions, which clang has too;
// compiled for the x86-64 baseline (SSE2, no 256-bit compares, no 32-bit
// multiply) they would be slower than the per-point kernels.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including resample/detail/point_groups.h"
#endif

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "resample/detail/resample_job.h"
#include "resample/detail/sample_kernels.h"

// Inlined into the caller, so that the whole range loop is one function.
#ifdef PATCHFIELD_ISA_AVX2
#define PATCHFIELD_POINT_GROUPS 1
#define PATCHFIELD_LANES inline __attribute__((always_inline))
#else
#define PATCHFIELD_LANES inline
#endif

// Every function here is inlined, so the ABI of vector arguments never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE {

#ifdef PATCHFIELD_POINT_GROUPS
namespace lanes {

constexpr int32_t kWidth = 4;
typedef double Doubles __attribute__((vector_size(32)));
typedef int64_t Masks __attribute__((vector_size(32)));  // a comparison of Doubles
typedef int32_t Ints __attribute__((vector_size(16)));
typedef uint32_t Words __attribute__((vector_size(16)));
typedef float Floats __attribute__((vector_size(16)));
typedef uint8_t Bytes __attribute__((vector_size(16)));

constexpr int kAllLanes = (1 << kWidth) - 1;

// The lane mask (bit k: lane k is true) and the widening conversions, which
// GCC compiles poorly from plain vector code.
PATCHFIELD_LANES int bits(Masks m) { return _mm256_movemask_pd(_mm256_castsi256_pd(__m256i(m))); }
PATCHFIELD_LANES Doubles widened(Doubles v) { return v; }
PATCHFIELD_LANES Doubles widened(Ints v) { return Doubles(_mm256_cvtepi32_pd(__m128i(v))); }
PATCHFIELD_LANES Doubles widened(Floats v) { return Doubles(_mm256_cvtps_pd(__m128(v))); }

PATCHFIELD_LANES Doubles load(const double* from) {
  Doubles v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// Truncation toward zero, as a cast to int32_t; only for values in range.
PATCHFIELD_LANES Ints truncated(Doubles v) { return __builtin_convertvector(v, Ints); }

// Elements of an image class in lanes, as the per-point kernels widen them:
// integers exactly to int32, single and double as they are.
template <class In>
using Wide = std::conditional_t<std::is_integral_v<In>, Ints,
                                std::conditional_t<std::is_same_v<In, float>, Floats, Doubles>>;

// b - a in the image's own arithmetic (int32 for integers, single for
// singles), widened to double, as detail::difference.
template <class W> PATCHFIELD_LANES Doubles difference(W b, W a) { return widened(W(b - a)); }

// Lane k holds the element at base + at[k] + delta (first) and the one
// after it (second): two neighbours in a column. The two integer elements
// are read as one word and split by shifts.
template <class In> struct Neighbours { Wide<In> first, second; };
template <class In>
PATCHFIELD_LANES Neighbours<In> gather_two(const In* base, Ints at, std::ptrdiff_t delta) {
  const In* from = base + delta;
  if constexpr (std::is_integral_v<In>) {
    using Word = std::conditional_t<sizeof(In) == 1, uint16_t, uint32_t>;
    Word w[kWidth];
    for (int k = 0; k < kWidth; ++k) std::memcpy(&w[k], from + at[k], sizeof(Word));
    const Words words = {w[0], w[1], w[2], w[3]};
    // Little-endian: the first element is the low part. Shifts that bring an
    // element to the top and back extend its sign for int16.
    constexpr int spare = 32 - 8 * int(sizeof(In));
    using Shifted = std::conditional_t<std::is_signed_v<In>, Ints, Words>;
    return {Ints(Shifted(words << spare) >> spare),
            Ints(Shifted(words << (spare - 8 * int(sizeof(In)))) >> spare)};
  } else {
    return {Wide<In>{from[at[0]], from[at[1]], from[at[2]], from[at[3]]},
            Wide<In>{from[at[0] + 1], from[at[1] + 1], from[at[2] + 1], from[at[3] + 1]}};
  }
}

// The element at base + at[k] in lane k.
template <class In> PATCHFIELD_LANES Wide<In> gather(const In* base, Ints at) {
  return Wide<In>{base[at[0]], base[at[1]], base[at[2]], base[at[3]]};
}

// Lane k holds the four elements from base + at[k] + delta down a column:
// for bytes one 32-bit word per lane split by shifts, otherwise two pairs.
template <class In> struct Column { Wide<In> row[4]; };
template <class In>
PATCHFIELD_LANES Column<In> gather_four(const In* base, Ints at, std::ptrdiff_t delta) {
  if constexpr (sizeof(In) == 1) {
    const In* from = base + delta;
    uint32_t w[kWidth];
    for (int k = 0; k < kWidth; ++k) std::memcpy(&w[k], from + at[k], sizeof w[k]);
    const Words words = {w[0], w[1], w[2], w[3]};
    return {Ints((words << 24) >> 24), Ints((words << 16) >> 24), Ints((words << 8) >> 24),
            Ints(words >> 24)};
  } else {
    const Neighbours<In> upper = gather_two(base, at, delta);
    const Neighbours<In> lower = gather_two(base, at, delta + 2);
    return {upper.first, upper.second, lower.first, lower.second};
  }
}

template <class Out> PATCHFIELD_LANES void store_same(Out* to, Out value) {
  const Out values[kWidth] = {value, value, value, value};
  std::memcpy(to, values, sizeof values);
}

// convert_saturating lane by lane: the same comparisons, the same rounding.
template <class Out> PATCHFIELD_LANES void store_converted(Out* to, Doubles v) {
  if constexpr (std::is_same_v<Out, double>) {
    std::memcpy(to, &v, sizeof v);
  } else if constexpr (std::is_same_v<Out, float>) {
    const Floats rounded = __builtin_convertvector(v, Floats);
    std::memcpy(to, &rounded, sizeof rounded);
  } else if constexpr (std::is_same_v<Out, bool>) {
    const Masks positive = v > 0;
    const bool values[kWidth] = {positive[0] != 0, positive[1] != 0, positive[2] != 0,
                                 positive[3] != 0};
    std::memcpy(to, values, sizeof values);
  } else {
    constexpr double top = static_cast<double>(Out(~Out(0)));
    // v > 0 ? v : 0, then that < top ? that : top, as convert_saturating:
    // the second operand unless the first is greater (smaller), so NaN gives 0.
    const __m256d above_zero = _mm256_max_pd(__m256d(v), _mm256_setzero_pd());
    const Doubles clamped = Doubles(_mm256_min_pd(above_zero, _mm256_set1_pd(top)));
    // The low bytes of each int32 lane, packed (little-endian).
    const Bytes bytes = Bytes(truncated(clamped + 0.5));
    constexpr int size = sizeof(Out);
    const Bytes packed =
        __builtin_shufflevector(bytes, bytes, 0, size > 1 ? 1 : 4, size > 1 ? 4 : 8,
                                size > 1 ? 5 : 12, 8, 9, 12, 13, 0, 0, 0, 0, 0, 0, 0, 0);
    std::memcpy(to, &packed, kWidth * size);
  }
}

}  // namespace lanes

// Each group kernel handles points i .. i + 3 and returns true, or returns
// false without writing anything when the points need the per-point kernel.

// oobv in every plane of points i .. i + 3, all outside the domain.
template <class In, class Out>
PATCHFIELD_LANES bool store_oobv(const ResampleJob<In, Out>& job, const PointFrame& f, int32_t i) {
  for (std::ptrdiff_t o = 0; o < f.total; o += job.points) {
    lanes::store_same(job.out + i + o, job.oobv);
  }
  return true;
}

template <class In, class Out>
PATCHFIELD_LANES bool sample_nearest_group(const ResampleJob<In, Out>& job, const PointFrame& f,
                                           int32_t i) {
  using namespace lanes;
  const Doubles x = load(job.xs + i), y = load(job.ys + i);
  const int inside = bits((x >= 0.5) & (x < f.col_bound) & (y >= 0.5) & (y < f.row_bound));
  if (inside == 0) return store_oobv(job, f, i);
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total;
  if (inside != kAllLanes) return false;
  const Ints at = truncated(y - 0.5) + job.rows * truncated(x - 0.5);
  const In* plane = job.image;
  for (std::ptrdiff_t o = 0; o < total; o += step, plane += f.plane_size) {
    if constexpr (std::is_integral_v<In>) {
      const Out values[kWidth] = {
          convert_plain<Out>(plane[at[0]]), convert_plain<Out>(plane[at[1]]),
          convert_plain<Out>(plane[at[2]]), convert_plain<Out>(plane[at[3]])};
      std::memcpy(out + o, values, sizeof values);
    } else {
      store_converted(out + o, widened(gather(plane, at)));
    }
  }
  return true;
}

template <class In, class Out>
PATCHFIELD_LANES bool sample_linear_group(const ResampleJob<In, Out>& job, const PointFrame& f,
                                          int32_t i) {
  using namespace lanes;
  const Doubles x = load(job.xs + i), y = load(job.ys + i);
  const double n = f.col_bound, m = f.row_bound;
  const Masks above = (x >= 1) & (y >= 1);
  const int inside = bits(above & (x <= n) & (y <= m));
  if (inside == 0) return store_oobv(job, f, i);
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total;
  if (bits(above & (x < n) & (y < m)) != kAllLanes) return false;
  const Ints xi = truncated(x), yi = truncated(y);
  const Doubles fx = x - widened(xi), fy = y - widened(yi);
  const std::ptrdiff_t rows = job.rows;
  const Ints at = (yi - 1) + job.rows * (xi - 1);
  const In* plane = job.image;
  for (std::ptrdiff_t o = 0; o < total; o += step, plane += f.plane_size) {
    const Neighbours<In> left = gather_two(plane, at, 0), right = gather_two(plane, at, rows);
    const Wide<In>&a = left.first, &c = left.second, &b = right.first, &d = right.second;
    store_converted(out + o, bilinear(widened(a), lanes::difference(b, a), widened(c),
                                      lanes::difference(d, c), fx, fy));
  }
  return true;
}

template <class In, class Out>
PATCHFIELD_LANES bool sample_cubic_group(const ResampleJob<In, Out>& job, const PointFrame& f,
                                         int32_t i) {
  using namespace lanes;
  const Doubles x = load(job.xs + i), y = load(job.ys + i);
  const int inside = bits((x >= 2) & (x < f.col_bound) & (y >= 2) & (y < f.row_bound));
  if (inside == 0) return store_oobv(job, f, i);
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total;
  if (inside != kAllLanes) return false;
  const Ints xi = truncated(x), yi = truncated(y);
  const Doubles s = x - widened(xi), s2 = s * s, s3 = s2 * s;
  const Doubles t = y - widened(yi), t2 = t * t, t3 = t2 * t;
  const std::ptrdiff_t rows = job.rows;
  // Element (yi - 1, xi - 1), 1-based: the top-left of each point's 4 x 4.
  const Ints at = (yi - 2) + job.rows * (xi - 2);
  const In* plane = job.image;
  for (std::ptrdiff_t o = 0; o < total; o += step, plane += f.plane_size) {
    Doubles columns[4];
    for (int k = 0; k < 4; ++k) {
      const Column<In> p = gather_four(plane, at, k * rows);
      columns[k] = cubic_twice(widened(p.row[0]), widened(p.row[1]), widened(p.row[2]),
                               widened(p.row[3]), t, t2, t3);
    }
    store_converted(out + o,
                    0.25 * cubic_twice(columns[0], columns[1], columns[2], columns[3], s, s2, s3));
  }
  return true;
}

// A bicubic point reads four columns of every plane: their lines are asked
// for some groups before their turn (lanes 0 and 3; a group spans a few
// pixels). Outside the image the addresses mean nothing, which a prefetch
// allows.
constexpr int32_t kPrefetchAhead = 32;

template <class In, class Out>
PATCHFIELD_LANES void prefetch_cubic_group(const ResampleJob<In, Out>& job, const PointFrame& f,
                                           int32_t i) {
  using namespace lanes;
  const Doubles x = load(job.xs + i), y = load(job.ys + i);
  // Unsigned, so that the garbage of points outside the image wraps.
  const Words at = Words(truncated(y)) + Words(truncated(x)) * uint32_t(job.rows);
  const uintptr_t column = uintptr_t(job.rows) * sizeof(In);
  const uintptr_t plane = uintptr_t(f.plane_size) * sizeof(In);
  for (int k : {0, 3}) {
    // Element (yi - 1, xi - 1), 1-based: the top-left of the 4 x 4.
    uintptr_t line = reinterpret_cast<uintptr_t>(job.image) +
                     (uintptr_t(at[k]) - 2 * uintptr_t(job.rows) - 2) * sizeof(In);
    for (std::ptrdiff_t o = 0; o < f.total; o += job.points, line += plane) {
      for (int c = 0; c < 4; ++c) {
        __builtin_prefetch(reinterpret_cast<const void*>(line + c * column));
      }
    }
  }
}

template <InterpMethod Method, class In, class Out>
PATCHFIELD_LANES bool sample_group(const ResampleJob<In, Out>& job, const PointFrame& f,
                                   int32_t i) {
  if constexpr (Method == InterpMethod::Nearest) {
    return sample_nearest_group(job, f, i);
  } else if constexpr (Method == InterpMethod::Linear) {
    return sample_linear_group(job, f, i);
  } else {
    return sample_cubic_group(job, f, i);
  }
}
#endif  // PATCHFIELD_POINT_GROUPS

template <InterpMethod Method, class In, class Out>
PATCHFIELD_LANES void sample_point(const ResampleJob<In, Out>& job, const PointFrame& f,
                                   int32_t i) {
  if constexpr (Method == InterpMethod::Nearest) {
    sample_nearest(job, f, i);
  } else if constexpr (Method == InterpMethod::Linear) {
    sample_linear(job, f, i);
  } else {
    sample_cubic(job, f, i);
  }
}

// Points begin .. end - 1 by the method's kernels.
template <InterpMethod Method, class In, class Out>
PATCHFIELD_LANES void sample_points(const ResampleJob<In, Out>& shared_job, const PointFrame& f,
                                    int32_t begin, int32_t end) {
  // A copy that no output store can alias, so that nothing of the job is
  // read again after each store of a byte.
  const ResampleJob<In, Out> job = shared_job;
  int32_t i = begin;
#ifdef PATCHFIELD_POINT_GROUPS
  for (; end - i >= lanes::kWidth; i += lanes::kWidth) {
    if constexpr (Method == InterpMethod::Cubic) {
      if (end - i >= kPrefetchAhead + lanes::kWidth) {
        prefetch_cubic_group(job, f, i + kPrefetchAhead);
      }
    }
    if (!sample_group<Method>(job, f, i)) {
      for (int32_t k = 0; k < lanes::kWidth; ++k) sample_point<Method>(job, f, i + k);
    }
  }
#endif
  for (; i < end; ++i) sample_point<Method>(job, f, i);
}

// The kernel table of this body, in the order of KernelEntry.
template <std::size_t E>
void sample_range(const void* job, const PointFrame& f, int32_t begin, int32_t end) {
  using Entry = KernelEntry<E>;
  sample_points<Entry::method>(*static_cast<const typename Entry::Job*>(job), f, begin, end);
}
template <std::size_t... E> constexpr RangeKernels range_kernels(std::index_sequence<E...>) {
  return {{&sample_range<E>...}};
}
inline constexpr RangeKernels kRangeKernels =
    range_kernels(std::make_index_sequence<kEntryCount>());

}  // namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE

#pragma GCC diagnostic pop
#undef PATCHFIELD_POINT_GROUPS
#undef PATCHFIELD_LANES
