#include "pipeline/projection_stacks.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "pipeline/hash_tables.h"
#include "pipeline/work_team.h"
#include "projection/sliding_projections.h"

namespace patchfield {

PatchGrid patch_grid(const ImageView& image, int32_t side) {
  return PatchGrid{image.rows - side + 1, image.cols - side + 1};
}

std::vector<uint8_t> projection_planes(const ImageView& image, ColourHandling colour) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<uint8_t> out(image.pixels, image.pixels + plane * image.channels);
  if (image.channels != 3 || colour != ColourHandling::luma_chroma) return out;
  for (int32_t ch = 0; ch < 3; ++ch)
    for (std::size_t i = 0; i < plane; ++i)
      out[i + ch * plane] = projection_plane_pixel(image, colour, ch, i);
  return out;
}

namespace {

// Side of the square tiles of patch positions whose projections give the
// steps of the mixed rows (sampled_mixed_rows): 16 tiles of 64 x 64
// positions are enough for steps within a few percent, and cost little
// beside a 640 x 480 pair's 160 tiles.
int32_t sampled_tile(int32_t side) { return std::max(64, 8 * side); }
constexpr std::size_t kSampledTiles = 16;

// The blocks of positions that a thread projects at once: 64 rows, and as
// many columns (64 at most, 8 at least) as keep its blocks of words (the
// pixels, zeros, the transforms' scratch, every projection of every plane
// and the packed narrow values) within about 1 MiB, its second-level cache.
constexpr int32_t kBlockRows = 64;
constexpr std::size_t kBlockBudget = std::size_t(1) << 20;

struct ProjectionPlan {
  int32_t side;
  std::vector<SlidingProjections> planes;
  std::size_t n_proj = 0, scratch = 0, narrow_units = 0;
  std::size_t blocks = 0;  // of words per thread
  int32_t block_cols = 8;
  std::size_t block_words(int32_t rows, int32_t cols) const {
    return std::size_t(rows + side - 1) * (cols + side - 1);
  }
};

ProjectionPlan projection_plan(int32_t side, const std::vector<int32_t>& kernels,
                               std::size_t word) {
  ProjectionPlan plan;
  plan.side = side;
  for (int32_t n : kernels) {
    plan.planes.emplace_back(side, n);
    plan.scratch = std::max(plan.scratch, std::size_t(plan.planes.back().scratch_blocks()));
    plan.n_proj += std::size_t(n);
  }
  // pixels, zeros, scratch, projections, and (16-bit words) the packed narrow values
  if (word == 2 && plan.n_proj > kWideProjections)
    plan.narrow_units = (plan.n_proj - kWideProjections + 1) / 2;
  plan.blocks = 2 + plan.scratch + plan.n_proj + plan.narrow_units;
  for (plan.block_cols = 64; plan.block_cols > 8; plan.block_cols /= 2)
    if (plan.blocks * plan.block_words(kBlockRows, plan.block_cols) * word <= kBlockBudget) break;
  return plan;
}

}  // namespace

std::size_t projection_scratch_bytes(int32_t side, const std::vector<int32_t>& kernels,
                                     std::size_t projection_bytes) {
  const ProjectionPlan plan = projection_plan(side, kernels, projection_bytes);
  return plan.blocks * plan.block_words(kBlockRows, plan.block_cols) * projection_bytes;
}

std::size_t projection_tiles(const PatchGrid& grid, int32_t side,
                             const std::vector<int32_t>& kernels, std::size_t projection_bytes) {
  const int32_t cols = projection_plan(side, kernels, projection_bytes).block_cols;
  return std::size_t((grid.rows + kBlockRows - 1) / kBlockRows) * ((grid.cols + cols - 1) / cols);
}

namespace {

// A block of positions of image `image`: rows x cols from (row, col).
struct ProjectionTile {
  std::size_t image;
  int32_t row, col, rows, cols;
};

// Blocks of at most rows x cols covering a region of positions, by column.
void split_region(std::vector<ProjectionTile>& tiles, const ProjectionTile& region, int32_t rows,
                  int32_t cols) {
  for (int32_t c = 0; c < region.cols; c += cols)
    for (int32_t r = 0; r < region.rows; r += rows)
      tiles.push_back({region.image, region.row + r, region.col + c,
                       std::min(rows, region.rows - r), std::min(cols, region.cols - c)});
}

std::vector<ProjectionTile> projection_tile_list(const std::vector<const ImageView*>& images,
                                                 const ProjectionPlan& plan) {
  std::vector<ProjectionTile> tiles;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const PatchGrid grid = patch_grid(*images[i], plan.side);
    split_region(tiles, {i, 0, 0, grid.rows, grid.cols}, kBlockRows, plan.block_cols);
  }
  return tiles;
}

