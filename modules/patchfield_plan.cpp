// patchfield_plan: the plan of a matching run (pipeline/match_plan.h) as a
// structure, for the Octave/MATLAB driver patchfield_match, which chains the
// modules by it: resolved options, kernel steps, hash widths and offsets, the
// empty-bin patches, the initial matches and the module of every stage.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "host/gateway.h"
#include "pipeline/match_plan.h"

namespace {

using namespace patchfield;

constexpr char kUsageMessage[] =
    "usage: plan = patchfield_plan (A, B, name, value, ...); B may be [] with \"SameImage\"";
constexpr char kIndexUsageMessage[] =
    "usage: index = patchfield_plan (\"index\", hashed, hash_widths, offsets, level_bits), hashed 4 x N "
    "(the first 4 rows of a projection stack), hash_widths and offsets 1 x 4";
constexpr char kBestUsageMessage[] =
    "usage: [rows, cols, err] = patchfield_plan (\"best\", rows, cols, err, K), each of the three "
    "L x N (double, double, single) with L >= K >= 1";

enum { kImageA, kImageB, kFirstOption };

OptionNames driver_names() {
  OptionNames n;
  n.patch_side = "PatchSide";
  n.k = "K";
  n.list_length = "ListLength";
  n.kernels = "Kernels";
  n.chroma_kernels = "ChromaKernels";
  n.table_bits = "TableBits";
  n.iterations = "Iterations";
  n.four_way_propagation = "FourWay";
  n.same_image = "SameImage";
  n.min_distance = "MinDistance";
  n.hash_widths = "HashWidths";
  n.hash_offsets = "HashOffsets";
  return n;
}
const OptionNames kDriverNames = driver_names();

// The whole text, lower-cased, or "" for a non-text argument.
std::string lower_text(const mxArray* a) {
  std::string text = host::text(a).value_or("");
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string shown(double v) {
  std::ostringstream text;
  text << v;
  return text.str();
}

void require_number(const mxArray* value, const std::string& name) {
  if (mxIsChar(value) || mxIsComplex(value) || mxIsStruct(value) ||
      (!mxIsNumeric(value) && !mxIsLogical(value)))
    host::fail(name + " must be a real number");
}

// A whole number in [low, high].
int64_t whole(const mxArray* value, const std::string& name, int64_t low, int64_t high) {
  require_number(value, name);
  if (mxGetNumberOfElements(value) != 1) host::fail(name + " must be a single number");
  const double v = mxGetScalar(value);
  if (!(v == std::floor(v)) || v < static_cast<double>(low) || v > static_cast<double>(high))
    host::fail(name + " is " + shown(v) + "; it must be a whole number from " +
               std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int64_t>(v);
}

// Element i of a real numeric or logical array, as a double (NaN for other classes).
double element(const mxArray* a, std::size_t i) {
  double value = std::nan("");
  host::with_class(mxGetClassID(a),
                   [&](auto tag) { value = static_cast<double>(host::data<decltype(tag)>(a)[i]); });
  return value;
}

bool flag(const mxArray* value, const std::string& name) { return whole(value, name, 0, 1) != 0; }

// Every element as a whole number from 0 to 2^31 - 1, in column-major order.
std::vector<int32_t> whole_values(const mxArray* value, const std::string& name) {
  require_number(value, name);
  host::require_full(value, name.c_str());
  const std::size_t n = mxGetNumberOfElements(value);
  std::vector<int32_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = element(value, i);
    if (v != std::floor(v) || v < 0 || v > 2147483647.0)
      host::fail(name + " holds " + shown(v) +
                 "; its values must be whole numbers from 0 to 2147483647");
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

struct Request {
  MatchOptions options;
  bool min_distance_given = false;
};

Request read_options(int nrhs, const mxArray* prhs[]) {
  Request request;
  MatchOptions& o = request.options;
  if ((nrhs - kFirstOption) % 2 != 0) host::fail("options come in name, value pairs");
  for (int i = kFirstOption; i < nrhs; i += 2) {
    const std::string key = lower_text(prhs[i]);
    const mxArray* v = prhs[i + 1];
    if (key == "patchside")
      o.patch_side = static_cast<int32_t>(whole(v, "PatchSide", 0, 65535));
    else if (key == "k")
      o.k = static_cast<int32_t>(whole(v, "K", 0, 65535));
    else if (key == "listlength")
      o.list_length = static_cast<int32_t>(whole(v, "ListLength", 0, 65535));
    else if (key == "kernels")
      o.kernels = static_cast<int32_t>(whole(v, "Kernels", 0, 65535));
    else if (key == "chromakernels")
      o.chroma_kernels = static_cast<int32_t>(whole(v, "ChromaKernels", 0, 65535));
    else if (key == "tablebits")
      o.table_bits = static_cast<int32_t>(whole(v, "TableBits", 0, 65535));
    else if (key == "iterations")
      o.iterations = static_cast<int32_t>(whole(v, "Iterations", 0, 65535));
    else if (key == "seed")
      o.seed = static_cast<uint32_t>(whole(v, "Seed", 0, 4294967295));
    else if (key == "fourway" || key == "rotation")
      o.four_way_propagation = flag(v, "FourWay");  // the former name
    else if (key == "sameimage")
      o.same_image = flag(v, "SameImage");
    else if (key == "mindistance") {
      o.min_distance = static_cast<int32_t>(whole(v, "MinDistance", 0, 65535));
      request.min_distance_given = true;
    } else if (key == "colour" || key == "color") {
      const std::string colour = lower_text(v);
      if (colour == "luma")
        o.colour = ColourHandling::luma_chroma;
      else if (colour == "rgb")
        o.colour = ColourHandling::rgb;
      else
        host::fail("Colour must be \"luma\" or \"rgb\"");
    } else if (key == "hashwidths") {
      o.hash_widths = whole_values(v, "HashWidths");
    } else if (key == "hashoffsets") {
      const std::vector<int32_t> values = whole_values(v, "HashOffsets");
      const int32_t rows = host::rows(v, "HashOffsets");
      if (!values.empty() && host::cols(v, "HashOffsets") != kHashedProjections)
        host::fail("HashOffsets must have " + std::to_string(kHashedProjections) +
                   " columns, one per hashed projection");
      o.hash_offsets.assign(rows, std::vector<int32_t>(kHashedProjections));
      for (int32_t r = 0; r < rows; ++r)
        for (int32_t j = 0; j < kHashedProjections; ++j)
          o.hash_offsets[r][j] = values[r + rows * j];
    } else {
      host::fail(mxIsChar(prhs[i]) ? "unknown option \"" + host::text(prhs[i]).value_or("") + "\""
                                   : "option " + std::to_string((i - kFirstOption) / 2 + 1) +
                                         " has no name (a text)");
    }
  }
  return request;
}

ImageView image_view(const mxArray* image, const char* name) {
  if (!host::is<uint8_t>(image))
    host::fail(std::string("image ") + name + " must be of class uint8");
  const std::vector<int32_t> dims = host::dims(image, name);
  if (dims.size() > 3 || (dims.size() == 3 && dims[2] != 3))
    host::fail(std::string("image ") + name + " must be M x N (grey) or M x N x 3 (colour)");
  return ImageView{host::data<uint8_t>(image), dims[0], dims[1], dims.size() == 3 ? 3 : 1};
}

// The fields of the output structure, in order.
class Fields {
 public:
  void add(const char* name, mxArray* value) {
    names_.push_back(name);
    values_.push_back(value);
  }
  void number(const char* name, double v) {
    mxArray* a = host::create_matrix<double>(1, 1);
    host::data<double>(a)[0] = v;
    add(name, a);
  }
  void logical(const char* name, bool v) {
    mxArray* a = host::create_matrix<host::Logical>(1, 1);
    host::data<host::Logical>(a)[0] = v;
    add(name, a);
  }
  void text(const char* name, const char* v) { add(name, mxCreateString(v)); }
  template <class T> void row(const char* name, const std::vector<T>& v) {
    mxArray* a = host::create_matrix<double>(1, static_cast<int32_t>(v.size()));
    std::copy(v.begin(), v.end(), host::data<double>(a));
    add(name, a);
  }
  void words(const char* name, const std::vector<uint32_t>& v, bool column) {
    const int32_t n = static_cast<int32_t>(v.size());
    mxArray* a = column ? host::create_matrix<uint32_t>(n, 1) : host::create_matrix<uint32_t>(1, n);
    std::copy(v.begin(), v.end(), host::data<uint32_t>(a));
    add(name, a);
  }
  mxArray* structure() const {
    mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names_.size()),
                                      const_cast<const char**>(names_.data()));
    if (!s) host::fail("out of memory");
    for (std::size_t f = 0; f < names_.size(); ++f) mxSetField(s, 0, names_[f], values_[f]);
    return s;
  }

 private:
  std::vector<const char*> names_;
  std::vector<mxArray*> values_;
};

// rows x cols x channels uint8, or 0 x 0 for no planes.
mxArray* planes(const std::vector<uint8_t>& values, const WalshHadamardCanvas& canvas,
                std::size_t channels) {
  if (values.empty()) return host::create_matrix<uint8_t>(0, 0);
  mxArray* a = host::create_array(
      {canvas.image_rows, canvas.image_cols, static_cast<int32_t>(channels)}, mxUINT8_CLASS);
  std::copy(values.begin(), values.end(), host::data<uint8_t>(a));
  return a;
}

mxArray* plan_structure(const MatchPlan& plan) {
  const MatchOptions& o = plan.options;
  Fields f;
  // The resolved options.
  f.number("patch_side", o.patch_side);
  f.number("k", o.k);
  f.number("list_length", o.list_length);
  f.number("kernels", o.kernels);
  f.number("chroma_kernels", o.chroma_kernels);
  f.text("colour", o.colour == ColourHandling::rgb ? "rgb" : "luma");
  f.number("table_bits", o.table_bits);
  f.number("iterations", o.iterations);
  f.number("seed", o.seed);
  f.logical("four_way", o.four_way_propagation);
  f.logical("same_image", o.same_image);
  f.number("min_distance", o.min_distance);
  // Projections: per channel, its kernels from the box projection and one
  // Gray-code step each: [source (1-based), bCurAlphaPos, nDelta, bHorizMovement].
  f.row("channel_kernels", plan.kernels);
  f.add("planes_a", planes(plan.planes_a, plan.canvas_a, plan.kernels.size()));
  f.add("planes_b", planes(plan.planes_b, plan.canvas_b, plan.kernels.size()));
  const int32_t count = static_cast<int32_t>(plan.steps.size());
  mxArray* steps = host::create_matrix<double>(count, 4);
  double* s = host::data<double>(steps);
  for (int32_t k = 1; k < count; ++k) {
    const GckStep& step = plan.steps[k];
    s[k] = step.source_kernel + 1;
    s[k + count] = step.step.alpha_positive;
    s[k + 2 * count] = step.step.delta;
    s[k + 3 * count] = step.step.horizontal;
  }
  f.add("steps", steps);
  f.text("projection_class", plan.int16_projections ? "int16" : "int32");
  f.text("box_module", plan.int16_projections ? "BoxProj8u16s" : "BoxProj8u32s");
  f.text("step_module", plan.int16_projections ? "StepProj16s_Luma_C3_V2" : "StepProj32s_C3_Luma");
  f.row("canvas_size_a", std::vector<int32_t>{plan.canvas_a.rows, plan.canvas_a.block_cols});
  f.row("canvas_size_b", std::vector<int32_t>{plan.canvas_b.rows, plan.canvas_b.block_cols});
  f.row("image_offset",
        std::vector<int32_t>{plan.canvas_a.row_offset + 1, plan.canvas_a.col_offset + 1});
  f.row("positions_a", std::vector<int32_t>{plan.grid_a.rows, plan.grid_a.cols});
  f.row("positions_b", std::vector<int32_t>{plan.grid_b.rows, plan.grid_b.cols});
  // Hashing.
  f.row("hash_widths", plan.hash.widths);
  const int32_t iterations = static_cast<int32_t>(plan.hash.offsets.size());
  mxArray* offsets = host::create_matrix<double>(iterations, kHashedProjections);
  for (int32_t it = 0; it < iterations; ++it)
    for (int32_t j = 0; j < kHashedProjections; ++j)
      host::data<double>(offsets)[it + iterations * j] = plan.hash.offsets[it][j];
  f.add("hash_offsets", offsets);
  f.number("level_bits", plan.hash.level_bits);
  f.number("hash_selector", kHashSelector);
  f.number("entries_per_bin", kEntriesPerBin);
  f.words("empty_bins_a", plan.empty_bins_a, true);
  f.words("empty_bins_b", plan.empty_bins_b, true);
  // Search and errors.
  f.words("initial_matches", plan.initial_matches, false);
  f.text("search_module", plan.search->name);
  f.logical("search_single_best", plan.search->single_best());
  f.logical("search_reads_min_distance", plan.search->exclusion == Exclusion::min_distance);
  f.text("cost_module", plan.kernels.size() == 3 ? "MapCost_C3" : "MapCost_Grey_C1");
  return f.structure();
}

// The 1-based bin-table positions of N patches in one iteration: the
// pipeline's own quantisation (index_image).
void index_positions(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5 || nlhs > 1) host::fail(kIndexUsageMessage);
  const mxArray* hashed = prhs[1];
  require_number(hashed, "hashed");
  if (mxIsComplex(hashed) || host::rows(hashed, "hashed") != kHashedProjections)
    host::fail(kIndexUsageMessage);
  const int32_t n = host::cols(hashed, "hashed");
  HashPlan plan;
  plan.level_bits = static_cast<int32_t>(whole(prhs[4], "level_bits", 1, 22 / kHashedProjections));
  plan.widths = whole_values(prhs[2], "hash_widths");
  plan.offsets = {whole_values(prhs[3], "offsets")};
  if (plan.widths.size() != static_cast<std::size_t>(kHashedProjections) ||
      plan.offsets[0].size() != static_cast<std::size_t>(kHashedProjections))
    host::fail(kIndexUsageMessage);
  for (int32_t w : plan.widths)
    if (w < 1) host::fail("hash_widths must be at least 1");
  std::vector<int32_t> rows(static_cast<std::size_t>(kHashedProjections) * n);  // row j at j * n
  for (int32_t p = 0; p < n; ++p)
    for (int32_t j = 0; j < kHashedProjections; ++j) {
      const double v = element(hashed, static_cast<std::size_t>(p) * kHashedProjections + j);
      if (v != std::floor(v) || std::fabs(v) > 2147483647.0)
        host::fail("hashed must hold whole numbers");
      rows[static_cast<std::size_t>(j) * n + p] = static_cast<int32_t>(v);
    }
  const std::vector<int32_t> index = index_image(rows, n, plan, 0);
  plhs[0] = host::create_matrix<int32_t>(1, n);
  std::copy(index.begin(), index.end(), host::data<int32_t>(plhs[0]));
}

// The k matches each position reports, from the L slots of its list measured
// on the pixels: the pipeline's own choice (best_distinct).
void best_matches(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5 || nlhs > 3) host::fail(kBestUsageMessage);
  const mxArray *rows = prhs[1], *cols = prhs[2], *err = prhs[3];
  if (!host::is<double>(rows) || !host::is<double>(cols) || !host::is<float>(err) ||
      mxIsComplex(rows) || mxIsComplex(cols) || mxIsComplex(err))
    host::fail(kBestUsageMessage);
  const int32_t length = host::rows(rows, "rows"), n = host::cols(rows, "rows");
  if (host::rows(cols, "cols") != length || host::cols(cols, "cols") != n ||
      host::rows(err, "err") != length || host::cols(err, "err") != n)
    host::fail(kBestUsageMessage);
  const int64_t k = whole(prhs[4], "K", 1, 64);
  if (k > length) host::fail(kBestUsageMessage);
  const double *r = host::data<double>(rows), *c = host::data<double>(cols);
  const float* e = host::data<float>(err);
  mxArray* out_rows = host::create_matrix<double>(static_cast<int32_t>(k), n);
  mxArray* out_cols = host::create_matrix<double>(static_cast<int32_t>(k), n);
  mxArray* out_err = host::create_matrix<float>(static_cast<int32_t>(k), n);
  std::vector<MeasuredMatch> list(length);
  std::vector<int32_t> chosen(k);
  for (int32_t p = 0; p < n; ++p) {
    const std::size_t first = static_cast<std::size_t>(p) * length;
    for (int32_t s = 0; s < length; ++s)
      list[s] = {e[first + s], static_cast<int32_t>(c[first + s]),
                 static_cast<int32_t>(r[first + s]), 0};
    best_distinct(list.data(), length, static_cast<int32_t>(k), chosen.data());
    for (int64_t s = 0; s < k; ++s) {
      const std::size_t at = static_cast<std::size_t>(p) * k + s;
      host::data<float>(out_err)[at] = std::get<0>(list[chosen[s]]);
      host::data<double>(out_cols)[at] = std::get<1>(list[chosen[s]]);
      host::data<double>(out_rows)[at] = std::get<2>(list[chosen[s]]);
    }
  }
  plhs[0] = out_rows;
  if (nlhs >= 2) plhs[1] = out_cols;
  if (nlhs >= 3) plhs[2] = out_err;
}

}  // namespace

// plan = patchfield_plan(A, B, name, value, ...)
// index = patchfield_plan("index", hashed, hash_widths, offsets, level_bits)
// [rows, cols, err] = patchfield_plan("best", rows, cols, err, K)
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    if (nrhs >= 1 && lower_text(prhs[0]) == "best") return best_matches(nlhs, plhs, nrhs, prhs);
    if (nrhs >= 1 && lower_text(prhs[0]) == "index") return index_positions(nlhs, plhs, nrhs, prhs);
    if (nrhs < 2 || nlhs > 1) host::fail(kUsageMessage);
    const Request request = read_options(nrhs, prhs);
    const MatchOptions& o = request.options;
    if (o.same_image && request.min_distance_given && o.min_distance == 0)
      host::fail(
          "MinDistance is 0: in the same-image mode every patch would match itself; "
          "give at least 1 (the default is the patch side)");
    const ImageView a = image_view(prhs[kImageA], "A");
    const ImageView b = o.same_image ? a : image_view(prhs[kImageB], "B");
    plhs[0] = plan_structure(match_plan(a, b, o, kDriverNames));
  });
}
