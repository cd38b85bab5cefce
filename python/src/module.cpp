// patchfield._patchfield: the core library for Python. The functions here
// take arrays in the core's layout (Fortran order: rows, then columns, then
// planes), already checked by the package's Python layer (patchfield/
// __init__.py), which gives the NumPy-facing API, its messages and its
// docstrings. The core throws std::invalid_argument for anything it refuses;
// pybind11 raises it as ValueError. The GIL is released while the core runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "output/batch_pairs.h"
#include "output/errors.h"
#include "output/outputs.h"
#include "output/report.h"
#include "output/run_files.h"
#include "pipeline/eight_bit_pixels.h"
#include "pipeline/flow_color.h"
#include "pipeline/full_size_field.h"
#include "pipeline/inpaint.h"
#include "pipeline/match.h"
#include "pipeline/match_workspace.h"
#include "pipeline/option_table.h"
#include "pipeline/rebuild.h"
#include "projection/walsh_hadamard.h"
#include "resample/resample.h"

namespace py = pybind11;

namespace {

using namespace patchfield;

// With f_style alone, and no forcecast, pybind11 copies an argument of another layout into Fortran
// order, but refuses a dtype that NumPy cannot cast safely, such as float64 for uint8.
template <class T> using FortranArray = py::array_t<T, py::array::f_style>;

// An (H, W) or (H, W, C) uint8 array in Fortran order, as the core's ImageView.
ImageView image_view(const FortranArray<uint8_t>& image) {
  // The shape(0), shape(1) and shape(2) reads below depend on this test.
  if (image.ndim() != 2 && image.ndim() != 3)
    throw std::invalid_argument("an image must have 2 or 3 dimensions");
  // The view borrows the array's buffer and holds no reference to it, so the array must outlive
  // the view. A 2-D array counts as one channel: shape (480, 640) gives rows 480, cols 640,
  // channels 1.
  return ImageView{image.data(), static_cast<int32_t>(image.shape(0)),
                   static_cast<int32_t>(image.shape(1)),
                   image.ndim() == 3 ? static_cast<int32_t>(image.shape(2)) : 1};
}

// A uint16, bool, float32 or float64 image in Fortran order as uint8 pixels by
// the rule of every route, with the count and the index of the first float
// sample refused (NaN or outside [0, 1]); the pixels are zero when any is.
py::tuple eight_bit_pixels(const py::array& image) {
  // The samples are read below as one flat run of image.size() elements. A strided or C-order
  // array would come out with gaps read as pixels or with its samples in the wrong places.
  if (!(image.flags() & py::array::f_style))
    throw std::invalid_argument("the image must be in Fortran order");
  std::vector<py::ssize_t> shape(image.shape(), image.shape() + image.ndim());
  // Same shape and same order as the input, so sample i of the flat run becomes pixel i.
  FortranArray<uint8_t> out(shape);
  uint8_t* pixels = out.mutable_data();
  const auto n = static_cast<std::size_t>(image.size());
  const void* in = image.data();
  // Assigned by the float cases alone. For uint16 and bool the returned tuple carries the
  // default-constructed count and index, since every value of those types has an 8-bit
  // counterpart.
  RefusedSamples refused;
  {
    py::gil_scoped_release release;
    switch (image.dtype().char_()) {
      case 'H': to_8_bits(static_cast<const uint16_t*>(in), n, pixels); break;
      case '?': to_8_bits(static_cast<const bool*>(in), n, pixels); break;
      case 'f': refused = to_8_bits(static_cast<const float*>(in), n, pixels); break;
      case 'd': refused = to_8_bits(static_cast<const double*>(in), n, pixels); break;
      default: throw std::invalid_argument("unsupported element type");
    }
  }
  // Built after the block above has ended and the GIL is held again, as making a tuple needs it.
  return py::make_tuple(out, refused.count, refused.first);
}

// A row-major (rows, cols, k) array of the field's slots.
template <class T> py::array_t<T> row_major(const Field& field, const std::vector<T>& slots) {
  // Without a style flag the new array is in C order, which the running index n below relies on.
  py::array_t<T> out({field.rows, field.cols, field.k});
  T* data = out.mutable_data();
  std::size_t n = 0;
  // n grows with s fastest, then c, then r, while field.slot() gives the place in the field's own
  // layout. With cols = 3 and k = 2, the entry r = 1, c = 0, s = 1 lands at n = 1 * 3 * 2 + 0 * 2
  // + 1 = 7.
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t s = 0; s < field.k; ++s) data[n++] = slots[field.slot(r, c, s)];
  return out;
}

