/*
 * Carries the projections of one run's B over to the next run, where the same image may come back
 * as A. The caller takes holds_frame's answer first, passes it to workspace_stacks as `a_kept`,
 * and calls keep_target when the run no longer needs its stacks. `mixed` and `keep` must be the
 * same in both of those calls, because a mixed stack is requested in the first and marked as held
 * in the second.
 */
#include "pipeline/match_workspace.h"

#include <cstring>
#include <utility>

namespace patchfield {
namespace {

template <class Proj> ProjectionStack<Proj>& frame_stack(MatchWorkspace::Frame& frame) {
  // Must be `if constexpr`: the return type fits just one of the two stacks, so the other return
  // would not compile.
  if constexpr (sizeof(Proj) == 2)
    return frame.stack16;
  else
    return frame.stack32;
}

std::size_t image_bytes(const ImageView& image) {
  // Widened before multiplying: 30000 x 30000 x 3 is 2.7e9 bytes, past int32.
  return std::size_t(image.rows) * image.cols * image.channels;
}

}  // namespace

std::size_t MatchWorkspace::held_bytes() const {
  const auto stack_bytes = [](const auto& stack) {
    return stack.values ? stack.stride * stack.grid.positions() * sizeof(*stack.values.get()) : 0;
  };
  return pool.held_bytes() + frame.pixels.size() + stack_bytes(frame.stack16) +
         stack_bytes(frame.stack32);
}

void MatchWorkspace::release() {
  frame = Frame();
  pool.release();
}

bool holds_frame(const MatchWorkspace& workspace, const ImageView& image,
                 const MatchOptions& o, bool mixed) {
  const MatchWorkspace::Frame& frame = workspace.frame;
  // The dimensions are compared before the pixels, so memcmp reads no further than the kept copy,
  // whose size they give.
  return !frame.pixels.empty() && frame.rows == image.rows && frame.cols == image.cols &&
         frame.channels == image.channels && frame.patch_side == o.patch_side &&
         frame.colour == o.colour && frame.mixed == mixed &&
         frame.kernels == kernels_per_channel(image.channels, o) &&
         std::memcmp(frame.pixels.data(), image.pixels, image_bytes(image)) == 0;
}

template <class Proj>
ProjectionStacks<Proj> workspace_stacks(MatchWorkspace& workspace, const ImageView& a,
                                        const ImageView& b, const MatchOptions& o, bool mixed,
                                        bool a_kept, bool keep, bool streamed) {
  MatchWorkspace::Frame& frame = workspace.frame;
  StackReuse<Proj> reuse;
  if (a_kept && frame.has_stack) {
    reuse.a = &frame_stack<Proj>(frame);
    reuse.a_format = &frame.format;
  } else {  // held no longer
    frame.stack16.release();
    frame.stack32.release();
  }
  // Cleared before projecting, so if that throws, the next run projects A again instead of reading
  // a stack already given away.
  frame.has_stack = false;  // its stack becomes A's, or is replaced
  MixedRows a_format;
  // A copy, since with `keep` and `mixed` the same Frame is both the source of A and the
  // destination of B.
  if (reuse.a) a_format = frame.format;  // frame.format may receive B's
  reuse.a_format = &a_format;
  if constexpr (sizeof(Proj) == 2) {
    if (keep && mixed) {
      reuse.b_as_a = &frame.stack16;
      reuse.b_as_a_format = &frame.format;
    }
  }
  return projection_stacks<Proj>(a, b, o, mixed, reuse, streamed);
}

template <class Proj>
void keep_target(MatchWorkspace& workspace, const ImageView& b, const MatchOptions& o, bool mixed,
                 ProjectionStacks<Proj>& stacks, bool keep) {
  MatchWorkspace::Frame& frame = workspace.frame;
  if (o.same_image) {
    frame = MatchWorkspace::Frame();
    return;
  }
  frame.pixels.assign(b.pixels, b.pixels + image_bytes(b));
  frame.rows = b.rows;
  frame.cols = b.cols;
  frame.channels = b.channels;
  frame.patch_side = o.patch_side;
  frame.kernels = kernels_per_channel(b.channels, o);
  frame.colour = o.colour;
  frame.mixed = mixed;
  // Mixed rows are already in frame.stack16 by now. Whole projections are moved out, so the caller
  // must not read stacks.b afterwards.
  if (keep && !mixed) frame_stack<Proj>(frame) = std::move(stacks.b);
  frame.has_stack = keep;
  if (!keep) {
    frame.stack16.release();
    frame.stack32.release();
  }
}

// The templates are defined in this source file, so other sources can link only the types
// instantiated here.
template ProjectionStacks<int16_t> workspace_stacks<int16_t>(MatchWorkspace&, const ImageView&,
                                                             const ImageView&, const MatchOptions&,
                                                             bool, bool, bool, bool);
template ProjectionStacks<int32_t> workspace_stacks<int32_t>(MatchWorkspace&, const ImageView&,
                                                             const ImageView&, const MatchOptions&,
                                                             bool, bool, bool, bool);
template void keep_target<int16_t>(MatchWorkspace&, const ImageView&, const MatchOptions&, bool,
                                   ProjectionStacks<int16_t>&, bool);
template void keep_target<int32_t>(MatchWorkspace&, const ImageView&, const MatchOptions&, bool,
                                   ProjectionStacks<int32_t>&, bool);

}  // namespace patchfield
