/*
 * Does the work around the search: projects patches into stacks, hashes them into codebooks and
 * tables, prepares the lists that the search improves, selects the search member and finally
 * measures the listed matches on the pixels. Patch positions are numbered down the columns, p = r
 * + rows * c, and stacks, codebooks, lists and field share that number. hash_plan fixes widths and
 * offsets once for the run, and hash_tables applies them in each iteration. initial_lists has to
 * run before warm_start, which overwrites some of its slots. Threads share the work by tile, chunk
 * or column.
 */
#include "pipeline/match_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "evaluate/patch_ssd.h"
#include "hashing/bucket_fill.h"
#include "hashing/bucket_map.h"
#include "hashing/complete_table.h"
#include "hashing/hashed_bins.h"
#include "projection/mixed_rows.h"
#include "projection/walsh_hadamard.h"
#include "search/seed_relay_engine.h"

namespace patchfield {

// Counts the places of a patch's top-left pixel: 640 rows at side 8 give 633. An image smaller
// than the patch would give zero or less, so the sizes must have been checked before.
PatchGrid patch_grid(const ImageView& image, int32_t side) {
  return PatchGrid{image.rows - side + 1, image.cols - side + 1};
}

std::vector<uint8_t> projection_planes(const ImageView& image, ColourHandling colour) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<uint8_t> out(image.pixels, image.pixels + plane * image.channels);
  // Grey images and rgb handling keep the plain copy. The conversion below reads the image and not
  // the copy, so a plane already rewritten does not feed the next one.
  if (image.channels != 3 || colour != ColourHandling::luma_chroma) return out;
  for (int32_t ch = 0; ch < 3; ++ch)
    for (std::size_t i = 0; i < plane; ++i)
      out[i + ch * plane] = projection_plane_pixel(image, colour, ch, i);
  return out;
}

namespace {

// Side of the square tiles of patch positions that project_patches computes
// at once: the 32 projection images of a tile of 64 x 64 positions at side 8
// (canvases of 94 x 94) take 0.55 MiB, about one core's second-level cache.
int32_t projection_tile(int32_t side) { return std::max(64, 8 * side); }
// Also the length of the buffer into which project_patches quantises one tile column. It is
// written without a bounds check, so it must not fall below the tile side of the largest patch.
constexpr int32_t kMostTileRows = 128;  // projection_tile(16)

// Tiles of A whose projections give the steps of the mixed rows: 16 tiles of
// 64 x 64 positions are enough for steps within a few percent, and cost
// little beside a 640 x 480 pair's 160 tiles.
constexpr std::size_t kSampledTiles = 16;

// A patch reaches side - 1 pixels beyond its position, so 64 positions at side 8 need 71 pixels.
// Neighbouring tiles therefore read overlapping pixels but yield disjoint positions.
WalshHadamardCanvas tile_canvas(int32_t side, int32_t rows, int32_t cols) {
  return walsh_hadamard_canvas(side, rows + side - 1, cols + side - 1);
}

}  // namespace

// Bytes that one thread of project_tiles needs for a full tile: a byte per cell for the plane and
// one projection image per kernel. The channels reuse the same buffers, so the largest kernel
// count matters and not the sum: 32 kernels of int16 cost 1 + 2 * 32 = 65 bytes per cell.
std::size_t projection_scratch_bytes(int32_t side, const std::vector<int32_t>& kernels,
                                     std::size_t projection_bytes) {
  const int32_t tile = projection_tile(side);
  const WalshHadamardCanvas canvas = tile_canvas(side, tile, tile);
  const std::size_t cells = std::size_t(canvas.rows) * canvas.block_cols;
  return cells * (1 + projection_bytes * *std::max_element(kernels.begin(), kernels.end()));
}

// Rounds up in both directions, so that clipped edge tiles count too: 633 x 473 positions in tiles
// of 64 are 10 x 8 = 80 tiles, as many as projection_tile_list makes for that image.
std::size_t projection_tiles(const PatchGrid& grid, int32_t side) {
  const int32_t tile = projection_tile(side);
  return std::size_t((grid.rows + tile - 1) / tile) * ((grid.cols + tile - 1) / tile);
}

namespace {

// Names a tile by the index of its image and its first patch position. The extent is not stored;
// project_tiles clips it to the grid.
struct ProjectionTile {
  std::size_t image;
  int32_t row, col;
};

// Lists the tiles image by image and, within one, down each column of tiles. sampled_mixed_rows
// relies on this order to spread its sample over the width of A.
std::vector<ProjectionTile> projection_tile_list(const std::vector<const ImageView*>& images,
                                                 int32_t side) {
  const int32_t tile = projection_tile(side);
  std::vector<ProjectionTile> tiles;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const PatchGrid grid = patch_grid(*images[i], side);
    for (int32_t c = 0; c < grid.cols; c += tile)
      for (int32_t r = 0; r < grid.rows; r += tile) tiles.push_back({i, r, c});
  }
  return tiles;
}

// The projections of one plane of a tile, as its thread computed them:
// kernel k at position (r, c) of the tile is value(k, r, c), for k < kernels
// and stack index first + k.
template <class Proj> struct TileProjections {
  // The references lead to the buffers of the computing thread, which the next plane overwrites,
  // so a store has to copy or add up what it needs before it returns.
  const ProjectionTile& at;
  int32_t rows, cols;  // positions of the tile
  std::size_t first, kernels;
  const std::vector<std::vector<Proj>>& images;
  const WalshHadamardCanvas& canvas;
  // Canvases are column-major: the offsets skip the padding before the first pixel, and the
  // entries that follow the returned pointer are the next rows of the same column.
  const Proj* column(std::size_t k, int32_t c) const {
    return images[k].data() + canvas.row_offset + std::size_t(canvas.col_offset + c) * canvas.rows;
  }
};