// The projections of every plane of a block, as its thread computed them:
// projection g of position (r, c) of the block is value(g, r, c); zeros is a
// block of zeros, narrow_units the thread's blocks for packed narrow values.
template <class Word> struct TileProjections {
  const ProjectionTile& at;
  int32_t rows_pad;
  const Word* const* projections;
  const Word* zeros;
  Word* const* narrow_units;
  std::size_t index(int32_t r, int32_t c) const { return std::size_t(c) * rows_pad + r; }
  Word value(std::size_t g, int32_t r, int32_t c) const { return projections[g][index(r, c)]; }
};

// The calling thread's blocks of at least `words` words, kept until the
// thread ends: the sampled tiles and the stacks' tiles of a run, and the runs
// of a batch, fault them in once (15 threads of castel 0 -> 5 faulted in
// 3,800 fresh 4 KiB pages for a second set). Zeroed when first taken: a pass
// leaves the last words of its block unwritten, which the next pass reads
// (for patches outside the block only).
template <class Word> Word* thread_words(std::size_t words) {
  thread_local std::unique_ptr<Word[]> kept;
  thread_local std::size_t size = 0;
  if (size < words) {
    kept.reset();
    kept.reset(new Word[words]());
    size = words;
  }
  return kept.get();
}

// The calling thread's blocks (thread_words) laid out for tiles of at most
// `block` words each; valid until the thread takes more words.
template <class Word> class TileProjector {
 public:
  TileProjector(const ProjectionPlan& plan, std::size_t block)
      : plan_(plan), projections_(plan.n_proj), narrow_units_(plan.narrow_units) {
    pixels_ = thread_words<Word>(plan.blocks * block);
    zeros_ = pixels_ + block;
    std::fill_n(zeros_, block, Word{0});  // the words may have held another layout
    scratch_ = pixels_ + 2 * block;
    for (std::size_t g = 0; g < plan.n_proj; ++g)
      projections_[g] = scratch_ + (plan.scratch + g) * block;
    for (std::size_t i = 0; i < plan.narrow_units; ++i)
      narrow_units_[i] = scratch_ + (plan.scratch + plan.n_proj + i) * block;
  }
  // Every plane of tile `at` of images[at.image], handed to store(projections).
  template <class Store>
  void project(const std::vector<const ImageView*>& images, const ProjectionTile& at,
               ColourHandling colour, const Store& store) {
    const ImageView& image = *images[at.image];
    const int32_t side = plan_.side;
    const int32_t rows_pad = at.rows + side - 1, cols_pad = at.cols + side - 1;
    std::size_t first = 0;
    for (std::size_t ch = 0; ch < plan_.planes.size(); ++ch) {
      for (int32_t c = 0; c < cols_pad; ++c) {
        const std::size_t from = std::size_t(at.col + c) * image.rows + at.row;
        Word* to = pixels_ + std::size_t(c) * rows_pad;
        for (int32_t r = 0; r < rows_pad; ++r)
          to[r] = projection_plane_pixel(image, colour, int32_t(ch), from + r);
      }
      plan_.planes[ch].project(pixels_, rows_pad, cols_pad, scratch_, projections_.data() + first);
      first += std::size_t(plan_.planes[ch].kernels());
    }
    store(TileProjections<Word>{at, rows_pad, projections_.data(), zeros_, narrow_units_.data()});
  }

 private:
  const ProjectionPlan& plan_;
  Word *pixels_ = nullptr, *zeros_ = nullptr, *scratch_ = nullptr;
  std::vector<Word*> projections_, narrow_units_;
};

// The words of the largest of these tiles.
std::size_t largest_block(const std::vector<ProjectionTile>& tiles, const ProjectionPlan& plan) {
  int32_t most_rows = 1, most_cols = 1;
  for (const ProjectionTile& t : tiles) {
    most_rows = std::max(most_rows, t.rows);
    most_cols = std::max(most_cols, t.cols);
  }
  return plan.block_words(most_rows, most_cols);
}

