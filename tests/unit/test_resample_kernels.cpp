// The sampling kernels of every (method, image class, output class) against
// references written here from the definitions: direct double arithmetic in
// the stated order, and the conversions spelled out with floor and clamps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "resample/resample.h"

namespace patchfield {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Copies through memcpy because the byte buffers carry no alignment or type for T. The conversion
// to T happens first, so v must be representable in T: converting an out-of-range or NaN double to
// an integer type is undefined.
template <class T> void put(unsigned char* at, double v) {
  const T e = static_cast<T>(v);
  std::memcpy(at, &e, sizeof e);
}
template <class T> double get(const unsigned char* at) {
  T e;
  std::memcpy(&e, at, sizeof e);
  return static_cast<double>(e);
}

// An image of any class, built from values that the class represents.
struct TestImage {
  SampleClass element;
  int32_t rows, cols, planes;
  // Column-major, with the planes one after another. This is what at() indexes and what bytes
  // mirrors element by element, so the two must stay in step.
  std::vector<double> values;  // as the class holds them
  std::vector<unsigned char> bytes;

  // Expects v to hold m * n * p values. The length is not checked, and bytes is sized from v
  // rather than from the dimensions, so a short list would let at() and the kernels read past the
  // end.
  TestImage(SampleClass c, int32_t m, int32_t n, int32_t p, std::vector<double> v)
      : element(c), rows(m), cols(n), planes(p), values(std::move(v)) {
    const std::size_t size = element_bytes(c);
    bytes.resize(values.size() * size);
    for (std::size_t k = 0; k < values.size(); ++k) {
      unsigned char* at = bytes.data() + k * size;
      const double v = values[k];
      switch (c) {
        case SampleClass::Logical:
        case SampleClass::UInt8: put<uint8_t>(at, v); break;
        case SampleClass::Int16: put<int16_t>(at, v); break;
        case SampleClass::UInt16: put<uint16_t>(at, v); break;
        case SampleClass::Single:
          put<float>(at, v);
          // The references must start from the number the kernel reads. A double such as 0.1
          // changes when stored as float, and keeping the unrounded value here would make the
          // exact comparison fail.
          values[k] = static_cast<float>(v);
          break;
        case SampleClass::Double: put<double>(at, v); break;
      }
    }
  }
  // Element (r, c) of plane p, 1-based rows and columns.
  double at(int r, int c, int p) const {
    // The cast comes before the multiplication so that the offset is formed in size_t. In a 2 x 3
    // image, element (1, 2) of plane 0 is at 0 + 2 * 1 = 2, which is 30 in kRamp.
    return values[(r - 1) + static_cast<std::size_t>(rows) * (c - 1) +
                  static_cast<std::size_t>(rows) * cols * p];
  }
  // Logical counts as an integer class here, so nearest sampling of a logical image is expected to
  // go through plain() and not through saturated().
  bool is_integer() const {
    return element != SampleClass::Single && element != SampleClass::Double;
  }
};

// Output elements read back as doubles.
std::vector<double> run(const TestImage& image, const std::vector<double>& xs,
                        const std::vector<double>& ys, InterpMethod method, SampleClass out_class,
                        double oobv, int32_t max_threads = 0, cpu::Isa up_to = cpu::kFastest) {
  // The results hold all points of plane 0, then all of plane 1, and so on: point i of plane p is
  // at i + p * xs.size(). The callers index with the same formula.
  const std::size_t n = xs.size() * image.planes;
  // The extra byte keeps the buffer non-empty, so data() is not null even when there are no
  // points. The buffer starts zeroed, so an element that the kernel skips reads back as 0.
  std::vector<unsigned char> out(n * element_bytes(out_class) + 1);
  // The point count is taken from xs alone, so ys must be at least as long.
  resample({image.element, image.bytes.data(), image.rows, image.cols, image.planes},
           {xs.data(), ys.data(), static_cast<int32_t>(xs.size())}, method,
           {out_class, out.data(), oobv}, max_threads, up_to);
  std::vector<double> values(n);
  for (std::size_t k = 0; k < n; ++k) {
    const unsigned char* at = out.data() + k * element_bytes(out_class);
    switch (out_class) {
      case SampleClass::Logical:
      case SampleClass::UInt8: values[k] = get<uint8_t>(at); break;
      case SampleClass::UInt16: values[k] = get<uint16_t>(at); break;
      case SampleClass::Single: values[k] = get<float>(at); break;
      case SampleClass::Double: values[k] = get<double>(at); break;
      default: ADD_FAILURE() << "int16 output";
    }
  }
  return values;
}

// ---- references ----

// The neighbour difference b - a as the image's own arithmetic forms it.
double difference(const TestImage& image, double b, double a) {
  // Floats near 1e8 are 8 apart, so 1 - 1e8 gives -1e8 in single precision and -99999999 in
  // double. Halfway between the two pixels that means 5e7 against 50000000.5, which the exact
  // comparison tells apart.
  if (image.element == SampleClass::Single) {
    return static_cast<double>(static_cast<float>(b) - static_cast<float>(a));
  }
  return b - a;
}

std::optional<double> reference_nearest(const TestImage& im, double x, double y, int p) {
  // The domain is half open: 0.5 belongs to column 1, and cols + 0.5 is already outside. Written
  // as a negated conjunction, the test also turns away NaN, for which every comparison is false,
  // before the casts to int below, which would be undefined for it.
  if (!(x >= 0.5 && x < im.cols + 0.5 && y >= 0.5 && y < im.rows + 0.5)) return std::nullopt;
  return im.at(static_cast<int>(std::floor(y + 0.5)), static_cast<int>(std::floor(x + 0.5)), p);
}

std::optional<double> reference_linear(const TestImage& im, double x, double y, int p) {
  const int m = im.rows, n = im.cols;
  // Unlike the nearest domain, this one is closed at both ends, so x = n and y = m are valid and
  // need the separate branches below.
  if (!(x >= 1 && y >= 1 && x <= n && y <= m)) return std::nullopt;
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  const double fx = x - xi, fy = y - yi;
  // The last column and row have no neighbour beyond them, so these cases must come before the
  // general formula, which reads xi + 1 and yi + 1. The corner goes first because each of the next
  // two branches still reads one step along the other axis. A one-row image has y = m = 1 at every
  // accepted point and never gets past the row branch.
  if (x == n && y == m) return im.at(m, n, p);
  // In kRamp at x = 3, y = 1.25 this gives (60 - 50) * 0.25 + 50 = 52.5.
  if (x == n) return difference(im, im.at(yi + 1, n, p), im.at(yi, n, p)) * fy + im.at(yi, n, p);
  // A neighbour of weight 0 still takes part: for the row 4, NaN, 5 at x = 1 this is (NaN - 4) * 0
  // + 4, which is NaN. Returning early for fx == 0 would lose that.
  if (y == m) return difference(im, im.at(m, xi + 1, p), im.at(m, xi, p)) * fx + im.at(m, xi, p);
  const double a = im.at(yi, xi, p), b = im.at(yi, xi + 1, p);
  const double c = im.at(yi + 1, xi, p), d = im.at(yi + 1, xi + 1, p);
  const double top = difference(im, b, a) * fx + a;
  // Algebraically this is (bottom - top) * fy + top, with the bottom row's interpolation folded
  // in. The grouping fixes the rounding, and results are compared without tolerance, so regrouping
  // can change the last bits. In kRamp at (1.5, 1.5), top is 20 and the result is (20 * 0.5 + (20
  // - 20)) * 0.5 + 20 = 25.
  return (difference(im, d, c) * fx + (c - top)) * fy + top;
}

// Twice the Catmull-Rom value between p[1] and p[2] for t from 0 to 1, which spares the factors of
// one half: t = 0 gives 2 * p[1], and t = 1 gives 2 * p[2] up to rounding. The parentheses fix the
// order of the additions and so the exact result. A NaN in any of the four values reaches the
// result, even at t = 0.
double catmull_rom_twice(const double p[4], double t) {
  const double t2 = t * t, t3 = t2 * t;
  const double f = ((2 * p[0] - 5 * p[1]) + 4 * p[2]) - p[3];
  const double g = ((3 * p[1] - p[0]) - 3 * p[2]) + p[3];
  return ((f * t2 + g * t3) + (p[2] - p[0]) * t) + 2 * p[1];
}

std::optional<double> reference_cubic(const TestImage& im, double x, double y, int p) {
  // The 4 x 4 neighbourhood runs from xi - 1 to xi + 2, so xi may be at most cols - 2, hence the
  // open upper end. With 4 columns the domain is [2, 3); with 3 it is [2, 2), which is empty.
  if (!(x >= 2 && x < im.cols - 1 && y >= 2 && y < im.rows - 1)) return std::nullopt;
  const int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  double columns[4];
  for (int k = 0; k < 4; ++k) {
    const double column[4] = {im.at(yi - 1, xi - 1 + k, p), im.at(yi, xi - 1 + k, p),
                              im.at(yi + 1, xi - 1 + k, p), im.at(yi + 2, xi - 1 + k, p)};
    // The four columns are interpolated vertically first and their results then horizontally.
    // Swapping the passes could round differently.
    columns[k] = catmull_rom_twice(column, y - yi);
  }
  // Each of the two passes doubles its result, so the value arrives four times too large.
  return 0.25 * catmull_rom_twice(columns, x - xi);
}

double saturated(double v, SampleClass out) {
  auto clamp_round = [&](double top) {
    // NaN has to be caught here, since it would fail both comparisons and come out of floor still
    // as NaN.
    if (std::isnan(v) || v <= 0) return 0.0;
    // The limit is tested before rounding, so infinity also ends at top. Halves go up: 2.5 becomes
    // floor(3.0) = 3, not the even neighbour 2.
    return v > top ? top : std::floor(v + 0.5);
  };
  switch (out) {
    case SampleClass::Logical: return v > 0 ? 1 : 0;
    case SampleClass::UInt8: return clamp_round(255);
    case SampleClass::UInt16: return clamp_round(65535);
    case SampleClass::Single: return static_cast<float>(v);
    default: return v;
  }
}

// Conversion for nearest sampling of integer images, where the element is copied by its low bits
// and not clamped: 300 to uint8 is 300 - 256 = 44, and -1 becomes 255, or 65535 in uint16. As
// logical, -1 is true, whereas saturated() makes it false. s must be a whole number, as the cast
// to long drops any fraction.
double plain(double s, SampleClass out) {
  const long bits = static_cast<long>(s);
  switch (out) {
    case SampleClass::Logical: return bits != 0;
    case SampleClass::UInt8: return static_cast<double>(bits & 0xff);
    case SampleClass::UInt16: return static_cast<double>(bits & 0xffff);
    default: return s;
  }
}

double expected(const TestImage& im, double x, double y, int p, InterpMethod method,
                SampleClass out, double oobv) {
  std::optional<double> v;
  switch (method) {
    case InterpMethod::Nearest: v = reference_nearest(im, x, y, p); break;
    case InterpMethod::Linear: v = reference_linear(im, x, y, p); break;
    case InterpMethod::Cubic: v = reference_cubic(im, x, y, p); break;
  }
  // The out-of-bounds value is converted like an interpolated one, whatever the image class and
  // method.
  if (!v) return saturated(oobv, out);
  // Only integer images keep their low bits under nearest. A single or double image saturates
  // there too, so 70000 gives 65535 in uint16 and not a wrapped value.
  if (method == InterpMethod::Nearest && im.is_integer()) return plain(*v, out);
  return saturated(*v, out);
}

// Exact equality, with two NaNs counted as equal, which == alone would deny. Zeros of either sign
// also match.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// ---- every combination on random images and edge points ----

constexpr SampleClass kImages[] = {SampleClass::Logical, SampleClass::UInt8,  SampleClass::Int16,
                                   SampleClass::UInt16,  SampleClass::Single, SampleClass::Double};
// Int16 is left out because resample() refuses it as an output class. Six image classes, three
// methods and these five outputs make the 90 combinations.
constexpr SampleClass kOutputs[] = {SampleClass::Logical, SampleClass::UInt8, SampleClass::UInt16,
                                    SampleClass::Single, SampleClass::Double};
constexpr InterpMethod kMethods[] = {InterpMethod::Nearest, InterpMethod::Linear,
                                     InterpMethod::Cubic};

TestImage random_image(SampleClass c, int32_t m, int32_t n, int32_t p, std::mt19937& rng) {
  std::vector<double> v(static_cast<std::size_t>(m) * n * p);
  for (auto& e : v) {
    switch (c) {
      case SampleClass::Logical: e = rng() % 2; break;
      case SampleClass::UInt8: e = rng() % 256; break;
      case SampleClass::Int16: e = static_cast<int>(rng() % 65536) - 32768; break;
      case SampleClass::UInt16: e = rng() % 65536; break;
      default:  // with a few NaN, which every neighbourhood that holds one passes on
        // The range reaches below 0 and above 255, so both uint8 limits are exercised. Roughly one
        // value in 64 is NaN, and the real distribution draws from rng only when the value is not
        // NaN.
        e = rng() % 64 == 0 ? kNaN : std::uniform_real_distribution<double>(-300, 700)(rng);
        break;
    }
  }
  return TestImage(c, m, n, p, std::move(v));
}

// Random points over and beyond the image, and the edges of every domain.
void edge_and_random_points(int32_t m, int32_t n, std::mt19937& rng, std::vector<double>& xs,
                            std::vector<double>& ys) {
  // Each x is paired with each y, 15 * 9 = 135 points, so an invalid coordinate also meets a valid
  // one on the other axis. In the smallest shapes some of these edges coincide or fall outside the
  // image.
  const double edges_x[] = {0.4999,    0.5,      1,       1.5,   2,    2.5,  n - 1.0, n - 0.5,
                            double(n), n + 1e-9, n + 0.5, 0.999, kNaN, kInf, -kInf};
  const double edges_y[] = {0.5, 1, 1.5, 2, m - 1.0, m - 0.5, double(m), m + 0.5, kNaN};
  for (double x : edges_x)
    for (double y : edges_y) {
      xs.push_back(x);
      ys.push_back(y);
    }
  std::uniform_real_distribution<double> ux(-1, n + 2), uy(-1, m + 2);
  for (int k = 0; k < 200; ++k) {
    xs.push_back(ux(rng));
    ys.push_back(uy(rng));
  }
  for (int k = 0; k < 40; ++k) {  // integer coordinates reproduce elements
    xs.push_back(1 + static_cast<int>(rng() % n));
    ys.push_back(1 + static_cast<int>(rng() % m));
  }
  // Runs of points inside the bilinear and then the bicubic domain, so that
  // whole groups of consecutive points take the general path.
  auto inside = [&](double low, double high_x, double high_y) {
    // Skips a domain that is empty or a single line. A one-row image gets neither run, 375 points
    // in all; 3 x 8 gets the bilinear run only, 423; 4 x 4 gets both, 471.
    if (!(low < high_x && low < high_y)) return;
    std::uniform_real_distribution<double> ix(low, high_x), iy(low, high_y);
    for (int k = 0; k < 48; ++k) {
      xs.push_back(ix(rng));
      ys.push_back(iy(rng));
    }
  };
  inside(1, n, m);
  inside(2, n - 1, m - 1);
}

struct Shape {
  int32_t rows, cols, planes;
};

class EveryKernel : public ::testing::TestWithParam<Shape> {};

TEST_P(EveryKernel, MatchesTheReferenceForAllNinetyCombinations) {
  const Shape shape = GetParam();
  // The seed depends on the shape alone, for example 7091 for 7 x 9 x 1, so each instance draws
  // the same data whichever others run before it.
  std::mt19937 rng(shape.rows * 1000 + shape.cols * 10 + shape.planes);
  std::vector<double> xs, ys;
  edge_and_random_points(shape.rows, shape.cols, rng, xs, ys);
  for (SampleClass in : kImages) {
    const TestImage image = random_image(in, shape.rows, shape.cols, shape.planes, rng);
    for (InterpMethod method : kMethods)
      for (SampleClass out : kOutputs) {
        // None of these is 0, the value an unwritten element reads back as, so a point that the
        // kernel forgets to fill shows up as a failure.
        const double oobv = out == SampleClass::Logical ? 1 : out == SampleClass::Double ? kNaN : 7;
        // The fastest code on all threads (blocks of a few dozen points, in
        // groups of four and a remainder), and the portable code on one
        // thread (one block of 375 to 471 points).
        const auto fastest = run(image, xs, ys, method, out, oobv);
        const auto portable = run(image, xs, ys, method, out, oobv, 1, cpu::Isa::portable);
        int failures = 0;
        // The limit holds for one combination over all its planes. It is tested once per point,
        // and a point can add two failures, so at most four messages appear.
        for (int p = 0; p < shape.planes; ++p)
          for (std::size_t i = 0; i < xs.size() && failures < 3; ++i) {
            const double want = expected(image, xs[i], ys[i], p, method, out, oobv);
            for (const auto* got : {&fastest, &portable}) {
              const double have = (*got)[i + p * xs.size()];
              if (!same(want, have)) {
                ++failures;
                ADD_FAILURE() << (got == &portable ? "portable code: " : "") << "image class "
                              << int(in) << " method " << int(method) << " output class "
                              << int(out) << " point (" << xs[i] << ", " << ys[i] << ") plane " << p
                              << ": " << have << " instead of " << want;
              }
            }
          }
      }
  }
}

// The one-row and one-column shapes reach only the edge branches of the bilinear reference, 3 x 8
// has too few rows for the bicubic domain, and 4 x 4 is the smallest image that has one.
INSTANTIATE_TEST_SUITE_P(Shapes, EveryKernel,
                         ::testing::Values(Shape{7, 9, 1}, Shape{5, 6, 3}, Shape{1, 6, 1},
                                           Shape{3, 8, 2}, Shape{4, 4, 1}, Shape{6, 1, 1}));

// ---- the cases that pin the definitions ----

struct LiteralCase {
  const char* what;
  SampleClass in;
  int32_t rows, cols;
  // Column-major, as TestImage takes it.
  std::vector<double> image;
  InterpMethod method;
  double x, y;
  SampleClass out;
  double want;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// LiteralCase. Failures then show the description instead of the raw bytes of the struct.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.what; }

class Literal : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(Literal, GivesTheStatedValue) {
  const LiteralCase& c = GetParam();
  const TestImage image(c.in, c.rows, c.cols, 1, c.image);
  // With 99 as the out-of-bounds value, a case that states 99 expects its point to be outside the
  // method's domain.
  const auto got = run(image, {c.x}, {c.y}, c.method, c.out, 99);
  EXPECT_TRUE(same(got[0], c.want)) << c.what << ": " << got[0] << " instead of " << c.want;
}

using SC = SampleClass;
using IM = InterpMethod;
const std::vector<double> kRamp = {10, 20, 30, 40, 50, 60};  // 2 x 3: rows 10 30 50 / 20 40 60

// Each case pins one rule on an image small enough to work out by hand. The bicubic case with
// three rows, for instance, has y = 2, which fails y < rows - 1 = 2 and so yields 99.
INSTANTIATE_TEST_SUITE_P(
    Definitions, Literal,
    ::testing::Values(
        LiteralCase{"single neighbours differ in single precision",
                    SC::Single,
                    1,
                    2,
                    {1e8, 1},
                    IM::Linear,
                    1.5,
                    1,
                    SC::Double,
                    5e7},
        LiteralCase{"int16 -1 nearest to uint8 keeps the low bits",
                    SC::Int16,
                    1,
                    1,
                    {-1},
                    IM::Nearest,
                    1,
                    1,
                    SC::UInt8,
                    255},
        LiteralCase{"int16 -1 nearest to uint16",
                    SC::Int16,
                    1,
                    1,
                    {-1},
                    IM::Nearest,
                    1,
                    1,
                    SC::UInt16,
                    65535},
        LiteralCase{"int16 -1 nearest to logical",
                    SC::Int16,
                    1,
                    1,
                    {-1},
                    IM::Nearest,
                    1,
                    1,
                    SC::Logical,
                    1},
        LiteralCase{"uint16 300 nearest to uint8",
                    SC::UInt16,
                    1,
                    1,
                    {300},
                    IM::Nearest,
                    1,
                    1,
                    SC::UInt8,
                    44},
        LiteralCase{"int16 -1 bilinear saturates in uint8",
                    SC::Int16,
                    1,
                    1,
                    {-1},
                    IM::Linear,
                    1,
                    1,
                    SC::UInt8,
                    0},
        LiteralCase{"int16 -1 bilinear to logical",
                    SC::Int16,
                    1,
                    1,
                    {-1},
                    IM::Linear,
                    1,
                    1,
                    SC::Logical,
                    0},
        LiteralCase{"2.5 rounds up", SC::Double, 1, 2, {2, 3}, IM::Linear, 1.5, 1, SC::UInt8, 3},
        LiteralCase{
            "0.49 rounds down", SC::Double, 1, 2, {0, 0.98}, IM::Linear, 1.5, 1, SC::UInt8, 0},
        LiteralCase{"negative saturates at 0",
                    SC::Double,
                    1,
                    2,
                    {0, -0.6},
                    IM::Linear,
                    1.5,
                    1,
                    SC::UInt8,
                    0},
        LiteralCase{
            "300 saturates at 255", SC::Double, 1, 1, {300}, IM::Nearest, 1, 1, SC::UInt8, 255},
        LiteralCase{"70000 saturates at 65535",
                    SC::Single,
                    1,
                    1,
                    {70000},
                    IM::Nearest,
                    1,
                    1,
                    SC::UInt16,
                    65535},
        LiteralCase{"any positive value is true",
                    SC::Double,
                    1,
                    2,
                    {0, 0.002},
                    IM::Linear,
                    1.5,
                    1,
                    SC::Logical,
                    1},
        LiteralCase{"negative is false", SC::Double, 1, 1, {-5}, IM::Linear, 1, 1, SC::Logical, 0},
        LiteralCase{"NaN in the image gives 0 in uint8",
                    SC::Double,
                    1,
                    3,
                    {4, kNaN, 5},
                    IM::Linear,
                    1,
                    1,
                    SC::UInt8,
                    0},
        LiteralCase{"NaN with weight 0 still spreads",
                    SC::Double,
                    1,
                    3,
                    {4, kNaN, 5},
                    IM::Linear,
                    1,
                    1,
                    SC::Double,
                    kNaN},
        LiteralCase{"NaN in a bicubic neighbourhood",
                    SC::Single,
                    4,
                    4,
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, kNaN},
                    IM::Cubic,
                    2,
                    2,
                    SC::Single,
                    kNaN},
        LiteralCase{"nearest x = 0.5 takes column 1", SC::Double, 2, 3, kRamp, IM::Nearest, 0.5, 1,
                    SC::Double, 10},
        LiteralCase{"nearest halves go up", SC::Double, 2, 3, kRamp, IM::Nearest, 1.5, 1,
                    SC::Double, 30},
        LiteralCase{"nearest x = N + 0.5 is outside", SC::Double, 2, 3, kRamp, IM::Nearest, 3.5, 1,
                    SC::Double, 99},
        LiteralCase{"bilinear corner", SC::Double, 2, 3, kRamp, IM::Linear, 3, 2, SC::Double, 60},
        LiteralCase{"bilinear last column", SC::Double, 2, 3, kRamp, IM::Linear, 3, 1.25,
                    SC::Double, 52.5},
        LiteralCase{"bilinear last row", SC::Double, 2, 3, kRamp, IM::Linear, 1.5, 2, SC::Double,
                    30},
        LiteralCase{"bilinear just past the last column", SC::Double, 2, 3, kRamp, IM::Linear,
                    3 + 1e-9, 1, SC::Double, 99},
        LiteralCase{"bilinear one-row image at y = 1",
                    SC::Double,
                    1,
                    3,
                    {1, 5, 9},
                    IM::Linear,
                    2.75,
                    1,
                    SC::Double,
                    8},
        LiteralCase{"bilinear one-row image off the row",
                    SC::Double,
                    1,
                    3,
                    {1, 5, 9},
                    IM::Linear,
                    2,
                    1.0000001,
                    SC::Double,
                    99},
        LiteralCase{"bicubic needs four rows", SC::Double, 3, 6, std::vector<double>(18, 1),
                    IM::Cubic, 2.5, 2, SC::Double, 99}));

TEST(CubicKernel, OvershootsAtAStepAndSaturatesOnlyInIntegerOutputs) {
  // A 6 x 6 step from 0 to 255 between columns 3 and 4.
  std::vector<double> step(36, 0);
  for (int c = 3; c < 6; ++c)
    for (int r = 0; r < 6; ++r) step[r + 6 * c] = 255;
  const TestImage image(SampleClass::UInt8, 6, 6, 1, step);
  // Between columns 2 and 3 the row neighbourhood is 0, 0, 0, 255 and the cubic gives -15.9375;
  // between columns 4 and 5 it is 0, 255, 255, 255 and gives 270.9375. All four points lie inside
  // [2, 5) on both axes.
  const std::vector<double> xs = {2.5, 4.5, 3, 4}, ys = {3, 3, 3, 3};
  const auto real = run(image, xs, ys, InterpMethod::Cubic, SampleClass::Double, kNaN);
  const auto bytes = run(image, xs, ys, InterpMethod::Cubic, SampleClass::UInt8, 0);
  EXPECT_LT(real[0], 0);    // undershoot before the step
  EXPECT_GT(real[1], 255);  // overshoot after it
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 255);
  EXPECT_EQ(real[2], 0);  // integer coordinates reproduce the element
  EXPECT_EQ(real[3], 255);
}

