#include "pipeline/match.h"

#include <chrono>
#include <numeric>

#include "pipeline/match_stages.h"
#include "projection/walsh_hadamard.h"
#include "search/seed_relay.h"

namespace patchfield {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const MatchOptions& o, MatchStage stage, int32_t done = 0, int32_t total = 1) {
  if (o.progress) o.progress(stage, done, total);
}

// One image's projections at its patch positions, as the search reads them.
template <class Proj>
struct ProjectionStack {
  std::vector<Proj> values;  // n_proj rows, one column per patch position
  int32_t n_proj = 0;
  PatchGrid grid;
};

// The projections of every plane onto its kernels, each plane on its own
// zero canvas, gathered at the patch positions into the stack.
template <class Proj>
ProjectionStack<Proj> project(const ImageView& image, ColourHandling colour, int32_t side,
                              const std::vector<int32_t>& kernels) {
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, image.rows, image.cols);
  const std::vector<uint8_t> planes = projection_planes(image, colour);
  const std::size_t plane_size = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<std::vector<std::vector<Proj>>> per_plane;  // [plane][kernel]: canvas-sized image
  for (int32_t ch = 0; ch < image.channels; ++ch) {
    const std::vector<uint8_t> padded = place_on_canvas(planes.data() + ch * plane_size, 1, canvas);
    per_plane.push_back(walsh_hadamard_projections<Proj>(padded, canvas, 1, walsh_hadamard_steps(side, kernels[ch])));
  }

  ProjectionStack<Proj> stack;
  stack.grid = patch_grid(image, side);
  stack.n_proj = std::accumulate(kernels.begin(), kernels.end(), 0);
  stack.values.resize(static_cast<std::size_t>(stack.n_proj) * stack.grid.positions());
  Proj* v = stack.values.data();
  for (int32_t c = 0; c < stack.grid.cols; ++c)
    for (int32_t r = 0; r < stack.grid.rows; ++r) {
      const std::size_t cell = (canvas.row_offset + r) + static_cast<std::size_t>(canvas.rows) * (canvas.col_offset + c);
      for (const auto& projections : per_plane)
        for (const auto& projection : projections) *v++ = projection[cell];
    }
  return stack;
}

// The hashed projections of one image as int32 rows, for index_image().
template <class Proj>
std::vector<int32_t> hashed_rows(const ProjectionStack<Proj>& stack, int32_t dims) {
  const std::size_t n = stack.grid.positions();
  std::vector<int32_t> rows(static_cast<std::size_t>(dims) * n);
  for (std::size_t p = 0; p < n; ++p)
    for (int32_t j = 0; j < dims; ++j) rows[j * n + p] = stack.values[p * stack.n_proj + j];
  return rows;
}

// The search's views of the pipeline's buffers.
KListsView lists_view(KLists& lists, const PatchGrid& grid) {
  return {lists.errors.data(), lists.errors.size(), lists.matches.data(), lists.matches.size(),
          static_cast<uint32_t>(lists.k), grid.rows, grid.cols};
}
template <class Proj>
ProjectionStackView<Proj> stack_view(const ProjectionStack<Proj>& stack) {
  return {stack.values.data(), stack.n_proj, static_cast<int32_t>(stack.grid.positions())};
}
CodebookView codebook_view(const std::vector<uint32_t>& codebook, const PatchGrid& grid) {
  return {codebook.data(), codebook.size(), grid.rows};
}
HashTableView table_view(const std::vector<uint32_t>& table, int32_t bins) {
  return {table.data(), bins, kEntriesPerBin};
}

// The search's messages name the run's own buffers and options.
SeedRelayNames search_names() {
  SeedRelayNames names;
  names.errors = "list errors";
  names.matches = "list matches";
  names.k = "list length";
  names.stack_a = "projection stack of A";
  names.stack_b = "projection stack of B";
  names.codebook_a = "codebook of A";
  names.codebook_b = "codebook of B";
  names.table_a = "hash table of A";
  names.table_b = "hash table of B";
  names.entries_read = "entries per bin";
  return names;
}