// The field that rebuild() reads, from row-major (rows, cols, k) arrays (ssd may be empty).
Field field_from_arrays(const py::array_t<int32_t, py::array::c_style>& rows,
                        const py::array_t<int32_t, py::array::c_style>& cols,
                        const py::array_t<uint64_t, py::array::c_style>& ssd, int32_t patch_side) {
  if (rows.ndim() != 3 || cols.ndim() != 3)
    throw std::invalid_argument("rows and cols must have 3 dimensions");
  // An empty ssd is accepted and leaves field.ssd empty; otherwise there must be one value per
  // match.
  if (ssd.size() != 0 && ssd.size() != rows.size())
    throw std::invalid_argument("ssd must have the shape of rows");
  Field field;
  field.rows = static_cast<int32_t>(rows.shape(0));
  field.cols = static_cast<int32_t>(rows.shape(1));
  field.k = static_cast<int32_t>(rows.shape(2));
  field.patch_side = patch_side;
  // The cast comes first so that the product is formed in std::size_t. In int32_t, 40000 x 40000 x
  // 2 = 3.2e9 slots would overflow.
  const std::size_t slots = static_cast<std::size_t>(field.rows) * field.cols * field.k;
  field.match_row.resize(slots);
  field.match_col.resize(slots);
  if (ssd.size() != 0) field.ssd.resize(slots);
  std::size_t n = 0;
  // The inverse of row_major(): n walks the arrays in C order with the same loop nesting, and
  // slot() puts the value back into the field's layout. A change to one loop needs the same change
  // in the other.
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t s = 0; s < field.k; ++s, ++n) {
        field.match_row[field.slot(r, c, s)] = rows.data()[n];
        field.match_col[field.slot(r, c, s)] = cols.data()[n];
        if (ssd.size() != 0) field.ssd[field.slot(r, c, s)] = ssd.data()[n];
      }
  return field;
}

// A mask of an image's size, or nullptr.
const uint8_t* mask_of(const std::optional<FortranArray<uint8_t>>& mask, const ImageView& image,
                       const char* name) {
  // An omitted mask is passed on to the core as a null pointer.
  if (!mask) return nullptr;
  // The core gets a bare pointer without a size, so the shape has to be settled here. The name
  // goes into the message so that the caller can tell which mask was wrong.
  if (mask->ndim() != 2 || mask->shape(0) != image.rows || mask->shape(1) != image.cols)
    throw std::invalid_argument(std::string(name) + " must have the shape (" +
                                std::to_string(image.rows) + ", " + std::to_string(image.cols) +
                                ") of its image");
  // Borrowed: the array behind the optional must stay alive as long as the core uses the pointer.
  return mask->data();
}

// The warm start's rows and columns: (k, H', W') arrays, Field's slot layout in Fortran order.
void apply_initial_field(const std::optional<FortranArray<int32_t>>& rows,
                         const std::optional<FortranArray<int32_t>>& cols, const ImageView& a,
                         MatchOptions& options) {
  // Both halves are needed. With either one missing the options keep the warm-start members they
  // came with.
  if (!rows || !cols) return;
  // options.patch_side must hold its final value by now, because the number of patch positions
  // follows from it.
  const int32_t side = options.patch_side;
  // A patch of side s fits at rows - s + 1 positions down a column: an image of 100 rows with side
  // 8 has 93. Axis 0, the k matches per position, is free here and is read from the array below.
  if (rows->ndim() != 3 || cols->ndim() != 3 || rows->shape(1) != a.rows - side + 1 ||
      rows->shape(2) != a.cols - side + 1)
    throw std::invalid_argument("init must have the patch positions of a, (" +
                                std::to_string(a.rows - side + 1) + ", " +
                                std::to_string(a.cols - side + 1) + ", k)");
  // Together with the test above this fixes the shape of cols too, including k, so one initial_k
  // describes both pointers.
  for (int d = 0; d < 3; ++d)
    if (rows->shape(d) != cols->shape(d))
      throw std::invalid_argument("init's rows and cols must have one shape");
  // Only the pointers are stored. They belong to arrays that the caller of this function must keep
  // until the match has finished.
  options.initial_rows = rows->data();
  options.initial_cols = cols->data();
  options.initial_k = static_cast<int32_t>(rows->shape(0));
}

// The word that Python's progress callback gets as its first argument. The switch has no default,
// so a compiler can warn when a new stage lacks a word; the empty string covers a value outside
// the enumerators.
const char* stage_name(MatchStage stage) {
  switch (stage) {
    case MatchStage::projections: return "projections";
    case MatchStage::hashing: return "hashing";
    case MatchStage::search: return "search";
    case MatchStage::error: return "error";
    case MatchStage::exact: return "exact";
  }
  return "";
}