TEST(Kernels, WriteEveryPlaneOfAPointAndOobvInEveryPlane) {
  std::mt19937 rng(3);
  const TestImage image = random_image(SampleClass::UInt16, 5, 5, 3, rng);
  // Only the first point is inside, and it is inside for all three methods. Its integer
  // coordinates make each of them return the element itself, so one expectation serves them all.
  // The others fail through NaN, infinity and a column past the edge.
  const std::vector<double> xs = {3, kNaN, 3, 9}, ys = {2, 2, kInf, 2};
  for (InterpMethod method : kMethods) {
    const auto got = run(image, xs, ys, method, SampleClass::UInt16, 4321);
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(got[0 + 4 * p], image.at(2, 3, p));
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(got[i + 4 * p], 4321) << "point " << i << " plane " << p;
      }
    }
  }
}

TEST(Kernels, EmptyImagesAndNoPointsWriteOnlyOobv) {
  // With 0 rows no y satisfies any method's domain, although the 4 columns alone would admit the x
  // values. The image has no bytes, so its data pointer may be null and the call still has to
  // succeed.
  const TestImage empty(SampleClass::Double, 0, 4, 1, {});
  for (InterpMethod method : kMethods) {
    EXPECT_EQ(run(empty, {1, 0.5}, {1, 0.5}, method, SampleClass::UInt8, 5),
              (std::vector<double>{5, 5}));
    EXPECT_TRUE(run(empty, {}, {}, method, SampleClass::UInt8, 5).empty());
  }
}