// Every tile of `tiles` on `threads` threads; store(t, projections) takes
// all the planes of tile t (tiles are shared out as the threads come: store
// writes nothing another tile writes).
template <class Word, class Store>
void project_tiles(const std::vector<const ImageView*>& images,
                   const std::vector<ProjectionTile>& tiles, ColourHandling colour,
                   const ProjectionPlan& plan, int threads, const Store& store) {
  const std::size_t block = largest_block(tiles, plan);
  // Each worker's projector, taken with its first tile.
  std::vector<std::optional<TileProjector<Word>>> workers(std::size_t(std::max(threads, 1)));
  for_each_item(threads, int64_t(tiles.size()), [&](int64_t t, int32_t worker) {
    std::optional<TileProjector<Word>>& own = workers[std::size_t(worker)];
    if (!own) own.emplace(plan, block);
    own->project(images, tiles[std::size_t(t)], colour,
                 [&](const TileProjections<Word>& tile) { store(t, tile); });
  });
}

// Where a tile's rows go: `units` words per position, the positions of a
// grid of grid_rows rows from its column first_col on, one after another.
template <class Word> struct RowsTarget {
  Word* values;
  std::size_t units;
  int32_t grid_rows;
  int32_t first_col = 0;
  // The row of the tile's first position in its column c.
  Word* column(const ProjectionTile& tile, int32_t c) const {
    return values + (std::size_t(tile.col + c - first_col) * grid_rows + tile.row) * units;
  }
};

// A tile's n_proj projections as whole rows, zeros up to the units.
template <class Word>
void write_whole_rows(const TileProjections<Word>& tile, std::size_t n_proj,
                      const RowsTarget<Word>& to) {
  std::vector<const Word*> units(to.units, tile.zeros);
  std::copy_n(tile.projections, n_proj, units.begin());
  for (int32_t c = 0; c < tile.at.cols; ++c)
    transpose_units(units.data(), tile.index(0, c), std::size_t(tile.at.rows), to.units,
                    to.column(tile.at, c));
}

// A tile's projections as mixed rows, quantised as `quantise` says (one
// quantiser per narrow projection).
void write_mixed_rows(const TileProjections<uint16_t>& tile, std::size_t n_proj,
                      const std::vector<NarrowQuantiser>& quantise,
                      const RowsTarget<uint16_t>& to) {
  const uint32_t narrow = uint32_t(quantise.size());
  std::vector<const uint16_t*> row_units(to.units, tile.zeros);
  std::copy_n(tile.projections, std::min<std::size_t>(n_proj, kWideProjections), row_units.begin());
  const std::size_t words = tile.index(0, tile.at.cols);
  for (uint32_t j = 0; j < narrow; j += 2) {
    uint16_t* packed = tile.narrow_units[j / 2];
    const bool pair = j + 1 < narrow;
    pack_narrow_pair(tile.projections[kWideProjections + j], quantise[j],
                     pair ? tile.projections[kWideProjections + j + 1] : nullptr,
                     pair ? quantise[j + 1] : quantise[j], words, packed);
    row_units[kWideProjections + j / 2] = packed;
  }
  for (int32_t c = 0; c < tile.at.cols; ++c)
    transpose_units(row_units.data(), tile.index(0, c), std::size_t(tile.at.rows), to.units,
                    to.column(tile.at, c));
}

std::vector<NarrowQuantiser> quantisers(const MixedRows& format) {
  std::vector<NarrowQuantiser> out;
  for (uint32_t j = 0; j < format.narrow; ++j) out.emplace_back(format.steps[j], format.offsets[j]);
  return out;
}

template <class Proj> using WordOf = std::make_unsigned_t<Proj>;

}  // namespace

template <class Proj>
void project_patches(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                     std::size_t stride, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads) {
  using Word = WordOf<Proj>;
  const ProjectionPlan plan = projection_plan(side, kernels, sizeof(Proj));
  const auto store = [&](int64_t, const TileProjections<Word>& tile) {
    const PatchGrid grid = patch_grid(*images[tile.at.image], side);
    write_whole_rows(
        tile, plan.n_proj,
        RowsTarget<Word>{reinterpret_cast<Word*>(stacks[tile.at.image]), stride, grid.rows});
  };
  project_tiles<Word>(images, projection_tile_list(images, plan), colour, plan, threads, store);
}

template void project_patches<int16_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int16_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);
template void project_patches<int32_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int32_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);