// Every tile of `tiles` on `threads` threads, each on its own small zero
// canvas holding the pixels its patches cover; store(t, projections) takes
// each plane of tile t (tiles are shared out dynamically: store writes
// nothing another tile writes).
template <class Proj, class Store>
void project_tiles(const std::vector<const ImageView*>& images,
                   const std::vector<ProjectionTile>& tiles, ColourHandling colour, int32_t side,
                   const std::vector<int32_t>& kernels, int threads, const Store& store) {
  std::vector<std::vector<GckStep>> steps;
  for (int32_t n : kernels) steps.push_back(walsh_hadamard_steps(side, n));
  const int32_t tile = projection_tile(side);
  const int64_t count = static_cast<int64_t>(tiles.size());
#pragma omp parallel num_threads(threads)
  {
    std::vector<uint8_t> canvas_image;
    // Kept across tiles so that assign can reuse the memory. There is one image per kernel of the
    // largest channel, since each channel starts again at entry 0.
    std::vector<std::vector<Proj>> projections(*std::max_element(kernels.begin(), kernels.end()));
#pragma omp for schedule(dynamic, 1)
    for (int64_t t = 0; t < count; ++t) {
      const ProjectionTile& at = tiles[t];
      const ImageView& image = *images[at.image];
      const PatchGrid grid = patch_grid(image, side);
      // Tiles at the lower and right edges are clipped: with 633 rows of positions the tile that
      // starts at row 576 has 57. The canvas follows the clipped size, so no pixel outside the
      // image is read.
      const int32_t rows = std::min(tile, grid.rows - at.row),
                    cols = std::min(tile, grid.cols - at.col);
      const WalshHadamardCanvas canvas = tile_canvas(side, rows, cols);
      const std::size_t cells = std::size_t(canvas.rows) * canvas.block_cols;
      std::size_t first = 0;
      for (int32_t ch = 0; ch < image.channels; ++ch) {
        // Cells around the pixels have to be zero, and an earlier tile of another size may have
        // left pixels where this one has padding.
        canvas_image.assign(cells, 0);
        for (int32_t c = 0; c < canvas.image_cols; ++c) {
          // A patch position has the coordinates of its top-left pixel, so the tile's first
          // position serves directly as a pixel index. The stride is the image's rows, not the
          // grid's.
          const std::size_t from = std::size_t(at.col + c) * image.rows + at.row;
          uint8_t* to = canvas_image.data() + std::size_t(canvas.col_offset + c) * canvas.rows +
                        canvas.row_offset;
          for (int32_t r = 0; r < canvas.image_rows; ++r)
            to[r] = projection_plane_pixel(image, colour, ch, from + r);
        }
        // A step can build on another projection of the same channel, its source_kernel, so the
        // steps run in their given order and all images of the channel stay in place until the
        // plane is stored. A negative source means that the kernel starts from the pixels alone.
        for (std::size_t k = 0; k < steps[ch].size(); ++k) {
          const GckStep& step = steps[ch][k];
          projections[k].assign(cells, Proj{0});
          const Proj* source =
              step.source_kernel < 0 ? nullptr : projections[step.source_kernel].data();
          walsh_hadamard_projection(canvas_image, canvas, 1, step, source, projections[k].data());
        }
        store(t,
              TileProjections<Proj>{at, rows, cols, first, steps[ch].size(), projections, canvas});
        // Stack indices continue from channel to channel: with 32, 8 and 8 kernels the planes
        // begin at 0, 32 and 40.
        first += steps[ch].size();
      }
    }
  }
}

// The stack row of the tile's first position in its column c.
template <class Proj>
Proj* stack_column(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                   std::size_t stride, int32_t side, const TileProjections<Proj>& tile, int32_t c) {
  const PatchGrid grid = patch_grid(*images[tile.at.image], side);
  // All values of a position lie together, so the next row of the tile is stride values further on
  // and the next column grid.rows * stride.
  return stacks[tile.at.image] + (std::size_t(tile.at.col + c) * grid.rows + tile.at.row) * stride;
}

}  // namespace

template <class Proj>
void project_patches(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                     std::size_t stride, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads) {
  const std::size_t n_proj = std::accumulate(kernels.begin(), kernels.end(), std::size_t{0});
  // Turns images of one projection each into rows of one position each: every projection column is
  // read in sequence and scattered at distances of stride. The stride must be at least the sum of
  // the kernels. The padding is written along with the first plane only, which is enough because
  // no later plane touches it.
  const auto store = [&](int64_t, const TileProjections<Proj>& tile) {
    for (int32_t c = 0; c < tile.cols; ++c) {
      Proj* to = stack_column(images, stacks, stride, side, tile, c);
      for (std::size_t k = 0; k < tile.kernels; ++k) {
        const Proj* from = tile.column(k, c);
        for (int32_t r = 0; r < tile.rows; ++r)
          to[std::size_t(r) * stride + tile.first + k] = from[r];
      }
      if (tile.first == 0)  // zeros past the projections
        for (int32_t r = 0; r < tile.rows; ++r)
          std::fill(to + r * stride + n_proj, to + (r + 1) * stride, Proj{0});
    }
  };
  project_tiles<Proj>(images, projection_tile_list(images, side), colour, side, kernels, threads,
                      store);
}

