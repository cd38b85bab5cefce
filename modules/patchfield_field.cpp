// patchfield_field: the native pipeline's field (pipeline/match.h) in one
// call, for Octave and MATLAB: the options of the driver patchfield_match,
// and what a chain of modules cannot do: the exact field, masks and the
// search window.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/gateway.h"
#include "modules/gateways/driver_options.h"
#include "pipeline/match.h"

namespace {

using namespace patchfield;

constexpr char kUsageMessage[] =
    "usage: [rows, cols, err, info] = patchfield_field (A, B, name, value, ...); "
    "B may be [] with \"SameImage\"";
constexpr char kPackedUsageMessage[] =
    "usage: [field, info] = patchfield_field (\"packed\", A, B, name, value, ...); "
    "B may be [] with \"SameImage\"";

enum { kImageA, kImageB, kFirstOption };

// One H x W x K output from the field's slots (slot s of (r, c) at
// s + k (r + H c)): value(slot) for a match, missing for "no match".
template <class T, class Value> mxArray* slots_array(const Field& f, T missing, Value&& value) {
  // A slot with a negative match_row has no match: it gets the missing value, and value is not
  // called for it.
  mxArray* out = host::create_array({f.rows, f.cols, f.k}, host::MxClass<T>::id);
  T* data = host::data<T>(out);
  const std::size_t plane = static_cast<std::size_t>(f.rows) * f.cols;
  for (int32_t c = 0; c < f.cols; ++c)
    for (int32_t r = 0; r < f.rows; ++r)
      for (int32_t s = 0; s < f.k; ++s) {
        const std::size_t slot = f.slot(r, c, s);
        // The field keeps the K slots of a position together, while the output keeps each slot's H
        // x W plane together. With H = 2, W = 3, K = 2, slot 1 of (1, 0) is read at 1 + 2 * 1 = 3
        // and written at 1 + 0 + 6 * 1 = 7.
        data[r + static_cast<std::size_t>(f.rows) * c + plane * s] =
            f.match_row[slot] < 0 ? missing : value(slot);
      }
  return out;
}

// The packed form: M x N x 3 x K for A's M x N pixels, (r, c, :, s) the
// row and column (1-based) and the SSD of slot s of the patch whose
// top-left pixel is (r, c); NaN, NaN, Inf where no patch lies or no match was found.
mxArray* packed_array(const Field& f, int32_t image_rows, int32_t image_cols) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  mxArray* out = host::create_array({image_rows, image_cols, 3, f.k}, host::MxClass<double>::id);
  double* data = host::data<double>(out);
  const std::size_t plane = static_cast<std::size_t>(image_rows) * image_cols;
  for (int32_t s = 0; s < f.k; ++s)
    for (int32_t c = 0; c < image_cols; ++c)
      for (int32_t r = 0; r < image_rows; ++r) {
        double* at = data + r + static_cast<std::size_t>(image_rows) * c + 3 * plane * s;
        const bool inside = r < f.rows && c < f.cols;
        const std::size_t slot = inside ? f.slot(r, c, s) : 0;
        const bool matched = inside && f.match_row[slot] >= 0;
        at[0] = matched ? f.match_row[slot] + 1.0 : kNaN;
        at[plane] = matched ? f.match_col[slot] + 1.0 : kNaN;
        at[2 * plane] = matched ? double(f.ssd[slot]) : kInf;
      }
  return out;
}

mxArray* info_structure(const Field& f) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  gateways::Fields info;
  info.row("hash_widths", f.hash_widths);
  const int32_t iterations = static_cast<int32_t>(f.hash_offsets.size());
  // One row per iteration, stored by columns: with 3 iterations, offset j = 2 of iteration 1 lands
  // at 1 + 3 * 2 = 7.
  mxArray* offsets = host::create_matrix<double>(iterations, kHashedProjections);
  for (int32_t it = 0; it < iterations; ++it)
    for (int32_t j = 0; j < kHashedProjections; ++j)
      host::data<double>(offsets)[it + iterations * j] = f.hash_offsets[it][j];
  info.add("hash_offsets", offsets);
  info.number("list_length", f.list_length);
  info.number("kernels", f.kernels);
  info.number("chroma_kernels", f.chroma_kernels);
  info.number("table_bits", f.table_bits);
  info.number("iterations", f.iterations);
  // Missing matches read as infinity here, as in the err output, whereas rows and cols use NaN.
  info.add("ssd", slots_array<double>(f, kInf, [&](std::size_t s) { return double(f.ssd[s]); }));
  gateways::Fields seconds;
  seconds.number("projection", f.times.projection);
  seconds.number("hashing", f.times.hashing);
  seconds.number("search", f.times.search);
  seconds.number("error", f.times.error);
  info.add("seconds", seconds.structure());
  return info.structure();
}

}  // namespace

// [rows, cols, err, info] = patchfield_field(A, B, name, value, ...)
// [field, info] = patchfield_field("packed", A, B, name, value, ...)
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    const bool packed = nrhs >= 1 && mxIsChar(prhs[0]) && gateways::lower_text(prhs[0]) == "packed";
    if (packed) {
      ++prhs;
      --nrhs;
    }
    if (nrhs < 2 || nlhs > (packed ? 2 : 4)) host::fail(packed ? kPackedUsageMessage : kUsageMessage);
    gateways::DriverOptions request =
        gateways::read_driver_options(nrhs, prhs, kFirstOption, kOctaveDriver | kOctaveField);
    MatchOptions& o = request.options;
    const ImageView a = gateways::image_view(prhs[kImageA], "A");
    const ImageView b = o.same_image ? a : gateways::image_view(prhs[kImageB], "B");
    const std::vector<uint8_t> mask_a =
        request.mask_a ? gateways::mask_of(request.mask_a, "MaskA", "A", a) : std::vector<uint8_t>();
    const std::vector<uint8_t> mask_b =
        request.mask_b ? gateways::mask_of(request.mask_b, "MaskB", o.same_image ? "A" : "B", b)
                       : std::vector<uint8_t>();
    o.mask_a = request.mask_a ? mask_a.data() : nullptr;
    o.mask_b = request.mask_b ? mask_b.data() : nullptr;
    const gateways::InitialField initial = gateways::initial_field(request, a, b);
    initial.use_in(o);
    validate_match(a, b, o, gateways::driver_option_names());
    const Field f = match(a, b, o);

    if (packed) {
      plhs[0] = packed_array(f, a.rows, a.cols);
      if (nlhs >= 2) plhs[1] = info_structure(f);
      return;
    }
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    plhs[0] = slots_array<double>(f, kNaN, [&](std::size_t s) { return f.match_row[s] + 1.0; });
    if (nlhs >= 2)
      plhs[1] = slots_array<double>(f, kNaN, [&](std::size_t s) { return f.match_col[s] + 1.0; });
    if (nlhs >= 3)
      plhs[2] = slots_array<float>(f, std::numeric_limits<float>::infinity(),
                                   [&](std::size_t s) { return f.error[s]; });
    if (nlhs >= 4) plhs[3] = info_structure(f);
  });
}