MixedRows sampled_mixed_rows(const ImageView& a, ColourHandling colour, int32_t side,
                             const std::vector<int32_t>& kernels, int threads) {
  const ProjectionPlan plan = projection_plan(side, kernels, sizeof(int16_t));
  const uint32_t n_proj = uint32_t(plan.n_proj);
  const uint32_t narrow = n_proj > kWideProjections ? n_proj - kWideProjections : 0;
  // The sampled tiles, chosen by A's size alone, each split into blocks.
  const PatchGrid grid = patch_grid(a, side);
  const int32_t tile = sampled_tile(side);
  std::vector<ProjectionTile> all;
  for (int32_t c = 0; c < grid.cols; c += tile)
    for (int32_t r = 0; r < grid.rows; r += tile)
      all.push_back({0, r, c, std::min(tile, grid.rows - r), std::min(tile, grid.cols - c)});
  const std::size_t sampled = std::min(all.size(), kSampledTiles);
  std::vector<ProjectionTile> tiles;
  for (std::size_t i = 0; i < sampled; ++i)
    split_region(tiles, all[(2 * i + 1) * all.size() / (2 * sampled)], kBlockRows,
                 plan.block_cols);
  // Moments per block, added up once all are known.
  const auto zero_moments = [&] {
    ProjectionMoments m;
    m.sum.assign(narrow, 0);
    m.squares.assign(narrow, 0);
    return m;
  };
  std::vector<ProjectionMoments> parts(tiles.size(), zero_moments());
  const auto add = [&](int64_t t, const TileProjections<uint16_t>& tile) {
    ProjectionMoments& part = parts[std::size_t(t)];
    part.count = int64_t(tile.at.rows) * tile.at.cols;
    // A block's sums fit 64 bits: at most 2^13 squares below 2^30 each.
    for (uint32_t j = 0; j < narrow; ++j) {
      int64_t sum = 0;
      uint64_t squares = 0;
      for (int32_t c = 0; c < tile.at.cols; ++c) {
        const uint16_t* from = tile.projections[kWideProjections + j] + tile.index(0, c);
        for (int32_t r = 0; r < tile.at.rows; ++r) {
          const int32_t v = int16_t(from[r]);
          sum += v;
          squares += uint32_t(v * v);
        }
      }
      part.sum[j] = sum;
      part.squares[j] = squares;
    }
  };
  project_tiles<uint16_t>({&a}, tiles, colour, plan, threads, add);
  ProjectionMoments moments = zero_moments();
  for (const ProjectionMoments& part : parts) {
    moments.count += part.count;
    for (uint32_t j = 0; j < narrow; ++j) {
      moments.sum[j] += part.sum[j];
      moments.squares[j] += part.squares[j];
    }
  }
  return mixed_rows(n_proj, moments);
}

void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<int16_t*>& stacks, const MixedRows& format,
                     ColourHandling colour, int32_t side, const std::vector<int32_t>& kernels,
                     int threads) {
  std::vector<MixedStack> outputs;
  for (std::size_t i = 0; i < images.size(); ++i) outputs.push_back({i, stacks[i], &format});
  project_patches(images, outputs, colour, side, kernels, threads);
}

void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<MixedStack>& stacks, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads) {
  const ProjectionPlan plan = projection_plan(side, kernels, sizeof(int16_t));
  const std::size_t units = stacks.front().format->row_units();
  std::vector<std::vector<NarrowQuantiser>> quantise(stacks.size());
  std::vector<std::vector<std::size_t>> outputs(images.size());  // the stacks of each image
  for (std::size_t s = 0; s < stacks.size(); ++s) {
    quantise[s] = quantisers(*stacks[s].format);
    outputs[stacks[s].image].push_back(s);
  }
  const auto store = [&](int64_t, const TileProjections<uint16_t>& tile) {
    const PatchGrid grid = patch_grid(*images[tile.at.image], side);
    for (const std::size_t s : outputs[tile.at.image])
      write_mixed_rows(
          tile, plan.n_proj, quantise[s],
          RowsTarget<uint16_t>{reinterpret_cast<uint16_t*>(stacks[s].values), units, grid.rows});
  };
  project_tiles<uint16_t>(images, projection_tile_list(images, plan), colour, plan, threads, store);
}

std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& o) {
  if (channels == 1) return {o.kernels};
  if (o.colour == ColourHandling::rgb) return {o.kernels, o.kernels, o.kernels};
  return {o.kernels, o.chroma_kernels, o.chroma_kernels};
}

