// patchfield_fuzz: perturbed calls of every module through the native host.
//
//   patchfield_fuzz [--seed S] [--calls N] [--first I] [--module NAME] [--replay I]
//                   [--unchanged]
//
// Each call starts from a valid call of one module (the modules take turns)
// and changes one or two things about it: an argument of another class or
// shape, a boundary value, one array in two argument slots, a sparse array, a
// cell, a struct, a function handle, a text, an argument fewer or more,
// another number of outputs. A run of patchfield_plan or patchfield_field
// mostly gets one or two options more instead: any option of the two, valid
// or changed (another class, an empty, 0 x N, N x 0, N-D or other shape, a
// value at or past a limit, NaN, Inf), or a wrong name. The call is made
// twice, on two fresh copies of its arguments (one array in two slots stays
// one array in both copies), and must pass every check:
//   - no crash and no sanitizer report (a sanitizer build stops at the first);
//   - a refused call leaves every argument byte-identical;
//   - an accepted call of a module that writes nothing in place leaves every
//     argument byte-identical;
//   - both calls end alike: the same message, or the same outputs and the
//     same arguments afterwards (the results of the in-place modules).
// Call I of a run is drawn from (S, I) alone: --replay I makes that call
// again and prints it. The exit status is 1 when a check failed.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "host/native/native_host.h"
#include "search/seed_relay_members.h"
#include "support/seed_relay_scene.h"

#include "fuzz/call_report.h"

namespace {

using patchfield::native::Array;
using patchfield::native::HostError;
using Rng = std::mt19937_64;

// Both ends are included and `hi` must not be below `lo`, so callers that pick an index test for
// an empty array first. The standard fixes the output of mt19937_64 but not that of the
// distributions, so a seed and index repeat a call only with the same standard library.
int uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
// True once in `one_in` draws on average; `chance(rng, 1)` would be true each time. It consumes
// random state even when the caller ignores the answer, so adding or removing a call to it shifts
// each later choice of the same fuzz call.
bool chance(Rng& rng, int one_in) { return uniform(rng, 1, one_in) == 1; }
double real(Rng& rng, double lo, double hi) {
  return std::uniform_real_distribution<double>(lo, hi)(rng);
}

// ---- element access of any numeric class, saturating on the way in ----

template <class T> void store(void* data, std::size_t i, double v) {
  // Casting a double outside the range of an integer type is undefined behaviour, so NaN and both
  // limits are handled before the cast. For uint8, 300 becomes 255, -5 becomes 0 and 2.7 becomes
  // 2. The maximum of int64 rounds up to 2^63 as a double, and `>=` still catches a value of
  // exactly 2^63.
  T out;
  if constexpr (std::is_floating_point_v<T>) {
    out = static_cast<T>(v);
  } else if (std::isnan(v)) {
    out = 0;
  } else if (v <= static_cast<double>(std::numeric_limits<T>::min())) {
    out = std::numeric_limits<T>::min();
  } else if (v >= static_cast<double>(std::numeric_limits<T>::max())) {
    out = std::numeric_limits<T>::max();
  } else {
    out = static_cast<T>(v);
  }
  static_cast<T*>(data)[i] = out;
}

// Calls `f` with a zero of the element type, so that a generic lambda can recover the type with
// decltype. Returns false, without calling `f`, for a class that has no plain elements here, such
// as a cell or a struct. Logical and char elements are handled as single bytes.
template <class F> bool with_type(mxClassID id, F&& f) {
  switch (id) {
    case mxDOUBLE_CLASS: f(double{}); return true;
    case mxSINGLE_CLASS: f(float{}); return true;
    case mxINT8_CLASS: f(int8_t{}); return true;
    case mxUINT8_CLASS:
    case mxLOGICAL_CLASS:
    case mxCHAR_CLASS: f(uint8_t{}); return true;
    case mxINT16_CLASS: f(int16_t{}); return true;
    case mxUINT16_CLASS: f(uint16_t{}); return true;
    case mxINT32_CLASS: f(int32_t{}); return true;
    case mxUINT32_CLASS: f(uint32_t{}); return true;
    case mxINT64_CLASS: f(int64_t{}); return true;
    case mxUINT64_CLASS: f(uint64_t{}); return true;
    default: return false;
  }
}

// Despite the name this also accepts logical and char arrays. Sparse arrays are excluded because
// `get` and `set` index the data as a dense block, so callers test this before they touch
// elements.
bool numeric(const Array& a) {
  return !a.is_sparse() && with_type(a.class_id(), [](auto) {});
}

// Reads through a double, so 64-bit integers beyond 2^53 may be rounded. A class without plain
// elements yields 0. The index is not checked.
double get(const Array& a, std::size_t i) {
  double v = 0;
  with_type(a.class_id(), [&](auto t) { v = static_cast<double>(a.data<decltype(t)>()[i]); });
  return v;
}

void set(Array& a, std::size_t i, double v) {
  // Logical data must hold 0 or 1, so any nonzero value is stored as 1. NaN compares unequal to 0
  // and therefore also becomes 1.
  if (a.class_id() == mxLOGICAL_CLASS) v = v != 0;
  with_type(a.class_id(), [&](auto t) { store<decltype(t)>(a.data<void>(), i, v); });
}

// Gives an empty list for a sparse array, a cell, a struct or a handle. `filled` then leaves
// zeros, which is how `perturb` can change the class of an argument that has no numbers.
std::vector<double> values_of(const Array& a) {
  std::vector<double> v;
  if (!numeric(a)) return v;
  for (std::size_t i = 0; i < a.numel(); ++i) v.push_back(get(a, i));
  return v;
}

// The dimensions decide the element count: surplus values are ignored and elements without a value
// stay zero. Values pass through `set`, so they saturate to the class; a drawn 300 in a uint8
// image is stored as 255.
Array filled(mxClassID id, std::vector<std::size_t> dims, const std::vector<double>& values) {
  Array a = Array::zeros(id, std::move(dims));
  for (std::size_t i = 0; i < a.numel() && i < values.size(); ++i) set(a, i, values[i]);
  return a;
}

template <class T> Array of(std::vector<std::size_t> dims, const std::vector<T>& v) {
  return Array::of<T>(std::move(dims), v);
}
Array num(double v) { return Array::scalar<double>(v); }

// ---- calls ----

// A module call: argument k is arrays[slots[k]], so that one array can stand
// in two slots.
struct Call {
  std::string module;
  int nlhs = 1;
  // The list grows but never shrinks: an array that no slot refers to any more stays here, and
  // `check` still compares it. Indices in `slots` therefore stay valid through `replace` and
  // through dropping an argument.
  std::vector<Array> arrays;
  std::vector<int> slots;
  std::vector<std::string> changes;

