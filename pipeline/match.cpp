#include "pipeline/match.h"

#include <omp.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <numeric>
#include <optional>
#include <type_traits>

#include "pipeline/exact_field.h"
#include "pipeline/hash_tables.h"
#include "pipeline/match_limits.h"
#include "pipeline/match_workspace.h"
#include "pipeline/measured_field.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_passes.h"
#include "pipeline/search_start.h"
#include "pipeline/stage_progress.h"
#include "pipeline/work_team.h"
#include "projection/mixed_rows.h"
#include "search/seed_relay_members.h"

namespace patchfield {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const MatchOptions& o, MatchStage stage, int32_t done = 0, int32_t total = 1) {
  if (o.progress) o.progress(stage, done, total);
}

// Runs stage() and adds its seconds to `seconds`; returns what stage returns.
template <class Stage> auto timed(double& seconds, const Stage& stage) {
  const Clock::time_point start = Clock::now();
  if constexpr (std::is_void_v<decltype(stage())>) {
    stage();
    seconds += seconds_since(start);
  } else {
    auto result = stage();
    seconds += seconds_since(start);
    return result;
  }
}

// The tiled scan compares mixed rows; the sequential scan (the driver's
// field), the module scan's members and the stacks of patch side 16 whole
// projections.
bool uses_mixed_rows(const MatchOptions& resolved) {
  const SeedRelayMember& member = search_member(resolved);
  return !resolved.sequential && member.projections == ProjectionType::int16 &&
         !member.mode().matches_of_matches;
}

// Bytes per position of a stack of the run.
int64_t stack_row_bytes(int32_t channels, const MatchOptions& resolved) {
  const std::vector<int32_t> kernels = kernels_per_channel(channels, resolved);
  const int32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0);
  MixedRows format;
  format.narrow = uint32_t(std::max<int32_t>(0, n_proj - int32_t(kWideProjections)));
  if (uses_mixed_rows(resolved)) return int64_t(format.row_bytes());
  return resolved.patch_side <= 8 ? int64_t(stack_stride<int16_t>(n_proj)) * 2 : n_proj * 4;
}

int64_t stack_bytes(const ImageView& image, const MatchOptions& resolved) {
  return int64_t(patch_grid(image, resolved.patch_side).positions()) *
             stack_row_bytes(image.channels, resolved) +
         int64_t(kRowTailBytes);
}

// The bytes of the largest stage of a run (resolved options; b is a in the
// same-image mode), with A's stack held or in the streamed form.
int64_t stage_memory(const ImageView& a, const ImageView& b, const MatchOptions& o, bool streamed) {
  const int64_t side = o.patch_side;
  const int64_t bytes = side <= 8 ? 2 : 4;
  const std::vector<int32_t> kernels = kernels_per_channel(a.channels, o);
  const int64_t row_bytes = stack_row_bytes(a.channels, o);
  const PatchGrid grid_a = patch_grid(a, o.patch_side);
  const int64_t n_a = int64_t(grid_a.positions());
  const int64_t n_b = o.same_image ? 0 : int64_t(b.rows - side + 1) * (b.cols - side + 1);
  const int64_t a_row_bytes = streamed ? kHashedProjections * bytes : row_bytes;
  const int64_t stacks = n_a * a_row_bytes + n_b * row_bytes + 2 * int64_t(kRowTailBytes);
  // Projection: the stacks and the block's words of each thread that gets a
  // block, which the thread keeps for the next run (so every stage holds
  // them); in the streamed form the threads that project strips take words
  // for a strip's block, where it is the larger.
  const int64_t scratch = int64_t(projection_scratch_bytes(o.patch_side, kernels, bytes));
  std::size_t tiles = projection_tiles(grid_a, o.patch_side, kernels, bytes);
  if (!o.same_image)
    tiles += projection_tiles(patch_grid(b, o.patch_side), o.patch_side, kernels, bytes);
  const int32_t widest = widest_strip(o, grid_a.cols), strips = strips_at_once(o, grid_a.cols);
  const int64_t strip_threads = streamed ? strips : 0;
  const int64_t strip_block =
      streamed ? int64_t(StripProjections::block_bytes(grid_a, o.patch_side, kernels, widest)) : 0;
  const int64_t blocks = std::min<int64_t>(o.threads, int64_t(tiles) + strip_threads) * scratch +
                         strip_threads * std::max<int64_t>(0, strip_block - scratch);
  const int64_t projection = stacks + blocks;
  const int64_t lists = n_a * o.list_length * 8;
  const int64_t tables = (n_a + n_b) * 4 + 2 * (int64_t(2 * kEntriesPerBin * 4) << o.table_bits);
  // The tiled scan's snapshot: a list per entry of A's table.
  const int64_t snapshot =
      o.sequential ? 0 : (int64_t(kEntriesPerBin) << o.table_bits) * o.list_length * 4;
  // The streamed form's strips of A's rows (the warm start's are as wide,
  // and as many at once).
  const int64_t strip_rows = strip_threads * int64_t(StripProjections::rows_bytes(
                                                 grid_a, std::size_t(row_bytes / 2), widest));
  const int64_t search = stacks + lists + tables + snapshot + strip_rows + blocks;
  const int64_t measure = lists + n_a * o.k * 20 + blocks;
  return std::max({projection, search, measure});
}

