// What the resampler's bodies share: the job of one call, the constants of
// its frame, and the table of kernels, one per (method, image class, output
// class). Types only, no code, so that every instruction set's body can
// include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "cpu/isa.h"
#include "resample/resample.h"

namespace patchfield {

// One call of the resampler, read by every kernel and changed by none.
// In: uint8_t (logical images too), int16_t, uint16_t, float or double.
// Out: bool (logical), uint8_t, uint16_t, float or double.
template <class In, class Out> struct ResampleJob {
  Out* out;          // points * planes elements
  const In* image;   // planes of rows x cols, column-major
  const double* xs;  // 1-based column of each point
  const double* ys;  // 1-based row of each point
  int32_t points;
  int32_t rows;
  int32_t cols;
  int32_t planes;
  Out oobv;
};

// Constants of a call, formed once before the loop over points.
struct PointFrame {
  std::ptrdiff_t plane_size;  // rows * cols
  std::ptrdiff_t total;       // points * planes
  double col_bound;           // nearest cols + 0.5, bilinear cols, bicubic cols - 1
  double row_bound;
};

namespace detail {

// The kernel table: (method, image class, output class) in this order, 3 x 6
// x 5 entries. Logical images are read as bytes, by the uint8 instances.
constexpr SampleClass kImageClasses[] = {SampleClass::Logical, SampleClass::UInt8,
                                         SampleClass::Int16,   SampleClass::UInt16,
                                         SampleClass::Single,  SampleClass::Double};
constexpr SampleClass kOutputClasses[] = {SampleClass::Logical, SampleClass::UInt8,
                                          SampleClass::UInt16, SampleClass::Single,
                                          SampleClass::Double};
constexpr std::size_t kImageCount = std::size(kImageClasses);
constexpr std::size_t kOutputCount = std::size(kOutputClasses);
constexpr std::size_t kMethodCount = 3;
constexpr std::size_t kEntryCount = kMethodCount * kImageCount * kOutputCount;

template <SampleClass C> struct ImageElement;
template <> struct ImageElement<SampleClass::Logical> { using type = uint8_t; };
template <> struct ImageElement<SampleClass::UInt8> { using type = uint8_t; };
template <> struct ImageElement<SampleClass::Int16> { using type = int16_t; };
template <> struct ImageElement<SampleClass::UInt16> { using type = uint16_t; };
template <> struct ImageElement<SampleClass::Single> { using type = float; };
template <> struct ImageElement<SampleClass::Double> { using type = double; };

template <SampleClass C> struct OutputElement { using type = typename ImageElement<C>::type; };
template <> struct OutputElement<SampleClass::Logical> { using type = bool; };

// Entry E of the table.
template <std::size_t E> struct KernelEntry {
  static constexpr InterpMethod method =
      static_cast<InterpMethod>(E / (kImageCount * kOutputCount));
  using In = typename ImageElement<kImageClasses[E / kOutputCount % kImageCount]>::type;
  using Out = typename OutputElement<kOutputClasses[E % kOutputCount]>::type;
  using Job = ResampleJob<In, Out>;
};

// The kernel of an entry on points begin .. end - 1 of a job of its types.
using RangeKernel = void (*)(const void* job, const PointFrame& frame, int32_t begin, int32_t end);
struct RangeKernels {
  RangeKernel at[kEntryCount];
};

// The entry of each body (cpu/detail/dispatch.h): resample.cpp defines the
// portable one, resample_avx2.cpp the AVX2 one.
template <cpu::Isa> RangeKernel range_kernel(std::size_t entry);

}  // namespace detail
}  // namespace patchfield
