// What the matching runs of a batch hand on from one to the next on one
// worker: the buffers of a run, kept for the next (BufferPool), and the
// projections of the last run's B, so that a frame of a video is projected
// once, as the B of one pair and the A of the next. match() with a
// workspace gives the field that it gives without one, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evaluate/image_view.h"
#include "pipeline/large_buffer.h"
#include "pipeline/match_options.h"
#include "pipeline/projection_stacks.h"
#include "projection/mixed_rows.h"

namespace patchfield {

// One run at a time; a worker keeps one across its pairs.
class MatchWorkspace {
 public:
  MatchWorkspace() = default;
  MatchWorkspace(const MatchWorkspace&) = delete;
  MatchWorkspace& operator=(const MatchWorkspace&) = delete;

  // Bytes held between runs: the buffers and the frame kept.
  std::size_t held_bytes() const;
  // Frees everything held.
  void release();

  // What the runs use (pipeline/match.cpp).
  BufferPool pool;
  // The last run's B, which serves a run whose A has the same pixels and
  // is projected the same way; its stack only once a run's A was the run
  // before's B (a sequence), so that unrelated pairs keep no stack.
  struct Frame {
    std::vector<uint8_t> pixels;  // empty: none
    int32_t rows = 0, cols = 0, channels = 0;
    int32_t patch_side = 0;
    std::vector<int32_t> kernels;  // per channel
    ColourHandling colour = ColourHandling::luma_chroma;
    bool mixed = false;
    // The frame's stack as an A: in mixed rows of its own format (as
    // sampled_mixed_rows gives it), else whole projections.
    ProjectionStack<int16_t> stack16;
    ProjectionStack<int32_t> stack32;
    MixedRows format;
    bool has_stack = false;
  } frame;
};

// Whether the frame kept holds image's pixels, projected as these options
// project it (in mixed rows or not).
bool holds_frame(const MatchWorkspace& workspace, const ImageView& image,
                 const MatchOptions& resolved, bool mixed);

// The stacks of a run with a workspace, the values of projection_stacks: A's
// from the frame kept when `a_kept` (holds_frame) and it has a stack, B's
// projected, and with `keep` B's as the next run's A besides (in mixed rows
// of B's own format, from the same projection); A's in the streamed form
// when `streamed` (and neither a_kept nor keep).
template <class Proj>
ProjectionStacks<Proj> workspace_stacks(MatchWorkspace& workspace, const ImageView& a,
                                        const ImageView& b, const MatchOptions& resolved,
                                        bool mixed, bool a_kept, bool keep, bool streamed);

// After a run: B becomes the frame kept, with its stack when the run kept
// it (whole projections are taken from `stacks`).
template <class Proj>
void keep_target(MatchWorkspace& workspace, const ImageView& b, const MatchOptions& resolved,
                 bool mixed, ProjectionStacks<Proj>& stacks, bool keep);

}  // namespace patchfield