// Runs one match in three phases: views, masks and warm start are set up under the GIL, match()
// runs without it, and the result is copied into NumPy arrays with the GIL held again. The options
// are taken by value, so the borrowed pointers and the callback set here do not end up in the
// caller's MatchOptions object.
py::dict run_match(const FortranArray<uint8_t>& a, const std::optional<FortranArray<uint8_t>>& b,
                   MatchOptions options, const std::optional<FortranArray<uint8_t>>& mask_a,
                   const std::optional<FortranArray<uint8_t>>& mask_b,
                   const std::optional<FortranArray<int32_t>>& initial_rows,
                   const std::optional<FortranArray<int32_t>>& initial_cols,
                   const py::object& progress, bool full_size) {
  const ImageView a_view = image_view(a);
  // Without b the image is matched against itself, and mask_b is then checked against the size of
  // a.
  const ImageView b_view = b ? image_view(*b) : a_view;
  options.mask_a = mask_of(mask_a, a_view, "mask_a");
  options.mask_b = mask_of(mask_b, b_view, "mask_b");
  // Comes after a_view is known, since the warm start must cover the patch positions of a.
  apply_initial_field(initial_rows, initial_cols, a_view, options);
  // The core calls back between its steps, and the GIL is taken for a
  // moment: a pending signal runs its Python handler (Ctrl-C raises
  // KeyboardInterrupt), then the caller's progress runs; an exception of
  // either stops the run and is raised from here.
  options.progress = [&progress](MatchStage stage, int32_t done, int32_t total) {
    // match() runs with the GIL released, so it has to be taken before any Python call. It stays
    // held while an exception is created, and unwinding then passes through the release block
    // below, which takes it back for pybind11.
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none()) progress(stage_name(stage), done, total);
  };
  // Declared outside the block so that the result outlives the stretch without the GIL.
  Field field;
  {
    py::gil_scoped_release release;
    field = match(a_view, b_view, options);
  }
  // The unspread field is kept, because the options and times reported below are read from it.
  // Without full_size an empty Field stands in and is not read.
  const Field spread = full_size ? full_size_field(field, a_view.rows, a_view.cols) : Field();
  // A reference, so neither field is copied; what follows works the same for both sizes.
  const Field& arrays = full_size ? spread : field;
  const std::vector<float> flow = best_offsets(arrays);
  FortranArray<float> offsets({arrays.rows, arrays.cols, 2});
  // A flat copy: the vector must already be in the array's Fortran order, one whole rows x cols
  // plane for the first component and then one for the second.
  std::copy(flow.begin(), flow.end(), offsets.mutable_data());
  py::dict used;
  // Values are variants, and visit() converts whichever alternative is held to its Python type.
  // The init-capture of key is there because C++17 does not let a lambda capture a structured
  // binding by name.
  for (const auto& [key, value] : used_options(field, options))
    std::visit([&, &key = key](const auto& v) { used[key.c_str()] = v; }, value);
  py::dict seconds;
  // run_report() reads these times back by the same keys, total excepted, so a renamed key must
  // change in both places.
  seconds["projection"] = field.times.projection;
  seconds["hashing"] = field.times.hashing;
  seconds["search"] = field.times.search;
  seconds["error"] = field.times.error;
  seconds["total"] = field.times.total();
  py::dict result;
  // The three arrays share the shape (rows, cols, k) in C order, which is the form
  // field_from_arrays() takes, so a result can be handed to rebuild or report as it is.
  result["rows"] = row_major(arrays, arrays.match_row);
  result["cols"] = row_major(arrays, arrays.match_col);
  result["ssd"] = row_major(arrays, arrays.ssd);
  result["offsets"] = offsets;
  result["options"] = used;
  result["seconds"] = seconds;
  return result;
}

FortranArray<uint8_t> run_rebuild(const FortranArray<uint8_t>& a, const FortranArray<uint8_t>& b,
                                  const py::array_t<int32_t, py::array::c_style>& rows,
                                  const py::array_t<int32_t, py::array::c_style>& cols,
                                  const py::array_t<uint64_t, py::array::c_style>& ssd,
                                  int32_t patch_side, int32_t k, double sigma) {
  // The matches are copied into a Field of their own, so the core does not read the NumPy arrays
  // during the run.
  const Field field = field_from_arrays(rows, cols, ssd, patch_side);
  const ImageView a_view = image_view(a), b_view = image_view(b);
  // The picture has the size of a and the channels of b, as it is made of b's pixels. It has three
  // dimensions even for one channel: (rows, cols, 1).
  FortranArray<uint8_t> out({a_view.rows, a_view.cols, b_view.channels});
  uint8_t* pixels = out.mutable_data();
  // Declared after out, hence destroyed before it: on return or on an exception the GIL is held
  // again before an array's reference count can change.
  py::gil_scoped_release release;
  rebuild(field, a_view, b_view, pixels, RebuildOptions{k, sigma});
  return out;
}