  void add(Array a) {
    arrays.push_back(std::move(a));
    slots.push_back(static_cast<int>(arrays.size()) - 1);
  }
  // The reference points into `arrays`, so `add` and `replace` may invalidate it when the vector
  // grows. Read what is needed from it before calling either of them.
  Array& arg(int k) { return arrays[slots[k]]; }
  const Array& arg(int k) const { return arrays[slots[k]]; }
  // Argument k gets an array of its own.
  void replace(int k, Array a) {
    // Appending instead of overwriting matters when two slots share an array: only slot `k` moves
    // to the new one and the other slot keeps the old contents.
    arrays.push_back(std::move(a));
    slots[k] = static_cast<int>(arrays.size()) - 1;
  }
  Call copy() const {
    Call c;
    c.module = module;
    c.nlhs = nlhs;
    // Each array is cloned once and the slot indices are copied as they are. Two slots that shared
    // an array in the original therefore share one clone in the copy, while nothing is shared
    // between copies.
    for (const Array& a : arrays) c.arrays.push_back(a.clone());
    c.slots = slots;
    c.changes = changes;
    return c;
  }
  // The pointers lead into `arrays` and hold only until that vector changes. A shared array
  // appears as the same address twice, which is what lets a module see the aliasing.
  std::vector<const Array*> pointers() const {
    std::vector<const Array*> p;
    for (int s : slots) p.push_back(&arrays[s]);
    return p;
  }
};

bool writes_in_place(const std::string& module) {
  // `rfind` with position 0 can match only at the start, so this is a prefix test. `check` relies
  // on it to let accepted calls of these two families change their arguments; a new in-place
  // module has to be added here or its results count as findings.
  return module.rfind("SeedRelay", 0) == 0 || module.rfind("BucketFill", 0) == 0;
}

std::vector<std::size_t> random_dims(Rng& rng, int lo, int hi) {
  return {std::size_t(uniform(rng, lo, hi)), std::size_t(uniform(rng, lo, hi))};
}

std::vector<double> random_values(Rng& rng, std::size_t n, double lo, double hi) {
  std::vector<double> v(n);
  // Drawing up to `hi + 1` and rounding down gives whole numbers from `lo` to `hi`, each about
  // equally likely. For 0 and 255 the draw lies between 0 and 256, so 255 is as frequent as the
  // others.
  for (double& x : v) x = std::floor(real(rng, lo, hi + 1));
  return v;
}

// ---- valid calls, one generator per family ----

Call box_projection(Rng& rng, const std::string& module) {
  Call c{module};
  const auto dims = random_dims(rng, 1, 8);
  c.add(filled(mxUINT8_CLASS, dims, random_values(rng, dims[0] * dims[1], 0, 255)));
  // The side is at most the smaller dimension, so the box fits the image: a 3 x 7 image gets a
  // side of 1 to 3.
  c.add(Array::scalar<uint16_t>(uint16_t(uniform(rng, 1, int(std::min(dims[0], dims[1]))))));
  if (chance(rng, 3)) c.add(num(real(rng, -5, 5)));
  return c;
}

Call step_projection(Rng& rng, const std::string& module) {
  Call c{module};
  const bool wide32 = module.find("32s") != std::string::npos;
  const bool three = module == "StepProj16s_C3" || module == "StepProj32s_C3";
  const int side = uniform(rng, 1, 3);
  // Rows and block width are at least twice the side. For the two three-channel names the columns
  // are three blocks plus up to two spare ones: with side 2 and a block of 5 that is 15 to 17
  // columns.
  const std::size_t rows = uniform(rng, 2 * side, 2 * side + 4);
  const std::size_t block = uniform(rng, 2 * side, 2 * side + 4);
  const std::size_t cols = (three ? 3 : 1) * block + (three ? uniform(rng, 0, 2) : 0);
  const double range = wide32 ? 2147483647.0 : 32767.0;
  // Half of the calls use the whole symmetric range of the class, to reach sums near overflow, and
  // the rest use -20 to 20. `hi` follows from `lo`, so the two are never mixed.
  const double lo = chance(rng, 2) ? -range : -20, hi = lo < -20 ? range : 20;
  c.add(filled(wide32 ? mxINT32_CLASS : mxINT16_CLASS, {rows, cols},
               random_values(rng, rows * cols, lo, hi)));
  c.add(Array::scalar<uint16_t>(uint16_t(side)));
  c.add(Array::logical(chance(rng, 2)));
  c.add(Array::scalar<uint16_t>(uint16_t(uniform(rng, 0, side))));
  c.add(Array::logical(chance(rng, 2)));
  if (chance(rng, 3)) c.add(num(1));
  return c;
}

Call bucket_map(Rng& rng, const std::string& module) {
  Call c{module};
  const bool two = module.find("SEQ") == std::string::npos;
  const mxClassID index = module.find("16s") != std::string::npos ? mxINT16_CLASS : mxINT32_CLASS;
  // The lookup row has `length` entries and the index arrays hold 1 to `length`, since indices are
  // one-based. Index dimensions may be 0, so empty index arrays are among the valid calls.
  const int length = uniform(rng, 1, 6);
  c.add(filled(mxUINT32_CLASS, {1, std::size_t(length)}, random_values(rng, length, 0, 4e9)));
  for (int k = 0; k < (two ? 2 : 1); ++k) {
    std::vector<std::size_t> dims = random_dims(rng, 0, 4);
    if (chance(rng, 4)) dims.push_back(2);
    std::size_t n = 1;
    for (std::size_t d : dims) n *= d;
    c.add(filled(index, dims, random_values(rng, n, 1, length)));
  }
  // One output is asked for per index array: one for names containing SEQ, otherwise two.
  c.nlhs = two ? 2 : 1;
  return c;
}

Call bucket_fill(Rng& rng, const std::string& module) {
  Call c{module};
  c.nlhs = 0;
  // The sizes depend on each other: the table has 2^bits rows, the bin numbers run from 1 to
  // 2^bits, and the row of bins holds `offset` entries beyond rows x cols. With bits 2, rows 3,
  // cols 4 and offset 1 the table has 4 rows and the row has 13 entries between 1 and 4.
  const int bits = uniform(rng, 0, 3), bins = 1 << bits;
  const int rows = uniform(rng, 1, 5), cols = uniform(rng, 1, 5), offset = uniform(rng, 0, 2);
  const std::size_t table_cols = uniform(rng, 2, 3);
  c.add(filled(mxUINT32_CLASS, {std::size_t(bins), table_cols},
               random_values(rng, bins * table_cols, 0, 9)));
  c.add(filled(mxUINT32_CLASS, {1, std::size_t(rows * cols + offset)},
               random_values(rng, rows * cols + offset, 1, bins)));
  for (double v : {double(bits), double(rows), double(cols), double(offset)}) c.add(num(v));
  if (module == "BucketFill_SEQ") c.add(num(std::floor(real(rng, -10, 1e6))));
  return c;
}

Call hash(Rng& rng, const std::string& module) {
  Call c{module};
  const auto dims = random_dims(rng, 0, 5);
  // The range for int32 reaches 4e9 on purpose of the saturating store: draws above 2147483647 are
  // stored as exactly that, so the largest int32 turns up often. For uint32, 4e9 still fits.
  const mxClassID id = chance(rng, 4) ? mxINT32_CLASS : mxUINT32_CLASS;
  c.add(
      filled(id, dims, random_values(rng, dims[0] * dims[1], id == mxINT32_CLASS ? -5e8 : 0, 4e9)));
  c.add(num(uniform(rng, 1, 9) + (chance(rng, 3) ? 0.7 : 0)));
  c.add(num(uniform(rng, 0, 31)));
  return c;
}

// `Proj` is the element type of the projection stacks and must agree with the member's, which
// `seed_relay` ensures. The scene generator is seeded from `rng`, so the whole scene still follows
// from the seed and index of the call.
template <class Proj> Call seed_relay_of(Rng& rng, const patchfield::SeedRelayMember& m) {
  Call c{m.name};
  c.nlhs = 0;
  std::mt19937 scene_rng(static_cast<uint32_t>(rng()));
  patchfield::testing::SceneOptions options;
  options.single_best = m.single_best();
  options.same_image = m.sources == patchfield::Sources::plus_matches_of_matches;
  options.exclusion = m.exclusion == patchfield::Exclusion::min_distance;
  auto s = patchfield::testing::random_scene<Proj>(scene_rng, options);
  const std::size_t na = s.a_pixels(), nb = s.b_pixels(), k = s.k, np = s.n_proj;
  const std::size_t ar = s.a_rows, ac = s.a_cols, br = s.b_rows, bc = s.b_cols;
  // The error and mapping arrays are the ones updated in place. A single-best member takes them in
  // the shape of image A; the others take one column per pixel of A with `k` candidates in it.
  if (m.single_best()) {
    c.add(of<uint32_t>({ar, ac}, s.errors));
    c.add(of<uint32_t>({ar, ac}, s.mapping));
  } else {
    c.add(of<uint32_t>({k, na}, s.errors));
    c.add(of<uint32_t>({k, na}, s.mapping));
  }
  const std::size_t bins = s.bins, cols = s.table_cols;
  c.add(of<Proj>({np, na}, s.proj_a));
  // For a same-image scene the B slots receive A's data. These are separate arrays with equal
  // contents until the aliasing step below makes some of them one array.
  c.add(of<Proj>({np, nb}, s.same_image ? s.proj_a : s.proj_b));
  c.add(of<uint32_t>({ar, ac}, s.codebook_a));
  c.add(of<uint32_t>({br, bc}, s.same_image ? s.codebook_a : s.codebook_b));
  c.add(of<uint32_t>({bins, cols}, s.table_a));
  c.add(of<uint32_t>({bins, cols}, s.same_image ? s.table_a : s.table_b));
  // The same-image members are called with one stack, codebook and table as A and B.
  if (s.same_image && chance(rng, 2)) {
    // Arguments 3, 5 and 7, counted from zero, are B's stack, codebook and table, and the slot
    // before each holds A's counterpart. The indices depend on the order of the `add` calls above,
    // so this has to change with them.
    for (int b : {3, 5, 7}) c.slots[b] = c.slots[b - 1];
  }
  c.add(Array::scalar<uint16_t>(static_cast<uint16_t>(s.entries_per_bin)));
  c.add(Array::zeros<uint16_t>({np, 1}));
  c.add(Array::zeros<uint16_t>({np, 1}));
  c.add(Array::logical(chance(rng, 2)));
  if (!m.single_best()) c.add(Array::scalar<uint32_t>(s.k));
  // The added fraction stays below 1, so the distance may be a non-integer while its whole part
  // remains the one the scene was made with.
  if (options.exclusion) c.add(num(s.min_distance + real(rng, 0, 0.99)));
  return c;
}

Call seed_relay(Rng& rng, const std::string& module) {
  const auto& m = patchfield::seed_relay_member(module);
  // The projection type in the member's description selects the instantiation, so the stacks have
  // the element class this member is declared with.
  return m.projections == patchfield::ProjectionType::int16 ? seed_relay_of<int16_t>(rng, m)
                                                            : seed_relay_of<int32_t>(rng, m);
}

Call map_cost(Rng& rng, const std::string& module) {
  Call c{module};
  const std::size_t channels = module == "MapCost_C3" ? 3 : 1;
  const int side = uniform(rng, 1, 3);
  // Widths count pixels; the arrays have `channels` times as many columns. Each dimension is at
  // least `side`, which keeps the unsigned `b_rows - side + 1` below from wrapping. With 5 rows in
  // B and side 3, the row indices run from 1 to 3.
  const std::size_t rows = uniform(rng, side, side + 4), width = uniform(rng, side, side + 4);
  const std::size_t b_rows = uniform(rng, side, side + 4), b_width = uniform(rng, side, side + 4);
  c.add(filled(mxUINT8_CLASS, {rows, width * channels},
               random_values(rng, rows * width * channels, 0, 255)));
  c.add(filled(mxUINT8_CLASS, {b_rows, b_width * channels},
               random_values(rng, b_rows * b_width * channels, 0, 255)));
  c.add(filled(mxUINT16_CLASS, {rows, width},
               random_values(rng, rows * width, 1, b_rows - side + 1)));
  c.add(filled(mxUINT16_CLASS, {rows, width},
               random_values(rng, rows * width, 1, b_width - side + 1)));
  c.add(Array::scalar<uint16_t>(uint16_t(uniform(rng, 0, 1))));
  c.add(Array::scalar<uint16_t>(uint16_t(side - 1 + uniform(rng, 0, 1))));
  c.add(Array::scalar<uint16_t>(uint16_t(side)));
  if (chance(rng, 3)) c.add(num(0));
  return c;
}

Call crop_grid(Rng& rng, const std::string& module) {
  Call c{module};
  c.nlhs = 2;
  std::size_t dims[2][2];
  for (auto& d : dims) {
    d[0] = uniform(rng, 1, 7);
    d[1] = uniform(rng, 1, 7);
    c.add(filled(mxUINT8_CLASS, {d[0], d[1], 3}, random_values(rng, d[0] * d[1] * 3, 0, 255)));
  }
  // The side has to fit both images, so it is bounded by the smallest of the four dimensions. That
  // also keeps the upper bound of the positions below at 1 or more.
  const int side = uniform(rng, 1, int(std::min({dims[0][0], dims[0][1], dims[1][0], dims[1][1]})));
  c.add(num(side + (chance(rng, 3) ? 0.5 : 0)));
  for (auto& d : dims) {
    const std::size_t n = uniform(rng, 0, 4);
    const mxClassID id = chance(rng, 2) ? mxINT32_CLASS : mxUINT32_CLASS;
    // For each image the first vector is bounded by its columns and the second by its rows, and
    // both have the same length, possibly 0. An image 7 columns wide with side 3 allows 1 to 5.
    c.add(filled(id, {1, n}, random_values(rng, n, 1, double(d[1]) - side + 1)));
    c.add(filled(id, {1, n}, random_values(rng, n, 1, double(d[0]) - side + 1)));
  }
  if (chance(rng, 2)) c.add(num(uniform(rng, 0, 1)));
  if (chance(rng, 6)) c.add(num(1));
  return c;
}

Call resample(Rng& rng, const std::string& module) {
  Call c{module};
  static const mxClassID images[] = {mxLOGICAL_CLASS, mxUINT8_CLASS,  mxINT16_CLASS,
                                     mxUINT16_CLASS,  mxSINGLE_CLASS, mxDOUBLE_CLASS};
  static const mxClassID outputs[] = {mxLOGICAL_CLASS, mxUINT8_CLASS, mxUINT16_CLASS,
                                      mxSINGLE_CLASS, mxDOUBLE_CLASS};
  static const char* const methods[] = {"nearest",  "linear",  "cubic",    "bilinear",
                                        "*bicubic", "lanczos", "binearest"};
  std::vector<std::size_t> dims = random_dims(rng, 1, 7);
  if (chance(rng, 3)) dims.push_back(uniform(rng, 1, 3));
  std::size_t n = 1;
  for (std::size_t d : dims) n *= d;
  const mxClassID image = images[uniform(rng, 0, 5)];
  c.add(filled(image, dims, random_values(rng, n, image == mxINT16_CLASS ? -300 : 0, 300)));
  // Mostly few points; sometimes enough for the threads of every method.
  const std::size_t points_rows = uniform(rng, 0, 4);
  // About one call in 25 uses 101 to 400 columns; with zero rows the point set is still empty.
  const std::size_t points_cols = chance(rng, 25) ? uniform(rng, 101, 400) : uniform(rng, 0, 4);
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<double> v(points_rows * points_cols);
    // The first coordinate array runs along the columns, `dims[1]`, and the second along the rows,
    // `dims[0]`.
    const double extent = double(dims[1 - axis]);
    for (double& x : v) {
      // Out of ten draws, about one is a whole number, one a half-way point, one NaN and the rest
      // arbitrary reals. The ranges reach beyond 1 to `extent` on both sides, so points outside
      // the image are covered too.
      const int kind = uniform(rng, 0, 9);
      x = kind == 0   ? std::floor(real(rng, 0, extent + 2))
          : kind == 1 ? std::floor(real(rng, 0, extent + 2)) + 0.5
          : kind == 2 ? std::nan("")
                      : real(rng, -0.5, extent + 1.5);
    }
    c.add(of<double>({points_rows, points_cols}, v));
  }
  // A quarter of the calls end after the coordinates, which exercises the default method. The fill
  // value can come only after a method, because arguments are positional.
  if (chance(rng, 4)) return c;
  c.add(Array::text(methods[uniform(rng, 0, 6)]));
  if (chance(rng, 2)) c.add(filled(outputs[uniform(rng, 0, 4)], {1, 1}, {real(rng, -2, 300)}));
  return c;
}