template <class Proj>
SeedRelayPass<Proj> search_pass(KLists& lists, const ProjectionStack<Proj>& a, const ProjectionStack<Proj>& b,
                                const HashTables& tables, int32_t min_distance) {
  SeedRelayPass<Proj> pass;
  pass.lists = lists_view(lists, a.grid);
  pass.stack_a = stack_view(a);
  pass.stack_b = stack_view(b);
  pass.codebook_a = codebook_view(tables.codebook_a, a.grid);
  pass.codebook_b = codebook_view(tables.codebook_b, b.grid);
  pass.table_a = table_view(tables.table_a, tables.bins);
  pass.table_b = table_view(tables.table_b, tables.bins);
  pass.entries_read = kEntriesPerBin;
  pass.min_distance = min_distance;
  return pass;
}

template <class Proj>
Field run(const ImageView& a, const ImageView& b, const MatchOptions& o, Field field) {
  const int32_t side = o.patch_side;
  report(o, MatchStage::projections);
  auto start = Clock::now();
  const std::vector<int32_t> kernels = kernels_per_channel(a.channels, o);
  const ProjectionStack<Proj> stack_a = project<Proj>(a, o.colour, side, kernels);
  const ProjectionStack<Proj> stack_b = o.same_image ? ProjectionStack<Proj>{} : project<Proj>(b, o.colour, side, kernels);
  const ProjectionStack<Proj>& target = o.same_image ? stack_a : stack_b;
  field.times.projection = seconds_since(start);

  report(o, MatchStage::hashing);
  start = Clock::now();
  const std::vector<int32_t> rows_a = hashed_rows(stack_a, kHashedProjections);
  const HashPlan plan = hash_plan(rows_a, stack_a.grid, o);
  const std::vector<int32_t> rows_b = o.same_image ? std::vector<int32_t>{} : hashed_rows(stack_b, kHashedProjections);
  const std::vector<uint32_t> bin_table = plan.bin_table();
  field.times.hashing = seconds_since(start);

  KLists lists = initial_lists(stack_a.grid, target.grid, o);
  const SeedRelayMode mode = search_member(o).mode();
  for (int32_t iteration = 0; iteration < o.iterations; ++iteration) {
    report(o, MatchStage::search, iteration, o.iterations);
    start = Clock::now();
    const HashTables tables = hash_tables(plan, iteration, bin_table, rows_a, stack_a.grid,
                                          o.same_image ? rows_a : rows_b, target.grid);
    field.times.hashing += seconds_since(start);
    start = Clock::now();
    SeedRelayPass<Proj> pass = search_pass(lists, stack_a, target, tables, o.same_image ? o.min_distance : 0);
    if (iteration == 0) validate_seed_relay(pass, mode, search_names());  // later iterations build their tables alike
    for (bool downward : {true, false}) {
      pass.downward = downward;
      seed_relay_pass(pass, mode);
    }
    field.times.search += seconds_since(start);
  }
  field.hash_widths = plan.widths;
  field.hash_offsets = plan.offsets;

  report(o, MatchStage::error);
  start = Clock::now();
  measure_field(a, o.same_image ? a : b, lists, stack_a.grid, target.grid, field);
  field.times.error = seconds_since(start);
  return field;
}

}  // namespace

Field match(const ImageView& a, const ImageView& b_given, const MatchOptions& options) {
  validate_match(a, b_given, options);
  const ImageView& b = options.same_image ? a : b_given;
  const MatchOptions o = resolved_options(a, b, options);
  Field field;
  field.patch_side = o.patch_side;
  field.k = o.k;
  field.list_length = o.list_length;
  field.kernels = o.kernels;
  field.chroma_kernels = o.chroma_kernels;
  field.table_bits = o.table_bits;
  field.iterations = o.iterations;
  field.min_distance = o.same_image ? o.min_distance : 0;
  return search_member(o).projections == ProjectionType::int16 ? run<int16_t>(a, b, o, std::move(field))
                                                                : run<int32_t>(a, b, o, std::move(field));
}

}  // namespace patchfield