// The image with its hole filled; progress and a pending signal as for match.
FortranArray<uint8_t> run_inpaint(const FortranArray<uint8_t>& image,
                                  const FortranArray<uint8_t>& hole,
                                  const std::optional<FortranArray<uint8_t>>& exclusion,
                                  int32_t patch_side, int32_t levels, int32_t iterations, int32_t k,
                                  uint32_t seed, int32_t threads, const py::object& progress,
                                  const py::object& notice) {
  const ImageView view = image_view(image);
  // Members not assigned below keep InpaintOptions' own defaults.
  InpaintOptions options;
  options.patch_side = patch_side;
  options.levels = levels;
  options.iterations = iterations;
  options.k = k;
  options.seed = seed;
  options.threads = threads;
  options.source_exclusion = mask_of(exclusion, view, "global_mask");
  // The argument is wrapped in a temporary optional that shares the same NumPy array, so the
  // pointer stays good after the temporary is gone. Since hole is a required argument the pointer
  // is not null here.
  const uint8_t* hole_pixels = mask_of(hole, view, "mask");
  // Captures progress by reference, which holds because inpaint() returns before this function
  // does.
  options.progress = [&progress](int32_t level, int32_t levels, int32_t round, int32_t rounds) {
    py::gil_scoped_acquire hold;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    if (!progress.is_none()) progress(level, levels, round, rounds);
  };
  // There is no test for None as there is for progress, so the caller must pass something
  // callable. The core runs without the GIL, which is why it is taken here first.
  options.notice = [&notice](const std::string& text) {
    py::gil_scoped_acquire hold;
    notice(text);
  };
  // Takes the image's own shape, so a 2-D image gives a 2-D result and a 3-D one keeps its channel
  // axis.
  FortranArray<uint8_t> out(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()));
  uint8_t* pixels = out.mutable_data();
  {
    py::gil_scoped_release release;
    inpaint(view, hole_pixels, pixels, options);
  }
  return out;
}

FortranArray<uint8_t> run_flow_to_color(const FortranArray<float>& flow, double scale) {
  // This is the shape of the offsets that run_match() returns, one plane per component.
  if (flow.ndim() != 3 || flow.shape(2) != 2)
    throw std::invalid_argument("offsets must have the shape (H, W, 2)");
  const auto rows = static_cast<int32_t>(flow.shape(0)), cols = static_cast<int32_t>(flow.shape(1));
  // Three planes per picture, in Fortran order: a whole rows x cols plane for each colour channel.
  FortranArray<uint8_t> out({rows, cols, 3});
  uint8_t* pixels = out.mutable_data();
  py::gil_scoped_release release;
  flow_to_color(flow.data(), rows, cols, scale, pixels);
  return out;
}

// Every kernel's projection at every patch position, as the true correlation
// with kernel (u, v) (the projection images hold sign x it).
py::array_t<int32_t> run_projections(const FortranArray<uint8_t>& image, int side, int count) {
  // One plane only: the canvas below is filled and projected with a channel count of 1.
  if (image.ndim() != 2) throw std::invalid_argument("the image must have 2 dimensions");
  const auto rows = static_cast<int32_t>(image.shape(0)),
             cols = static_cast<int32_t>(image.shape(1));
  // Positions where the patch lies wholly inside the image: 10 rows with side 4 give 7.
  const int32_t out_rows = rows - side + 1, out_cols = cols - side + 1;
  // The kernel index is the last axis of a C-order array, so the values of one patch lie next to
  // each other.
  py::array_t<int32_t> out({out_rows, out_cols, static_cast<int32_t>(count)});
  int32_t* values = out.mutable_data();
  const uint8_t* pixels = image.data();
  py::gil_scoped_release release;
  // The steps fix the order of the kernels, and the canvas fixes the padded layout in which they
  // are computed. Both must come from the same side, and projections[k] belongs to steps[k].
  const std::vector<GckStep> steps = walsh_hadamard_steps(side, count);
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, rows, cols);
  const auto projections =
      walsh_hadamard_projections<int32_t>(place_on_canvas(pixels, 1, canvas), canvas, 1, steps);
  // One buffer of the image's size, refilled for each kernel.
  std::vector<int32_t> region(static_cast<std::size_t>(rows) * cols);
  for (int k = 0; k < count; ++k) {
    // Cuts the image's own area out of the canvas, in column-major order with rows elements per
    // column.
    image_region(projections[k].data(), canvas, 0, region.data());
    // The stored value is sign times the correlation, so multiplying by the same sign once more
    // restores it, as the sign squared is 1.
    const int32_t sign = steps[k].sign;
    // Turns column-major into row-major and drops the last side - 1 rows and columns, where no
    // whole patch fits. With rows = 10, out_cols = 5 and count = 3, position r = 2, c = 1 of
    // kernel 0 reads region[2 + 10 * 1] = region[12] and writes values[(2 * 5 + 1) * 3] =
    // values[33].
    for (int32_t r = 0; r < out_rows; ++r)
      for (int32_t c = 0; c < out_cols; ++c)
        values[(static_cast<std::size_t>(r) * out_cols + c) * count + k] =
            sign * region[r + static_cast<std::size_t>(rows) * c];
  }
  return out;
}

