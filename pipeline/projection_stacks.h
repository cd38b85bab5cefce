// The first stage of a matching run: the planes that are projected and
// their projections onto the Walsh-Hadamard kernels at every patch position,
// tile by tile on the run's threads, into the stacks that the hashing and
// the search read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "evaluate/image_view.h"
#include "pipeline/large_buffer.h"
#include "pipeline/match_options.h"
#include "projection/mixed_rows.h"

namespace patchfield {

// Patch positions of an image: where a patch of the side lies inside it.
struct PatchGrid {
  int32_t rows = 0, cols = 0;
  std::size_t positions() const { return static_cast<std::size_t>(rows) * cols; }
};
PatchGrid patch_grid(const ImageView& image, int32_t side);

// The planes whose projections are compared: the image itself, or for
// luma_chroma colour the planes (each scaled by 1/sqrt(3) of an orthonormal
// colour basis, so that projection distances keep the RGB weighting)
//   Y  = floor(((R + G + B) * 1365 + 2048) / 4096)
//   C1 = floor(((R - B) * 1672 + 526336) / 4096)
//   C2 = floor(((R + B - 2G) * 965 + 526336) / 4096)
std::vector<uint8_t> projection_planes(const ImageView& image, ColourHandling colour);
// Pixel i of projected plane `plane` (0, 1 or 2; planes of a grey image: 0).
inline uint8_t projection_plane_pixel(const ImageView& image, ColourHandling colour, int32_t plane,
                                      std::size_t i) {
  const std::size_t size = static_cast<std::size_t>(image.rows) * image.cols;
  if (image.channels != 3 || colour != ColourHandling::luma_chroma)
    return image.pixels[plane * size + i];
  const int32_t r = image.pixels[i], g = image.pixels[i + size], b = image.pixels[i + 2 * size];
  const int32_t scaled = plane == 0   ? (r + g + b) * 1365 + 2048
                         : plane == 1 ? (r - b) * 1672 + 526336
                                      : (r + b - 2 * g) * 965 + 526336;
  return static_cast<uint8_t>(scaled >> 12);
}

// Kernels projected per channel: {kernels}, {kernels x 3} (rgb) or {kernels, chroma, chroma}.
std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& resolved);

// The projections of every plane of the images onto their kernels (the
// Walsh-Hadamard sequence of walsh_hadamard_steps, `kernels` per plane), at
// the patch positions: stacks[i] receives, at position p of image i
// (column-major over its patch grid), the kernels of plane 0, then of planes
// 1 and 2, from p * stride on, and zeros up to the next position. The values
// are those of the whole image's canvas (walsh_hadamard_projections), computed
// block by block of positions directly from the pixels the block's patches
// cover (SlidingProjections): the blocks share nothing, so they run on
// `threads` threads, and every block's words stay in the cache of the thread
// computing it.
template <class Proj>
void project_patches(const std::vector<const ImageView*>& images, const std::vector<Proj*>& stacks,
                     std::size_t stride, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads);
// The same projections in mixed rows (projection/mixed_rows.h): at position
// p, format.row_units() int16 units from p * format.row_units() on.
void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<int16_t*>& stacks, const MixedRows& format,
                     ColourHandling colour, int32_t side, const std::vector<int32_t>& kernels,
                     int threads);
// Mixed rows of images[image] in a format; one image may go to stacks of
// several formats, from one projection (formats of one row size).
struct MixedStack {
  std::size_t image;
  int16_t* values;
  const MixedRows* format;
};
void project_patches(const std::vector<const ImageView*>& images,
                     const std::vector<MixedStack>& stacks, ColourHandling colour, int32_t side,
                     const std::vector<int32_t>& kernels, int threads);
// The mixed rows of these kernels, their steps and offsets from A's
// projections at a fixed sample of its tiles (chosen by A's size alone, so
// the same for every thread count).
MixedRows sampled_mixed_rows(const ImageView& a, ColourHandling colour, int32_t side,
                             const std::vector<int32_t>& kernels, int threads);
// Bytes each thread of project_patches holds beside the stacks while it
// computes a block, and the blocks of an image's patch grid (a thread that
// gets none holds nothing).
std::size_t projection_scratch_bytes(int32_t side, const std::vector<int32_t>& kernels,
                                     std::size_t projection_bytes);
std::size_t projection_tiles(const PatchGrid& grid, int32_t side,
                             const std::vector<int32_t>& kernels, std::size_t projection_bytes);

// Projections of patch positions: value j of position p at
// values[p * stride + j * projection_step]. The pipeline's stacks hold
// `stride` values per position (the projections, then zeros up to the
// stride; projection_step 1); rows of hashed projections have stride 1 and
// projection_step n.
template <class Proj> struct StackView {
  const Proj* values = nullptr;
  std::size_t stride = 0;
  std::size_t positions = 0;
  std::size_t projection_step = 1;
  Proj value(std::size_t p, std::size_t j) const {
    return values[p * stride + j * projection_step];
  }
};

