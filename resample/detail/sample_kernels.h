// The three sampling kernels, templates over (image element, output element),
// and the conversions of their results. A kernel handles one point: it tests
// the method's domain, then interpolates every plane at that point, or writes
// oobv into every plane. Every operation is in double and in the order
// written below, so that a result is the same bit for bit whoever computes it.
//
// Compiled once per instruction set (PATCHFIELD_ISA_NAMESPACE): by
// resample.cpp for the portable body, by resample_avx2.cpp under the group
// kernels of point_groups.h.
#pragma once
#ifndef PATCHFIELD_ISA_NAMESPACE
#error "define PATCHFIELD_ISA_NAMESPACE before including resample/detail/sample_kernels.h"
#endif

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cpu/detail/dispatch.h"
#include "resample/detail/resample_job.h"

#if PATCHFIELD_SSE2_BODIES
#include <emmintrin.h>
#endif

namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE {

// A double result in the output class: integers saturate and round half up,
// NaN gives 0, logical is true for every positive value, single rounds to
// nearest even.
template <class Out> inline Out convert_saturating(double v) {
  if constexpr (std::is_same_v<Out, double>) {
    return v;
  } else if constexpr (std::is_same_v<Out, float>) {
    return static_cast<float>(v);
  } else if constexpr (std::is_same_v<Out, bool>) {
    return v > 0;
  } else {
    static_assert(std::is_same_v<Out, uint8_t> || std::is_same_v<Out, uint16_t>);
    constexpr double top = static_cast<double>(Out(~Out(0)));
    // NaN and v <= 0 give 0, v > top gives top; without branches where the
    // machine's max and min have exactly these semantics.
#if PATCHFIELD_SSE2_BODIES
    const __m128d above_zero = _mm_max_sd(_mm_set_sd(v), _mm_setzero_pd());
    const double clamped = _mm_cvtsd_f64(_mm_min_sd(above_zero, _mm_set_sd(top)));
#else
    const double above_zero = v > 0 ? v : 0.0;
    const double clamped = above_zero < top ? above_zero : top;
#endif
    return static_cast<Out>(static_cast<int32_t>(clamped + 0.5));
  }
}

// An integer sample in the output class without saturation: floats take its
// value, uint8 and uint16 its low bits (int16 -1 gives 255 and 65535),
// logical whether it is nonzero.
template <class Out, class In> inline Out convert_plain(In s) {
  static_assert(std::is_integral_v<In>);
  if constexpr (std::is_same_v<Out, bool>) {
    return s != 0;
  } else {
    return static_cast<Out>(s);
  }
}

template <class Out>
inline void write_oobv(Out* out, std::ptrdiff_t total, std::ptrdiff_t step, Out oobv) {
  for (std::ptrdiff_t o = 0; o < total; o += step) out[o] = oobv;
}

// b - a in the image's own arithmetic, widened to double: exact for integer
// images, rounded to single precision for single images.
template <class In> inline double difference(In b, In a) {
  if constexpr (std::is_same_v<In, float>) {
    return static_cast<double>(static_cast<float>(b - a));
  } else if constexpr (std::is_integral_v<In>) {
    return static_cast<double>(int32_t{b} - int32_t{a});
  } else {
    return b - a;
  }
}

// Two doubles in the lanes of one register (two bicubic columns, or two
// bilinear planes, at once): every lane does the same IEEE operations as the
// scalar code, so the results are the same.
#if defined(__GNUC__)
typedef double Pair __attribute__((vector_size(16)));
#else
struct Pair {
  double lane[2];
  double operator[](int k) const { return lane[k]; }
};
inline Pair operator+(Pair a, Pair b) { return {a.lane[0] + b.lane[0], a.lane[1] + b.lane[1]}; }
inline Pair operator-(Pair a, Pair b) { return {a.lane[0] - b.lane[0], a.lane[1] - b.lane[1]}; }
inline Pair operator*(Pair a, double s) { return {a.lane[0] * s, a.lane[1] * s}; }
inline Pair operator*(double s, Pair a) { return {s * a.lane[0], s * a.lane[1]}; }
#endif

template <class In> inline Pair pair_of(const In* p, std::ptrdiff_t rows) {
  return Pair{static_cast<double>(p[0]), static_cast<double>(p[rows])};
}

// Also instantiated for the 256-bit lanes of point_groups.h, always inlined
// there, so the ABI of vector arguments never applies.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The general bilinear value from the top-left a, the bottom-left c and the
// differences to their right neighbours (for doubles, two planes, or a group
// of points at once).
template <class V, class F> inline V bilinear(V a, V ba, V c, V dc, F fx, F fy) {
  const V top = ba * fx + a;
  return (dc * fx + (c - top)) * fy + top;
}

// Twice the Catmull-Rom spline through p0..p3 at t between p1 and p2 (for
// doubles, two columns, or a group of points at once).
template <class V, class F> inline V cubic_twice(V p0, V p1, V p2, V p3, F t, F t2, F t3) {
  const V f = ((2.0 * p0 - 5.0 * p1) + 4.0 * p2) - p3;
  const V g = ((3.0 * p1 - p0) - 3.0 * p2) + p3;
  return ((f * t2 + g * t3) + (p2 - p0) * t) + 2.0 * p1;
}

#pragma GCC diagnostic pop

// The kernels copy what they use of the job into locals: a byte output may
// alias anything, and would otherwise force the job to be read again after
// every store.

template <class In, class Out>
inline void sample_nearest(const ResampleJob<In, Out>& job, const PointFrame& f, int32_t i) {
  const double x = job.xs[i];
  const double y = job.ys[i];
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total, plane = f.plane_size;
  if (!(x >= 0.5 && x < f.col_bound && y >= 0.5 && y < f.row_bound)) {
    write_oobv(out, total, step, job.oobv);
    return;
  }
  const int32_t c0 = static_cast<int32_t>(x - 0.5);
  const int32_t r0 = static_cast<int32_t>(y - 0.5);
  const In* s = job.image + r0 + static_cast<std::ptrdiff_t>(job.rows) * c0;
  for (std::ptrdiff_t o = 0; o < total; o += step, s += plane) {
    if constexpr (std::is_integral_v<In>) {
      out[o] = convert_plain<Out>(*s);
    } else {
      out[o] = convert_saturating<Out>(static_cast<double>(*s));
    }
  }
}

template <class In, class Out>
inline void sample_linear(const ResampleJob<In, Out>& job, const PointFrame& f, int32_t i) {
  const double x = job.xs[i];
  const double y = job.ys[i];
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total, plane = f.plane_size;
  const std::ptrdiff_t rows = job.rows;
  const double n = f.col_bound;
  const double m = f.row_bound;
  if (!(x >= 1 && y >= 1 && x <= n && y <= m)) {
    write_oobv(out, total, step, job.oobv);
    return;
  }
  const int32_t xi = static_cast<int32_t>(x);
  const int32_t yi = static_cast<int32_t>(y);
  const double fx = x - xi;
  const double fy = y - yi;
  // Element (yi, xi) of the first plane, 1-based.
  const In* s = job.image + (yi - 1) + rows * (xi - 1);
  if (x < n && y < m) {
    std::ptrdiff_t o = 0;
    // Planes two at a time, one per lane.
    for (; o + step < total; o += 2 * step, s += 2 * plane) {
      const In* t = s + plane;
      const Pair a = {static_cast<double>(s[0]), static_cast<double>(t[0])};
      const Pair c = {static_cast<double>(s[1]), static_cast<double>(t[1])};
      const Pair ba = {difference(s[rows], s[0]), difference(t[rows], t[0])};
      const Pair dc = {difference(s[rows + 1], s[1]), difference(t[rows + 1], t[1])};
      const Pair value = bilinear(a, ba, c, dc, fx, fy);
      out[o] = convert_saturating<Out>(value[0]);
      out[o + step] = convert_saturating<Out>(value[1]);
    }
    for (; o < total; o += step, s += plane) {
      const double value = bilinear<double, double>(s[0], difference(s[rows], s[0]), s[1],
                                                    difference(s[rows + 1], s[1]), fx, fy);
      out[o] = convert_saturating<Out>(value);
    }
  } else if (x < n || y < m) {
    // The last row (along x) or the last column (along y): x == n or y == m
    // exactly, as the domain test admits the upper edges only so.
    const std::ptrdiff_t next = x < n ? rows : 1;
    const double fraction = x < n ? fx : fy;
    for (std::ptrdiff_t o = 0; o < total; o += step, s += plane) {
      out[o] =
          convert_saturating<Out>(difference(s[next], s[0]) * fraction + static_cast<double>(s[0]));
    }
  } else {
    for (std::ptrdiff_t o = 0; o < total; o += step, s += plane) {
      out[o] = convert_saturating<Out>(static_cast<double>(s[0]));
    }
  }
}

template <class In, class Out>
inline void sample_cubic(const ResampleJob<In, Out>& job, const PointFrame& f, int32_t i) {
  const double x = job.xs[i];
  const double y = job.ys[i];
  Out* out = job.out + i;
  const std::ptrdiff_t step = job.points, total = f.total, plane = f.plane_size;
  const std::ptrdiff_t rows = job.rows;
  if (!(x >= 2 && x < f.col_bound && y >= 2 && y < f.row_bound)) {
    write_oobv(out, total, step, job.oobv);
    return;
  }
  const int32_t xi = static_cast<int32_t>(x);
  const int32_t yi = static_cast<int32_t>(y);
  const double s = x - xi, s2 = s * s, s3 = s2 * s;
  const double t = y - yi, t2 = t * t, t3 = t2 * t;
  // Element (yi - 1, xi - 1) of the first plane, 1-based: the top-left of the 4 x 4.
  const In* corner = job.image + (yi - 2) + rows * (xi - 2);
  for (std::ptrdiff_t o = 0; o < total; o += step, corner += plane) {
    // Columns xi - 1 and xi, then xi + 1 and xi + 2, each down its four rows.
    const In* right = corner + 2 * rows;
    const Pair left_pair =
        cubic_twice(pair_of(corner, rows), pair_of(corner + 1, rows), pair_of(corner + 2, rows),
                    pair_of(corner + 3, rows), t, t2, t3);
    const Pair right_pair =
        cubic_twice(pair_of(right, rows), pair_of(right + 1, rows), pair_of(right + 2, rows),
                    pair_of(right + 3, rows), t, t2, t3);
    out[o] = convert_saturating<Out>(
        0.25 * cubic_twice(left_pair[0], left_pair[1], right_pair[0], right_pair[1], s, s2, s3));
  }
}

}  // namespace patchfield::detail::PATCHFIELD_ISA_NAMESPACE