// Row k holds the row and column sequency of kernel k. run_projections() takes its steps from the
// same call, so row k describes entry k of its last axis when side and count agree.
py::array_t<int32_t> kernel_order(int side, int count) {
  const std::vector<GckStep> steps = walsh_hadamard_steps(side, count);
  py::array_t<int32_t> out({count, 2});
  for (int k = 0; k < count; ++k) {
    out.mutable_at(k, 0) = steps[k].row_sequency;
    out.mutable_at(k, 1) = steps[k].col_sequency;
  }
  return out;
}

// Maps NumPy's one-letter type codes, in which case matters: 'h' is int16 and 'H' is uint16. It
// serves both the image and the output of run_resample(), and a type without a case raises
// ValueError.
SampleClass sample_class(const py::dtype& dtype) {
  switch (dtype.char_()) {
    case '?': return SampleClass::Logical;
    case 'B': return SampleClass::UInt8;
    case 'h': return SampleClass::Int16;
    case 'H': return SampleClass::UInt16;
    case 'f': return SampleClass::Single;
    case 'd': return SampleClass::Double;
    default: throw std::invalid_argument("unsupported element type");
  }
}

// image: Fortran order (H, W, planes...); xs, ys: 1-based, contiguous; out:
// Fortran order (points, planes...), written in place.
void run_resample(const py::array& image, const py::array_t<double, py::array::c_style>& xs,
                  const py::array_t<double, py::array::c_style>& ys, const std::string& method,
                  double fill_value, py::array& out, int32_t threads) {
  // image and out are plain py::array arguments, which pybind11 passes without a converting copy.
  // The layout therefore has to be tested here, and what is written to out reaches the caller's
  // own array.
  if (!(image.flags() & py::array::f_style))
    throw std::invalid_argument("the image must be in Fortran order");
  if (!(out.flags() & py::array::f_style) || !out.writeable())
    throw std::invalid_argument("the output must be a writable Fortran-order array");
  const auto interp = parse_interp_method(method);
  // parse_interp_method() gives an empty result for a name it does not know; *interp below depends
  // on this test.
  if (!interp) throw std::invalid_argument("unknown method " + method);
  // Axes from the third on are flattened into one count of planes: (H, W) gives 1, (H, W, 3, 2)
  // gives 6.
  std::size_t planes = 1;
  for (py::ssize_t d = 2; d < image.ndim(); ++d) planes *= image.shape(d);
  // The output takes one value per point and plane, so 1000 points in 3 planes need exactly 3000
  // elements; a smaller array would be written past its end.
  if (xs.size() != ys.size() || static_cast<std::size_t>(out.size()) != xs.size() * planes)
    throw std::invalid_argument("point and output counts do not agree");
  // Both counts are narrowed to int32_t just below, and a larger one would change its value there.
  if (planes > INT32_MAX || xs.size() > INT32_MAX)
    throw std::invalid_argument("too many points or planes");
  // The three structs carry bare pointers into the NumPy arrays. They are filled while the GIL is
  // still held, because reading a dtype or a shape touches Python objects.
  const ImagePlanes source{sample_class(image.dtype()), image.data(),
                           static_cast<int32_t>(image.shape(0)),
                           static_cast<int32_t>(image.shape(1)), static_cast<int32_t>(planes)};
  const SamplePoints points{xs.data(), ys.data(), static_cast<int32_t>(xs.size())};
  const SampleOutput target{sample_class(out.dtype()), out.mutable_data(), fill_value};
  py::gil_scoped_release release;
  resample(source, points, *interp, target, threads);
}

// The workspace of the calling thread (a local process's, or one of a Dask
// worker's threads): its buffers and last frame serve the thread's next pair.
MatchWorkspace& thread_workspace() {
  // Built on a thread's first call and destroyed when that thread ends. The reference must stay on
  // the thread that asked for it, since nothing here guards the workspace against a second one.
  thread_local MatchWorkspace workspace;
  return workspace;
}