// The template's body is in this source file, so the two projection types in use are instantiated
// here for callers elsewhere.
template void project_patches<int16_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int16_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);
template void project_patches<int32_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int32_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);

MixedRows sampled_mixed_rows(const ImageView& a, ColourHandling colour, int32_t side,
                             const std::vector<int32_t>& kernels, int threads) {
  const uint32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0u);
  // The projections past the first kWideProjections are the ones stored as bytes. The comparison
  // keeps the unsigned difference from wrapping when there are fewer, and the moments are then
  // empty.
  const uint32_t narrow = n_proj > kWideProjections ? n_proj - kWideProjections : 0;
  const std::vector<ProjectionTile> all = projection_tile_list({&a}, side);
  const std::size_t sampled = std::min(all.size(), kSampledTiles);
  std::vector<ProjectionTile> tiles;
  // Takes the middle of equal stretches of the list: of 80 tiles the 16 sampled are 2, 7, 12 and
  // so on up to 77. With 16 tiles or fewer the formula gives i itself, so each tile is used once.
  for (std::size_t i = 0; i < sampled; ++i)
    tiles.push_back(all[(2 * i + 1) * all.size() / (2 * sampled)]);
  // Moments per sampled tile, added up once all are known.
  const auto zero_moments = [&] {
    ProjectionMoments m;
    m.sum.assign(narrow, 0);
    m.squares.assign(narrow, 0);
    return m;
  };
  // One entry per tile rather than per thread: a tile is handled by a single thread, so the sums
  // need no lock.
  std::vector<ProjectionMoments> parts(sampled, zero_moments());
  const auto add = [&](int64_t t, const TileProjections<int16_t>& tile) {
    ProjectionMoments& part = parts[std::size_t(t)];
    // Counted with the first plane only; otherwise the positions of a colour image would count
    // once for each channel.
    if (tile.first == 0) part.count = int64_t(tile.rows) * tile.cols;
    for (std::size_t k = 0; k < tile.kernels; ++k) {
      if (tile.first + k < kWideProjections) continue;
      const std::size_t j = tile.first + k - kWideProjections;
      for (int32_t c = 0; c < tile.cols; ++c) {
        const int16_t* from = tile.column(k, c);
        for (int32_t r = 0; r < tile.rows; ++r) {
          part.sum[j] += from[r];
          part.squares[j] += uint64_t(int64_t(from[r]) * from[r]);
        }
      }
    }
  };
  project_tiles<int16_t>({&a}, tiles, colour, side, kernels, threads, add);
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
  // The same row length in two units: int16 steps lead to the wide values and byte steps to the
  // narrow ones. Both must describe the same distance, since they walk the same rows.
  const std::size_t units = format.row_units(), row_bytes = format.row_bytes();
  std::vector<NarrowQuantiser> quantisers;
  for (uint32_t j = 0; j < format.narrow; ++j)
    quantisers.emplace_back(format.steps[j], format.offsets[j]);
  // By value: a byte store could alias anything reached through a reference.
  const auto store = [&, units, row_bytes](int64_t, const TileProjections<int16_t>& tile) {
    for (int32_t c = 0; c < tile.cols; ++c) {
      int16_t* to = stack_column(images, stacks, units, side, tile, c);
      // The whole row is cleared here, not just its tail, so this has to come before the first
      // projection is stored and must not be repeated for later planes, whose clearing would erase
      // the channels before them.
      if (tile.first == 0)  // zeros past the projections
        std::fill_n(to, std::size_t(tile.rows) * units, int16_t{0});
      for (std::size_t k = 0; k < tile.kernels; ++k) {
        const int16_t* from = tile.column(k, c);
        // Index within the stack row. Those below kWideProjections are stored unchanged as int16;
        // the others are quantised to a byte with the step and offset of their own projection.
        const std::size_t g = tile.first + k;
        if (g < kWideProjections) {
          for (int32_t r = 0; r < tile.rows; ++r) to[r * units + g] = from[r];
          continue;
        }
        // Quantised in a loop that vectorises, then spread over the rows.
        const NarrowQuantiser quantise = quantisers[g - kWideProjections];
        int8_t column[kMostTileRows];
        for (int32_t r = 0; r < tile.rows; ++r) column[r] = quantise(from[r]);
        // The narrow bytes follow the wide values of the same row directly: g = kWideProjections +
        // 3 goes to the fourth byte after them.
        int8_t* narrow = reinterpret_cast<int8_t*>(to + kWideProjections) + (g - kWideProjections);
        for (int32_t r = 0, rows = tile.rows; r < rows; ++r) narrow[r * row_bytes] = column[r];
      }
    }
  };
  project_tiles<int16_t>(images, projection_tile_list(images, side), colour, side, kernels, threads,
                         store);
}

// A channel count other than 1 is taken as three. With 32 kernels and 8 chroma kernels,
// luma_chroma gives 32, 8 and 8, together 48 projections, and rgb gives 96. The options must be
// resolved, as a 0 would be passed on as a count.
std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& o) {
  if (channels == 1) return {o.kernels};
  if (o.colour == ColourHandling::rgb) return {o.kernels, o.kernels, o.kernels};
  return {o.kernels, o.chroma_kernels, o.chroma_kernels};
}

// Has one entry for each combination of the digits that index_image packs. Offsets and widths act
// before the digits are formed, so one table serves every iteration of the plan.
std::vector<uint32_t> HashPlan::bin_table() const {
  return hashed_bin_table(std::size_t(1) << (level_bits * widths.size()), kHashSelector,
                          table_bits);
}