TEST(ResampleValidation, RefusesInt16OutputsAndBadSizes) {
  const double x = 1;
  unsigned char byte[8] = {};
  // A valid one-pixel image, so that each call below has a single reason to be refused.
  const ImagePlanes image{SampleClass::UInt8, byte, 1, 1, 1};
  EXPECT_THROW(resample(image, {&x, &x, 1}, InterpMethod::Linear, {SampleClass::Int16, byte, 0}),
               std::invalid_argument);
  EXPECT_THROW(resample({SampleClass::UInt8, byte, -1, 1, 1}, {&x, &x, 1}, InterpMethod::Linear,
                        {SampleClass::UInt8, byte, 0}),
               std::invalid_argument);
  // 65536 * 65536 is 2^32 elements, which wraps to 0 in 32 bits. The refusal has to come before
  // any sampling, because the buffer behind this image holds only 8 bytes.
  EXPECT_THROW(resample({SampleClass::UInt8, byte, 65536, 65536, 1}, {&x, &x, 1},
                        InterpMethod::Linear, {SampleClass::UInt8, byte, 0}),
               std::invalid_argument);
  EXPECT_THROW(resample(image, {&x, &x, 1}, InterpMethod::Linear, {SampleClass::UInt8, nullptr, 0}),
               std::invalid_argument);
}