void option(Call& c, const std::string& name, Array value) {
  // Adds two arguments, so a run remains a list of name and value pairs after its two images.
  // `side_of` depends on that layout.
  c.add(Array::text(name));
  c.add(std::move(value));
}

// patchfield_plan("index", hashed, widths, offsets, level_bits): a 4 x N
// stack of any numeric class.
Call plan_index(Rng& rng, const std::string& module) {
  Call c{module};
  c.add(Array::text("index"));
  static const mxClassID classes[] = {mxINT16_CLASS, mxINT32_CLASS, mxDOUBLE_CLASS};
  // N may be 0, which makes a 4 x 0 stack part of the valid calls.
  const std::size_t n = uniform(rng, 0, 6);
  c.add(filled(classes[uniform(rng, 0, 2)], {4, n}, random_values(rng, 4 * n, -300, 300)));
  c.add(of<double>({1, 4}, random_values(rng, 4, 1, 8)));
  c.add(of<double>({1, 4}, random_values(rng, 4, 0, 7)));
  c.add(num(uniform(rng, 1, 5)));
  return c;
}

// patchfield_plan("best", rows, cols, err, K): L x N lists with repeats and ties.
Call plan_best(Rng& rng, const std::string& module) {
  Call c{module};
  c.nlhs = uniform(rng, 1, 3);
  c.add(Array::text("best"));
  const std::size_t length = uniform(rng, 1, 6), n = uniform(rng, 0, 5);
  // Rows and columns come from 1 to 3 only, so the same position is likely to recur within a list.
  // The errors are 0, 0.5, 1 or 1.5, which are exact in single precision and therefore tie
  // exactly.
  c.add(of<double>({length, n}, random_values(rng, length * n, 1, 3)));
  c.add(of<double>({length, n}, random_values(rng, length * n, 1, 3)));
  std::vector<float> err;
  for (double v : random_values(rng, length * n, 0, 3)) err.push_back(float(v / 2));
  if (!err.empty() && chance(rng, 8)) err[uniform(rng, 0, int(err.size()) - 1)] = HUGE_VALF;
  c.add(of<float>({length, n}, err));
  // K never exceeds the list length, and the length is at least 1 even when there are no columns.
  c.add(num(uniform(rng, 1, int(length))));
  return c;
}

