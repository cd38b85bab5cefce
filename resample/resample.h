// Sampling an image, or a stack of image planes, at arbitrary real-valued
// points by nearest-neighbour, bilinear or bicubic interpolation, on all
// processors. Plain buffers, no host types:
//
//   std::vector<double> xs = ..., ys = ...;          // 1-based column, row
//   std::vector<uint8_t> out(xs.size() * 3);
//   patchfield::resample({SampleClass::UInt8, rgb, rows, cols, 3},
//                        {xs.data(), ys.data(), int32_t(xs.size())},
//                        InterpMethod::Linear, {SampleClass::UInt8, out.data(), 0});
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cpu/isa.h"

namespace patchfield {

enum class InterpMethod { Nearest, Linear, Cubic };

// Element classes: Logical and UInt8 are bytes (a logical image holds 0 or 1,
// a logical output is written as bool), Int16 and UInt16 16-bit integers,
// Single and Double IEEE floats.
enum class SampleClass { Logical, UInt8, Int16, UInt16, Single, Double };

// Bytes of one element of the class (a logical is one byte).
constexpr std::size_t element_bytes(SampleClass c) {
  switch (c) {
    case SampleClass::Int16:
    case SampleClass::UInt16: return 2;
    case SampleClass::Single: return 4;
    case SampleClass::Double: return 8;
    default: return 1;
  }
}

// planes images of rows x cols, column-major, plane after plane.
struct ImagePlanes {
  SampleClass element;
  const void* data;
  int32_t rows;
  int32_t cols;
  int32_t planes;
};

// Point i is (xs[i], ys[i]): xs[i] = 1.0 is the first column, ys[i] = 1.0
// the first row.
struct SamplePoints {
  const double* xs;
  const double* ys;
  int32_t count;
};

// count * planes elements; the sample of point i in plane p goes to element
// i + p * count. Points outside the method's domain (or with a NaN or
// infinite coordinate) receive oobv in every plane, converted to the output
// class as an interpolated value would be (unchanged when it is a value of
// that class).
struct SampleOutput {
  SampleClass element;  // any class but Int16
  void* data;
  double oobv;
};

// Domains (1-based): nearest 0.5 <= x < cols + 0.5; bilinear 1 <= x <= cols
// (the upper edge only by exact equality); bicubic 2 <= x < cols - 1;
// the same for y and rows. Integer outputs of bilinear and bicubic values
// saturate and round half up; nearest samples of integer images keep their
// low bits instead. The result does not depend on the number of threads, nor
// on up_to, the highest instruction set the kernels may use (cpu/isa.h).
//
// Runs one OpenMP team of max_threads threads (0: one per processor) when
// the number of points exceeds parallel_threshold(method); otherwise the
// calling thread does all the work. Throws std::invalid_argument from
// validate_resample before any work.
void resample(const ImagePlanes& image, const SamplePoints& points, InterpMethod method,
              const SampleOutput& out, int32_t max_threads = 0, cpu::Isa up_to = cpu::kFastest);

// The names that validate_resample reports, the caller's own.
struct ResampleNames {
  const char* image = "image";
  const char* points = "points";
  const char* output = "out";
};

// Throws std::invalid_argument for an Int16 output, a negative size, a null
// buffer with a nonzero size, or an element count beyond 32 bits.
void validate_resample(const ImagePlanes& image, const SamplePoints& points,
                       const SampleOutput& out, const ResampleNames& names = {});

// The method named by a text: one leading "*" and then a leading "bi" are
// skipped, and the next character decides: "c" bicubic, "l" bilinear, "n"
// nearest (case matters). nullopt for anything else.
std::optional<InterpMethod> parse_interp_method(std::string_view text);

// A call runs in parallel when its number of points is greater than this:
// 100 for bicubic, 300 for bilinear, 1000 for nearest.
int32_t parallel_threshold(InterpMethod method);
inline bool runs_in_parallel(InterpMethod method, int32_t points) {
  return points > parallel_threshold(method);
}

}  // namespace patchfield