// One pair of a batch by the tool's routine, with the tool's files (the
// pictures and the report or not): its row of the table and the reader's notes (16-bit
// samples rounded, alpha dropped). The GIL is released while it runs.
std::pair<tool::BatchRow, std::vector<std::string>> run_batch_pair(
    const std::string& a, const std::string& b, const std::string& name,
    const std::string& out_dir, const MatchOptions& options, bool pictures, bool force,
    const std::optional<FortranArray<uint8_t>>& mask_a,
    const std::optional<FortranArray<uint8_t>>& mask_b,
    const std::optional<FortranArray<int32_t>>& initial_rows,
    const std::optional<FortranArray<int32_t>>& initial_cols, bool report) {
  // Lives on this stack frame and is filled through settings.notice while run_pair() works.
  std::vector<std::string> notices;
  tool::PairSettings settings;
  settings.output = out_dir;
  settings.options = options;
  // The tool's settings are worded as refusals, hence the inverted flags.
  settings.no_pictures = !pictures;
  settings.no_report = !report;
  settings.force = force;
  settings.max_pixels = INT64_MAX;  // Python's batch has never limited the images' size
  // Appends to a C++ vector and calls nothing in Python, so unlike the notice of run_inpaint() it
  // needs no GIL.
  settings.notice = [&notices](const std::string& text) { notices.push_back(text); };
  // The masks and the warm start of every pair, checked against each pair's images.
  for (const auto& [mask, into] : {std::pair{&mask_a, &settings.mask_a}, std::pair{&mask_b, &settings.mask_b}})
    if (*mask) {
      // The number of dimensions is all that can be tested here: a and b are paths, and their
      // images have not been read yet.
      if ((*mask)->ndim() != 2) throw std::invalid_argument("a mask must be a 2-D array");
      *into = {(*mask)->data(), static_cast<int32_t>((*mask)->shape(0)),
                        static_cast<int32_t>((*mask)->shape(1))};
    }
  // As in apply_initial_field(), a warm start needs both halves; with one missing,
  // settings.initial stays as constructed.
  if (initial_rows && initial_cols) {
    // A flat copy in memory order, which keeps the Fortran layout with the k matches of a position
    // side by side.
    const auto values = [](const FortranArray<int32_t>& a) {
      return std::vector<int32_t>(a.data(), a.data() + a.size());
    };
    // The arrays are (k, H', W'), so the rows and columns of positions come from axes 1 and 2, and
    // k from axis 0.
    settings.initial = {static_cast<int32_t>(initial_rows->shape(1)),
                        static_cast<int32_t>(initial_rows->shape(2)),
                        static_cast<int32_t>(initial_rows->shape(0)), values(*initial_rows),
                        values(*initial_cols)};
  }
  // New for each call, so nothing passes from one pair to the next through it. What lasts between
  // pairs is the thread's workspace.
  tool::PairCarry carry;
  py::gil_scoped_release release;
  tool::BatchRow row =
      tool::run_pair(tool::BatchPair{a, b, name}, settings, carry, thread_workspace());
  // Moved out rather than copied; pybind11 turns the pair into Python objects after the return,
  // when the GIL is held again.
  return {std::move(row), std::move(notices)};
}

// report.html of a field that match() returned (its rows, cols and ssd, the
// options it used, every default resolved, and its seconds), with the
// pictures drawn as the tool draws them: into `path`, or returned as text
// when `path` is empty.
std::string run_report(const FortranArray<uint8_t>& a, const std::optional<FortranArray<uint8_t>>& b,
                       const py::array_t<int32_t, py::array::c_style>& rows,
                       const py::array_t<int32_t, py::array::c_style>& cols,
                       const py::array_t<uint64_t, py::array::c_style>& ssd,
                       const MatchOptions& options, const py::dict& seconds,
                       const std::string& path) {
  // Copies the pixels into an image that owns them, so the report is drawn from C++ memory while
  // the GIL is released.
  const auto image_of = [](const FortranArray<uint8_t>& array) {
    const ImageView view = image_view(array);  // Fortran order: the tool's planes
    return io::Image{view.rows, view.cols, view.channels,
                     std::vector<uint8_t>(array.data(), array.data() + array.size())};
  };
  const io::Image image_a = image_of(a);
  const io::Image image_b = b ? image_of(*b) : io::Image{};
  // Without b the target is a itself, and the empty image_b is left unused.
  const io::Image& target = b ? image_b : image_a;
  // The arrays bring only the matches, so the rest of what match() would have recorded is filled
  // in below from the target's size, the options and the seconds.
  Field field = field_from_arrays(rows, cols, ssd, options.patch_side);
  // Patch positions in the target: 200 rows with a patch side of 8 give 193.
  field.target_rows = target.rows - options.patch_side + 1;
  field.target_cols = target.cols - options.patch_side + 1;
  // Taken over as given, with nothing resolved here: the report shows whatever the caller's
  // options hold.
  field.list_length = options.list_length;
  field.kernels = options.kernels;
  field.chroma_kernels = options.chroma_kernels;
  field.table_bits = options.table_bits;
  field.iterations = options.iterations;
  field.min_distance = options.min_distance;
  field.hash_widths = options.hash_widths;
  field.hash_offsets = options.hash_offsets;
  // Needs the ssd values already in the field, so it must follow field_from_arrays().
  tool::set_errors_from_ssd(field);
  // The keys are those written by run_match(), and a missing one raises KeyError. These reads use
  // Python objects and so come before the GIL is released.
  field.times = {seconds["projection"].cast<double>(), seconds["hashing"].cast<double>(),
                 seconds["search"].cast<double>(), seconds["error"].cast<double>()};
  py::gil_scoped_release release;
  // The labels "a" and "b" take the place of file paths, because the images came as arrays.
  const tool::MatchRun run{"a", b ? "b" : "a", image_a, target, options, field, 0, 0, {}};
  // The summary and the pictures are both drawn from run, so run has to be complete first. The
  // flag !b marks a match of an image against itself.
  const tool::FieldReport report{run.a_path, run.b_path, image_a, target, !b, field,
                                 tool::summary_text(run), tool::drawn_pictures(run),
                                 nullptr, nullptr, default_threads()};
  // With a path the report goes to that file and the returned string is empty, so the caller finds
  // the text in one place or the other.
  if (path.empty()) return tool::field_report_html(report);
  tool::write_field_report(path, report);
  return "";
}