// Values per position of a stack: the projections, rounded up to whole
// 32-byte vectors of int16 for the vector candidate test (the padding is 0 in
// both stacks and adds nothing to a distance).
template <class Proj> std::size_t stack_stride(int32_t n_proj) {
  return sizeof(Proj) == 2 ? (static_cast<std::size_t>(n_proj) + 15) / 16 * 16
                           : static_cast<std::size_t>(n_proj);
}
template <class Proj> constexpr std::size_t stack_tail() { return kRowTailBytes / sizeof(Proj); }

struct FreeDeleter {
  void operator()(void* p) const { large_free(p); }
};

// One image's projections at its patch positions, as the search reads them,
// on cache-line boundaries.
template <class Proj> struct ProjectionStack {
  std::unique_ptr<Proj[], FreeDeleter> values;
  std::size_t stride = 0;
  PatchGrid grid;
  StackView<Proj> view() const { return {values.get(), stride, grid.positions()}; }
  // Uninitialised: project_patches writes every value, the padding included,
  // and then zero_tail the tail that vector reads of the last row may reach.
  // (Written first by the thread that projects the last rows: a fresh huge
  // page took the calling thread milliseconds to fault in, while the team
  // waited.)
  void allocate(const PatchGrid& g, std::size_t s) {
    grid = g;
    stride = s;
    values.reset(LargeAllocator<Proj>().allocate(stride * grid.positions() + stack_tail<Proj>()));
  }
  void zero_tail() {
    std::fill_n(values.get() + stride * grid.positions(), stack_tail<Proj>(), Proj{0});
  }
  void release() { values.reset(); }
};

// The stacks of a run: A's, and B's but in the same-image mode, whose target
// is A's own. Released, they keep their grids.
template <class Proj> struct ProjectionStacks {
  ProjectionStack<Proj> a, b;
  bool same_image = false;
  bool mixed = false;  // in mixed rows of `format` (int16 only), else whole projections
  MixedRows format;
  // The streamed form (int16 only, not in the same-image mode): A's stack
  // holds only the hashed projections of each position (stride
  // kHashedProjections), and the search forms A's rows, as B's stack holds
  // them, strip by strip from this image (StripProjections). nullptr: A's
  // stack is held whole.
  const ImageView* streamed_a = nullptr;
  const ProjectionStack<Proj>& target() const { return same_image ? a : b; }
  void release() {
    a.release();
    b.release();
  }
};

// What a run takes over from the run before and hands on to the next, so
// that a frame of a video is projected once (MatchWorkspace): A's stack
// already projected, with its format in mixed rows; and a stack that
// receives B's mixed rows in B's own format as well, from the same
// projection, for the next run's A.
template <class Proj> struct StackReuse {
  ProjectionStack<Proj>* a = nullptr;  // taken over (moved from)
  const MixedRows* a_format = nullptr;
  ProjectionStack<int16_t>* b_as_a = nullptr;  // mixed rows only
  MixedRows* b_as_a_format = nullptr;
};

// The stacks of images a and b (b is a in the same-image mode) for resolved
// options, on their threads: in mixed rows when `mixed` (int16 only), their
// steps from A's sampled tiles (sampled_mixed_rows), else whole projections;
// A's in the streamed form when `streamed` (int16 only, not in the
// same-image mode, with no stack of A reused).
template <class Proj>
ProjectionStacks<Proj> projection_stacks(const ImageView& a, const ImageView& b,
                                         const MatchOptions& resolved, bool mixed,
                                         const StackReuse<Proj>& reuse = {}, bool streamed = false);

// A's rows in the streamed form, formed strip by strip by the threads of a
// team, each in a buffer of its own: the rows that A's whole stack would
// hold, in its format (mixed rows or whole projections).
class StripProjections {
 public:
  // For stacks in the streamed form, resolved options, strips of at most
  // `widest` columns and a team of `threads` threads; a thread's buffers are
  // taken on its first strip.
  StripProjections(const ProjectionStacks<int16_t>& stacks, const MatchOptions& resolved,
                   int32_t widest, int threads);
  ~StripProjections();
  StripProjections(const StripProjections&) = delete;
  StripProjections& operator=(const StripProjections&) = delete;
  // The rows of A's patch positions in columns [first, last) of its grid
  // (at most `widest`), from the first position of column first on, with
  // the zero tail of a stack after them, formed by thread `thread` of the
  // team into its buffer (valid until that thread's next call).
  const int16_t* rows(int thread, int32_t first, int32_t last);
  // Bytes of a thread's buffer of rows, and of the words it projects a
  // strip's blocks in (kept by the thread, as for every projection).
  static std::size_t rows_bytes(const PatchGrid& grid, std::size_t row_units, int32_t widest);
  static std::size_t block_bytes(const PatchGrid& grid, int32_t side,
                                 const std::vector<int32_t>& kernels, int32_t widest);

 private:
  struct Thread;
  const ImageView& image_;
  ColourHandling colour_;
  PatchGrid grid_;
  std::vector<int32_t> kernels_;
  int32_t side_, widest_;
  std::size_t units_;
  const MixedRows* format_;
  std::vector<std::unique_ptr<Thread>> threads_;
};

}  // namespace patchfield
