#include "pipeline/match_stages.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>

#include "evaluate/mapping_error.h"
#include "hashing/bucket_fill.h"
#include "hashing/bucket_map.h"
#include "hashing/integer_hash.h"

namespace patchfield {

PatchGrid patch_grid(const ImageView& image, int32_t side) {
  return PatchGrid{image.rows - side + 1, image.cols - side + 1};
}

std::vector<uint8_t> projection_planes(const ImageView& image, ColourHandling colour) {
  const std::size_t plane = static_cast<std::size_t>(image.rows) * image.cols;
  std::vector<uint8_t> out(image.pixels, image.pixels + plane * image.channels);
  if (image.channels != 3 || colour != ColourHandling::luma_chroma) return out;
  const uint8_t *red = image.pixels, *green = red + plane, *blue = green + plane;
  for (std::size_t i = 0; i < plane; ++i) {
    const int32_t r = red[i], g = green[i], b = blue[i];
    out[i] = static_cast<uint8_t>(((r + g + b) * 1365 + 2048) >> 12);
    out[i + plane] = static_cast<uint8_t>(((r - b) * 1672 + 526336) >> 12);
    out[i + 2 * plane] = static_cast<uint8_t>(((r + b - 2 * g) * 965 + 526336) >> 12);
  }
  return out;
}

std::vector<int32_t> kernels_per_channel(int32_t channels, const MatchOptions& o) {
  if (channels == 1) return {o.kernels};
  if (o.colour == ColourHandling::rgb) return {o.kernels, o.kernels, o.kernels};
  return {o.kernels, o.chroma_kernels, o.chroma_kernels};
}

namespace {

int32_t floor_div(int64_t x, int64_t w) {
  return static_cast<int32_t>(x >= 0 ? x / w : -((-x + w - 1) / w));
}

}  // namespace

std::vector<uint32_t> HashPlan::bin_table() const {
  const std::size_t length = std::size_t(1) << (level_bits * widths.size());
  std::vector<uint32_t> positions(length);
  for (std::size_t t = 0; t < length; ++t) positions[t] = static_cast<uint32_t>(t);
  std::vector<uint32_t> table(length);
  hash_values(positions.data(), length, kHashSelector, table_bits, table.data());
  for (uint32_t& bin : table) bin += 1;
  return table;
}

HashPlan hash_plan(const std::vector<int32_t>& hashed_a, const PatchGrid& grid_a, const MatchOptions& o) {
  HashPlan plan;
  plan.table_bits = o.table_bits;
  // Enough levels per projection that the digits address more entries than
  // there are bins, so the integer hash spreads them over all bins.
  plan.level_bits = std::min(22 / kHashedProjections, (o.table_bits + kHashedProjections - 1) / kHashedProjections + 1);
  const std::size_t n = grid_a.positions();
  if (!o.hash_widths.empty()) plan.widths = o.hash_widths;
  for (int32_t j = 0; j < kHashedProjections && o.hash_widths.empty(); ++j) {
    double sum = 0, squares = 0;
    for (std::size_t p = 0; p < n; ++p) {
      const double v = hashed_a[j * n + p];
      sum += v;
      squares += v * v;
    }
    const double mean = sum / n, variance = std::max(0.0, squares / n - mean * mean);
    plan.widths.push_back(std::max<int32_t>(1, static_cast<int32_t>(std::lround(std::sqrt(variance) / 4))));
  }
  if (!o.hash_offsets.empty()) {
    plan.offsets = o.hash_offsets;
    plan.offsets.resize(o.iterations);
    return plan;
  }
  std::mt19937 random(o.seed);
  for (int32_t it = 0; it < o.iterations; ++it) {
    std::vector<int32_t> offsets;
    for (int32_t w : plan.widths) offsets.push_back(static_cast<int32_t>(random() % static_cast<uint32_t>(w)));
    plan.offsets.push_back(offsets);
  }
  return plan;
}

std::vector<int32_t> index_image(const std::vector<int32_t>& hashed, std::size_t n, const HashPlan& plan,
                                 int32_t iteration) {
  const std::vector<int32_t>& offsets = plan.offsets[iteration];
  const int32_t levels_mask = (1 << plan.level_bits) - 1;
  std::vector<int32_t> index(n, 1);
  for (std::size_t j = 0; j < plan.widths.size(); ++j) {
    const int32_t w = plan.widths[j], u = offsets[j], shift = plan.level_bits * static_cast<int32_t>(j);
    const int32_t* values = hashed.data() + j * n;
    for (std::size_t p = 0; p < n; ++p) index[p] += (floor_div(int64_t(values[p]) + u, w) & levels_mask) << shift;
  }
  return index;
}

uint32_t empty_bin_patch(std::size_t bin, std::size_t positions) {
  return static_cast<uint32_t>(1 + (uint64_t(bin) * 40503u) % positions);
}

namespace {

std::vector<uint32_t> filled_table(const std::vector<uint32_t>& codebook, const PatchGrid& grid, int32_t table_bits) {
  const std::size_t bins = std::size_t(1) << table_bits;
  std::vector<uint32_t> table(bins * kEntriesPerBin, 0);
  const BucketFillGeometry geometry{table_bits, static_cast<uint16_t>(grid.rows), static_cast<uint16_t>(grid.cols), 0};
  BucketFillNames names;
  names.table = "hash table";
  names.codebook = "codebook";
  names.table_bits = "table bits";
  names.extent = "the patch positions";
  validate_bucket_fill(table.size(), codebook.data(), codebook.size(), geometry, names);
  bucket_fill(table.data(), codebook.data(), geometry, 0);
  for (std::size_t b = 0; b < bins; ++b) {
    uint32_t& first = table[b];
    uint32_t& last = table[b + bins];
    if (first == 0) first = empty_bin_patch(b, grid.positions());
    if (last == 0) last = first;
  }
  return table;
}

}  // namespace

HashTables hash_tables(const HashPlan& plan, int32_t iteration, const std::vector<uint32_t>& bin_table,
                       const std::vector<int32_t>& hashed_a, const PatchGrid& grid_a,
                       const std::vector<int32_t>& hashed_b, const PatchGrid& grid_b) {
  HashTables tables;
  tables.bins = int32_t(1) << plan.table_bits;
  const std::vector<int32_t> index_a = index_image(hashed_a, grid_a.positions(), plan, iteration);
  const std::vector<int32_t> index_b = index_image(hashed_b, grid_b.positions(), plan, iteration);
  tables.codebook_a.resize(index_a.size());
  tables.codebook_b.resize(index_b.size());
  map_bins(bin_table.data(), index_a.data(), index_a.size(), tables.codebook_a.data());
  map_bins(bin_table.data(), index_b.data(), index_b.size(), tables.codebook_b.data());
  tables.table_a = filled_table(tables.codebook_a, grid_a, plan.table_bits);
  tables.table_b = filled_table(tables.codebook_b, grid_b, plan.table_bits);
  return tables;
}

KLists initial_lists(const PatchGrid& a, const PatchGrid& b, const MatchOptions& o) {
  KLists lists;
  const int32_t k = o.list_length;
  lists.k = k;
  lists.errors.assign(a.positions() * k, std::numeric_limits<uint32_t>::max());
  lists.matches.resize(a.positions() * k);
  const int32_t shift = o.same_image ? o.min_distance : 0;
  for (int32_t c = 0; c < a.cols; ++c)
    for (int32_t r = 0; r < a.rows; ++r) {
      const int64_t br = int64_t(r) * (b.rows - 1) / std::max(a.rows - 1, 1);
      int64_t bc = int64_t(c) * (b.cols - 1) / std::max(a.cols - 1, 1);
      if (shift > 0) bc = bc + shift < b.cols ? bc + shift : bc - shift;
      const std::size_t p = r + static_cast<std::size_t>(a.rows) * c;
      std::fill_n(lists.matches.begin() + p * k, k, static_cast<uint32_t>(br + bc * b.rows));
    }
  return lists;
}

const SeedRelayMember& search_member(const MatchOptions& o) {
  const ProjectionType projections = o.patch_side <= 8 ? ProjectionType::int16 : ProjectionType::int32;
  const bool exclusion = o.same_image && o.min_distance > 0;
  const Propagation propagation =
      o.four_way_propagation || exclusion ? Propagation::four_shifts : Propagation::one_shift;
  const Sources sources = o.same_image && !exclusion && !o.four_way_propagation ? Sources::plus_matches_of_matches
                                                                               : Sources::tables_and_neighbours;
  const Exclusion refusal = exclusion ? Exclusion::min_distance : Exclusion::none;
  const SeedRelayMember* member = nullptr;
  if (o.list_length == 1) member = find_seed_relay_member(projections, ListLength::one, propagation, sources, refusal);
  if (!member) member = find_seed_relay_member(projections, ListLength::k_argument, propagation, sources, refusal);
  // Only four shifts on int32 projections have no member; validate_match refuses them.
  if (!member)
    throw std::invalid_argument("no search member serves patch side " + std::to_string(o.patch_side) +
                                " with four-way propagation; it runs on 16-bit projections");
  return *member;
}

void measure_field(const ImageView& a, const ImageView& b, const KLists& lists, const PatchGrid& grid_a,
                   const PatchGrid& grid_b, Field& field) {
  const int32_t length = lists.k, k = field.k, side = field.patch_side;
  field.rows = grid_a.rows;
  field.cols = grid_a.cols;
  field.target_rows = grid_b.rows;
  field.target_cols = grid_b.cols;
  const std::size_t n = grid_a.positions(), pixels = static_cast<std::size_t>(a.rows) * a.cols;
  const ChannelImage image_a{a.pixels, a.rows, a.cols, a.channels};
  const ChannelImage image_b{b.pixels, b.rows, b.cols, b.channels};
  std::vector<MeasuredMatch> measured(n * length);  // every slot of the lists
  std::vector<uint16_t> rows(pixels, 1), cols(pixels, 1);
  std::vector<uint64_t> ssd(pixels);
  for (int32_t s = 0; s < length; ++s) {
    for (int32_t c = 0; c < grid_a.cols; ++c)
      for (int32_t r = 0; r < grid_a.rows; ++r) {
        const uint32_t m = lists.matches[(r + static_cast<std::size_t>(grid_a.rows) * c) * length + s];
        const std::size_t pixel = r + static_cast<std::size_t>(a.rows) * c;
        rows[pixel] = static_cast<uint16_t>(m % grid_b.rows + 1);
        cols[pixel] = static_cast<uint16_t>(m / grid_b.rows + 1);
      }
    const PatchField mapping{rows.data(), rows.size(), cols.data(), cols.size(), 0, side - 1, side};
    PatchFieldNames names;
    names.rows = "matched rows";
    names.cols = "matched columns";
    names.bottom_right = "bottom-right margin";
    validate_mapping_error(image_a, image_b, mapping, names);
    mapping_ssd(image_a, image_b, mapping, ssd.data());
    for (int32_t c = 0; c < grid_a.cols; ++c)
      for (int32_t r = 0; r < grid_a.rows; ++r) {
        const std::size_t pixel = r + static_cast<std::size_t>(a.rows) * c;
        const std::size_t p = r + static_cast<std::size_t>(grid_a.rows) * c;
        // The error as mapping_error gives it: the square root in double, stored as float.
        const float error = static_cast<float>(std::sqrt(static_cast<double>(ssd[pixel])));
        measured[p * length + s] = {error, cols[pixel] - 1, rows[pixel] - 1, ssd[pixel]};
      }
  }
  field.match_row.resize(n * k);
  field.match_col.resize(n * k);
  field.error.resize(n * k);
  field.ssd.resize(n * k);
  std::vector<int32_t> chosen(k);
  for (std::size_t p = 0; p < n; ++p) {
    MeasuredMatch* list = measured.data() + p * length;
    best_distinct(list, length, k, chosen.data());
    for (int32_t s = 0; s < k; ++s)
      std::tie(field.error[p * k + s], field.match_col[p * k + s], field.match_row[p * k + s],
               field.ssd[p * k + s]) = list[chosen[s]];
  }
}

void best_distinct(MeasuredMatch* list, int32_t length, int32_t k, int32_t* chosen) {
  std::sort(list, list + length);
  const int32_t distinct = static_cast<int32_t>(std::unique(list, list + length) - list);
  for (int32_t s = 0; s < k; ++s) chosen[s] = std::min(s, distinct - 1);
}

}  // namespace patchfield
