// patchfield_plan: the plan of a matching run (pipeline/match_plan.h) as a
// structure, for the Octave/MATLAB driver patchfield_match, which chains the
// modules by it: resolved options, kernel steps, hash widths and offsets, the
// empty-bin patches, the initial matches and the module of every stage; and
// the pipeline routines the driver calls between the modules: the bin-table
// index, the k-lists the search starts from (the warm start) and the best
// distinct matches of each list.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/gateway.h"
#include "modules/gateways/driver_options.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_plan.h"
#include "pipeline/measured_field.h"
#include "pipeline/search_start.h"

namespace {

using namespace patchfield;
using gateways::element;
using gateways::Fields;
using gateways::lower_text;
using gateways::require_number;
using gateways::whole;
using gateways::whole_values;

// Answers three kinds of call, told apart by the first argument. The text "best" picks the K
// reported matches out of longer candidate lists, the text "index" quantises projections into
// bin-table positions, and anything else is taken as image A of a plan request. The plan path
// reads the options, views the images, adds the initial field and turns the result of match_plan
// into a structure. The two helper calls run the pipeline's own functions, so a driver that chains
// modules makes the same choices as the native run.
constexpr char kUsageMessage[] =
    "usage: plan = patchfield_plan (A, B, name, value, ...); B may be [] with \"SameImage\"";
constexpr char kIndexUsageMessage[] =
    "usage: index = patchfield_plan (\"index\", hashed, hash_widths, offsets, level_bits), hashed 4 x N "
    "(the first 4 rows of a projection stack), hash_widths and offsets 1 x 4";
constexpr char kBestUsageMessage[] =
    "usage: [rows, cols, err] = patchfield_plan (\"best\", rows, cols, err, K), each of the three "
    "L x N (double, double, single) with L >= K >= 1";

constexpr char kWarmUsageMessage[] =
    "usage: [mapping, errors] = patchfield_plan (\"warm\", stackA, stackB, A, B, name, value, ...), "
    "stackA and stackB the projection stacks (nProj x patch positions, of the plan's "
    "projection_class) of the plan of A, B and the same options";

enum { kImageA, kImageB, kFirstOption };
enum { kWarmStackA = 1, kWarmStackB, kWarmPlanArguments };

const OptionNames kDriverNames = gateways::driver_option_names();

// rows x cols x channels uint8, or 0 x 0 for no planes.
mxArray* planes(const std::vector<uint8_t>& values, const WalshHadamardCanvas& canvas,
                std::size_t channels) {
  if (values.empty()) return host::create_matrix<uint8_t>(0, 0);
  mxArray* a =
      host::create_array({canvas.image_rows, canvas.image_cols, static_cast<int32_t>(channels)},
                         host::MxClass<uint8_t>::id);
  std::copy(values.begin(), values.end(), host::data<uint8_t>(a));
  return a;
}

// Flattens the plan into fields the driver can use directly: positions it will index with become
// 1-based, and enums and flags become module names, texts or logicals. Field names are the
// interface to the driver, so renaming one breaks its reader.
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
  // One row per kernel, stored by columns: with 16 kernels, the nDelta of kernel 5 is at 5 + 2 *
  // 16 = 37.
  mxArray* steps = host::create_matrix<double>(count, 4);
  double* s = host::data<double>(steps);
  // Starts at 1 because kernel 0 is not made by a Gray-code step; its row keeps what create_matrix
  // put there.
  for (int32_t k = 1; k < count; ++k) {
    const GckStep& step = plan.steps[k];
    // source_kernel is 0-based, so a step from kernel 0 is reported as source 1.
    s[k] = step.source_kernel + 1;
    s[k + count] = step.step.alpha_positive;
    s[k + 2 * count] = step.step.delta;
    s[k + 3 * count] = step.step.horizontal;
  }
  f.add("steps", steps);
  // One flag decides the class and both module names. They must change together, because each step
  // module refuses an image of the other class.
  f.text("projection_class", plan.int16_projections ? "int16" : "int32");
  f.text("box_module", plan.int16_projections ? "BoxProj8u16s" : "BoxProj8u32s");
  f.text("step_module", plan.int16_projections ? "StepProj16s_Luma_C3_V2" : "StepProj32s_C3_Luma");
  f.row("canvas_size_a", std::vector<int32_t>{plan.canvas_a.rows, plan.canvas_a.block_cols});
  f.row("canvas_size_b", std::vector<int32_t>{plan.canvas_b.rows, plan.canvas_b.block_cols});
  // Shifted to 1-based: an image starting at canvas offset 0 is reported at row or column 1.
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
  // This flag and the next let the driver build the argument list of the search module: a
  // single-best module takes no kOfKNN, and one with the min_distance exclusion reads a further
  // nMinDistance.
  f.logical("search_single_best", plan.search->single_best());
  f.logical("search_reads_min_distance", plan.search->exclusion == Exclusion::min_distance);
  // plan.kernels has one entry per channel, so its size tells a three-channel plan from the rest.
  f.text("cost_module", plan.kernels.size() == 3 ? "MapCost_C3" : "MapCost_Grey_C1");
  return f.structure();
}

