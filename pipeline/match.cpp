#include "pipeline/match.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>

#include "pipeline/exact_field.h"
#include "pipeline/field_search.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_stages.h"
#include "projection/walsh_hadamard.h"
#include "search/seed_relay.h"
#include "search/seed_relay_engine.h"

namespace patchfield {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const MatchOptions& o, MatchStage stage, int32_t done = 0, int32_t total = 1) {
  if (o.progress) o.progress(stage, done, total);
}

// Values per position of a stack: the projections, rounded up to whole
// 32-byte vectors of int16 for the vector candidate test (the padding is 0 in
// both stacks and adds nothing to a distance).
template <class Proj> std::size_t stack_stride(int32_t n_proj) {
  return sizeof(Proj) == 2 ? (static_cast<std::size_t>(n_proj) + 15) / 16 * 16
                           : static_cast<std::size_t>(n_proj);
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// One image's projections at its patch positions, as the search reads them,
// on cache-line boundaries.
template <class Proj> struct ProjectionStack {
  std::unique_ptr<Proj[], FreeDeleter> values;
  std::size_t stride = 0;
  PatchGrid grid;
  StackView<Proj> view() const { return {values.get(), stride, grid.positions()}; }
  void allocate(const PatchGrid& g, std::size_t s, int threads) {
    grid = g;
    stride = s;
    const std::size_t count = stride * grid.positions();
    values.reset(LargeAllocator<Proj>().allocate(std::max<std::size_t>(count, 1)));
    // Zero-filled in parallel: the padding stays 0, and the pages are touched by many threads.
    const int64_t columns = grid.cols;
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int64_t c = 0; c < columns; ++c) {
      const std::size_t first = std::size_t(c) * grid.rows * stride;
      std::memset(values.get() + first, 0, std::size_t(grid.rows) * stride * sizeof(Proj));
    }
  }
  void release() { values.reset(); }
};

// One plane of one image and the kernels projected from it.
template <class Proj> struct PlaneJob {
  ProjectionStack<Proj>* stack = nullptr;
  int32_t first_row = 0;  // of its kernels in the stack
  WalshHadamardCanvas canvas{};
  std::vector<uint8_t> canvas_image;
  std::vector<GckStep> steps;
  std::vector<int32_t> level, children;
  std::vector<std::vector<Proj>> images;  // canvas-sized, held while a later kernel needs it
};

// How deep each kernel lies in the step tree (the box kernel at 0), and how
// many kernels are derived from it.
void step_tree(const std::vector<GckStep>& steps, std::vector<int32_t>& level,
               std::vector<int32_t>& children) {
  level.assign(steps.size(), 0);
  children.assign(steps.size(), 0);
  for (std::size_t k = 0; k < steps.size(); ++k)
    if (steps[k].source_kernel >= 0) {
      level[k] = level[steps[k].source_kernel] + 1;
      ++children[steps[k].source_kernel];
    }
}

