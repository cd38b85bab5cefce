// One pass of each candidate-search family on two 640 x 480 video frames
// (castel 0 and 5) at the matching pipeline's settings: 32 Walsh-Hadamard
// projections of 8 x 8 patches (int16 and int32), 2^17 bins hashed as
// match() hashes, tables filled by bucket_fill, two entries per bin, k = 1
// and 4; and the pipeline's own pass against the module engine.
//
// Per benchmark (from the fastest of five passes): ns per visited pixel;
// candidate tests per pixel and per second; the shares of candidates refused
// by the duplicate test, by the exclusion radius and by the first term, and
// accepted; the cost of validate_seed_relay as a share of the pass; x_memcpy
// against a memcpy of the pass's sequential traffic (both k-lists, both
// stacks, both codebooks). The single-best benchmarks also time the k-best
// engine with k = 1 on the same lists (x_kbest_k1 < 1: the single-best list
// is faster). The counts come from a counting tally that the real build
// compiles away.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pipeline/field_search.h"
#include "pipeline/hash_tables.h"
#include "projection/walsh_hadamard.h"
#include "search/seed_relay.h"
#include "search/seed_relay_engine.h"
#include "search/seed_relay_members.h"
#include "tools/image_io/image_io.h"

namespace {

using namespace patchfield;

// The matching pipeline's settings: 32 projections, 2^17 bins hashed as
// match() hashes (pipeline/hash_tables.h), frames 0 and 5.
constexpr int kSide = 8;
constexpr int kProjections = 32;
constexpr int kSignBits = 17;
constexpr int kEntries = 2;
constexpr int kFrames[2] = {0, 5};

struct Frame {
  int32_t rows = 0, cols = 0;
  std::vector<int32_t> stack32;  // kProjections x pixels
  std::vector<int16_t> stack16;
  std::vector<uint32_t> codebook;
  std::vector<uint32_t> table;  // (1 << kSignBits) x kEntries, 1-based pixels
};

std::vector<uint8_t> frame_pixels(int index, int32_t& rows, int32_t& cols) {
  const char* env = std::getenv("PATCHFIELD_IMAGES");
  const std::string folder = env && *env ? env : "/usr/share/visp-images-data/ViSP-images";
  const std::string path =
      folder + "/mbt-depth/castel/castel/image_000" + std::to_string(index) + ".pgm";
  try {
    auto image = io::read_image(path);
    rows = image.rows;
    cols = image.cols;
    return image.pixels;
  } catch (const std::exception&) {
    // No visp-images-data: a smooth synthetic frame of the same size.
    rows = 480;
    cols = 640;
    std::vector<uint8_t> pixels(static_cast<std::size_t>(rows) * cols);
    std::mt19937 rng(index);
    for (std::size_t p = 0; p < pixels.size(); ++p) {
      const double i = p % rows, j = p / rows;
      pixels[p] = static_cast<uint8_t>(
          128 + 60 * std::sin(i / 17.0 + index * 0.1) * std::cos(j / 23.0) + rng() % 16);
    }
    return pixels;
  }
}

Frame make_frame(int index) {
  Frame f;
  const std::vector<uint8_t> pixels = frame_pixels(index, f.rows, f.cols);
  const auto canvas = walsh_hadamard_canvas(kSide, f.rows, f.cols);
  const auto padded = place_on_canvas(pixels.data(), 1, canvas);
  const auto steps = walsh_hadamard_steps(kSide, kProjections);
  const std::size_t n = static_cast<std::size_t>(f.rows) * f.cols;
  const auto projections = walsh_hadamard_projections<int32_t>(padded, canvas, 1, steps);
  f.stack32.resize(n * kProjections);
  std::vector<int32_t> region(n);
  for (int k = 0; k < kProjections; ++k) {
    image_region(projections[k].data(), canvas, 0, region.data());
    for (std::size_t p = 0; p < n; ++p) f.stack32[p * kProjections + k] = region[p];
  }
  f.stack16.assign(f.stack32.begin(), f.stack32.end());  // |value| <= 64 * 255: exact
  // The codebook and table of the pipeline's first iteration, with A's widths.
  static HashPlan plan;
  if (plan.widths.empty()) {
    MatchOptions o;
    o.table_bits = kSignBits;
    o.iterations = 1;
    plan = hash_plan(StackView<int32_t>{f.stack32.data(), kProjections, n}, o);
  }
  const LargeVector<uint32_t> codebook = patchfield::codebook(
      StackView<int32_t>{f.stack32.data(), kProjections, n}, plan, 0, plan.bin_table(), 1);
  const LargeVector<uint32_t> table = filled_table(codebook, PatchGrid{f.rows, f.cols}, kSignBits);
  f.codebook.assign(codebook.begin(), codebook.end());
  f.table.assign(table.begin(), table.end());
  return f;
}

const Frame& frame(int index) {
  static const Frame frames[2] = {make_frame(kFrames[0]), make_frame(kFrames[1])};
  return frames[index];
}

// The k-lists of A after two warm-up passes, so that every benchmark times
// a pass in the middle of a run, not the first.
struct Lists {
  std::vector<uint32_t> errors, mapping;
};

template <class Proj> ProjectionStackView<Proj> stack_view(const Frame& f) {
  const int32_t pixels = f.rows * f.cols;
  if constexpr (sizeof(Proj) == 2) {
    return {f.stack16.data(), kProjections, pixels};
  } else {
    return {f.stack32.data(), kProjections, pixels};
  }
}
CodebookView codebook_view(const Frame& f) {
  return {f.codebook.data(), f.codebook.size(), f.rows};
}
HashTableView table_view(const Frame& f) { return {f.table.data(), 1 << kSignBits, kEntries}; }

template <class Proj>
SeedRelayPass<Proj> make_pass(Lists& lists, uint32_t k, bool same_image, int32_t radius) {
  const Frame& a = frame(0);
  const Frame& b = frame(same_image ? 0 : 1);
  SeedRelayPass<Proj> pass;
  pass.lists = {lists.errors.data(),
                lists.errors.size(),
                lists.mapping.data(),
                lists.mapping.size(),
                k,
                a.rows,
                a.cols};
  pass.stack_a = stack_view<Proj>(a);
  pass.stack_b = stack_view<Proj>(b);
  pass.codebook_a = codebook_view(a);
  pass.codebook_b = codebook_view(b);
  pass.table_a = table_view(a);
  pass.table_b = table_view(b);
  pass.entries_read = kEntries;
  pass.min_distance = radius;
  return pass;
}

template <class Proj>
Lists warmed_lists(const SeedRelayMode& mode, uint32_t k, bool same_image, int32_t radius) {
  const std::size_t n = frame(0).codebook.size();
  const uint32_t nb = static_cast<uint32_t>(frame(same_image ? 0 : 1).codebook.size());
  Lists lists{std::vector<uint32_t>(n * k, 0xffffffffu), std::vector<uint32_t>(n * k)};
  std::mt19937 rng(11);
  for (auto& m : lists.mapping) m = rng() % nb;
  for (bool downward : {true, false}) {
    SeedRelayPass<Proj> pass = make_pass<Proj>(lists, k, same_image, radius);
    pass.downward = downward;
    seed_relay_pass(pass, mode);
  }
  return lists;
}

struct CountingTally {
  uint64_t tests = 0, duplicates = 0, exclusions = 0, first_terms = 0, later_terms = 0, accepts = 0;
  void visiting(uint32_t) {}
  void tested() { ++tests; }
  void duplicate() { ++duplicates; }
  void excluded() { ++exclusions; }
  void first_term() { ++first_terms; }
  void later_term() { ++later_terms; }
  void accepted() { ++accepts; }
};

// The fastest of a few runs, each after an untimed setup.
template <class Setup, class Run> double best_seconds(int repeats, Setup&& setup, Run&& run) {
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    setup();
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

template <class Proj>
void BM_SeedRelay(benchmark::State& state, SeedRelayMode mode, bool same_image, int32_t radius) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  const Lists warm = warmed_lists<Proj>(mode, k, same_image, radius);
  Lists lists = warm;
  SeedRelayPass<Proj> pass = make_pass<Proj>(lists, k, same_image, radius);
  pass.downward = true;
  const auto restore = [&] {
    std::copy(warm.errors.begin(), warm.errors.end(), lists.errors.begin());
    std::copy(warm.mapping.begin(), warm.mapping.end(), lists.mapping.begin());
  };
  for (auto _ : state) {
    state.PauseTiming();
    restore();
    state.ResumeTiming();
    seed_relay_pass(pass, mode);
    benchmark::ClobberMemory();
  }

  const auto timed_pass = [&](const SeedRelayMode& m) {
    return best_seconds(5, restore, [&] { seed_relay_pass(pass, m); });
  };
  restore();
  CountingTally tally;
  seed_relay::run_engine(pass, mode, tally);
  restore();
  const double pass_seconds = timed_pass(mode);
  const double validate_seconds = best_seconds(
      5, [] {}, [&] { validate_seed_relay(pass, mode); });

  const Frame& a = frame(0);
  const double visited = double(a.rows - 1) * (a.cols - 1);
  const double tests = static_cast<double>(tally.tests);
  // Figures from the fastest of five passes: the machine may be shared.
  state.counters["ns_per_visited_px"] = pass_seconds / visited * 1e9;
  state.counters["tests_per_px"] = tests / visited;
  state.counters["Mtests_per_s"] = tests / pass_seconds * 1e-6;
  state.counters["dup_share"] = tally.duplicates / tests;
  if (radius > 0) state.counters["excluded_share"] = tally.exclusions / tests;
  state.counters["first_term_share"] = tally.first_terms / tests;
  state.counters["accepted_share"] = tally.accepts / tests;
  state.counters["validate_share"] = validate_seconds / pass_seconds;
  if (mode.single_best) {
    SeedRelayMode as_kbest = mode;
    as_kbest.single_best = false;
    // Alternated, so that both see the same load on a shared machine.
    double best = 1e30, kbest = 1e30;
    for (int round = 0; round < 5; ++round) {
      best = std::min(best, best_seconds(1, restore, [&] { seed_relay_pass(pass, mode); }));
      kbest = std::min(kbest, best_seconds(1, restore, [&] { seed_relay_pass(pass, as_kbest); }));
    }
    state.counters["x_kbest_k1"] = best / kbest;
  }
  const std::size_t n = a.codebook.size();
  const std::size_t list_bytes = lists.errors.size() * 8;
  const std::size_t read = list_bytes + 2 * n * kProjections * sizeof(Proj) + 2 * n * 4;
  const double memcpy_s = bench::memcpy_seconds(read, list_bytes);
  state.counters["x_memcpy"] = pass_seconds / memcpy_s;
}

// One benchmark per module, as its row of the member table runs it: the
// same-image members and those with a minimum distance (R = 4) search frame 0
// within itself.
void BM_Member(benchmark::State& state, const SeedRelayMember* member) {
  const bool same_image = member->sources == Sources::plus_matches_of_matches ||
                          member->exclusion == Exclusion::min_distance;
  const int32_t radius = member->exclusion == Exclusion::min_distance ? 4 : 0;
  if (member->projections == ProjectionType::int16) {
    BM_SeedRelay<int16_t>(state, member->mode(), same_image, radius);
  } else {
    BM_SeedRelay<int32_t>(state, member->mode(), same_image, radius);
  }
}

// The pipeline's pass (the strip scan, pipeline/field_search.h) on the same lists as
// the module engine (SeedRelay16s_KBest), timed alternately: x_module is
// its sequential scan's time over the module engine's (below 1: faster;
// both give the same lists), x_module_tiled the tiled scan's on all
// threads, x_module_portable the sequential scan without vector code, and
// x_module_own the pass as match() runs it by default, on one thread: the
// tiled scan with its own rules (each candidate tested once per visit, every
// visit refined at radii 32 to 1, 2 draws each; more tests, other lists);
// x_own_tiles is the tile scan's time (--tile-scan) over that default's,
// x_own_lean the lean scan's (--lean-scan) on lists of the same length (a
// run of the lean scan keeps one more slot by default: list 5 against 4).
// Arguments: list length, four shifts.
void BM_PipelinePass(benchmark::State& state) {
  const uint32_t k = static_cast<uint32_t>(state.range(0));
  const bool four = state.range(1) != 0;
  const SeedRelayMode mode{false, four, false};
  const Lists warm = warmed_lists<int16_t>(mode, k, false, 0);
  Lists lists = warm;
  SeedRelayPass<int16_t> module = make_pass<int16_t>(lists, k, false, 0);
  module.downward = true;
  const auto restore = [&] {
    std::copy(warm.errors.begin(), warm.errors.end(), lists.errors.begin());
    std::copy(warm.mapping.begin(), warm.mapping.end(), lists.mapping.begin());
  };
  LargeArray<uint32_t> snapshot;
  const int all = omp_get_num_procs();
  const ScanPlan tiled{std::max<int32_t>(8, (module.lists.cols + 255) / 256), all};
  ScanPlan own_rules{tiled.strip_cols, 1};
  own_rules.skip_repeats = true;
  own_rules.refinement = {32, 2, 0};
  ScanPlan in_tiles = own_rules;
  in_tiles.tiles = true;
  ScanPlan lean = own_rules;
  lean.lean = true;
  for (auto _ : state) {
    state.PauseTiming();
    restore();
    state.ResumeTiming();
    field_search_pass(module, mode, {}, ScanPlan{}, snapshot);
    benchmark::ClobberMemory();
  }
  double ours = 1e30, theirs = 1e30, spread = 1e30, portable = 1e30, by_default = 1e30,
         tiles = 1e30, leaner = 1e30;
  for (int round = 0; round < 5; ++round) {
    theirs = std::min(theirs, best_seconds(1, restore, [&] { seed_relay_pass(module, mode); }));
    ours = std::min(ours, best_seconds(1, restore, [&] {
                      field_search_pass(module, mode, {}, ScanPlan{}, snapshot);
                    }));
    portable = std::min(portable, best_seconds(1, restore, [&] {
                          field_search_pass(module, mode, {}, ScanPlan{}, snapshot, cpu::Isa::portable);
                        }));
    spread = std::min(
        spread, best_seconds(1, restore, [&] { field_search_pass(module, mode, {}, tiled, snapshot); }));
    by_default = std::min(by_default, best_seconds(1, restore, [&] {
                            field_search_pass(module, mode, {}, own_rules, snapshot);
                          }));
    tiles = std::min(tiles, best_seconds(1, restore, [&] {
                       field_search_pass(module, mode, {}, in_tiles, snapshot);
                     }));
    leaner = std::min(leaner, best_seconds(1, restore, [&] {
                        field_search_pass(module, mode, {}, lean, snapshot);
                      }));
  }
  const Frame& a = frame(0);
  const double visited = double(a.rows - 1) * (a.cols - 1);
  state.counters["ns_per_visited_px"] = ours / visited * 1e9;
  state.counters["module_ns_per_visited_px"] = theirs / visited * 1e9;
  state.counters["x_module"] = ours / theirs;
  state.counters["x_module_portable"] = portable / theirs;
  state.counters["x_module_tiled"] = spread / theirs;
  state.counters["x_module_own"] = by_default / theirs;
  state.counters["x_own_tiles"] = tiles / by_default;
  state.counters["x_own_lean"] = leaner / by_default;
  state.counters["threads"] = all;
}
BENCHMARK(BM_PipelinePass)
    ->ArgNames({"list", "four_shifts"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({5, 0})
    ->Args({8, 0})
    ->Args({4, 1})
    ->Unit(benchmark::kMillisecond);

const bool kRegistered = [] {
  for (const SeedRelayMember& m : kSeedRelayMembers) {
    const std::string width = m.projections == ProjectionType::int16 ? "Int16/" : "Int32/";
    auto* bench = benchmark::RegisterBenchmark((width + m.name).c_str(), BM_Member, &m);
    bench->Arg(1)->Unit(benchmark::kMillisecond);
    if (!m.single_best()) bench->Arg(4);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