// Derives the hashing of a run from A alone; B is later cut with the same widths and offsets, so
// that equal projections of A and B get equal digits. The level bits are each projection's share
// of table_bits, rounded up, plus one, with a cap that keeps all digits together within 22 bits.
template <class Proj>
HashPlan hash_plan(const StackView<Proj>& stack_a, const MatchOptions& o, int threads) {
  HashPlan plan;
  plan.table_bits = o.table_bits;
  // Enough levels per projection that the digits address more entries than
  // there are bins, so the integer hash spreads them over all bins.
  plan.level_bits = std::min(22 / kHashedProjections,
                             (o.table_bits + kHashedProjections - 1) / kHashedProjections + 1);
  const std::size_t n = stack_a.positions;
  if (!o.hash_widths.empty()) plan.widths = o.hash_widths;
  if (o.hash_widths.empty()) {
    // Exact integer sums, whatever the order in which the threads add them.
    int64_t sum[kHashedProjections] = {};
    // The square of a 32-bit value can reach 2^62, so four of them could already overflow 64 bits.
    unsigned __int128 squares[kHashedProjections] = {};
    const int64_t count = static_cast<int64_t>(n);
#pragma omp parallel num_threads(std::max(1, threads))
    {
      int64_t part_sum[kHashedProjections] = {};
      unsigned __int128 part_squares[kHashedProjections] = {};
#pragma omp for schedule(static) nowait
      for (int64_t p = 0; p < count; ++p)
        for (int32_t j = 0; j < kHashedProjections; ++j) {
          const int64_t v = stack_a.value(std::size_t(p), j);
          part_sum[j] += v;
          part_squares[j] += static_cast<uint64_t>(v * v);
        }
#pragma omp critical
      for (int32_t j = 0; j < kHashedProjections; ++j) {
        sum[j] += part_sum[j];
        squares[j] += part_squares[j];
      }
    }
    // The width is a quarter of the projection's standard deviation: a mean of 0 and a variance of
    // 6400 give a deviation of 80 and a width of 20. Rounding can push the computed variance just
    // below zero, where the square root would be no number, hence the lower bound. A constant
    // projection gets width 1, because the width is a divisor.
    for (int32_t j = 0; j < kHashedProjections; ++j) {
      const double mean = double(sum[j]) / n,
                   variance = std::max(0.0, double(squares[j]) / n - mean * mean);
      plan.widths.push_back(
          std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::sqrt(variance) / 4))));
    }
  }
  // Given offsets replace the draw, and those beyond the iteration count are dropped. There must
  // be one set per iteration, since resize would otherwise append empty ones.
  if (!o.hash_offsets.empty()) {
    plan.offsets = o.hash_offsets;
    plan.offsets.resize(o.iterations);
    return plan;
  }
  // The standard fixes the output of this generator, and the plain remainder adds nothing that
  // depends on the library, so a seed gives the same offsets everywhere. They are drawn iteration
  // by iteration: with the same widths, a longer run begins with the offsets of a shorter one.
  std::mt19937 random(o.seed);
  for (int32_t it = 0; it < o.iterations; ++it) {
    std::vector<int32_t> offsets;
    for (int32_t w : plan.widths)
      offsets.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(w)));
    plan.offsets.push_back(offsets);
  }
  return plan;
}

HashPlan hash_plan(const std::vector<int32_t>& hashed_a, const PatchGrid& grid_a,
                   const MatchOptions& o) {
  // Views the separate rows as a stack in which neighbouring positions are one value apart and
  // neighbouring projections a whole row apart.
  return hash_plan(StackView<int32_t>{hashed_a.data(), 1, grid_a.positions(), grid_a.positions()},
                   o);
}

namespace {

// Rounds down where C++ division rounds towards zero, which would make the level around zero twice
// as wide. For w = 10, -1 and -10 give -1, and -11 gives -2.
int32_t floor_div(int64_t x, int64_t w) {
  return static_cast<int32_t>(x >= 0 ? x / w : -((-x + w - 1) / w));
}

}  // namespace

// Packs one digit of level_bits bits per projection into a 1-based index. With 3 bits, width 10
// and offset 4, the values -7 and 27 lie in levels -1 and 3; the mask turns -1 into 7, and the
// index is 1 + 7 + (3 << 3) = 32. Levels 8 apart share a digit. codebook_chunk has to give the
// same indices by its faster division.
std::vector<int32_t> index_image(const std::vector<int32_t>& hashed, std::size_t n,
                                 const HashPlan& plan, int32_t iteration) {
  const std::vector<int32_t>& offsets = plan.offsets[iteration];
  const int32_t levels_mask = (1 << plan.level_bits) - 1;
  std::vector<int32_t> index(n, 1);
  for (std::size_t j = 0; j < plan.widths.size(); ++j) {
    const int32_t w = plan.widths[j], u = offsets[j],
                  shift = plan.level_bits * static_cast<int32_t>(j);
    const int32_t* values = hashed.data() + j * n;
    for (std::size_t p = 0; p < n; ++p)
      index[p] += (floor_div(int64_t(values[p]) + u, w) & levels_mask) << shift;
  }
  return index;
}

