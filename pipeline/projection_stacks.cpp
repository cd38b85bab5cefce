#include "pipeline/projection_stacks.h"

#include <algorithm>
#include <numeric>

#include "projection/walsh_hadamard.h"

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

// Side of the square tiles of patch positions that project_patches computes
// at once: the 32 projection images of a tile of 64 x 64 positions at side 8
// (canvases of 94 x 94) take 0.55 MiB, about one core's second-level cache.
int32_t projection_tile(int32_t side) { return std::max(64, 8 * side); }
constexpr int32_t kMostTileRows = 128;  // projection_tile(16)

// Tiles of A whose projections give the steps of the mixed rows: 16 tiles of
// 64 x 64 positions are enough for steps within a few percent, and cost
// little beside a 640 x 480 pair's 160 tiles.
constexpr std::size_t kSampledTiles = 16;

WalshHadamardCanvas tile_canvas(int32_t side, int32_t rows, int32_t cols) {
  return walsh_hadamard_canvas(side, rows + side - 1, cols + side - 1);
}

}  // namespace

std::size_t projection_scratch_bytes(int32_t side, const std::vector<int32_t>& kernels,
                                     std::size_t projection_bytes) {
  const int32_t tile = projection_tile(side);
  const WalshHadamardCanvas canvas = tile_canvas(side, tile, tile);
  const std::size_t cells = std::size_t(canvas.rows) * canvas.block_cols;
  return cells * (1 + projection_bytes * *std::max_element(kernels.begin(), kernels.end()));
}

std::size_t projection_tiles(const PatchGrid& grid, int32_t side) {
  const int32_t tile = projection_tile(side);
  return std::size_t((grid.rows + tile - 1) / tile) * ((grid.cols + tile - 1) / tile);
}

namespace {

struct ProjectionTile {
  std::size_t image;
  int32_t row, col;
};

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
  const ProjectionTile& at;
  int32_t rows, cols;  // positions of the tile
  std::size_t first, kernels;
  const std::vector<std::vector<Proj>>& images;
  const WalshHadamardCanvas& canvas;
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
    std::vector<std::vector<Proj>> projections(*std::max_element(kernels.begin(), kernels.end()));
#pragma omp for schedule(dynamic, 1)
    for (int64_t t = 0; t < count; ++t) {
      const ProjectionTile& at = tiles[t];
      const ImageView& image = *images[at.image];
      const PatchGrid grid = patch_grid(image, side);
      const int32_t rows = std::min(tile, grid.rows - at.row),
                    cols = std::min(tile, grid.cols - at.col);
      const WalshHadamardCanvas canvas = tile_canvas(side, rows, cols);
      const std::size_t cells = std::size_t(canvas.rows) * canvas.block_cols;
      std::size_t first = 0;
      for (int32_t ch = 0; ch < image.channels; ++ch) {
        canvas_image.assign(cells, 0);
        for (int32_t c = 0; c < canvas.image_cols; ++c) {
          const std::size_t from = std::size_t(at.col + c) * image.rows + at.row;
          uint8_t* to = canvas_image.data() + std::size_t(canvas.col_offset + c) * canvas.rows +
                        canvas.row_offset;
          for (int32_t r = 0; r < canvas.image_rows; ++r)
            to[r] = projection_plane_pixel(image, colour, ch, from + r);
        }
        for (std::size_t k = 0; k < steps[ch].size(); ++k) {
          const GckStep& step = steps[ch][k];
          projections[k].assign(cells, Proj{0});
          const Proj* source =
              step.source_kernel < 0 ? nullptr : projections[step.source_kernel].data();
          walsh_hadamard_projection(canvas_image, canvas, 1, step, source, projections[k].data());
        }
        store(t,
              TileProjections<Proj>{at, rows, cols, first, steps[ch].size(), projections, canvas});
        first += steps[ch].size();
      }
    }
  }
}

// The row, in the stack of the tile's image, of the tile's first position in its column c.
template <class Proj>
Proj* stack_column(const std::vector<const ImageView*>& images, Proj* stack, std::size_t stride,
                   int32_t side, const TileProjections<Proj>& tile, int32_t c) {
  const PatchGrid grid = patch_grid(*images[tile.at.image], side);
  return stack + (std::size_t(tile.at.col + c) * grid.rows + tile.at.row) * stride;
}

}  // namespace

