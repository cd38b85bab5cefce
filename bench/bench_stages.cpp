// The stages of match() around the search, on 1, 6 and all threads, against
// the chain as the modules run it on the same frames (castel 0 and 5, 8 x 8,
// 32 kernels, 2^17 bins) and against a memcpy of their traffic, measured in
// the same run:
//
// - BM_Projections: the tiled projections of both images into their stacks
//   (project_patches) against the whole image's canvas projected kernel
//   after kernel (walsh_hadamard_projections) and gathered into the same
//   stacks, on one thread. x_modules is our time over theirs; x_memcpy our
//   time over a memcpy of the stacks' bytes (what writing them costs at
//   least: a memcpy of half the pixels' and the stacks' bytes, on one
//   thread, bench_support.h).
// - BM_MixedProjections: the same into mixed rows, as match() runs it
//   (sampled_mixed_rows, then project_patches), against the same two
//   references (x_memcpy: the pixels read and the mixed rows written).
// - BM_HashTables: one iteration's codebooks and tables in one team
//   (hash_tables) against codebook and filled_table (map_bins over the bin
//   table, bucket_fill) on one thread.
// - BM_Errors: the true errors of lists of 4 slots from a real search (the
//   4 best of a k = 4 run) and the best of each (measure_field) against the
//   modules' mapping_ssd over the same 4 slots on one thread (x_modules), and
//   a memcpy of the lists read and the outputs written (x_memcpy).
//
//   OMP_WAIT_POLICY=passive build/bench/bench_stages
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "pipeline/hash_tables.h"
#include "pipeline/large_buffer.h"
#include "evaluate/mapping_error.h"
#include "pipeline/match.h"
#include "pipeline/measured_field.h"
#include "pipeline/search_start.h"
#include "pipeline/projection_stacks.h"
#include "projection/walsh_hadamard.h"
#include "tools/image_io/image_io.h"