// A valid run of patchfield_plan or patchfield_field: images and the driver's options.
Call plan_run(Rng& rng, const std::string& module) {
  Call c{module};
  const bool colour = chance(rng, 3), same = chance(rng, 4);
  const std::size_t rows = uniform(rng, 12, 20), cols = uniform(rng, 12, 20);
  for (int image = 0; image < 2; ++image) {
    std::vector<std::size_t> dims = {rows, cols};
    if (colour) dims.push_back(3);
    if (image == 1 && same) {
      c.add(Array::zeros<uint8_t>({0, 0}));
    } else {
      c.add(
          filled(mxUINT8_CLASS, dims, random_values(rng, rows * cols * (colour ? 3 : 1), 0, 255)));
    }
  }
  const int side = same || chance(rng, 2) ? 4 : 8,
            k = uniform(rng, 1, 3);  // same image: twice the side fits
  // This option has to be the first one added: `side_of` reads its value from the fourth argument.
  // Images measure at least 12 on each side, so a side of 8 fits.
  option(c, "PatchSide", num(side));
  if (same) option(c, "SameImage", Array::logical(true));
  if (same && chance(rng, 3)) option(c, "MinDistance", num(uniform(rng, 1, 2)));
  if (chance(rng, 2)) option(c, "K", num(k));
  // The lower bound is the drawn `k` even when the K option itself was left out, so a list is
  // never shorter than the K that is passed.
  if (chance(rng, 4)) option(c, "ListLength", num(uniform(rng, k, k + 3)));
  if (chance(rng, 4)) option(c, "Kernels", num(uniform(rng, 4, side * side)));
  if (colour && chance(rng, 4)) option(c, "ChromaKernels", num(uniform(rng, 0, 4)));
  if (colour && chance(rng, 4)) option(c, "Colour", Array::text(chance(rng, 2) ? "rgb" : "Luma"));
  if (chance(rng, 4)) option(c, "TableBits", num(uniform(rng, 1, 12)));
  if (chance(rng, 2)) option(c, "Seed", num(chance(rng, 8) ? 4294967295.0 : uniform(rng, 0, 1000)));
  int iterations = 2;
  // `iterations` keeps its value of 2 when the option is not passed. The number of HashOffsets
  // rows below is built on it, so the two have to agree.
  if (chance(rng, 3)) option(c, "Iterations", num(iterations = uniform(rng, 1, 3)));
  if (chance(rng, 3))
    option(c, chance(rng, 2) ? "Rotation" : "fourway", Array::logical(chance(rng, 2)));
  if (chance(rng, 3)) {
    const bool column = chance(rng, 3);
    option(c, "HashWidths",
           of<double>({column ? 4u : 1u, column ? 1u : 4u}, random_values(rng, 4, 1, 8)));
  }
  if (chance(rng, 3)) {  // a row per iteration, perhaps one more
    static const mxClassID classes[] = {mxDOUBLE_CLASS, mxINT32_CLASS, mxUINT8_CLASS};
    const std::size_t n = iterations + uniform(rng, 0, 1);
    option(c, "HashOffsets",
           filled(classes[uniform(rng, 0, 2)], {n, 4}, random_values(rng, 4 * n, 0, 7)));
  }
  return c;
}

Call plan(Rng& rng, const std::string& module) {
  // Of six equally likely draws, one gives an "index" call, one a "best" call and four a full run.
  // The first two begin with a text argument, by which `call_number` tells them from runs.
  switch (uniform(rng, 0, 5)) {
    case 0: return plan_index(rng, module);
    case 1: return plan_best(rng, module);
    default: return plan_run(rng, module);
  }
}

// The dimensions of a run's A and B (A's for a B of [] with SameImage).
std::pair<std::vector<std::size_t>, std::vector<std::size_t>> image_dims(const Call& c) {
  // Arguments 0 and 1 must still be the images as generated, so this has to be used before
  // `perturb` touches the call. Appending options does not disturb it.
  std::vector<std::size_t> a = c.arg(0).dims();
  return {a, c.arg(1).numel() == 0 ? a : c.arg(1).dims()};
}

// The side of a run's patches: the value after "PatchSide" (argument 4).
std::size_t side_of(const Call& c) { return std::size_t(mxGetScalar(c.arrays[c.slots[3]].get())); }

// A mask of the rows x columns of dims, of one of the classes a mask may have.
Array mask_of(Rng& rng, const std::vector<std::size_t>& dims) {
  static const mxClassID classes[] = {mxLOGICAL_CLASS, mxUINT8_CLASS, mxDOUBLE_CLASS,
                                      mxSINGLE_CLASS, mxINT64_CLASS};
  // Masks have two dimensions even for a colour image. Values go beyond 0 and 1, and negative ones
  // become 0 in uint8, while a logical mask turns each nonzero value into 1.
  const std::size_t n = dims[0] * dims[1];
  return filled(classes[uniform(rng, 0, 4)], {dims[0], dims[1]},
                random_values(rng, n, chance(rng, 4) ? -9 : 0, chance(rng, 2) ? 1 : 9));
}