// The projections of every plane of the images onto their kernels, each
// plane on its own zero canvas, streamed into the stacks: the kernels of one
// depth of the step tree are computed in parallel (over both images), then
// gathered at the patch positions, and every projection image that no later
// kernel derives from is released.
template <class Proj>
void project(const std::vector<const ImageView*>& images,
             std::vector<ProjectionStack<Proj>*> stacks, ColourHandling colour, int32_t side,
             const std::vector<int32_t>& kernels, int threads) {
  const int32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0);
  std::vector<PlaneJob<Proj>> jobs;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const ImageView& image = *images[i];
    stacks[i]->allocate(patch_grid(image, side), stack_stride<Proj>(n_proj), threads);
    const std::vector<uint8_t> planes = projection_planes(image, colour);
    const std::size_t plane_size = static_cast<std::size_t>(image.rows) * image.cols;
    int32_t row = 0;
    for (int32_t ch = 0; ch < image.channels; ++ch) {
      PlaneJob<Proj> job;
      job.stack = stacks[i];
      job.first_row = row;
      row += kernels[ch];
      job.canvas = walsh_hadamard_canvas(side, image.rows, image.cols);
      job.canvas_image = place_on_canvas(planes.data() + ch * plane_size, 1, job.canvas);
      job.steps = walsh_hadamard_steps(side, kernels[ch]);
      step_tree(job.steps, job.level, job.children);
      job.images.resize(job.steps.size());
      jobs.push_back(std::move(job));
    }
  }
  int32_t deepest = 0;
  for (const auto& job : jobs)
    deepest = std::max(deepest, *std::max_element(job.level.begin(), job.level.end()));
  for (int32_t depth = 0; depth <= deepest; ++depth) {
    std::vector<std::pair<std::size_t, std::size_t>> work;  // (job, kernel)
    for (std::size_t j = 0; j < jobs.size(); ++j)
      for (std::size_t k = 0; k < jobs[j].steps.size(); ++k)
        if (jobs[j].level[k] == depth) work.emplace_back(j, k);
    const int64_t count = static_cast<int64_t>(work.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int64_t w = 0; w < count; ++w) {
      PlaneJob<Proj>& job = jobs[work[w].first];
      const GckStep& step = job.steps[work[w].second];
      std::vector<Proj>& out = job.images[work[w].second];
      out.assign(job.canvas_image.size(), Proj{0});
      const Proj* source = step.source_kernel < 0 ? nullptr : job.images[step.source_kernel].data();
      walsh_hadamard_projection(job.canvas_image, job.canvas, 1, step, source, out.data());
    }
    for (ProjectionStack<Proj>* stack : stacks) {
      const int64_t columns = stack->grid.cols;
      const int32_t rows = stack->grid.rows;
#pragma omp parallel for schedule(static) num_threads(threads)
      for (int64_t c = 0; c < columns; ++c)
        for (const auto& [j, k] : work) {
          const PlaneJob<Proj>& job = jobs[j];
          if (job.stack != stack) continue;
          const Proj* from =
              job.images[k].data() + job.canvas.row_offset +
              static_cast<std::size_t>(job.canvas.rows) * (job.canvas.col_offset + c);
          Proj* to =
              stack->values.get() + (std::size_t(c) * rows) * stack->stride + job.first_row + k;
          for (int32_t r = 0; r < rows; ++r) to[std::size_t(r) * stack->stride] = from[r];
        }
    }
    for (const auto& [j, k] : work) {
      PlaneJob<Proj>& job = jobs[j];
      if (job.children[k] == 0) std::vector<Proj>().swap(job.images[k]);
      const int source = job.steps[k].source_kernel;
      if (source >= 0 && --job.children[source] == 0) std::vector<Proj>().swap(job.images[source]);
    }
  }
}

// The local refinement after each iteration of the tiled scan: 3 draws at
// each of the radii 16, 8, 4, 2, 1 around every best match. On castel 0 -> 5
// it raises the exact hits from 0.69 to 0.77 (cube 0 -> 10: 0.32 to 0.54)
// for about a tenth of the search time.
constexpr int32_t kRefineRadius = 16, kRefineDraws = 3;

// Strip width of the tiled scan: fixed by A's size alone, so that the field
// does not depend on the threads.
int32_t strip_columns(int32_t cols) { return std::max<int32_t>(16, (cols + 127) / 128); }

