// The whole matching job in one call: for every patch of an image A, the k
// most similar patches of an image B (or of A itself), found by projecting
// patches onto Walsh-Hadamard kernels, hashing the projections and searching
// with the candidate search engine, then measured on the pixels.
//
// Every stage is the core routine that the corresponding module runs, called
// on the same buffers; see docs/pipeline.md for the chain and the borders.
#pragma once

#include <cstdint>
#include <functional>

#include "evaluate/image_view.h"
#include "pipeline/field.h"
#include "pipeline/match_options.h"

namespace patchfield {

// Throws std::invalid_argument, naming the argument and the limit, for
// images of different channel counts or other than 1 or 3 channels, images
// smaller than the patch, a patch side other than 4, 8 or 16, options out of
// range, or options that no search member serves.
Field match(const ImageView& a, const ImageView& b, const MatchOptions& options);

// The same field, byte for byte, from the buffers and the frame that
// `workspace` kept from the run before, for the runs of a batch on one
// worker (pipeline/match_workspace.h): a run whose A is the run before's B
// takes its projections from there. Without room for the workspace's
// buffers beside the run (max_memory) the run lets them go.
class MatchWorkspace;
Field match(const ImageView& a, const ImageView& b, const MatchOptions& options,
            MatchWorkspace& workspace);

// Runs meanwhile() on the calling thread while the teams of `threads`
// threads (0: default_threads()) that match() and the OpenMP stages after it
// on this thread use start, so that a caller reading its images pays no start
// of a team in the matching; rethrows what meanwhile() throws.
void while_team_starts(int32_t threads, const std::function<void()>& meanwhile);

// The bytes that match() is estimated to hold at its peak for these
// arguments (the images themselves not included).
int64_t estimated_memory(const ImageView& a, const ImageView& b, const MatchOptions& options);

}  // namespace patchfield