// The 1-based bin-table positions of N patches in one iteration: the
// pipeline's own quantisation (index_image).
void index_positions(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5 || nlhs > 1) host::fail(kIndexUsageMessage);
  const mxArray* hashed = prhs[1];
  require_number(hashed, "hashed");
  host::require_full(hashed, "hashed");
  if (mxIsComplex(hashed) || host::rows(hashed, "hashed") != kHashedProjections)
    host::fail(kIndexUsageMessage);
  const int32_t n = host::cols(hashed, "hashed");
  HashPlan plan;
  plan.level_bits = static_cast<int32_t>(whole(prhs[4], "level_bits", 1, 22 / kHashedProjections));
  plan.widths = whole_values(prhs[2], "hash_widths");
  plan.offsets = {whole_values(prhs[3], "offsets")};
  for (const mxArray* row : {prhs[2], prhs[3]})  // 1 x 4, not a matrix of 4 values
    if (mxGetNumberOfDimensions(row) != 2 || mxGetM(row) != 1 ||
        mxGetN(row) != static_cast<std::size_t>(kHashedProjections))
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
  host::require_full(rows, "rows");
  host::require_full(cols, "cols");
  host::require_full(err, "err");
  const int32_t length = host::rows(rows, "rows"), n = host::cols(rows, "rows");
  if (host::rows(cols, "cols") != length || host::cols(cols, "cols") != n ||
      host::rows(err, "err") != length || host::cols(err, "err") != n)
    host::fail(kBestUsageMessage);
  const int64_t k = whole(prhs[4], "K", 1, 64);
  if (k > length) host::fail(kBestUsageMessage);
  const double *r = host::data<double>(rows), *c = host::data<double>(cols);
  const float* e = host::data<float>(err);
  // The lists are sorted by (err, col, row): NaN has no order, and a
  // position must be a 32-bit integer.
  const std::size_t slots = static_cast<std::size_t>(length) * n;
  for (std::size_t i = 0; i < slots; ++i) {
    if (std::isnan(e[i])) host::fail("err holds NaN; its values must be patch errors");
    for (const auto& [values, name] : {std::pair{r, "rows"}, std::pair{c, "cols"}})
      if (values[i] != std::floor(values[i]) || std::fabs(values[i]) > 2147483647.0)
        host::fail(std::string(name) + " holds " + gateways::shown(values[i]) +
                   "; its values must be whole numbers from -2147483647 to 2147483647");
  }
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

// A projection stack of the driver as the pipeline's view: nProj x positions, of the plan's class.
template <class Proj>
StackView<Proj> stack_view(const mxArray* stack, const char* name, std::size_t projections,
                           std::size_t positions) {
  if (!host::is<Proj>(stack) || mxIsComplex(stack)) host::fail(kWarmUsageMessage);
  host::require_full(stack, name);
  const std::vector<int32_t> dims = host::dims(stack, name);
  if (dims.size() != 2 || static_cast<std::size_t>(dims[0]) != projections ||
      static_cast<std::size_t>(dims[1]) != positions)
    host::fail(std::string(name) + " is " + gateways::size_text(dims) + "; the plan's stack is " +
               std::to_string(projections) + " x " + std::to_string(positions) +
               " (projections x patch positions)");
  return {host::data<Proj>(stack), projections, positions};
}