struct MethodText {
  const char* text;
  // Empty when the text names no method.
  std::optional<InterpMethod> method;
};

TEST(MethodParsing, SkipsOneStarAndOneBiThenTheLetterDecides) {
  // "*binary" loses the star and "bi", and the n of "nary" selects nearest. "bibilinear" loses
  // only one "bi", which leaves a b that names nothing. "lanczos" counts as linear by its first
  // letter alone, and capitals do not match.
  const MethodText table[] = {
      {"nearest", IM::Nearest},     {"linear", IM::Linear},     {"cubic", IM::Cubic},
      {"bilinear", IM::Linear},     {"bicubic", IM::Cubic},     {"*linear", IM::Linear},
      {"*bicubic", IM::Cubic},      {"lanczos", IM::Linear},    {"binearest", IM::Nearest},
      {"n", IM::Nearest},           {"*binary", IM::Nearest},   {"Linear", std::nullopt},
      {"LINEAR", std::nullopt},     {"spline", std::nullopt},   {"bi", std::nullopt},
      {"", std::nullopt},           {"**linear", std::nullopt}, {"*", std::nullopt},
      {"bibilinear", std::nullopt}, {"b", std::nullopt}};
  for (const auto& row : table) {
    EXPECT_EQ(parse_interp_method(row.text), row.method) << '"' << row.text << '"';
  }
}

}  // namespace
}  // namespace patchfield
