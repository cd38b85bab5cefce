// Small random inputs of the candidate search, owned by the test.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "search/seed_relay.h"

namespace patchfield::testing {

// Owns the arrays that a SeedRelayPass points into. The scene has to outlive each pass made from
// it, and resizing a vector after pass() can leave that pass with dangling pointers.
template <class Proj> struct SeedRelayScene {
  int32_t a_rows = 0, a_cols = 0, b_rows = 0, b_cols = 0;
  uint32_t k = 1;
  int32_t n_proj = 1;
  uint32_t entries_per_bin = 1;
  int32_t bins = 1, table_cols = 1;
  int32_t min_distance = 0;
  bool same_image = false;  // B is A: its arrays are A's
  std::vector<uint32_t> errors, mapping;
  std::vector<Proj> proj_a, proj_b;
  std::vector<uint32_t> codebook_a, codebook_b, table_a, table_b;

  int32_t a_pixels() const { return a_rows * a_cols; }
  int32_t b_pixels() const { return b_rows * b_cols; }

  // Hands out pointers to the scene's own arrays. With same_image the projections, codebook and
  // table of B are A's, because random_scene leaves proj_b, codebook_b and table_b empty in that
  // case.
  SeedRelayPass<Proj> pass(bool downward) {
    const std::vector<Proj>& stack_b = same_image ? proj_a : proj_b;
    const std::vector<uint32_t>& book_b = same_image ? codebook_a : codebook_b;
    SeedRelayPass<Proj> p;
    p.lists = {errors.data(), errors.size(), mapping.data(), mapping.size(), k, a_rows, a_cols};
    p.stack_a = {proj_a.data(), n_proj, a_pixels()};
    p.stack_b = {stack_b.data(), n_proj, b_pixels()};
    p.codebook_a = {codebook_a.data(), codebook_a.size(), a_rows};
    // With same_image, b_pixels() is also the length of codebook_a, since both grids then have the
    // same size.
    p.codebook_b = {book_b.data(), static_cast<std::size_t>(b_pixels()), b_rows};
    p.table_a = {table_a.data(), bins, table_cols};
    p.table_b = {same_image ? table_a.data() : table_b.data(), bins, table_cols};
    p.entries_read = entries_per_bin;
    p.downward = downward;
    p.min_distance = min_distance;
    return p;
  }
};

// Sizes of 2 to 7 on each side, few bins, and projections either in a narrow
// range (ties, zero distances, repeated candidates) or over the whole type
// (wrap-around of differences and pair sums).
struct SceneOptions {
  bool single_best = false;
  bool same_image = false;  // B is A
  bool same_grid = false;   // B has A's size, with data of its own
  bool exclusion = false;
  int32_t a_rows = 0, a_cols = 0;  // 0: drawn
  uint32_t k = 0;                  // 0: drawn, 1 to 4 (always 1 for single-best)
};

template <class Proj>
SeedRelayScene<Proj> random_scene(std::mt19937& rng, const SceneOptions& options) {
  const bool single_best = options.single_best, same_image = options.same_image;
  // One image implies one grid: pass() describes A's arrays with B's sizes, so the two sizes have
  // to agree.
  const bool same_grid = same_image || options.same_grid;
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  SeedRelayScene<Proj> s;
  s.same_image = same_image;
  // A size given in the options skips its draw, which shifts what the later draws take from the
  // same generator.
  s.a_rows = options.a_rows > 0 ? options.a_rows : uniform(2, 7);
  s.a_cols = options.a_cols > 0 ? options.a_cols : uniform(2, 7);
  s.b_rows = same_grid ? s.a_rows : uniform(2, 7);
  s.b_cols = same_grid ? s.a_cols : uniform(2, 7);
  s.k = single_best ? 1 : options.k > 0 ? options.k : static_cast<uint32_t>(uniform(1, 4));
  s.n_proj = uniform(1, 5);
  s.entries_per_bin = static_cast<uint32_t>(uniform(0, 3));
  s.bins = uniform(1, 5);
  // The table is at least as wide as the entries read, never empty, and sometimes one column
  // wider: 2 entries give 2 or 3 columns, 0 entries give 1 or 2.
  s.table_cols = std::max<int>(s.entries_per_bin, 1) + uniform(0, 1);
  s.min_distance = options.exclusion ? uniform(1, 3) : 0;

  // About one scene in three uses the whole range of Proj. The choice is made once, so A and B
  // share it.
  const bool wide = uniform(0, 2) == 0;
  auto projection = [&] {
    if (wide) {
      return static_cast<Proj>(std::uniform_int_distribution<int64_t>(
          std::numeric_limits<Proj>::min(), std::numeric_limits<Proj>::max())(rng));
    }
    return static_cast<Proj>(uniform(-3, 3));
  };
  const int32_t na = s.a_pixels(), nb = s.b_pixels();
  s.proj_a.resize(static_cast<std::size_t>(na) * s.n_proj);
  for (auto& v : s.proj_a) v = projection();
  s.codebook_a.resize(na);
  // Codebook entries count bins from 1 and table entries count pixels from 1, whereas the mapping
  // below counts pixels from 0.
  for (auto& v : s.codebook_a) v = static_cast<uint32_t>(uniform(1, s.bins));
  s.table_a.resize(static_cast<std::size_t>(s.bins) * s.table_cols);
  for (auto& v : s.table_a) v = static_cast<uint32_t>(uniform(1, na));
  if (!same_image) {
    s.proj_b.resize(static_cast<std::size_t>(nb) * s.n_proj);
    for (auto& v : s.proj_b) v = projection();
    s.codebook_b.resize(nb);
    for (auto& v : s.codebook_b) v = static_cast<uint32_t>(uniform(1, s.bins));
    s.table_b.resize(static_cast<std::size_t>(s.bins) * s.table_cols);
    for (auto& v : s.table_b) v = static_cast<uint32_t>(uniform(1, nb));
  }

  const std::size_t slots = static_cast<std::size_t>(na) * s.k;
  s.errors.resize(slots);
  s.mapping.resize(slots);
  for (std::size_t i = 0; i < slots; ++i) {
    const int kind = uniform(0, 3);
    // Four equally likely kinds: 0, below which no error can go; the largest uint32_t; a small
    // value up to 40; and any 32-bit value. Errors are drawn independently of the mapping, so they
    // need not be the true errors of those matches, and the k slots of a pixel are not sorted.
    s.errors[i] = kind == 0   ? 0u
                  : kind == 1 ? 0xffffffffu
                  : kind == 2 ? static_cast<uint32_t>(uniform(0, 40))
                              : static_cast<uint32_t>(rng());
    s.mapping[i] = static_cast<uint32_t>(uniform(0, nb - 1));
  }
  return s;
}

}  // namespace patchfield::testing