// The option table as Python reads it: one dict per option.
py::list run_option_table() {
  // Pairs each bit of OptionEntry::shown_in with the name Python sees; an option may carry several
  // bits.
  static const std::pair<unsigned, const char*> kFrontEnds[] = {{kTool, "tool"},
                                                                {kPython, "python"},
                                                                {kOctaveDriver, "octave"},
                                                                {kOctaveField, "octave_field"}};
  // Indexed by the numeric value of OptionKind, so the words must follow the order of its
  // enumerators, and a new kind needs its word at the matching place.
  static const char* const kKinds[] = {"integer",   "choice", "flag", "numbers",
                                       "mebibytes", "mask",   "field"};
  py::list table;
  for (const OptionEntry& entry : option_table()) {
    py::dict row;
    row["key"] = entry.key;
    row["tool"] = entry.tool;
    row["tool_former"] = entry.tool_former;
    row["octave"] = entry.octave;
    row["python_former"] = entry.python_former;
    row["kind"] = kKinds[static_cast<int>(entry.kind)];
    py::list shown_in;
    for (const auto& [bit, name] : kFrontEnds)
      if (entry.shown_in & bit) shown_in.append(name);
    row["shown_in"] = shown_in;
    row["low"] = entry.low;
    row["high"] = entry.high;
    // An option without an automatic value gives None, which keeps it apart from one whose value
    // is 0.
    row["automatic"] = entry.automatic ? py::cast(*entry.automatic) : py::none();
    row["choices"] = entry.choices;
    // The default a caller may give, or None: match() decides.
    py::object given = py::none();
    // A default is stored as a number and is given its Python form here: a flag becomes a bool, a
    // choice becomes the word at that index, and other kinds become an int when
    // has_given_default() says there is one. The rest stay None.
    if (entry.kind == OptionKind::flag)
      given = py::bool_(default_value(entry) != 0);
    else if (entry.kind == OptionKind::choice)
      given = py::str(entry.choices.at(static_cast<std::size_t>(default_value(entry))));
    else if (has_given_default(entry))
      given = py::int_(default_value(entry));
    row["default"] = given;
    row["default_text"] = entry.default_text;
    row["help"] = entry.help;
    row["recorded"] = entry.recorded;
    table.append(row);
  }
  return table;
}

}  // namespace