namespace {

// floor((P + u) / w) as an exact unsigned division by multiplication: for
// 32-bit x and w >= 2, floor(x / w) is the high word of x * M with
// M = floor((2^64 - 1) / w) + 1. A bias of whole widths makes x >= 0
// (|P| < 2^20, u <= 2^24).
struct Divisor {
  uint64_t multiplier;
  // bias is a number of whole widths plus the iteration's offset; bias_quotient is that number of
  // widths, which is subtracted again after the division.
  uint32_t bias, bias_quotient;
  // Width 1 is handled apart, because its multiplier would be 2^64 and does not fit.
  bool one;
};

std::vector<Divisor> divisors(const HashPlan& plan, int32_t iteration) {
  const std::vector<int32_t>& offsets = plan.offsets[iteration];
  std::vector<Divisor> out;
  for (std::size_t j = 0; j < plan.widths.size(); ++j) {
    const uint32_t w = static_cast<uint32_t>(plan.widths[j]);
    // The fewest whole widths that cover 2^20. For w = 10 these are 104858, a bias of 1048580, so
    // that even P = -2^20 becomes 4 before the offset is added.
    const uint32_t quotient = ((1u << 20) + w - 1) / w;
    out.push_back({w > 1 ? ~uint64_t{0} / w + 1 : 0,
                   quotient * w + static_cast<uint32_t>(offsets[j]), quotient, w == 1});
  }
  return out;
}

// Sets both the unit of work for a thread and the size of the index buffer on its stack, 16 KiB.
constexpr std::size_t kCodebookChunk = 4096;

// Positions [first, first + count) of a codebook, count <= kCodebookChunk:
// the entries of bin_table (map_bins), or without it the same entries
// hashed on the spot, hash(t) mod 2^table_bits + 1 for the 0-based entry t.
template <class Proj>
void codebook_chunk(const StackView<Proj>& stack, const HashPlan& plan,
                    const std::vector<Divisor>& divisors, const std::vector<uint32_t>* bin_table,
                    std::size_t first, std::size_t count, uint32_t* out) {
  const int32_t levels_mask = (1 << plan.level_bits) - 1;
  int32_t index[kCodebookChunk];
  for (std::size_t i = 0; i < count; ++i) {
    int32_t position = 1;
    for (std::size_t j = 0; j < divisors.size(); ++j) {
      const Divisor& d = divisors[j];
      const uint32_t x =
          static_cast<uint32_t>(int32_t(stack.value(first + i, j)) + int32_t(d.bias));
      // With w = 10, offset 4 and P = -7, x is 1048577 and q is 104857; less the bias quotient
      // 104858 this leaves -1, whose low 3 bits are 7, as in index_image. The subtraction wraps in
      // unsigned arithmetic, which does no harm as just the low bits are kept.
      const uint32_t q =
          d.one ? x
                : static_cast<uint32_t>((static_cast<unsigned __int128>(d.multiplier) * x) >> 64);
      position += (static_cast<int32_t>(q - d.bias_quotient) & levels_mask)
                  << (plan.level_bits * static_cast<int32_t>(j));
    }
    index[i] = position;
  }
  if (bin_table) return map_bins(bin_table->data(), index, count, out + first);
  hashed_bins(index, count, kHashSelector, plan.table_bits, out + first);
}

// Rounds up, so the last chunk may be short: 10000 positions make chunks of 4096, 4096 and 1808.
int64_t codebook_chunks(std::size_t positions) {
  return static_cast<int64_t>((positions + kCodebookChunk - 1) / kCodebookChunk);
}

}  // namespace

// Hashes one image by looking its indices up in a bin_table made beforehand, whereas hash_tables
// passes no table and has the bins computed chunk by chunk.
template <class Proj>
LargeVector<uint32_t> codebook(const StackView<Proj>& stack, const HashPlan& plan,
                               int32_t iteration, const std::vector<uint32_t>& bin_table,
                               int threads) {
  const std::vector<Divisor> steps = divisors(plan, iteration);
  const std::size_t n = stack.positions;
  LargeVector<uint32_t> out(n);
  const int64_t chunks = codebook_chunks(n);
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int64_t chunk = 0; chunk < chunks; ++chunk) {
    const std::size_t first = std::size_t(chunk) * kCodebookChunk;
    codebook_chunk(stack, plan, steps, &bin_table, first, std::min(kCodebookChunk, n - first),
                   out.data());
  }
  return out;
}