// The search's views of the pipeline's buffers.
KListsView lists_view(KLists& lists, const PatchGrid& grid) {
  return {lists.errors.data(),
          lists.errors.size(),
          lists.matches.data(),
          lists.matches.size(),
          static_cast<uint32_t>(lists.k),
          grid.rows,
          grid.cols};
}
template <class Proj> ProjectionStackView<Proj> stack_view(const ProjectionStack<Proj>& stack) {
  return {stack.values.get(), static_cast<int32_t>(stack.stride),
          static_cast<int32_t>(stack.grid.positions())};
}
CodebookView codebook_view(const LargeVector<uint32_t>& codebook, const PatchGrid& grid) {
  return {codebook.data(), codebook.size(), grid.rows};
}
HashTableView table_view(const LargeVector<uint32_t>& table, int32_t bins) {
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
SeedRelayPass<Proj> module_pass(KLists& lists, const ProjectionStack<Proj>& a,
                                const ProjectionStack<Proj>& b, const HashTables& tables,
                                int32_t min_distance) {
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
  const int threads = o.threads;
  report(o, MatchStage::projections);
  auto start = Clock::now();
  const std::vector<int32_t> kernels = kernels_per_channel(a.channels, o);
  ProjectionStack<Proj> stack_a, stack_b;
  if (o.same_image)
    project<Proj>({&a}, {&stack_a}, o.colour, o.patch_side, kernels, threads);
  else
    project<Proj>({&a, &b}, {&stack_a, &stack_b}, o.colour, o.patch_side, kernels, threads);
  const ProjectionStack<Proj>& target = o.same_image ? stack_a : stack_b;
  field.times.projection = seconds_since(start);

  report(o, MatchStage::hashing);
  start = Clock::now();
  const HashPlan plan = hash_plan(stack_a.view(), o);
  const std::vector<uint32_t> bin_table = plan.bin_table();
  field.times.hashing = seconds_since(start);

  const MatchLimits limits = match_limits(a, o.same_image ? a : b, o);
  const std::vector<uint32_t> places =
      limits.limited() ? candidate_places(limits) : std::vector<uint32_t>();
  const CandidateFilter filter(limits, places);
  const CandidateFilter* limited = limits.limited() ? &filter : nullptr;
  KLists lists = initial_lists(stack_a.grid, target.grid, o);
  warm_start(lists, stack_a.view(), target.view(), limits, o);
  const SeedRelayMode mode = search_member(o).mode();
  const int32_t min_distance = o.same_image ? o.min_distance : 0;
  // The pipeline's engine serves the members without the same-image sources
  // and the exclusion radius, on int16 projections; the others run the module engine.
  const bool own_engine = sizeof(Proj) == 2 && !mode.matches_of_matches && min_distance == 0;
  const ScanPlan scan{o.sequential ? 0 : strip_columns(stack_a.grid.cols), threads};
  const auto own_view = [&](const auto& pass) {  // int16 passes only
    FieldSearchPass view = field_search_view(pass, mode.four_shifts);
    view.limits = limited;
    return view;
  };
  LargeVector<uint32_t> snapshot;
  for (int32_t iteration = 0; iteration < o.iterations; ++iteration) {
    report(o, MatchStage::search, iteration, o.iterations);
    start = Clock::now();
    HashTables tables;
    tables.bins = int32_t(1) << plan.table_bits;
    tables.codebook_a = codebook(stack_a.view(), plan, iteration, bin_table, threads);
    if (!o.same_image)
      tables.codebook_b = codebook(target.view(), plan, iteration, bin_table, threads);
#pragma omp parallel sections num_threads(std::min(threads, 2))
    {
#pragma omp section
      tables.table_a = filled_table(tables.codebook_a, stack_a.grid, plan.table_bits);
#pragma omp section
      if (!o.same_image)
        tables.table_b = filled_table(tables.codebook_b, target.grid, plan.table_bits);
    }
    if (o.same_image) {
      tables.codebook_b = tables.codebook_a;
      tables.table_b = tables.table_a;
    }
    field.times.hashing += seconds_since(start);
    start = Clock::now();
    SeedRelayPass<Proj> pass = module_pass(lists, stack_a, target, tables, min_distance);
    if (iteration == 0)
      validate_seed_relay(pass, mode, search_names());  // later iterations build their tables alike
    for (bool downward : {true, false}) {
      if constexpr (sizeof(Proj) == 2) {
        if (own_engine) {
          field_search_pass(own_view(pass), downward, scan, snapshot);
          continue;
        }
      }
      pass.downward = downward;
      if (limited) {
        seed_relay::NoTally tally;
        seed_relay::run_engine(pass, mode, tally, filter);
      } else {
        seed_relay_pass(pass, mode);
      }
    }
    if constexpr (sizeof(Proj) == 2) {
      if (own_engine && !o.sequential)
        refine_lists(own_view(pass), uint32_t(iteration), kRefineRadius, kRefineDraws, threads);
    }
    field.times.search += seconds_since(start);
  }
  field.hash_widths = plan.widths;
  field.hash_offsets = plan.offsets;
  LargeVector<uint32_t>().swap(snapshot);
  stack_a.release();
  stack_b.release();

  report(o, MatchStage::error);
  start = Clock::now();
  measure_field(a, o.same_image ? a : b, lists, stack_a.grid, target.grid, field, threads,
                limits.limited() ? &limits : nullptr);
  field.times.error = seconds_since(start);
  return field;
}

}  // namespace