// Whether a run has A's stack in the streamed form (resolved options): only
// where the strip scan reads int16 rows of a B of its own, and by default
// where the held form would need more than kStreamedAbove or the limit.
bool streams_a(const ImageView& a, const ImageView& b, const MatchOptions& o) {
  const SeedRelayMember& member = search_member(o);
  if (o.same_image || member.projections != ProjectionType::int16 ||
      member.mode().matches_of_matches || o.stack_form == StackForm::held)
    return false;
  if (o.stack_form == StackForm::streamed) return true;
  const int64_t held = stage_memory(a, b, o, false);
  return held > std::min(kStreamedAbove, o.max_memory) && stage_memory(a, b, o, true) < held;
}

// The bytes that a run with a workspace holds at its peak: the buffers of
// the stages stay in the pool until the field's outputs are written.
int64_t pooled_memory(const ImageView& a, const ImageView& b, const MatchOptions& resolved) {
  return estimated_memory(a, b, resolved) +
         int64_t(patch_grid(a, resolved.patch_side).positions()) * resolved.k * 20;
}

// The codebooks and tables of one iteration.
template <class Proj>
void iteration_tables(const ProjectionStacks<Proj>& stacks, const HashPlan& plan,
                      int32_t iteration, const MatchLimits& limits, int threads,
                      HashTables& tables) {
  const StackView<Proj> b = stacks.target().view();
  hash_tables(stacks.a.view(), stacks.a.grid, stacks.same_image ? nullptr : &b,
              stacks.target().grid, plan, iteration, threads, tables,
              limits.limited() ? &limits : nullptr);
}

// The run's stages in their order; b is a in the same-image mode. With a
// workspace, A's stack may be the one kept from the run before, and B's is
// kept for the next run once a sequence goes on (match_workspace.h).
template <class Proj>
Field run(const ImageView& a, const ImageView& b, const MatchOptions& o, Field field,
          MatchWorkspace* workspace) {
  StageTimes& times = field.times;
  report(o, MatchStage::projections);
  const bool mixed = uses_mixed_rows(o);
  // The streamed form keeps no stack from run to run: it is chosen for want of memory.
  const bool streamed = streams_a(a, b, o);
  const bool a_kept = workspace && !streamed && holds_frame(*workspace, a, o, mixed);
  const bool keep = a_kept && !o.same_image &&
                    pooled_memory(a, b, o) + stack_bytes(b, o) <= o.max_memory;
  ProjectionStacks<Proj> stacks = timed(times.projection, [&] {
    return workspace ? workspace_stacks<Proj>(*workspace, a, b, o, mixed, a_kept, keep, streamed)
                     : projection_stacks<Proj>(a, b, o, mixed, {}, streamed);
  });

  report(o, MatchStage::hashing);
  const HashPlan plan =
      timed(times.hashing, [&] { return hash_plan(stacks.a.view(), o, o.threads); });

  // The search's time includes its limits and starting lists.
  const MatchLimits limits = timed(times.search, [&] { return match_limits(a, b, o); });
  KLists lists = timed(times.search, [&] { return starting_lists(stacks, limits, o); });
  std::optional<SearchPasses<Proj>> search;
  timed(times.search, [&] { search.emplace(stacks, lists, limits, o); });
  HashTables tables;
  const int32_t units = search->iteration_units();
  StageProgress progress(o, MatchStage::search, 0, o.iterations * units);
  for (int32_t iteration = 0; iteration < o.iterations; ++iteration) {
    progress.report();
    timed(times.hashing,
          [&] { iteration_tables(stacks, plan, iteration, limits, o.threads, tables); });
    timed(times.search, [&] { search->iterate(tables, iteration, progress); });
  }
  field.hash_widths = plan.widths;
  field.hash_offsets = plan.offsets;

  report(o, MatchStage::error);
  // The error's time includes freeing what the search used, and the lists after it.
  timed(times.error, [&] {
    search.reset();
    tables = HashTables();
    if (workspace) keep_target(*workspace, b, o, mixed, stacks, keep);
    stacks.release();
    measure_field(a, b, lists, stacks.a.grid, stacks.target().grid, field, o.threads,
                  limits.limited() ? &limits : nullptr);
    lists = KLists();
  });
  return field;
}

Field run_match(const ImageView& a, const ImageView& b_given, const MatchOptions& options,
                MatchWorkspace* workspace) {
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
  // A workspace whose buffers would not fit beside the run is let go.
  std::optional<BufferPool::Use> pooled;
  if (workspace && pooled_memory(a, b, o) > o.max_memory) {
    workspace->release();
    workspace = nullptr;
  }
  if (workspace) pooled.emplace(workspace->pool);
  return search_member(o).projections == ProjectionType::int16
             ? run<int16_t>(a, b, o, std::move(field), workspace)
             : run<int32_t>(a, b, o, std::move(field), workspace);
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

void while_team_starts(int32_t threads, const std::function<void()>& meanwhile) {
  const int32_t team = threads > 0 ? threads : default_threads();
  WorkTeam::of_this_thread().start(team);
  // The OpenMP team of the stages after the matching (the tool's pictures):
  // its other threads have nothing to do, they start and wait at the end.
  std::exception_ptr failure;
#pragma omp parallel num_threads(team)
  if (omp_get_thread_num() == 0) {
    try {
      meanwhile();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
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
  return stage_memory(a, b, o, streams_a(a, b, o));
}

Field match(const ImageView& a, const ImageView& b, const MatchOptions& options) {
  return run_match(a, b, options, nullptr);
}

Field match(const ImageView& a, const ImageView& b, const MatchOptions& options,
            MatchWorkspace& workspace) {
  return run_match(a, b, options, &workspace);
}

}  // namespace patchfield