// Builds one iteration's codebooks and tables; a null stack_b means the same image. Two images get
// a codebook and a table each. One image gets a single codebook and, without a B mask, a single
// table that is copied. With a B mask it needs two tables, because different positions may enter
// them.
template <class Proj>
void hash_tables(const StackView<Proj>& stack_a, const PatchGrid& grid_a,
                 const StackView<Proj>* stack_b, const PatchGrid& grid_b, const HashPlan& plan,
                 int32_t iteration, int threads, HashTables& tables, const MatchLimits* limits) {
  const std::vector<Divisor> steps = divisors(plan, iteration);
  const uint32_t bins = uint32_t(1) << plan.table_bits;
  tables.bins = static_cast<int32_t>(bins);
  const int images = stack_b ? 2 : 1;
  // With limits, the positions that may enter each table; in the same image
  // with a B mask, B's table is A's codebook entered anew.
  const uint8_t* entered[2] = {nullptr, nullptr};
  if (limits && !limits->computed_a.empty()) entered[0] = limits->computed_a.data();
  if (limits && !limits->usable_b.empty()) entered[1] = limits->usable_b.data();
  const int tables_filled = stack_b || entered[1] ? 2 : 1;
  LargeArray<uint32_t>* codebooks[2] = {&tables.codebook_a, &tables.codebook_b};
  LargeArray<uint32_t>* filled[2] = {&tables.table_a, &tables.table_b};
  const StackView<Proj>* stacks[2] = {&stack_a, stack_b};
  const PatchGrid* grids[2] = {&grid_a, &grid_b};
  // Unwritten: the team writes every value, each page first touched by its writer.
  for (int i = 0; i < images; ++i)
    codebooks[i]->resize_unwritten(stacks[i]->positions,
                                   pages_for(stacks[i]->positions * sizeof(uint32_t), threads));
  for (int i = 0; i < tables_filled; ++i)
    filled[i]->resize_unwritten(std::size_t(bins) * kEntriesPerBin,
                                pages_for(std::size_t(bins) * kEntriesPerBin * 4, threads));
  const int64_t chunks_a = codebook_chunks(stack_a.positions);
  // The chunks of both images form one sequence, A's first, so that a single loop shares out all
  // the hashing.
  const int64_t chunks = chunks_a + (stack_b ? codebook_chunks(stack_b->positions) : 0);
  // Translates a chunk of the common sequence back to its image: if A has 10000 positions, chunks
  // 0 to 2 are A's and chunk 3 starts at position 0 of B.
  const auto chunk_of = [&](int64_t chunk, int& image, std::size_t& first, std::size_t& count) {
    image = chunk < chunks_a ? 0 : 1;
    first = std::size_t(chunk - (image ? chunks_a : 0)) * kCodebookChunk;
    count = std::min(kCodebookChunk, stacks[image]->positions - first);
  };
  CompleteTableFill fills[2];
  for (int t = 0; t < tables_filled; ++t) {
    // In one image, both tables are entered from A's codebook.
    const int i = stack_b ? t : 0;
    fills[t] = {filled[t]->data(), codebooks[i]->data(), grids[i]->rows, grids[i]->cols,
                grids[t]->positions(), entered[t]};
  }
#pragma omp parallel num_threads(threads)
  {
#pragma omp for schedule(static)
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
      int i;
      std::size_t first, count;
      chunk_of(chunk, i, first, count);
      codebook_chunk(*stacks[i], plan, steps, nullptr, first, count, codebooks[i]->data());
    }
    // Called by every thread of the team. The loop above ends with a barrier, so the codebooks are
    // fully written before a table is filled from them.
    complete_tables(fills, tables_filled, plan.table_bits);
  }
  // In one image the B side is filled by copying, so that both sides of the tables hold values
  // afterwards. table_b is left alone when the B mask already gave it its own entries.
  if (!stack_b) {
    tables.codebook_b = tables.codebook_a;
    if (tables_filled == 1) tables.table_b = tables.table_a;
  }
}

template HashPlan hash_plan<int16_t>(const StackView<int16_t>&, const MatchOptions&, int);
template HashPlan hash_plan<int32_t>(const StackView<int32_t>&, const MatchOptions&, int);
template LargeVector<uint32_t> codebook<int16_t>(const StackView<int16_t>&, const HashPlan&,
                                                 int32_t, const std::vector<uint32_t>&, int);
template LargeVector<uint32_t> codebook<int32_t>(const StackView<int32_t>&, const HashPlan&,
                                                 int32_t, const std::vector<uint32_t>&, int);
template void hash_tables<int16_t>(const StackView<int16_t>&, const PatchGrid&,
                                   const StackView<int16_t>*, const PatchGrid&, const HashPlan&,
                                   int32_t, int, HashTables&, const MatchLimits*);
template void hash_tables<int32_t>(const StackView<int32_t>&, const PatchGrid&,
                                   const StackView<int32_t>*, const PatchGrid&, const HashPlan&,
                                   int32_t, int, HashTables&, const MatchLimits*);

// Builds a single table from a finished codebook in two steps: bucket_fill enters the patches,
// then complete_table finishes the table. The check runs before the fill and names its arguments
// in plain words. Rows and columns of the grid have to fit in 16 bits.
LargeVector<uint32_t> filled_table(const LargeVector<uint32_t>& codebook, const PatchGrid& grid,
                                   int32_t table_bits) {
  const std::size_t bins = std::size_t(1) << table_bits;
  LargeVector<uint32_t> table(bins * kEntriesPerBin, 0);
  const BucketFillGeometry geometry{table_bits, static_cast<uint16_t>(grid.rows),
                                    static_cast<uint16_t>(grid.cols), 0};
  BucketFillNames names;
  names.table = "hash table";
  names.codebook = "codebook";
  names.table_bits = "table bits";
  names.extent = "the patch positions";
  validate_bucket_fill(table.size(), codebook.data(), codebook.size(), geometry, names);
  bucket_fill(table.data(), codebook.data(), geometry, 0);
  complete_table(table.data(), bins, grid.positions());
  return table;
}

KLists initial_lists(const PatchGrid& a, const PatchGrid& b, const MatchOptions& o, int threads) {
  KLists lists;
  const int32_t k = o.list_length;
  lists.k = k;
  const PageSize pages = pages_for(a.positions() * k * sizeof(uint32_t), threads);
  lists.errors = LargeArray<uint32_t>(a.positions() * k, pages);
  lists.matches = LargeArray<uint32_t>(a.positions() * k, pages);
  const int32_t shift = o.same_image ? o.min_distance : 0;
#pragma omp parallel for schedule(static) num_threads(threads)
  for (int32_t c = 0; c < a.cols; ++c) {
    // Maps the first column to the first and the last to the last: from 633 columns to 317, column
    // 316 goes to 316 * 316 / 632 = 158. The lower bound of 1 covers an A with a single column of
    // positions.
    int64_t bc = int64_t(c) * (b.cols - 1) / std::max(a.cols - 1, 1);
    // In one image the proportional position is the position itself, so it is moved by
    // min_distance, to the right where that fits and else to the left: with 100 columns and
    // distance 8, column 91 starts at 99 and column 92 at 84.
    if (shift > 0) bc = bc + shift < b.cols ? bc + shift : bc - shift;
    const std::size_t first = static_cast<std::size_t>(a.rows) * c * k;
    // The starting matches are not measured here; the largest error marks them as worse than or
    // equal to whatever is computed later.
    std::fill_n(lists.errors.data() + first, std::size_t(a.rows) * k,
                std::numeric_limits<uint32_t>::max());
    for (int32_t r = 0; r < a.rows; ++r) {
      const int64_t br = int64_t(r) * (b.rows - 1) / std::max(a.rows - 1, 1);
      std::fill_n(lists.matches.data() + first + std::size_t(r) * k, k,
                  static_cast<uint32_t>(br + bc * b.rows));
    }
  }
  return lists;
}

