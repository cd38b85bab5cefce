// The plan of a matching run: everything match() decides before it searches,
// for a front end that chains the modules itself (the Octave driver, through
// the patchfield_plan module). Each part comes from the function that match()
// itself calls, so a front end that follows the plan performs match()'s run.
//
//   const MatchPlan plan = match_plan(a, b, options);
//   // plan.options.kernels, plan.steps[k].source_kernel, plan.hash.widths,
//   // plan.hash.offsets[iteration], plan.search->name, ...
#pragma once

#include <cstdint>
#include <vector>

#include "pipeline/hash_tables.h"
#include "pipeline/match_options.h"
#include "pipeline/projection_stacks.h"
#include "pipeline/search_start.h"
#include "projection/walsh_hadamard.h"
#include "search/seed_relay.h"
#include "search/seed_relay_members.h"

namespace patchfield {

struct MatchPlan {
  MatchOptions options;          // resolved: every 0 replaced by the chosen value
  std::vector<int32_t> kernels;  // kernels projected per channel of the images
  // The Gray-code steps of the largest channel's kernels; every channel
  // takes a prefix of them.
  std::vector<GckStep> steps;
  WalshHadamardCanvas canvas_a, canvas_b;  // where each plane lies for its projections
  bool int16_projections = true;           // else int32
  // The planes that are projected (projection_planes), rows x cols x
  // channels; planes_b is empty in the same-image mode.
  std::vector<uint8_t> planes_a, planes_b;
  PatchGrid grid_a, grid_b;  // patch positions
  HashPlan hash;             // widths from A's projections, offsets per iteration
  // The 1-based patch that a bin no patch entered holds, per bin of A's and
  // of B's table (unentered_bin_pixel).
  std::vector<uint32_t> empty_bins_a, empty_bins_b;
  const SeedRelayMember* search = nullptr;  // the search member (search_member)
  // Per patch position of A, the 0-based position of B that every slot of
  // its k-list starts at (initial_lists).
  std::vector<uint32_t> initial_matches;
};

// Throws what match() throws for these arguments (validate_match, its
// messages naming the options as `names` does).
MatchPlan match_plan(const ImageView& a, const ImageView& b, const MatchOptions& options,
                     const OptionNames& names = {});

// The first kHashedProjections rows of an image's projection stack (the
// rows match() hashes), one row of patch positions after another.
std::vector<int32_t> hashed_projections(const ImageView& image, const MatchPlan& plan);

}  // namespace patchfield