PYBIND11_MODULE(_patchfield, m) {
  m.doc() = "The core of patchfield; use the package patchfield, which checks the arguments.";
  m.attr("__version__") = PATCHFIELD_VERSION;  // the CMake project's, as the tool's --version

  // MatchOptions' members by their keys in the option table.
  py::class_<MatchOptions> match_options(m, "MatchOptions");
  match_options.def(py::init<>());
  // One property per table entry that names a member, so a new option reaches Python through the
  // table alone. The getters and setters of the choice options keep a reference to their entry, so
  // option_table() must return entries that last as long as the module.
  for (const OptionEntry& entry : option_table())
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          // Members of type ColourHandling are seen from Python as words and stored as the
          // enumerator. Entries holding std::monostate have no member and fall through both
          // branches without a property.
          if constexpr (std::is_same_v<Member, ColourHandling MatchOptions::*>) {
            match_options.def_property(
                entry.key.c_str(),
                [&entry, member](const MatchOptions& o) {
                  // The enumerator's value is the index of its word, so entry.choices must list
                  // the words in the order of ColourHandling.
                  return entry.choices.at(static_cast<std::size_t>(o.*member));
                },
                [&entry, member](MatchOptions& o, const std::string& word) {
                  const int32_t choice = choice_index(entry, word);
                  // A negative index means that the word is not among the choices. The message
                  // names the first and the last choice, which is the full list as long as there
                  // are two.
                  if (choice < 0)
                    throw std::invalid_argument(entry.key + " must be '" + entry.choices.front() +
                                                "' or '" + entry.choices.back() + "'");
                  o.*member = static_cast<ColourHandling>(choice);
                });
          } else if constexpr (!std::is_same_v<Member, std::monostate>) {
            using Value = std::remove_reference_t<decltype(std::declval<MatchOptions&>().*member)>;
            // Plain members are read and written as they are, with pybind11 converting the value.
            // No limits are applied here; the table's low and high go to Python through
            // run_option_table().
            match_options.def_property(
                entry.key.c_str(), [member](const MatchOptions& o) { return o.*member; },
                [member](MatchOptions& o, const Value& value) { o.*member = value; });
          }
        },
        entry.member);

  m.def("option_table", &run_option_table,
        "every option of a field run: its names, kind, limits, default and help");
  m.def("pair_files", &tool::pair_files,
        "the files a batch pair's folder may hold, which a forced run replaces");
  m.def(
      "batch_columns", [] { return tool::kBatchColumns; }, "the columns of batch.csv");
  // The defaults cover the masks, the warm start and the report; what comes before them must be
  // given.
  m.def("run_pair", &run_batch_pair, py::arg("a"), py::arg("b"), py::arg("name"),
        py::arg("out_dir"), py::arg("options"), py::arg("pictures"), py::arg("force"),
        py::arg("mask_a") = py::none(), py::arg("mask_b") = py::none(),
        py::arg("initial_rows") = py::none(), py::arg("initial_cols") = py::none(),
        py::arg("report") = true,
        "one pair of a batch into out_dir/name (b empty: a against itself): its row of the table "
        "and the reader's notes");
  // Asks for the calling thread's own workspace, so the number says nothing about other threads. A
  // first call on a thread creates the workspace.
  m.def(
      "workspace_bytes", [] { return thread_workspace().held_bytes(); },
      "bytes that the calling thread keeps for its next batch pair");
  // Acts on the calling thread alone: each worker thread has to make this call for itself to give
  // its buffers back.
  m.def(
      "release_workspace", [] { thread_workspace().release(); },
      "frees what the calling thread keeps for its next batch pair");
  m.def("catch_interrupts", &tool::catch_interrupts,
        "from now on SIGINT, SIGTERM and SIGHUP stop run_pair at its next check (its pair left as "
        "it was, its staging folder removed) rather than run Python's handlers");
  m.def("write_table", &tool::write_table, py::arg("path"), py::arg("rows"),
        "batch.csv of these rows, put in place in one step");
  m.def("report", &run_report, py::arg("a"), py::arg("b"), py::arg("rows"), py::arg("cols"),
        py::arg("ssd"), py::arg("options"), py::arg("seconds"), py::arg("path"),
        "report.html of a field: written to path, or returned when path is empty");
  // b has no default, so matching an image against itself means passing None for it.
  m.def("match", &run_match, py::arg("a"), py::arg("b"), py::arg("options"),
        py::arg("mask_a") = py::none(), py::arg("mask_b") = py::none(),
        py::arg("initial_rows") = py::none(), py::arg("initial_cols") = py::none(),
        py::arg("progress") = py::none(), py::arg("full_size") = false);
  m.def("eight_bit_pixels", &eight_bit_pixels, py::arg("image"),
        "(uint8 pixels, refused samples, index of the first) of a uint16, bool or float image");
  // ssd is required as well; an empty array stands for having none.
  m.def("rebuild", &run_rebuild, py::arg("a"), py::arg("b"), py::arg("rows"), py::arg("cols"),
        py::arg("ssd"), py::arg("patch_side"), py::arg("k"), py::arg("sigma"));
  // None of these has a default: exclusion and progress accept None, but must be passed.
  m.def("inpaint", &run_inpaint, py::arg("image"), py::arg("hole"), py::arg("exclusion"),
        py::arg("patch_side"), py::arg("levels"), py::arg("iterations"), py::arg("k"),
        py::arg("seed"), py::arg("threads"), py::arg("progress"), py::arg("notice"));
  m.def("flow_to_color", &run_flow_to_color, py::arg("offsets"), py::arg("scale"));
  m.def("projections", &run_projections, py::arg("image"), py::arg("side"), py::arg("count"));
  m.def("kernel_order", &kernel_order, py::arg("side"), py::arg("count"));
  // Returns None; the samples are found in the array passed as out.
  m.def("resample", &run_resample, py::arg("image"), py::arg("xs"), py::arg("ys"),
        py::arg("method"), py::arg("fill_value"), py::arg("out"), py::arg("threads"));
}