// Has to follow initial_lists, because each slot skipped here keeps the start written there. Match
// and error are replaced together, so a slot does not pair a given match with the starting error.
template <class Proj>
void warm_start(KLists& lists, const StackView<Proj>& a, const StackView<Proj>& b,
                const MatchLimits& limits, const MatchOptions& o, const MixedRows* mixed) {
  if (!o.initial_rows) return;
  const int32_t length = lists.k, given = o.initial_k, slots = std::min(length, given);
  const int32_t radius = o.same_image ? o.min_distance : 0;
  // Sums over the full stride. The zeros past the projections are the same in both stacks and add
  // nothing.
  const std::size_t values = std::max(a.stride, std::size_t(1));
  const int64_t cols = limits.a_cols;
#pragma omp parallel for schedule(static) num_threads(o.threads)
  for (int64_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < limits.a_rows; ++r) {
      const std::size_t p = r + std::size_t(limits.a_rows) * c;
      if (!limits.computes(p)) continue;
      for (int32_t s = 0; s < slots; ++s) {
        const int32_t br = o.initial_rows[p * given + s], bc = o.initial_cols[p * given + s];
        // The range test comes first, so empty slots and matches outside B reach neither the
        // limits nor the stack of B.
        if (br < 0 || bc < 0 || br >= limits.b_rows || bc >= limits.b_cols ||
            !limits.admits(r, int32_t(c), br, bc))
          continue;
        const uint32_t m = uint32_t(br) + uint32_t(limits.b_rows) * uint32_t(bc);
        if (radius > 0 &&
            seed_relay::within_exclusion(uint32_t(p), m, uint32_t(radius), uint32_t(limits.b_rows)))
          continue;
        uint32_t distance = 0;  // modulo 2^32, as the module engine sums
        // Mixed rows exist for int16 stacks only; for int32 this branch is not compiled at all.
        if constexpr (sizeof(Proj) == 2) {
          // The bytes of a mixed row are quantised with different steps and cannot simply be
          // subtracted, so mixed_distance gets the steps. Its sum is capped at the largest 32-bit
          // value instead of wrapping.
          if (mixed)
            distance = static_cast<uint32_t>(
                std::min<uint64_t>(mixed_distance(a.values + p * a.stride, b.values + m * b.stride,
                                                  mixed->steps.data(), mixed->narrow),
                                   std::numeric_limits<uint32_t>::max()));
        }
        if (!mixed)
          for (std::size_t j = 0; j < values; ++j)
            distance +=
                seed_relay::squared_term(a.values[p * a.stride + j], b.values[m * b.stride + j]);
        lists.matches[p * length + s] = m;
        lists.errors[p * length + s] = distance;
      }
    }
}

template void warm_start<int16_t>(KLists&, const StackView<int16_t>&, const StackView<int16_t>&,
                                  const MatchLimits&, const MatchOptions&, const MixedRows*);
template void warm_start<int32_t>(KLists&, const StackView<int32_t>&, const StackView<int32_t>&,
                                  const MatchLimits&, const MatchOptions&, const MixedRows*);

// Translates the options into the traits of a member: one image with min_distance 8 and lists of 4
// asks for four shifts, tables and neighbours as sources, the distance exclusion and a k argument.
// The options must be resolved, since the list length and minimum distance are read as they stand.
const SeedRelayMember& search_member(const MatchOptions& o) {
  const ProjectionType projections =
      o.patch_side <= 8 ? ProjectionType::int16 : ProjectionType::int32;
  const bool exclusion = o.same_image && o.min_distance > 0;
  // Excluding near matches brings four shifts with it, even when four-way propagation was not
  // asked for.
  const Propagation propagation =
      o.four_way_propagation || exclusion ? Propagation::four_shifts : Propagation::one_shift;
  // Following the match of a match needs a target that is itself a position of A, so it is limited
  // to one image, and there to runs without exclusion or four-way propagation.
  const Sources sources = o.same_image && !exclusion && !o.four_way_propagation
                              ? Sources::plus_matches_of_matches
                              : Sources::tables_and_neighbours;
  const Exclusion refusal = exclusion ? Exclusion::min_distance : Exclusion::none;
  // A list length of 1 first tries a member made for it; if there is none, the general member with
  // a k argument serves that length too.
  const SeedRelayMember* member = nullptr;
  if (o.list_length == 1)
    member = find_seed_relay_member(projections, ListLength::one, propagation, sources, refusal);
  if (!member)
    member =
        find_seed_relay_member(projections, ListLength::k_argument, propagation, sources, refusal);
  // Only four shifts on int32 projections have no member; validate_match refuses them.
  if (!member)
    throw std::invalid_argument("no search member serves patch side " +
                                std::to_string(o.patch_side) +
                                " with four-way propagation; it runs on 16-bit projections");
  return *member;
}