// A warm start over A's H x W patch positions: K planes of rows, K of
// columns, of B (1-based, NaN for an empty slot).
std::pair<Array, Array> warm_start(Rng& rng, const Call& c) {
  const auto [a, b] = image_dims(c);
  // A patch of side s has rows - s + 1 positions along the rows: a 14 x 16 image with side 4 gives
  // 11 x 13. The sides used here are at most 8 and images at least 12, so the unsigned subtraction
  // cannot wrap.
  const std::size_t side = side_of(c), h = a[0] - side + 1, w = a[1] - side + 1;
  const std::size_t k = uniform(rng, 1, 3), n = h * w * k;
  std::vector<double> rows = random_values(rng, n, 0, double(b[0])),
                      cols = random_values(rng, n, 0, double(b[1]));
  for (std::size_t i = 0; i < n; ++i)
    if (rows[i] == 0 || cols[i] == 0) rows[i] = cols[i] = std::nan("");  // empty slots
  const mxClassID id = chance(rng, 4) ? mxSINGLE_CLASS : mxDOUBLE_CLASS;
  return {filled(id, {h, w, k}, rows), filled(id, {h, w, k}, cols)};
}

// The driver's options and the field's own: masks, a window, the exact field.
Call field(Rng& rng, const std::string& module) {
  Call c = plan_run(rng, module);
  c.nlhs = uniform(rng, 1, 3);  // not info: its stage times differ from call to call
  // The dimensions are taken once, before options are added; masks and the warm start are then
  // shaped to fit the images of this very call.
  const auto [a, b] = image_dims(c);
  if (chance(rng, 2)) option(c, "Exact", Array::logical(true));
  if (chance(rng, 4)) option(c, "MaskA", mask_of(rng, a));
  if (chance(rng, 4)) option(c, "MaskB", mask_of(rng, b));
  if (chance(rng, 4)) option(c, "MaxOffset", num(uniform(rng, 0, 4)));
  // Mostly a few threads: without Threads a run starts one per processor.
  if (!chance(rng, 8)) option(c, "Threads", num(uniform(rng, 1, 3)));
  if (chance(rng, 3)) option(c, "Sequential", Array::logical(true));
  if (chance(rng, 3)) {
    auto [rows, cols] = warm_start(rng, c);
    // Both planes come from one draw and are passed together, so their shapes agree and a slot
    // that is NaN in one is NaN in the other.
    option(c, "InitialRows", std::move(rows));
    option(c, "InitialCols", std::move(cols));
  }
  return c;
}

// A valid run of patchfield_inpaint: a small image with a hole inside it, on
// a level or two.
Call inpaint_run(Rng& rng, const std::string& module) {
  Call c{module};
  const bool colour = chance(rng, 3);
  const std::size_t rows = uniform(rng, 12, 20), cols = uniform(rng, 12, 20);
  std::vector<std::size_t> dims = {rows, cols};
  if (colour) dims.push_back(3);
  c.add(filled(mxUINT8_CLASS, dims, random_values(rng, rows * cols * (colour ? 3 : 1), 0, 255)));
  std::vector<double> hole(rows * cols, 0);
  // The hole is the 3 x 3 block at zero-based rows and columns 5 to 7, which lies inside even the
  // smallest image of 12 x 12. Storage is column by column, hence `row + rows * col`. Both 1 and
  // 255 mark a hole pixel.
  for (std::size_t col = 5; col < 8; ++col)
    for (std::size_t row = 5; row < 8; ++row) hole[row + rows * col] = chance(rng, 2) ? 1 : 255;
  c.add(filled(chance(rng, 2) ? mxLOGICAL_CLASS : mxDOUBLE_CLASS, {rows, cols}, hole));
  c.nlhs = uniform(rng, 1, 2);
  option(c, "PatchSide", num(chance(rng, 2) ? 4 : 3));
  option(c, "Levels", num(uniform(rng, 1, 2)));
  if (chance(rng, 2)) option(c, "Iterations", num(uniform(rng, 1, 2)));
  if (chance(rng, 3)) option(c, "K", num(uniform(rng, 1, 3)));
  if (chance(rng, 3)) option(c, "Seed", num(uniform(rng, 0, 1000)));
  if (!chance(rng, 8)) option(c, "Threads", num(uniform(rng, 1, 3)));
  if (chance(rng, 4)) option(c, "SourceMask", mask_of(rng, {rows, cols}));
  return c;
}

using Generator = Call (*)(Rng&, const std::string&);

// Returns null for a module without a generator. `main` tests each registered module for this
// before the first call, which is why `call_number` can use the result directly. A newly
// registered module needs a branch here, or a run over all modules stops with exit status 2.
Generator generator_of(const std::string& module) {
  auto starts = [&](const char* prefix) { return module.rfind(prefix, 0) == 0; };
  if (starts("BoxProj")) return box_projection;
  if (starts("StepProj")) return step_projection;
  if (starts("BucketMap")) return bucket_map;
  if (starts("BucketFill")) return bucket_fill;
  if (module == "hash") return hash;
  if (starts("SeedRelay")) return seed_relay;
  if (starts("MapCost")) return map_cost;
  if (module == "crop_grid") return crop_grid;
  if (module == "resample2_mt") return resample;
  if (module == "patchfield_plan") return plan;
  if (module == "patchfield_field") return field;
  if (module == "patchfield_inpaint") return inpaint_run;
  return nullptr;
}

// ---- perturbations ----

const mxClassID kClasses[] = {mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS,    mxUINT8_CLASS,
                              mxINT16_CLASS,  mxUINT16_CLASS, mxINT32_CLASS,   mxUINT32_CLASS,
                              mxINT64_CLASS,  mxUINT64_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS};

// Floating classes draw from the list of notable numbers, integer classes from the ends of their
// own range and small counts. For int8 the choices include -128, -127, 126 and 127. A choice the
// class cannot hold, such as -1 for an unsigned one, saturates when `set` stores it.
double boundary(Rng& rng, mxClassID id) {
  static const double floats[] = {0,
                                  -0.0,
                                  0.5,
                                  -1,
                                  1,
                                  std::nan(""),
                                  HUGE_VAL,
                                  -HUGE_VAL,
                                  1e300,
                                  2147483647,
                                  2147483648.0,
                                  4294967295.0,
                                  4294967296.0,
                                  -2147483649.0,
                                  65535,
                                  65536,
                                  31,
                                  32,
                                  255,
                                  256,
                                  2147483647.9};
  double v = 0;
  with_type(id, [&](auto t) {
    using T = decltype(t);
    if constexpr (std::is_floating_point_v<T>) {
      v = floats[uniform(rng, 0, int(std::size(floats)) - 1)];
    } else {
      const double lo = double(std::numeric_limits<T>::min()),
                   hi = double(std::numeric_limits<T>::max());
      const double choices[] = {0, 1, -1, lo, hi, hi - 1, lo + 1, 2, 3};
      v = choices[uniform(rng, 0, int(std::size(choices)) - 1)];
    }
  });
  return v;
}

// Reshapes to dims of (about) the same element count, or of another count.
std::vector<std::size_t> other_shape(Rng& rng, const Array& a, std::size_t& count) {
  const std::vector<std::size_t> d = a.dims();
  // `count` is how many values to keep and may differ from the product of the returned dimensions.
  // A 2 x 3 x 2 array "transposed" reports 12 but returns {3, 2}, so the caller resizes once more.
  // `std::max` keeps the divisions below defined when the first dimension is 0.
  const std::size_t n = a.numel();
  switch (uniform(rng, 0, 7)) {
    case 0: count = n; return {d.size() >= 2 ? d[1] : 1, d[0]};  // transposed
    case 1: count = n; return {1, n};
    case 2: count = n; return {n, 1};
    case 3: count = n; return {d[0], n / std::max<std::size_t>(d[0], 1), 1, 1};  // N-D, trailing 1s
    case 4: count = n > 0 ? n - 1 : 0; return {count, 1};
    case 5: count = n + uniform(rng, 1, 5); return {1, count};
    case 6: count = 0; return {std::size_t(uniform(rng, 0, 3)), 0};
    default: count = n * 2; return {d[0], 2 * (n / std::max<std::size_t>(d[0], 1)), 1};
  }
}