int32_t default_threads() {
  if (const char* env = std::getenv("OMP_NUM_THREADS")) {
    const int n = std::atoi(env);  // "4" or the first of a list "4,2"
    if (n > 0) return n;
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, omp_get_num_procs());
}

int64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return int64_t(1) << 62;
  return int64_t(pages) * page / 4 * 3;
}

int64_t estimated_memory(const ImageView& a, const ImageView& b_given,
                         const MatchOptions& options) {
  const ImageView& b = options.same_image ? a : b_given;
  const MatchOptions o = resolved_options(a, b, options);
  const int64_t side = o.patch_side;
  const int64_t bytes = side <= 8 ? 2 : 4;
  const std::vector<int32_t> kernels = kernels_per_channel(a.channels, o);
  const int64_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0);
  const int64_t stride = bytes == 2 ? (n_proj + 15) / 16 * 16 : n_proj;
  const int64_t n_a = int64_t(a.rows - side + 1) * (a.cols - side + 1);
  const int64_t n_b = o.same_image ? 0 : int64_t(b.rows - side + 1) * (b.cols - side + 1);
  const int64_t stacks = (n_a + n_b) * stride * bytes;
  // Projection: the canvases of every plane, and at each depth of the step
  // tree the projection images computed or still to be derived from.
  int64_t canvases = 0, live = 0;
  for (const ImageView* image : {&a, &b}) {
    if (image == &b && o.same_image) break;
    const int64_t cells = int64_t(image->rows + 3 * side - 1) * (image->cols + 3 * side - 1);
    canvases += cells * image->channels * 2;  // the planes and their uint8 canvases
    int64_t most = 0;
    for (int32_t ch = 0; ch < image->channels; ++ch) {
      std::vector<int32_t> level, children;
      const std::vector<GckStep> steps = walsh_hadamard_steps(static_cast<int>(side), kernels[ch]);
      step_tree(steps, level, children);
      const int32_t deepest = *std::max_element(level.begin(), level.end());
      for (int32_t depth = 0; depth <= deepest; ++depth) {
        int64_t held = 0;
        for (std::size_t k = 0; k < steps.size(); ++k) {
          bool needed_later = false;
          for (std::size_t c = 0; c < steps.size(); ++c)
            needed_later |= steps[c].source_kernel == int(k) && level[c] > depth;
          held += level[k] == depth || (level[k] < depth && needed_later);
        }
        most = std::max(most, held);
      }
      live += most * cells * bytes;
    }
  }
  const int64_t projection = stacks + canvases + live;
  const int64_t lists = n_a * o.list_length * 8;
  const int32_t level_bits = std::min(
      22 / kHashedProjections, (o.table_bits + kHashedProjections - 1) / kHashedProjections + 1);
  const int64_t tables = (n_a + n_b) * 4 + 2 * (int64_t(2 * kEntriesPerBin * 4) << o.table_bits) +
                         (int64_t(4) << (level_bits * kHashedProjections));
  const int64_t snapshot = o.sequential ? 0 : (n_a / 2 + int64_t(a.rows) * 128) * o.list_length * 4;
  const int64_t search = stacks + lists + tables + snapshot;
  const int64_t measure = lists + n_a * o.k * 20;
  return std::max({projection, search, measure});
}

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
  if (o.exact) return exact_field(a, b, o);
  return search_member(o).projections == ProjectionType::int16
             ? run<int16_t>(a, b, o, std::move(field))
             : run<int32_t>(a, b, o, std::move(field));
}

}  // namespace patchfield
