/*
 * Collects the decisions of a run into one MatchPlan without starting the search. match_plan
 * checks the arguments first, then resolves the zeros, and fills the plan in the order of
 * dependence: kernel counts come from the resolved options, the projections from the kernel counts
 * and the projection type, and the hash widths from the projections. hashed_projections picks the
 * type in which the projections are computed and hashed_rows_of computes them, plane by plane,
 * until enough rows are gathered.
 */
#include "pipeline/match_plan.h"

#include <algorithm>

#include "hashing/complete_table.h"

namespace patchfield {
namespace {

// The stack rows that match() hashes, computed with only the kernels they
// need: a kernel's steps do not depend on how many kernels follow it.
template <class Proj>
std::vector<int32_t> hashed_rows_of(const ImageView& image, const MatchPlan& plan) {
  const int32_t side = plan.options.patch_side;
  const WalshHadamardCanvas canvas = walsh_hadamard_canvas(side, image.rows, image.cols);
  const std::vector<uint8_t> planes = projection_planes(image, plan.options.colour);
  const std::size_t plane_size = static_cast<std::size_t>(image.rows) * image.cols;
  const PatchGrid grid = patch_grid(image, side);
  std::vector<int32_t> rows;
  rows.reserve(kHashedProjections * grid.positions());
  for (int32_t ch = 0; ch < image.channels && rows.size() < rows.capacity(); ++ch) {
    // Rows still missing after the earlier channels, each row being grid.positions() values. A
    // channel with fewer kernels than that gives all it has, and the next channel continues.
    const int32_t wanted = static_cast<int32_t>((rows.capacity() - rows.size()) / grid.positions());
    const int32_t count = std::min(plan.kernels[ch], wanted);
    const std::vector<uint8_t> padded = place_on_canvas(planes.data() + ch * plane_size, 1, canvas);
    // A projection covers the whole padded canvas, and only the cells from the canvas offsets on
    // are patch positions. They are appended column by column, so position p of row j ends up at j
    // * positions + p, the layout that index_image reads.
    for (const std::vector<Proj>& projection :
         walsh_hadamard_projections<Proj>(padded, canvas, 1, walsh_hadamard_steps(side, count)))
      for (int32_t c = 0; c < grid.cols; ++c)
        for (int32_t r = 0; r < grid.rows; ++r)
          rows.push_back(
              projection[(canvas.row_offset + r) +
                         static_cast<std::size_t>(canvas.rows) * (canvas.col_offset + c)]);
  }
  return rows;
}

std::vector<uint32_t> empty_bins(int32_t table_bits, const PatchGrid& grid) {
  std::vector<uint32_t> patches(std::size_t(1) << table_bits);
  for (std::size_t b = 0; b < patches.size(); ++b)
    patches[b] = unentered_bin_pixel(b, grid.positions());
  return patches;
}

}  // namespace

// The values are returned as int32_t in both cases; the type only decides how they are computed.
std::vector<int32_t> hashed_projections(const ImageView& image, const MatchPlan& plan) {
  return plan.int16_projections ? hashed_rows_of<int16_t>(image, plan)
                                : hashed_rows_of<int32_t>(image, plan);
}

MatchPlan match_plan(const ImageView& a, const ImageView& b_given, const MatchOptions& options,
                     const OptionNames& names) {
  MatchOptions driven = options;
  driven.sequential = true;  // the driver's scan, checked as it runs (two iterations by default)
  validate_match(a, b_given, driven, names);
  // From here on the same-image mode takes A for both sides, so canvas_b, grid_b and the start
  // positions describe A.
  const ImageView& b = options.same_image ? a : b_given;
  MatchPlan plan;
  plan.options = resolved_options(a, b, driven);
  const MatchOptions& o = plan.options;
  plan.kernels = kernels_per_channel(a.channels, o);
  plan.steps = walsh_hadamard_steps(o.patch_side,
                                    *std::max_element(plan.kernels.begin(), plan.kernels.end()));
  plan.canvas_a = walsh_hadamard_canvas(o.patch_side, a.rows, a.cols);
  plan.canvas_b = walsh_hadamard_canvas(o.patch_side, b.rows, b.cols);
  const SeedRelayMember& member = search_member(o);
  plan.int16_projections = member.projections == ProjectionType::int16;
  plan.planes_a = projection_planes(a, o.colour);
  if (!o.same_image) plan.planes_b = projection_planes(b, o.colour);
  plan.grid_a = patch_grid(a, o.patch_side);
  plan.grid_b = patch_grid(b, o.patch_side);
  // Reads plan.options, plan.kernels and plan.int16_projections from the half-built plan, so these
  // must be set before.
  plan.hash = hash_plan(hashed_projections(a, plan), plan.grid_a, o);
  plan.empty_bins_a = empty_bins(o.table_bits, plan.grid_a);
  plan.empty_bins_b = empty_bins(o.table_bits, plan.grid_b);
  plan.search = &member;
  const KLists lists = initial_lists(plan.grid_a, plan.grid_b, o);
  // One slot per position is enough, as initial_lists writes the same match to all slots of a
  // list: with lists of 4, position 10 reads entry 40.
  plan.initial_matches.resize(plan.grid_a.positions());
  for (std::size_t p = 0; p < plan.initial_matches.size(); ++p)
    plan.initial_matches[p] = lists.matches[p * lists.k];
  return plan;
}

}  // namespace patchfield
