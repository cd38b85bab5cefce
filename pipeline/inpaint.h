// Hole filling (image completion): the pixels of a hole are rebuilt from
// patches of the known region by multi-scale search and vote (Wexler,
// Shechtman and Irani, "Space-Time Completion of Video", 2007). From the
// coarsest level of an image pyramid, where the hole is first filled from
// its border inwards, to the full image, every level repeats: the field from
// every patch that touches the hole to the patches of the known region
// (match() with a mask on each image), then a vote in which every matched
// patch lays its pixels on the hole, weighed by how well it matches and by
// how close it lies to the hole's border; the field of a level, doubled,
// starts the next one. See docs/inpaint.md.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "evaluate/image_view.h"

namespace patchfield {

struct InpaintOptions {
  // The patch side; a side the field has no kernels for is replaced by the
  // nearest of 4, 8 and 16 (halfway: the larger one), and `notice` says so.
  int32_t patch_side = 8;
  int32_t levels = 0;      // pyramid levels, 1 to 12; 0: halve while the image stays wide enough
  int32_t iterations = 0;  // search-and-vote rounds at each level, 1 to 100; 0: 4
  int32_t k = 4;           // votes of each patch position, its k best matches, 1 to 8
  uint32_t seed = 1;       // the field's hash offsets
  int32_t threads = 0;     // as MatchOptions::threads; the result does not depend on it
  int64_t max_memory = 0;  // as MatchOptions::max_memory, for the field of each level
  // Pixels never copied from (nonzero), column-major of the image's size, or
  // nullptr: every pixel outside the hole is a source.
  const uint8_t* source_exclusion = nullptr;
  // Called from the calling thread before every round, with the level (0
  // the coarsest), the levels, the round and the rounds of that level. It may
  // throw to stop the run; inpaint() then ends by that exception.
  std::function<void(int32_t level, int32_t levels, int32_t round, int32_t rounds)> progress;
  // Told, once, what the run changed of the options (a replaced patch side).
  std::function<void(const std::string& text)> notice;
};

// What a completion did.
struct InpaintReport {
  int32_t patch_side = 0, levels = 0, k = 0;
  int64_t hole_pixels = 0, source_pixels = 0;  // at full size
  // The completion objective at every round of every level (coarsest level
  // first): the mean patch SSD of the hole-touching patches to their best
  // matches, per pixel and channel, as the round's field found it.
  std::vector<std::vector<double>> objective;
  double seconds = 0;
};

// image: rows x cols x channels (1 or 3); hole: rows x cols, column-major,
// nonzero = a pixel to fill (any nonzero value, not only 255). out: the
// image's size and layout, written only when the call succeeds: the image
// with its hole filled; every pixel outside the hole keeps its bytes. A hole
// of no pixel gives the image back. Throws std::invalid_argument, naming the
// argument and the limit, before writing, for an empty image, one smaller
// than a patch, other than 1 or 3 channels, options out of range, an image
// whose every pixel is in the hole, or a known region holding no whole patch
// to copy from (said in pixels).
InpaintReport inpaint(const ImageView& image, const uint8_t* hole, uint8_t* out,
                      const InpaintOptions& options = {});

// The patch side a completion uses for a requested side (see patch_side).
int32_t supported_patch_side(int32_t requested);

}  // namespace patchfield