namespace {

// The outputs sized for A's positions, k slots each.
void size_field(Field& field, const PatchGrid& grid_a, const PatchGrid& grid_b, int threads) {
  field.rows = grid_a.rows;
  field.cols = grid_a.cols;
  field.target_rows = grid_b.rows;
  field.target_cols = grid_b.cols;
  // field.k is an input here, set by the caller like field.patch_side; the other extents are
  // filled in from the grids.
  const std::size_t values = grid_a.positions() * field.k;
  // Zeroing the outputs faults in their pages: four threads take one each.
#pragma omp parallel sections num_threads(std::min(threads, 4))
  {
#pragma omp section
    field.match_row.resize(values);
#pragma omp section
    field.match_col.resize(values);
#pragma omp section
    field.error.resize(values);
#pragma omp section
    field.ssd.resize(values);
  }
}

// Columns [first_col, last_col) of A's positions measured into the sized
// field, on the calling thread.
void measure_columns(const ImageView& a, const ImageView& b, const KLists& lists,
                     const PatchGrid& grid_a, const PatchGrid& grid_b, Field& field,
                     int32_t first_col, int32_t last_col, const MatchLimits* limits) {
  // The parts are ordered error, column, row, squared error, and the ties below rely on that
  // order. With the error first, infinity sorts this entry behind every measured match.
  const MeasuredMatch none{std::numeric_limits<float>::infinity(), -1, -1,
                           std::numeric_limits<uint64_t>::max()};
  const int32_t length = lists.k, k = field.k;
  const int32_t side = field.patch_side;
  const PatchSsd patch_ssd = patch_ssd_of(side, a.channels);
  std::vector<MeasuredMatch> measured(length);
  std::vector<int32_t> chosen(k);
  // Every slot of the list measured on the pixels; the error is the square
  // root in double stored as float, as mapping_error gives it.
  for (int32_t c = first_col; c < last_col; ++c)
    for (int32_t r = 0; r < grid_a.rows; ++r) {
      const std::size_t p = r + static_cast<std::size_t>(grid_a.rows) * c;
      const std::size_t at_a = r + static_cast<std::size_t>(a.rows) * c;
      if (limits && !limits->computes(p)) {
        for (int32_t s = 0; s < k; ++s)
          std::tie(field.error[p * k + s], field.match_col[p * k + s], field.match_row[p * k + s],
                   field.ssd[p * k + s]) = none;
        continue;
      }
      for (int32_t s = 0; s < length; ++s) {
        // Undoes the numbering by columns: with 100 rows in B's grid, match 250 is row 50 of
        // column 2.
        const uint32_t m = lists.matches[p * length + s];
        const int32_t br = static_cast<int32_t>(m % grid_b.rows),
                      bc = static_cast<int32_t>(m / grid_b.rows);
        // Asked again at this point because a slot may still hold its start from initial_lists,
        // which does not consult the limits.
        if (limits && !limits->admits(r, c, br, bc)) {
          measured[s] = none;
          continue;
        }
        const uint64_t ssd =
            patch_ssd(a, at_a, b, br + static_cast<std::size_t>(b.rows) * bc, side);
        measured[s] = {static_cast<float>(std::sqrt(static_cast<double>(ssd))), bc, br, ssd};
      }
      // Reorders measured, and chosen refers to the new order. A list X, X, none, none with k = 3
      // reduces to X, none and the choice 0, 1, 1, which the loop below turns into 0, 0, 0.
      best_distinct(measured.data(), length, k, chosen.data());
      // "No match" sorts last: a list short of allowed matches repeats its last allowed one.
      for (int32_t s = 1; s < k; ++s)
        if (measured[chosen[s]] == none && !(measured[chosen[s - 1]] == none))
          chosen[s] = chosen[s - 1];
      for (int32_t s = 0; s < k; ++s)
        std::tie(field.error[p * k + s], field.match_col[p * k + s], field.match_row[p * k + s],
                 field.ssd[p * k + s]) = measured[chosen[s]];
    }
}

}  // namespace

void measure_field(const ImageView& a, const ImageView& b, const KLists& lists,
                   const PatchGrid& grid_a, const PatchGrid& grid_b, Field& field, int threads,
                   const MatchLimits* limits) {
  // The outputs must have their full size before the threads start, as each column then writes
  // only its own range. Columns are dealt out four at a time on demand, since masked positions
  // make some much cheaper than others.
  size_field(field, grid_a, grid_b, threads);
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads)
  for (int32_t c = 0; c < grid_a.cols; ++c)
    measure_columns(a, b, lists, grid_a, grid_b, field, c, c + 1, limits);
}

// Chooses the k best different matches as indices into list, which must not be empty. The list is
// read and possibly reordered, so the indices hold for its state after the call.
void best_distinct(MeasuredMatch* list, int32_t length, int32_t k, int32_t* chosen) {
  if (k == 1) {  // the first of the sorted list, found without sorting
    chosen[0] = static_cast<int32_t>(std::min_element(list, list + length) - list);
    return;
  }
  std::sort(list, list + length);
  // Sorting puts equal entries side by side, so unique keeps one of each. When k exceeds the
  // distinct entries, the last one is repeated: 2 distinct and k = 4 give 0, 1, 1, 1.
  const int32_t distinct = static_cast<int32_t>(std::unique(list, list + length) - list);
  for (int32_t s = 0; s < k; ++s) chosen[s] = std::min(s, distinct - 1);
}

}  // namespace patchfield