template <class Proj>
void warm_lists(KLists& lists, const mxArray* stack_a, const mxArray* stack_b,
                const MatchPlan& plan, const MatchLimits& limits, const MatchOptions& resolved) {
  std::size_t projections = 0;
  for (int32_t k : plan.kernels) projections += static_cast<std::size_t>(k);
  const StackView<Proj> a = stack_view<Proj>(stack_a, "stackA", projections, plan.grid_a.positions());
  const StackView<Proj> b = stack_view<Proj>(stack_b, "stackB", projections, plan.grid_b.positions());
  warm_start(lists, a, b, limits, resolved);
}

// The images, the warm start and the plan of a call (A, B, name, value, ...).
struct PlannedCall {
  ImageView a, b;
  gateways::InitialField initial;  // the plan's options point at it
  MatchPlan plan;
};

PlannedCall planned_call(int count, const mxArray* arguments[]) {
  gateways::DriverOptions request =
      gateways::read_driver_options(count, arguments, kFirstOption, kOctaveDriver);
  MatchOptions& o = request.options;
  PlannedCall call;
  call.a = gateways::image_view(arguments[kImageA], "A");
  call.b = o.same_image ? call.a : gateways::image_view(arguments[kImageB], "B");
  call.initial = gateways::initial_field(request, call.a, call.b);
  call.initial.use_in(o);  // checked as match() checks it; the driver forms the lists
  call.plan = match_plan(call.a, call.b, o, kDriverNames);
  return call;
}

// The k-lists (list length x positions of A, uint32) that the search starts
// from: the pipeline's start, then its warm start from InitialRows and
// InitialCols (starting_lists), on the driver's projection stacks.
void starting_lists_form(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < kWarmPlanArguments + 2 || nlhs > 2) host::fail(kWarmUsageMessage);
  const mxArray** plan_arguments = prhs + kWarmPlanArguments;
  const int plan_count = nrhs - kWarmPlanArguments;
  const PlannedCall call = planned_call(plan_count, plan_arguments);
  const ImageView &a = call.a, &b = call.b;
  const MatchPlan& plan = call.plan;
  MatchOptions resolved = plan.options;
  resolved.threads = 1;  // a module runs on the caller's thread
  const MatchLimits limits = match_limits(a, b, resolved);
  KLists lists = initial_lists(plan.grid_a, plan.grid_b, resolved);
  if (plan.int16_projections)
    warm_lists<int16_t>(lists, prhs[kWarmStackA], prhs[kWarmStackB], plan, limits, resolved);
  else
    warm_lists<int32_t>(lists, prhs[kWarmStackA], prhs[kWarmStackB], plan, limits, resolved);
  const auto positions = static_cast<int32_t>(plan.grid_a.positions());
  const std::size_t slots = static_cast<std::size_t>(lists.k) * positions;
  plhs[0] = host::create_matrix<uint32_t>(lists.k, positions);
  std::copy(lists.matches.data(), lists.matches.data() + slots, host::data<uint32_t>(plhs[0]));
  if (nlhs < 2) return;
  plhs[1] = host::create_matrix<uint32_t>(lists.k, positions);
  std::copy(lists.errors.data(), lists.errors.data() + slots, host::data<uint32_t>(plhs[1]));
}

}  // namespace

// plan = patchfield_plan(A, B, name, value, ...)
// index = patchfield_plan("index", hashed, hash_widths, offsets, level_bits)
// [rows, cols, err] = patchfield_plan("best", rows, cols, err, K)
// [mapping, errors] = patchfield_plan("warm", stackA, stackB, A, B, name, value, ...)
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    if (nrhs >= 1 && lower_text(prhs[0]) == "best") return best_matches(nlhs, plhs, nrhs, prhs);
    if (nrhs >= 1 && lower_text(prhs[0]) == "index") return index_positions(nlhs, plhs, nrhs, prhs);
    if (nrhs >= 1 && lower_text(prhs[0]) == "warm") return starting_lists_form(nlhs, plhs, nrhs, prhs);
    if (nrhs < 2 || nlhs > 1) host::fail(kUsageMessage);
    plhs[0] = plan_structure(planned_call(nrhs, prhs).plan);
  });
}