Array sparse_like(Rng& rng, const Array& a) {
  const std::size_t rows = mxGetM(a.get()), cols = mxGetN(a.get());
  const std::vector<double> v = values_of(a);
  std::vector<Array::Entry> entries;
  // The nonzeros, or only some of them (a sparse array with zeros stores fewer).
  const bool some = chance(rng, 2);
  // Entries carry zero-based row and column, derived from column-by-column order: with 3 rows,
  // element 7 is row 1, column 2. The bound `rows * cols` also stops the loop before `i % rows`
  // could divide by zero. An argument without numeric elements gives a sparse array with no
  // entries.
  for (std::size_t i = 0; i < v.size() && i < rows * cols; ++i) {
    if (v[i] != 0 && (!some || chance(rng, 2))) entries.push_back({i % rows, i / rows, v[i]});
  }
  return chance(rng, 3) ? Array::sparse_logical(rows, cols, entries)
                        : Array::sparse(rows, cols, entries);
}

void perturb(Rng& rng, Call& c) {
  const int args = static_cast<int>(c.slots.size());
  // The `max` keeps the range valid when no arguments are left; `k` is then 0 and must not be
  // used, so the cases that need an argument return first. A case that returns early records
  // nothing, and the call may stay as it was.
  const int k = uniform(rng, 0, std::max(args - 1, 0));
  const std::string where = " argument " + std::to_string(k + 1);
  switch (uniform(rng, 0, 9)) {
    case 0: {  // another class, the same values
      if (args == 0) return;
      const mxClassID id = kClasses[uniform(rng, 0, int(std::size(kClasses)) - 1)];
      Array& a = c.arg(k);
      // Values are converted by saturation, so a double 300 turned into int8 becomes 127. Both
      // values and dimensions are read before `replace` runs, since it may invalidate `a`.
      c.replace(k, filled(id, a.dims(), values_of(a)));
      c.changes.push_back("class " + std::to_string(id) + where);
      return;
    }
    case 1: {  // another shape
      if (args == 0 || !numeric(c.arg(k))) return;
      std::size_t count = 0;
      const Array& a = c.arg(k);
      const auto dims = other_shape(rng, a, count);
      std::vector<double> v = values_of(a);
      // Missing elements are filled with 1 rather than 0, which is a valid one-based index. The
      // second resize, below, brings the list to the product of the new dimensions.
      v.resize(count, 1);
      std::size_t n = 1;
      for (std::size_t d : dims) n *= d;
      v.resize(n, 1);
      c.replace(k, filled(a.class_id(), dims, v));
      c.changes.push_back("shape" + where);
      return;
    }
    case 2:
    case 3: {  // boundary values, in one element or all
      if (args == 0 || !numeric(c.arg(k)) || c.arg(k).numel() == 0) return;
      // Works on a clone, so a slot that shares this array keeps the original values. The two case
      // labels make this change twice as likely as any other.
      Array a = c.arg(k).clone();
      const double v = boundary(rng, a.class_id());
      if (chance(rng, 3)) {
        for (std::size_t i = 0; i < a.numel(); ++i) set(a, i, v);
      } else {
        set(a, uniform(rng, 0, int(a.numel()) - 1), v);
      }
      c.replace(k, std::move(a));
      c.changes.push_back("boundary " + std::to_string(v) + where);
      return;
    }
    case 4: {  // one array in two slots
      if (args < 2) return;
      int j = uniform(rng, 0, args - 1);
      // Stepping to the next slot, with wrap-around, guarantees two different slots: with 3
      // arguments and j = k = 2, j becomes 0.
      if (j == k) j = (j + 1) % args;
      // Both slots now name the same array, and `Call::copy` keeps it so. The array that slot `j`
      // had remains in `arrays`.
      c.slots[j] = c.slots[k];
      c.changes.push_back("argument " + std::to_string(j + 1) + " is" + where);
      return;
    }
    case 5: {
      if (args == 0 || !numeric(c.arg(k))) return;
      c.replace(k, sparse_like(rng, c.arg(k)));
      c.changes.push_back("sparse" + where);
      return;
    }
    case 6: {
      if (args == 0) return;
      const int kind = uniform(rng, 0, 3);
      const auto dims = c.arg(k).dims();
      c.replace(k, kind == 0   ? Array::cell(dims)
                   : kind == 1 ? Array::structure(dims)
                   : kind == 2 ? Array::function_handle()
                               : Array::text("linear"));
      c.changes.push_back((kind == 0   ? "cell"
                           : kind == 1 ? "struct"
                           : kind == 2 ? "handle"
                                       : "text") +
                          where);
      return;
    }
    case 7: {
      if (args > 0 && chance(rng, 2)) {
        // Only the slot goes; the array itself stays in `arrays` and is still compared afterwards.
        c.slots.pop_back();
        c.changes.push_back("one argument fewer");
      } else {
        c.add(num(1));
        c.changes.push_back("one argument more");
      }
      return;
    }
    case 8: {
      // The new number may equal the old one, so a recorded change of nlhs is not always a
      // difference.
      c.nlhs = uniform(rng, 0, 3);
      c.changes.push_back("nlhs " + std::to_string(c.nlhs));
      return;
    }
    default: {  // an empty array
      if (args == 0) return;
      const mxClassID id = c.arg(k).class_id();
      // The result is 0 x 0 or 1 x 0. A numeric argument keeps its class, so the emptiness is the
      // sole change; others become double.
      c.replace(k, Array::zeros(numeric(c.arg(k)) ? id : mxDOUBLE_CLASS,
                                {std::size_t(uniform(rng, 0, 1)), 0}));
      c.changes.push_back("empty" + where);
      return;
    }
  }
}

// ---- options of patchfield_plan and patchfield_field, one at a time ----

enum class OptionKind { number, flag, text, widths, offsets, mask_a, mask_b, initial };
// The kind tells `valid_value` what shape and class of value suits the option; the name is what is
// passed to the module.
struct OptionOf {
  const char* name;
  OptionKind kind;
};
// The driver's options, then the field's own (unknown to the plan).
const OptionOf kOptions[] = {
    {"PatchSide", OptionKind::number},     {"K", OptionKind::number},
    {"ListLength", OptionKind::number},    {"Kernels", OptionKind::number},
    {"ChromaKernels", OptionKind::number}, {"Colour", OptionKind::text},
    {"TableBits", OptionKind::number},     {"Iterations", OptionKind::number},
    {"Seed", OptionKind::number},          {"FourWay", OptionKind::flag},
    {"SameImage", OptionKind::flag},       {"MinDistance", OptionKind::number},
    {"HashWidths", OptionKind::widths},    {"HashOffsets", OptionKind::offsets},
    {"InitialRows", OptionKind::initial},  {"InitialCols", OptionKind::initial},
    {"Exact", OptionKind::flag},           {"Sequential", OptionKind::flag},
    {"MaxOffset", OptionKind::number},     {"Threads", OptionKind::number},
    {"MaskA", OptionKind::mask_a},         {"MaskB", OptionKind::mask_b},
};
// The first 16 entries of `kOptions`, up to and including InitialCols, are those the plan shares.
// The count relies on the order of the table, so it has to grow when a driver option is inserted
// there.
constexpr int kDriverOptionCount = 16;