template <class Proj>
void project_patches(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                     std::size_t stride, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads) {
  const std::size_t n_proj = std::accumulate(kernels.begin(), kernels.end(), std::size_t{0});
  const auto store = [&](int64_t, const TileProjections<Proj>& tile) {
    for (int32_t c = 0; c < tile.cols; ++c) {
      Proj* to = stack_column(images, stacks[tile.at.image], stride, side, tile, c);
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

template void project_patches<int16_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int16_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);
template void project_patches<int32_t>(const std::vector<const ImageView*>&,
                                       const std::vector<int32_t*>&, std::size_t, ColourHandling,
                                       int32_t, const std::vector<int32_t>&, int);

MixedRows sampled_mixed_rows(const ImageView& a, ColourHandling colour, int32_t side,
                             const std::vector<int32_t>& kernels, int threads) {
  const uint32_t n_proj = std::accumulate(kernels.begin(), kernels.end(), 0u);
  const uint32_t narrow = n_proj > kWideProjections ? n_proj - kWideProjections : 0;
  const std::vector<ProjectionTile> all = projection_tile_list({&a}, side);
  const std::size_t sampled = std::min(all.size(), kSampledTiles);
  std::vector<ProjectionTile> tiles;
  for (std::size_t i = 0; i < sampled; ++i)
    tiles.push_back(all[(2 * i + 1) * all.size() / (2 * sampled)]);
  // Moments per sampled tile, added up once all are known.
  const auto zero_moments = [&] {
    ProjectionMoments m;
    m.sum.assign(narrow, 0);
    m.squares.assign(narrow, 0);
    return m;
  };
  std::vector<ProjectionMoments> parts(sampled, zero_moments());
  const auto add = [&](int64_t t, const TileProjections<int16_t>& tile) {
    ProjectionMoments& part = parts[std::size_t(t)];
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
  std::vector<MixedStack> outputs;
  for (std::size_t i = 0; i < images.size(); ++i) outputs.push_back({i, stacks[i], &format});
  project_patches(images, outputs, colour, side, kernels, threads);
}

void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<MixedStack>& stacks, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads) {
  const std::size_t units = stacks.front().format->row_units(),
                    row_bytes = stacks.front().format->row_bytes();
  std::vector<std::vector<NarrowQuantiser>> quantisers(stacks.size());
  std::vector<std::vector<std::size_t>> outputs(images.size());  // the stacks of each image
  for (std::size_t s = 0; s < stacks.size(); ++s) {
    const MixedRows& format = *stacks[s].format;
    for (uint32_t j = 0; j < format.narrow; ++j)
      quantisers[s].emplace_back(format.steps[j], format.offsets[j]);
    outputs[stacks[s].image].push_back(s);
  }
  // By value: a byte store could alias anything reached through a reference.
  const auto store_in = [&, units, row_bytes](std::size_t s, const TileProjections<int16_t>& tile) {
    for (int32_t c = 0; c < tile.cols; ++c) {
      int16_t* to = stack_column(images, stacks[s].values, units, side, tile, c);
      if (tile.first == 0)  // zeros past the projections
        std::fill_n(to, std::size_t(tile.rows) * units, int16_t{0});
      for (std::size_t k = 0; k < tile.kernels; ++k) {
        const int16_t* from = tile.column(k, c);
        const std::size_t g = tile.first + k;
        if (g < kWideProjections) {
          for (int32_t r = 0; r < tile.rows; ++r) to[r * units + g] = from[r];
          continue;
        }
        // Quantised in a loop that vectorises, then spread over the rows.
        const NarrowQuantiser quantise = quantisers[s][g - kWideProjections];
        int8_t column[kMostTileRows];
        for (int32_t r = 0; r < tile.rows; ++r) column[r] = quantise(from[r]);
        int8_t* narrow = reinterpret_cast<int8_t*>(to + kWideProjections) + (g - kWideProjections);
        for (int32_t r = 0, rows = tile.rows; r < rows; ++r) narrow[r * row_bytes] = column[r];
      }
    }
  };
  const auto store = [&](int64_t, const TileProjections<int16_t>& tile) {
    for (const std::size_t s : outputs[tile.at.image]) store_in(s, tile);
  };
  project_tiles<int16_t>(images, projection_tile_list(images, side), colour, side, kernels, threads,
                         store);
}

std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& o) {
  if (channels == 1) return {o.kernels};
  if (o.colour == ColourHandling::rgb) return {o.kernels, o.kernels, o.kernels};
  return {o.kernels, o.chroma_kernels, o.chroma_kernels};
}

template <class Proj>
ProjectionStacks<Proj> projection_stacks(const ImageView& a, const ImageView& b,
                                         const MatchOptions& o, bool mixed,
                                         const StackReuse<Proj>& reuse) {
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
  if (!reuse.a) stacks.a.allocate(patch_grid(a, o.patch_side), stride);
  if (!o.same_image) stacks.b.allocate(patch_grid(b, o.patch_side), stride);
  std::vector<const ImageView*> images;
  std::vector<Proj*> values;
  if (!reuse.a) {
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
  return stacks;
}

template ProjectionStacks<int16_t> projection_stacks<int16_t>(const ImageView&, const ImageView&,
                                                              const MatchOptions&, bool,
                                                              const StackReuse<int16_t>&);
template ProjectionStacks<int32_t> projection_stacks<int32_t>(const ImageView&, const ImageView&,
                                                              const MatchOptions&, bool,
                                                              const StackReuse<int32_t>&);

}  // namespace patchfield
