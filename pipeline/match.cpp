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
#include "pipeline/hash_tables.h"
#include "pipeline/match_limits.h"
#include "pipeline/measured_field.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_start.h"
#include "projection/mixed_rows.h"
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
template <class Proj> constexpr std::size_t stack_tail() { return kRowTailBytes / sizeof(Proj); }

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
  // Uninitialised but for the zero tail that vector reads of the last row
  // may reach: project_patches writes every value, the padding included.
  void allocate(const PatchGrid& g, std::size_t s) {
    grid = g;
    stride = s;
    const std::size_t used = stride * grid.positions(), tail = stack_tail<Proj>();
    values.reset(LargeAllocator<Proj>().allocate(used + tail));
    std::fill_n(values.get() + used, tail, Proj{0});
  }
  void release() { values.reset(); }
};

// The tiled scan compares mixed rows; the sequential scan (the driver's
// field), the module scan's members and the stacks of patch side 16 whole
// projections.
bool uses_mixed_rows(const MatchOptions& resolved) {
  const SeedRelayMember& member = search_member(resolved);
  return !resolved.sequential && member.projections == ProjectionType::int16 &&
         !member.mode().matches_of_matches;
}

// The local refinement after every visit of the tiled scan: 2 draws at each
// of the radii 32, 16, ..., 1 around the best match. Inside the scan, a
// refined match is relayed at once to the next positions: with one
// iteration it lifts the exact hits on castel 0 -> 5 from 0.69 to 0.78
// (cube 0 -> 10: 0.28 to 0.53; bench/RESULTS.md). The radius 32 makes up
// for the narrow strips (cube: 0.505 with radii up to 16).
constexpr int32_t kRefineRadius = 32, kRefineDraws = 2;