// Values at and past the limits of the options (patch sides, K and list
// lengths to 64, table bits to 24, iterations and distances to 1000, threads
// to 1024, counts to 65535, widths and offsets to 2^24, seeds to 2^32 - 1).
const double kLimits[] = {-1,         -0.0,       0,           0.5,        1,
                          1.5,        2,          3,           4,          5,
                          7,          8,          9,           15,         16,
                          17,         24,         25,          63,         64,
                          65,         1000,       1001,        1025,       65535,
                          65536,      16777216,   16777217,    2147483647, 2147483648.0,
                          4294967295, 4294967296, 1e300,       -1e300,     std::nan(""),
                          HUGE_VAL,   -HUGE_VAL,  2147483647.5};

// A value that a valid call could give the option.
Array valid_value(Rng& rng, const Call& c, OptionKind kind) {
  // Needs the two images and PatchSide in their original places, because masks and warm starts are
  // sized from them.
  const auto [a, b] = image_dims(c);
  switch (kind) {
    case OptionKind::number: return num(uniform(rng, 1, 4));
    case OptionKind::flag: return Array::logical(chance(rng, 2));
    case OptionKind::text: return Array::text(chance(rng, 2) ? "luma" : "rgb");
    case OptionKind::widths: return of<double>({1, 4}, random_values(rng, 4, 1, 8));
    case OptionKind::offsets: return of<double>({2, 4}, random_values(rng, 8, 0, 7));
    case OptionKind::mask_a: return mask_of(rng, a);
    case OptionKind::mask_b: return mask_of(rng, b);
    default: return std::move(warm_start(rng, c).first);
  }
}

// The option's value changed: another class, another shape (empty, 0 x N,
// N x 0, a matrix for a vector, N-D), or values at and past the limits.
Array hostile_value(Rng& rng, const Array& valid, const char* name, std::string& change) {
  const std::vector<std::size_t> d = valid.dims();
  const std::vector<double> v = values_of(valid);
  // Repeats the valid values to any length, so a changed shape still holds plausible contents: {3,
  // 5} stretched to 5 gives 3, 5, 3, 5, 3. Without values it gives ones.
  auto cycled = [&](std::size_t n) {
    std::vector<double> out(n, 1);
    for (std::size_t i = 0; i < n && !v.empty(); ++i) out[i] = v[i % v.size()];
    return out;
  };
  switch (uniform(rng, 0, 3)) {
    case 0: {
      const int kind = uniform(rng, 0, 7);
      change = "class " + std::to_string(kind);
      if (kind == 0) return Array::complex(valid.class_id(), d);
      if (kind == 1) return sparse_like(rng, valid);
      if (kind == 2) return Array::cell(d);
      if (kind == 3) return Array::structure(d);
      if (kind == 4) return Array::function_handle();
      if (kind == 5) return Array::text(chance(rng, 2) ? "" : "rgb");
      // Reached for kinds 6 and 7. The text set above is then replaced by the class id, and the
      // class drawn may happen to be the valid one.
      const mxClassID id = kClasses[uniform(rng, 0, int(std::size(kClasses)) - 1)];
      change = "class " + std::to_string(id);
      return filled(id, d, v);
    }
    case 1: {
      // Dimensions past the first are folded into `cols`, so a 3-D value is treated as a matrix
      // here. The shapes include near misses such as one row or column more, one row fewer, and
      // the transpose; for a 1 x 4 value these are 2 x 4, 1 x 5, 0 x 4 and 4 x 1.
      const std::size_t r = d[0], cols = valid.numel() / std::max<std::size_t>(r, 1);
      const std::size_t m = uniform(rng, 1, 4), n = uniform(rng, 1, 4);
      const std::vector<std::vector<std::size_t>> shapes = {{0, 0},
                                                            {0, n},
                                                            {n, 0},
                                                            {1, 0},
                                                            {0, 1},
                                                            {m, n},
                                                            {1, 1, n},
                                                            {cols, r},
                                                            {r + 1, cols},
                                                            {r, cols + 1},
                                                            {r, cols, 2},
                                                            {r, cols, 0},
                                                            {r > 1 ? r - 1 : 0, cols},
                                                            {1, r * cols}};
      const std::vector<std::size_t> dims = shapes[uniform(rng, 0, int(shapes.size()) - 1)];
      std::size_t count = 1;
      for (std::size_t x : dims) count *= x;
      change = "shape";
      for (std::size_t x : dims) change += " " + std::to_string(x);
      return filled(valid.numel() ? valid.class_id() : mxDOUBLE_CLASS, dims, cycled(count));
    }
    default: {
      // Returns the valid value with `change` left empty, so the description does not claim a
      // change.
      if (!numeric(valid) || valid.numel() == 0) return valid.clone();
      // In two of three cases the value becomes a double, which can hold each limit as it is.
      // Otherwise it keeps its class and the limit saturates, so NaN in a logical flag becomes 1.
      Array out = filled(chance(rng, 3) ? valid.class_id() : mxDOUBLE_CLASS, d, v);
      double limit = kLimits[uniform(rng, 0, int(std::size(kLimits)) - 1)];
      // Threads start that many threads: past 4, the first refused count.
      if (std::string(name) == "Threads" && limit > 4 && limit <= 1024) limit = 1025;
      if (chance(rng, 3)) {
        for (std::size_t i = 0; i < out.numel(); ++i) set(out, i, limit);
      } else {
        set(out, uniform(rng, 0, int(out.numel()) - 1), limit);
      }
      change = "limit " + std::to_string(limit);
      return out;
    }
  }
}

// Appends one option (a later pair overrides an earlier one) with a valid
// or a changed value, or a name that is wrong.
void add_option(Rng& rng, Call& c) {
  // For the plan, seven calls in eight draw from the shared options; the eighth draws from the
  // whole table and may pass it a name that only the field knows. Runs of the field always draw
  // from the whole table.
  const bool plan_only = c.module == "patchfield_plan" && !chance(rng, 8);
  const OptionOf& o =
      kOptions[uniform(rng, 0, (plan_only ? kDriverOptionCount : int(std::size(kOptions))) - 1)];
  const Array valid = valid_value(rng, c, o.kind);
  std::string change;
  Array value = chance(rng, 5) ? valid.clone() : hostile_value(rng, valid, o.name, change);
  if (o.kind == OptionKind::initial && chance(rng, 2)) {  // with its partner
    const bool rows = o.name == std::string("InitialRows");
    // The partner gets the unchanged value, so when the option itself was changed the pair
    // disagrees in class, shape or contents. It is appended first, ahead of the option's own name
    // and value.
    option(c, rows ? "InitialCols" : "InitialRows", valid.clone());
  }
  switch (uniform(rng, 0, 19)) {
    case 0:
      // Dropping the first letter turns "Seed" into "eed". Together with the upper-case spelling
      // and the missing name, this affects three draws in twenty.
      c.add(Array::text(std::string(o.name).substr(1)));
      change += ", name cut";
      break;
    case 1: {
      std::string upper = o.name;
      for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      c.add(Array::text(upper));
      break;
    }
    case 2:
      c.add(chance(rng, 2) ? num(1) : Array::cell({1, 1}));
      change += ", no name";
      break;
    default: c.add(Array::text(o.name));
  }
  // Follows directly after the name chosen above, so the arguments stay paired even when the name
  // is wrong or not a text.
  c.add(std::move(value));
  c.changes.push_back(std::string("option ") + o.name + (change.empty() ? "" : ": " + change));
}

// ---- running and checking ----

struct Outcome {
  bool refused = false;
  std::string message;
  std::vector<Array> outputs;
};

Outcome run(const Call& c) {
  Outcome o;
  try {
    // HostError is the one exception that counts as a refusal. Any other would leave `main`
    // uncaught and abort the process, and the SIGABRT handler from `report_deaths` would then name
    // the call.
    o.outputs = patchfield::native::call(c.module, c.nlhs, c.pointers());
  } catch (const HostError& e) {
    o.refused = true;
    o.message = e.what();
  }
  return o;
}