namespace {

// The kernels of each plane that give the first kHashedProjections values
// of a stack's rows (the hashed projections).
std::vector<int32_t> hashed_kernels(const std::vector<int32_t>& kernels) {
  std::vector<int32_t> out;
  for (int32_t n = kHashedProjections, i = 0; n > 0 && i < int32_t(kernels.size()); ++i) {
    out.push_back(std::min(n, kernels[i]));
    n -= out.back();
  }
  return out;
}

// A's hashed projections, kHashedProjections per position, into its stack.
void project_hashed(const ImageView& a, ProjectionStack<int16_t>& stack, ColourHandling colour,
                    int32_t side, const std::vector<int32_t>& kernels, int threads) {
  const ProjectionPlan plan = projection_plan(side, hashed_kernels(kernels), sizeof(int16_t));
  const std::size_t n = std::size_t(kHashedProjections);
  int16_t* values = stack.values.get();
  const int32_t rows = stack.grid.rows;
  const auto store = [&](int64_t, const TileProjections<uint16_t>& tile) {
    for (int32_t c = 0; c < tile.at.cols; ++c) {
      int16_t* to = values + (std::size_t(tile.at.col + c) * rows + tile.at.row) * n;
      for (int32_t r = 0; r < tile.at.rows; ++r)
        for (std::size_t j = 0; j < n; ++j)
          to[std::size_t(r) * n + j] = int16_t(tile.value(j, r, c));
    }
  };
  project_tiles<uint16_t>({&a}, projection_tile_list({&a}, plan), colour, plan, threads, store);
}

}  // namespace

template <class Proj>
ProjectionStacks<Proj> projection_stacks(const ImageView& a, const ImageView& b,
                                         const MatchOptions& o, bool mixed,
                                         const StackReuse<Proj>& reuse, bool streamed) {
  const int threads = o.threads;
  const std::vector<int32_t> kernels = kernels_per_channel(a.channels, o);
  ProjectionStacks<Proj> stacks;
  stacks.same_image = o.same_image;
  stacks.mixed = mixed;
  std::size_t stride = stack_stride<Proj>(std::accumulate(kernels.begin(), kernels.end(), 0));
  if (reuse.a) {
    stacks.a = std::move(*reuse.a);
    if (mixed) stacks.format = *reuse.a_format;
  } else if (mixed) {
    stacks.format = sampled_mixed_rows(a, o.colour, o.patch_side, kernels, threads);
  }
  if (mixed) stride = stacks.format.row_units();
  const bool stream = streamed && sizeof(Proj) == 2 && !o.same_image && !reuse.a;
  if (stream) {
    stacks.streamed_a = &a;
    stacks.a.allocate(patch_grid(a, o.patch_side), std::size_t(kHashedProjections));
    if constexpr (sizeof(Proj) == 2)
      project_hashed(a, stacks.a, o.colour, o.patch_side, kernels, threads);
  } else if (!reuse.a) {
    stacks.a.allocate(patch_grid(a, o.patch_side), stride);
  }
  if (!o.same_image) stacks.b.allocate(patch_grid(b, o.patch_side), stride);
  std::vector<const ImageView*> images;
  std::vector<Proj*> values;
  if (!reuse.a && !stream) {
    images.push_back(&a);
    values.push_back(stacks.a.values.get());
  }
  if (!o.same_image) {
    images.push_back(&b);
    values.push_back(stacks.b.values.get());
  }
  if (images.empty()) return stacks;
  if constexpr (sizeof(Proj) == 2) {
    if (mixed) {
      std::vector<MixedStack> outputs;
      for (std::size_t i = 0; i < images.size(); ++i)
        outputs.push_back({i, values[i], &stacks.format});
      if (reuse.b_as_a && !o.same_image) {  // B's own format, as the next run samples it
        *reuse.b_as_a_format = sampled_mixed_rows(b, o.colour, o.patch_side, kernels, threads);
        reuse.b_as_a->allocate(patch_grid(b, o.patch_side), reuse.b_as_a_format->row_units());
        outputs.push_back({images.size() - 1, reuse.b_as_a->values.get(), reuse.b_as_a_format});
      }
      project_patches(images, outputs, o.colour, o.patch_side, kernels, threads);
    }
  }
  if (!mixed)
    project_patches<Proj>(images, values, stride, o.colour, o.patch_side, kernels, threads);
  if (!reuse.a) stacks.a.zero_tail();
  if (!o.same_image) stacks.b.zero_tail();
  if (mixed && reuse.b_as_a && !o.same_image) reuse.b_as_a->zero_tail();
  return stacks;
}

template ProjectionStacks<int16_t> projection_stacks<int16_t>(const ImageView&, const ImageView&,
                                                              const MatchOptions&, bool,
                                                              const StackReuse<int16_t>&, bool);