namespace {

using namespace patchfield;

constexpr int32_t kSide = 8, kKernels = 32, kTableBits = 17;

struct Frames {
  io::Image a, b;
  bool read = false;
};

const Frames& frames() {
  static const Frames f = [] {
    Frames out;
    const char* env = std::getenv("PATCHFIELD_IMAGES");
    const std::string folder =
        (env && *env ? env : "/usr/share/visp-images-data/ViSP-images") +
        std::string("/mbt-depth/castel/castel/");
    try {
      out.a = io::read_image(folder + "image_0000.pgm");
      out.b = io::read_image(folder + "image_0005.pgm");
      out.read = true;
    } catch (const std::exception&) {
    }
    return out;
  }();
  return f;
}

ImageView view(const io::Image& image) {
  return {image.pixels.data(), image.rows, image.cols, image.channels};
}

int threads_of(const benchmark::State& state) {
  return state.range(0) ? static_cast<int>(state.range(0)) : default_threads();
}

double seconds(const std::function<void()>& run) {
  double best = 1e30;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The modules' projections of one grey image, gathered into its stack.
void whole_canvas_stack(const ImageView& image, int16_t* stack) {
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(kSide, image.rows, image.cols);
  const auto projections = walsh_hadamard_projections<int16_t>(
      place_on_canvas(image.pixels, 1, canvas), canvas, 1, walsh_hadamard_steps(kSide, kKernels));
  const PatchGrid grid = patch_grid(image, kSide);
  for (int32_t c = 0; c < grid.cols; ++c)
    for (int32_t k = 0; k < kKernels; ++k) {
      const int16_t* from = projections[k].data() + canvas.row_offset +
                            std::size_t(canvas.rows) * (canvas.col_offset + c);
      int16_t* to = stack + std::size_t(c) * grid.rows * kKernels + k;
      for (int32_t r = 0; r < grid.rows; ++r) to[std::size_t(r) * kKernels] = from[r];
    }
}

void BM_Projections(benchmark::State& state) {
  const Frames& f = frames();
  if (!f.read) return state.SkipWithError("the castel frames are not installed (visp-images-data)");
  const ImageView a = view(f.a), b = view(f.b);
  const std::size_t values = patch_grid(a, kSide).positions() * kKernels;
  LargeVector<int16_t> stack_a(values), stack_b(values);
  const int threads = threads_of(state);
  const auto ours = [&] {
    project_patches<int16_t>({&a, &b}, {stack_a.data(), stack_b.data()}, kKernels,
                             ColourHandling::luma_chroma, kSide, {kKernels}, threads);
  };
  for (auto _ : state) {
    ours();
    benchmark::DoNotOptimize(stack_a.data());
  }
  const double modules = seconds([&] {
    whole_canvas_stack(a, stack_a.data());
    whole_canvas_stack(b, stack_b.data());
  });
  state.counters["x_modules"] = benchmark::Counter(
      modules * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double copy = bench::memcpy_seconds(a.rows * std::size_t(a.cols) * 2,
                                            2 * values * sizeof(int16_t));
  state.counters["x_memcpy"] = benchmark::Counter(
      copy * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_MixedProjections(benchmark::State& state) {
  const Frames& f = frames();
  if (!f.read) return state.SkipWithError("the castel frames are not installed (visp-images-data)");
  const ImageView a = view(f.a), b = view(f.b);
  const std::size_t positions = patch_grid(a, kSide).positions();
  const int threads = threads_of(state);
  MixedRows format;
  LargeVector<int16_t> stack_a, stack_b;
  const auto ours = [&] {
    format = sampled_mixed_rows(a, ColourHandling::luma_chroma, kSide, {kKernels}, threads);
    stack_a.resize(positions * format.row_units());
    stack_b.resize(positions * format.row_units());
    project_patches({&a, &b}, {stack_a.data(), stack_b.data()}, format,
                    ColourHandling::luma_chroma, kSide, {kKernels}, threads);
  };
  for (auto _ : state) {
    ours();
    benchmark::DoNotOptimize(stack_a.data());
  }
  LargeVector<int16_t> whole_a(positions * kKernels), whole_b(positions * kKernels);
  const double modules = seconds([&] {
    whole_canvas_stack(a, whole_a.data());
    whole_canvas_stack(b, whole_b.data());
  });
  state.counters["x_modules"] = benchmark::Counter(
      modules * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  const double copy = bench::memcpy_seconds(a.rows * std::size_t(a.cols) * 2,
                                            2 * positions * format.row_bytes());
  state.counters["x_memcpy"] = benchmark::Counter(
      copy * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_HashTables(benchmark::State& state) {
  const Frames& f = frames();
  if (!f.read) return state.SkipWithError("the castel frames are not installed (visp-images-data)");
  const ImageView a = view(f.a), b = view(f.b);
  const PatchGrid grid_a = patch_grid(a, kSide), grid_b = patch_grid(b, kSide);
  LargeVector<int16_t> stack_a(grid_a.positions() * kKernels),
      stack_b(grid_b.positions() * kKernels);
  project_patches<int16_t>({&a, &b}, {stack_a.data(), stack_b.data()}, kKernels,
                           ColourHandling::luma_chroma, kSide, {kKernels}, default_threads());
  const StackView<int16_t> view_a{stack_a.data(), kKernels, grid_a.positions()},
      view_b{stack_b.data(), kKernels, grid_b.positions()};
  MatchOptions o;
  o.table_bits = kTableBits;
  o.iterations = 1;
  const HashPlan plan = hash_plan(view_a, o);
  const int threads = threads_of(state);
  HashTables tables;
  for (auto _ : state) {
    hash_tables(view_a, grid_a, &view_b, grid_b, plan, 0, threads, tables);
    benchmark::DoNotOptimize(tables.table_b.data());
  }
  const std::vector<uint32_t> bins = plan.bin_table();
  const double modules = seconds([&] {
    const LargeVector<uint32_t> codebook_a = codebook(view_a, plan, 0, bins, 1),
                                codebook_b = codebook(view_b, plan, 0, bins, 1);
    benchmark::DoNotOptimize(filled_table(codebook_a, grid_a, kTableBits).data());
    benchmark::DoNotOptimize(filled_table(codebook_b, grid_b, kTableBits).data());
  });
  state.counters["x_modules"] = benchmark::Counter(
      modules * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Errors(benchmark::State& state) {
  const Frames& f = frames();
  if (!f.read) return state.SkipWithError("the castel frames are not installed (visp-images-data)");
  const ImageView a = view(f.a), b = view(f.b);
  const PatchGrid grid_a = patch_grid(a, kSide), grid_b = patch_grid(b, kSide);
  constexpr int32_t kSlots = 4;
  MatchOptions o;
  o.k = kSlots;
  o.list_length = kSlots;
  const Field four = match(a, b, o);
  KLists lists;
  lists.k = kSlots;
  lists.matches = LargeArray<uint32_t>(four.match_row.size());
  for (std::size_t i = 0; i < four.match_row.size(); ++i)
    lists.matches[i] = uint32_t(four.match_col[i]) * grid_b.rows + uint32_t(four.match_row[i]);
  const int threads = threads_of(state);
  Field field;
  field.patch_side = kSide;
  for (auto _ : state) {
    measure_field(a, b, lists, grid_a, grid_b, field, threads);
    benchmark::DoNotOptimize(field.ssd.data());
  }
  // The modules: one whole-image mapping_ssd per slot, on 1-based matches.
  std::vector<std::vector<uint16_t>> rows(kSlots), cols(kSlots);
  const std::size_t pixels = std::size_t(a.rows) * a.cols;
  for (int32_t s = 0; s < kSlots; ++s) {
    rows[s].assign(pixels, 1);
    cols[s].assign(pixels, 1);
    for (int32_t c = 0; c < grid_a.cols; ++c)
      for (int32_t r = 0; r < grid_a.rows; ++r) {
        const std::size_t slot = four.slot(r, c, s), at = r + std::size_t(a.rows) * c;
        rows[s][at] = uint16_t(four.match_row[slot] + 1);
        cols[s][at] = uint16_t(four.match_col[slot] + 1);
      }
  }
  std::vector<uint64_t> ssd(pixels);
  const double modules = seconds([&] {
    for (int32_t s = 0; s < kSlots; ++s) {
      const PatchField slot{rows[s].data(), pixels, cols[s].data(), pixels, 0, kSide - 1, kSide};
      mapping_ssd(a, b, slot, ssd.data());
    }
    benchmark::DoNotOptimize(ssd.data());
  });
  state.counters["x_modules"] = benchmark::Counter(
      modules * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // Read: the lists; written: a row, a column, an error and an SSD per position.
  const double copy = bench::memcpy_seconds(grid_a.positions() * kSlots * 4,
                                            grid_a.positions() * 20);
  state.counters["x_memcpy"] = benchmark::Counter(
      copy * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Argument: threads, 0 for all (the processors of the affinity mask); 6 is a
// share of a machine that others use too.
BENCHMARK(BM_Projections)->ArgName("threads")->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MixedProjections)->ArgName("threads")->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HashTables)->ArgName("threads")->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Errors)->ArgName("threads")->Arg(1)->Arg(6)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