std::string describe(const Call& c) {
  std::string text = c.module + " (nlhs " + std::to_string(c.nlhs) + ", " +
                     std::to_string(c.slots.size()) + " arguments)";
  for (const std::string& change : c.changes) text += "; " + change;
  return text;
}

// The first check that the call fails ("" when none), and whether it was refused.
std::string check(const Call& call, Outcome& a) {
  // `call` itself is never passed to the module, so it serves as the untouched reference for both
  // comparisons below.
  Call first = call.copy(), second = call.copy();
  a = run(first);
  const Outcome b = run(second);
  // A refusal has to leave arguments alone even for the in-place modules; acceptance frees only
  // those modules from the rule. The comparison is by bytes, so NaN elements compare equal when
  // their bits do.
  const bool inputs_kept = a.refused || !writes_in_place(call.module);
  if (inputs_kept) {
    for (std::size_t i = 0; i < call.arrays.size(); ++i) {
      if (!first.arrays[i].same_bytes(call.arrays[i])) {
        return std::string(a.refused ? "a refused call (\"" + a.message + "\")"
                                     : "an accepted call") +
               " changed an argument";
      }
    }
  }
  // Comes before the outputs, since a refused call has none and comparing counts first would hide
  // the message that differs.
  if (a.refused != b.refused || a.message != b.message) {
    return "two calls on copies ended differently: \"" + a.message + "\" and \"" + b.message + "\"";
  }
  if (a.outputs.size() != b.outputs.size()) return "two calls gave different numbers of outputs";
  for (std::size_t i = 0; i < a.outputs.size(); ++i) {
    if (!a.outputs[i].same_bytes(b.outputs[i])) {
      return "two calls gave different output " + std::to_string(i + 1);
    }
  }
  // This is where the results of the in-place modules are compared, as they return nothing. For
  // the others it also catches a second run that changed its arguments, because the loop above
  // looked only at the first.
  for (std::size_t i = 0; i < first.arrays.size(); ++i) {
    if (!first.arrays[i].same_bytes(second.arrays[i])) {
      return "two calls left different arguments";
    }
  }
  return "";
}

Call call_number(uint64_t seed, uint64_t index, const std::vector<std::string>& modules,
                 bool unchanged) {
  // Seeding anew for each index makes a call independent of those before it, so it can be replayed
  // alone. Using `index + 1` keeps the second factor from vanishing at index 0.
  Rng rng(seed * 0x9E3779B97F4A7C15ull ^ (index + 1) * 0xD1B54A32D192ED03ull);
  // The module depends on the index and on the list of modules, so repeating a call from a run
  // with --module needs the same --module.
  const std::string& module = modules[index % modules.size()];
  Call c = generator_of(module)(rng, module);
  // A run of the plan or the field: mostly one or two options more, each
  // valid or changed, on a call that is otherwise valid.
  const bool run =
      (module == "patchfield_plan" || module == "patchfield_field") && !mxIsChar(c.arg(0).get());
  // `chance` returns a bool, so the comparison holds when it is false: two runs in three get extra
  // options. `run` is false for "index" and "best" calls, whose first argument is text and has no
  // images to size options from.
  if (run && !unchanged && chance(rng, 3) != 1) {
    for (int i = uniform(rng, 1, 2); i > 0; --i) add_option(rng, c);
    // Has to follow `add_option`, which reads the images and the patch side from their original
    // slots.
    if (chance(rng, 4)) perturb(rng, c);
    return c;
  }
  // The valid call has been drawn by now, so --unchanged with the same seed and index shows the
  // call that the changes started from. Without it, one call in eight here stays valid as well.
  const int changes = unchanged || chance(rng, 8) ? 0 : uniform(rng, 1, 2);
  for (int i = 0; i < changes; ++i) perturb(rng, c);
  return c;
}

// Text that does not begin with a number gives 0, without an error.
uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1, calls = 30000, first = 0;
  bool replay = false, unchanged = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Null for the last argument, so an option that lacks its value falls through to the usage
    // message and exit status 2.
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--seed" && value) {
      seed = number(value), ++i;
    } else if (arg == "--calls" && value) {
      calls = number(value), ++i;
    } else if (arg == "--first" && value) {
      first = number(value), ++i;
    } else if (arg == "--replay" && value) {
      // Options take effect in order, so a --calls given after --replay replaces the count of 1
      // set here.
      first = number(value), calls = 1, replay = true, ++i;
    } else if (arg == "--unchanged") {
      unchanged = true;  // the valid calls alone: every one should be accepted
    } else if (arg == "--module" && value) {
      only = value, ++i;
    } else {
      std::fprintf(stderr,
                   "usage: patchfield_fuzz [--seed S] [--calls N] [--first I] [--module NAME] "
                   "[--replay I] [--unchanged]\n");
      return 2;
    }
  }
  std::vector<std::string> modules;
  for (const auto& g : patchfield::native::registered_gateways()) {
    if (!only.empty() && only != g.name) continue;
    if (!generator_of(g.name)) {
      std::fprintf(stderr, "patchfield_fuzz: no valid call is known for module %s\n", g.name);
      return 2;
    }
    modules.push_back(g.name);
  }
  // An empty list has to stop here, since `call_number` takes the index modulo its size.
  if (modules.empty()) {
    std::fprintf(stderr, "patchfield_fuzz: no module called %s\n", only.c_str());
    return 2;
  }

  fuzz_report::report_deaths("patchfield_fuzz", seed);

  std::map<std::string, std::pair<uint64_t, uint64_t>> counts;  // accepted, refused
  uint64_t findings = 0;
  fuzz_report::g_running = true;
  for (uint64_t index = first; index < first + calls; ++index) {
    // Set before the call is even generated, so a death inside a generator or a perturbation is
    // attributed to the right index too.
    fuzz_report::g_index = index;
    const Call call = call_number(seed, index, modules, unchanged);
    if (replay) {
      std::printf("call %" PRIu64 ": %s\n", index, describe(call).c_str());
      // The description must leave the buffer before the call is made; if the call kills the
      // process, buffered output would be lost.
      std::fflush(stdout);
    }
    Outcome outcome;
    const std::string failed = check(call, outcome);
    if (replay) {
      std::printf("  %s\n", outcome.refused ? ("refused: " + outcome.message).c_str() : "accepted");
    }
    // Counts the first of the two runs, whose outcome `check` hands back.
    auto& count = counts[call.module];
    (outcome.refused ? count.second : count.first)++;
    if (!failed.empty()) {
      ++findings;
      // Findings past the twentieth are still counted, and still decide the exit status, but are
      // no longer printed.
      if (findings <= 20) {
        std::printf("FINDING in call %" PRIu64 " (--seed %" PRIu64 " --replay %" PRIu64
                    "): %s: %s\n",
                    index, seed, index, describe(call).c_str(), failed.c_str());
      }
    }
  }
  // From here on a fatal signal is no longer blamed on the last call.
  fuzz_report::g_running = false;

  uint64_t accepted = 0, refused = 0;
  for (const auto& [module, count] : counts) {
    accepted += count.first;
    refused += count.second;
    std::printf("  %-30s %10" PRIu64 " accepted %10" PRIu64 " refused\n", module.c_str(),
                count.first, count.second);
  }
  std::printf("patchfield_fuzz: seed %" PRIu64 ", calls %" PRIu64 " to %" PRIu64
              " over %zu modules: %" PRIu64 " accepted, %" PRIu64 " refused, %" PRIu64
              " findings\n",
              seed, first, first + calls - 1, modules.size(), accepted, refused, findings);
  // Refused calls do not affect the status; 1 means at least one failed check, and 2 is kept for
  // errors before the loop.
  return findings == 0 ? 0 : 1;
}