template ProjectionStacks<int32_t> projection_stacks<int32_t>(const ImageView&, const ImageView&,
                                                              const MatchOptions&, bool,
                                                              const StackReuse<int32_t>&, bool);

namespace {

// The blocks of a strip: its width (up to the plan's block columns), and as
// many rows as keep a thread's words within the block budget. A narrow
// strip's blocks are tall, so that fewer of their words are margin: on a
// 1024 x 1024 pair (strips of 8 columns) the strips' projections took 148 M
// instructions so, 204 M in blocks of 64 rows.
ProjectionTile strip_block(const ProjectionPlan& plan, int32_t width) {
  const int32_t cols = std::min(width, plan.block_cols);
  const std::size_t row_bytes = plan.blocks * std::size_t(cols + plan.side - 1) * sizeof(int16_t);
  const int32_t rows =
      std::max<int32_t>(kBlockRows, int32_t(kBlockBudget / row_bytes) - plan.side + 1);
  return {0, 0, 0, rows, cols};
}

std::size_t strip_rows_size(const PatchGrid& grid, std::size_t units, int32_t widest) {
  return std::size_t(widest) * grid.rows * units + stack_tail<int16_t>();
}

}  // namespace

struct StripProjections::Thread {
  ProjectionPlan plan;
  ProjectionTile block;
  std::vector<NarrowQuantiser> quantise;
  LargeArray<int16_t> rows;
};

StripProjections::StripProjections(const ProjectionStacks<int16_t>& stacks, const MatchOptions& o,
                                   int32_t widest, int threads)
    : image_(*stacks.streamed_a),
      colour_(o.colour),
      grid_(stacks.a.grid),
      kernels_(kernels_per_channel(stacks.streamed_a->channels, o)),
      side_(o.patch_side),
      widest_(std::max(1, std::min(widest, stacks.a.grid.cols))),
      units_(stacks.b.stride),
      format_(stacks.mixed ? &stacks.format : nullptr),
      threads_(std::size_t(std::max(threads, 1))) {}

StripProjections::~StripProjections() = default;

std::size_t StripProjections::rows_bytes(const PatchGrid& grid, std::size_t row_units,
                                         int32_t widest) {
  return strip_rows_size(grid, row_units, std::max(1, std::min(widest, grid.cols))) *
         sizeof(int16_t);
}

std::size_t StripProjections::block_bytes(const PatchGrid& grid, int32_t side,
                                          const std::vector<int32_t>& kernels, int32_t widest) {
  const ProjectionPlan plan = projection_plan(side, kernels, sizeof(int16_t));
  const ProjectionTile block = strip_block(plan, std::max(1, std::min(widest, grid.cols)));
  return plan.blocks * plan.block_words(std::min(block.rows, grid.rows), block.cols) *
         sizeof(int16_t);
}

const int16_t* StripProjections::rows(int thread, int32_t first, int32_t last) {
  std::unique_ptr<Thread>& own = threads_[std::size_t(thread)];
  if (!own) {
    own = std::make_unique<Thread>();
    own->plan = projection_plan(side_, kernels_, sizeof(int16_t));
    own->block = strip_block(own->plan, widest_);
    own->block.rows = std::min(own->block.rows, grid_.rows);
    if (format_) own->quantise = quantisers(*format_);
    own->rows = LargeArray<int16_t>(strip_rows_size(grid_, units_, widest_), PageSize::small);
  }
  Thread& t = *own;
  // The calling thread's words, as this call finds them.
  TileProjector<uint16_t> projector(t.plan, t.plan.block_words(t.block.rows, t.block.cols));
  std::vector<ProjectionTile> tiles;
  split_region(tiles, {0, 0, first, grid_.rows, last - first}, t.block.rows, t.block.cols);
  uint16_t* values = reinterpret_cast<uint16_t*>(t.rows.data());
  const RowsTarget<uint16_t> to{values, units_, grid_.rows, first};
  for (const ProjectionTile& tile : tiles)
    projector.project({&image_}, tile, colour_, [&](const TileProjections<uint16_t>& block) {
      if (format_)
        write_mixed_rows(block, t.plan.n_proj, t.quantise, to);
      else
        write_whole_rows(block, t.plan.n_proj, to);
    });
  const std::size_t used = std::size_t(last - first) * grid_.rows * units_;
  std::fill_n(t.rows.data() + used, stack_tail<int16_t>(), int16_t{0});
  return t.rows.data();
}

}  // namespace patchfield