// Strip width of the tiled scan: fixed by A's size alone, so that the field
// does not depend on the threads. A pass waits at each half for its slowest
// thread, so the strips are narrow: castel's 633 columns make 40 strips of 8
// per half, which 15 threads take in 3 rounds at 89 % of their time (20 of
// 16 columns: 2 rounds at 67 %, the search 14 % slower on castel 0 -> 5).
int32_t strip_columns(int32_t cols) { return std::max<int32_t>(8, (cols + 255) / 256); }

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
CodebookView codebook_view(const LargeArray<uint32_t>& codebook, const PatchGrid& grid) {
  return {codebook.data(), codebook.size(), grid.rows};
}
HashTableView table_view(const LargeArray<uint32_t>& table, int32_t bins) {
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
  std::size_t stride = stack_stride<Proj>(std::accumulate(kernels.begin(), kernels.end(), 0));
  const bool mixed = uses_mixed_rows(o);
  MixedRows format;
  if (mixed) {
    format = sampled_mixed_rows(a, o.colour, o.patch_side, kernels, threads);
    stride = format.row_units();
  }
  ProjectionStack<Proj> stack_a, stack_b;
  stack_a.allocate(patch_grid(a, o.patch_side), stride);
  if (!o.same_image) stack_b.allocate(patch_grid(b, o.patch_side), stride);
  std::vector<const ImageView*> images{&a};
  std::vector<Proj*> stacks{stack_a.values.get()};
  if (!o.same_image) {
    images.push_back(&b);
    stacks.push_back(stack_b.values.get());
  }
  if constexpr (sizeof(Proj) == 2) {
    if (mixed) project_patches(images, stacks, format, o.colour, o.patch_side, kernels, threads);
  }
  if (!mixed)
    project_patches<Proj>(images, stacks, stride, o.colour, o.patch_side, kernels, threads);
  const ProjectionStack<Proj>& target = o.same_image ? stack_a : stack_b;
  field.times.projection = seconds_since(start);

  report(o, MatchStage::hashing);
  start = Clock::now();
  const HashPlan plan = hash_plan(stack_a.view(), o, threads);
  field.times.hashing = seconds_since(start);

  // The search's time includes its starting lists and limits.
  start = Clock::now();
  const MatchLimits limits = match_limits(a, o.same_image ? a : b, o);
  const std::vector<uint32_t> places =
      limits.limited() ? candidate_places(limits) : std::vector<uint32_t>();
  const CandidateFilter filter(candidate_limits(limits, places));
  const CandidateFilter* limited = limits.limited() ? &filter : nullptr;
  KLists lists = initial_lists(stack_a.grid, target.grid, o, threads);
  warm_start(lists, stack_a.view(), target.view(), limits, o, mixed ? &format : nullptr);
  const SeedRelayMode mode = search_member(o).mode();
  const int32_t min_distance = o.same_image ? o.min_distance : 0;
  // The engine's strip scan serves the members on int16 projections but
  // those with the matches of matches (a same-image mode without a minimum
  // distance, which the options never resolve to); the others run its
  // module scan.
  const bool strip_scan = sizeof(Proj) == 2 && !mode.matches_of_matches;
  ScanPlan scan;
  if (!o.sequential) {
    scan.strip_cols = strip_columns(stack_a.grid.cols);
    scan.skip_repeats = true;
    scan.refinement = {kRefineRadius, kRefineDraws, 0};
  }
  scan.threads = threads;
  PassPolicies policies;
  policies.mixed_rows = mixed ? &format : nullptr;
  policies.limits = limited;
  field.times.search = seconds_since(start);
  LargeArray<uint32_t> snapshot;
  HashTables tables;
  for (int32_t iteration = 0; iteration < o.iterations; ++iteration) {
    report(o, MatchStage::search, iteration, o.iterations);
    start = Clock::now();
    const StackView<Proj> view_b = target.view();
    hash_tables(stack_a.view(), stack_a.grid, o.same_image ? nullptr : &view_b, target.grid, plan,
                iteration, threads, tables, limits.limited() ? &limits : nullptr);
    field.times.hashing += seconds_since(start);
    start = Clock::now();
    SeedRelayPass<Proj> pass = module_pass(lists, stack_a, target, tables, min_distance);
    // The run builds every list, codebook and table itself, each value in
    // range by construction; later iterations build theirs alike.
    if (iteration == 0) validate_seed_relay_shapes(pass, mode, search_names());
    for (bool downward : {true, false}) {
      pass.downward = downward;
      if constexpr (sizeof(Proj) == 2) {
        if (strip_scan) {
          scan.refinement.round = uint32_t(2 * iteration + (downward ? 0 : 1));
          field_search_pass(pass, mode, policies, scan, snapshot);
          continue;
        }
      }
      if (limited) {
        seed_relay::NoTally tally;
        seed_relay::run_engine(pass, mode, tally, filter);
      } else {
        seed_relay_pass(pass, mode);
      }
    }
    field.times.search += seconds_since(start);
  }
  field.hash_widths = plan.widths;
  field.hash_offsets = plan.offsets;

  report(o, MatchStage::error);
  // The error's time includes freeing what the search used, and the lists after it.
  start = Clock::now();
  snapshot.release();
  tables = HashTables();
  stack_a.release();
  stack_b.release();
  measure_field(a, o.same_image ? a : b, lists, stack_a.grid, target.grid, field, threads,
                limits.limited() ? &limits : nullptr);
  lists = KLists();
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
  const int32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0);
  MixedRows format;
  format.narrow = uint32_t(std::max<int32_t>(0, n_proj - int32_t(kWideProjections)));
  const int64_t row_bytes =
      uses_mixed_rows(o) ? int64_t(format.row_bytes())
                         : int64_t(bytes == 2 ? stack_stride<int16_t>(n_proj) : n_proj) * bytes;
  const int64_t n_a = int64_t(a.rows - side + 1) * (a.cols - side + 1);
  const int64_t n_b = o.same_image ? 0 : int64_t(b.rows - side + 1) * (b.cols - side + 1);
  const int64_t stacks = (n_a + n_b) * row_bytes + 2 * int64_t(kRowTailBytes);
  // Projection: the stacks and the tile of projection images of each thread that gets one.
  const int64_t scratch = int64_t(projection_scratch_bytes(o.patch_side, kernels, bytes));
  std::size_t tiles = projection_tiles(patch_grid(a, o.patch_side), o.patch_side);
  if (!o.same_image) tiles += projection_tiles(patch_grid(b, o.patch_side), o.patch_side);
  const int64_t projection = stacks + std::min<int64_t>(o.threads, int64_t(tiles)) * scratch;
  const int64_t lists = n_a * o.list_length * 8;
  const int64_t tables = (n_a + n_b) * 4 + 2 * (int64_t(2 * kEntriesPerBin * 4) << o.table_bits);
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
