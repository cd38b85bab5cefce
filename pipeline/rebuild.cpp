#include "pipeline/rebuild.h"

#include "pipeline/large_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace patchfield {

namespace {

std::string size_text(int32_t rows, int32_t cols) {
  return std::to_string(rows) + " x " + std::to_string(cols);
}

// Throws on the first mismatch. The order matters: the side and image sizes come first because
// later messages and bounds use them, and the array sizes come before the loop that indexes them.
void validate_rebuild(const Field& field, const ImageView& a, const ImageView& b,
                      const RebuildOptions& options) {
  const int32_t side = field.patch_side;
  if (side < 1) throw std::invalid_argument("field: patch side must be positive");
  // A field has one position per place where a patch fits: 100 pixel rows with side 8 give 93
  // positions, and 93 + 8 - 1 = 100.
  if (a.rows != field.rows + side - 1 || a.cols != field.cols + side - 1)
    throw std::invalid_argument("a: " + size_text(a.rows, a.cols) + " pixels, but the field of " +
                                size_text(field.rows, field.cols) + " positions of side " +
                                std::to_string(side) + " covers " +
                                size_text(field.rows + side - 1, field.cols + side - 1));
  if (a.channels != b.channels)
    throw std::invalid_argument("a and b: " + std::to_string(a.channels) + " and " +
                                std::to_string(b.channels) + " channels; both must have the same");
  if (b.rows < side || b.cols < side)
    throw std::invalid_argument("b: " + size_text(b.rows, b.cols) +
                                " pixels, smaller than a patch of side " + std::to_string(side));
  if (options.k < 1 || options.k > field.k)
    throw std::invalid_argument("k: " + std::to_string(options.k) +
                                ", must be from 1 to the field's k, " + std::to_string(field.k));
  // Written as a negated comparison so that NaN is refused along with negative values.
  if (!(options.sigma >= 0) || std::isinf(options.sigma))
    throw std::invalid_argument("sigma: " + std::to_string(options.sigma) +
                                ", must be 0 (uniform weights) or a positive number");
  const std::size_t slots = static_cast<std::size_t>(field.rows) * field.cols * field.k;
  if (field.match_row.size() != slots || field.match_col.size() != slots)
    throw std::invalid_argument("field: its match arrays do not hold rows x cols x k slots");
  // The SSDs are demanded only for weighted votes; with sigma 0 they are not read.
  if (options.sigma > 0 && field.ssd.size() != slots)
    throw std::invalid_argument("field: weighted votes (sigma > 0) need the SSD of every slot");
  // Every slot is checked, also those past options.k that will not vote. With 100 rows in b and
  // side 8 the last valid row is 92. Only the pair -1, -1 passes as "no match"; a single -1 is
  // refused.
  for (std::size_t s = 0; s < slots; ++s) {
    if (field.match_row[s] == -1 && field.match_col[s] == -1) continue;  // no match
    if (field.match_row[s] < 0 || field.match_row[s] > b.rows - side || field.match_col[s] < 0 ||
        field.match_col[s] > b.cols - side)
      throw std::invalid_argument("field: match (" + std::to_string(field.match_row[s]) + ", " +
                                  std::to_string(field.match_col[s]) +
                                  ") is not a patch position of b (rows 0 to " +
                                  std::to_string(b.rows - side) + ", columns 0 to " +
                                  std::to_string(b.cols - side) + ", or -1, -1 for no match)");
  }
}

// Calls band(first, last) for bands of a's columns on up to `threads`
// threads.
template <class Band> void in_bands(const ImageView& a, int32_t threads, const Band& band) {
  const int32_t bands = std::max(1, std::min(threads, a.cols / 64));
#pragma omp parallel for num_threads(bands) schedule(static, 1)
  for (int32_t i = 0; i < bands; ++i)
    band(static_cast<int32_t>(int64_t(a.cols) * i / bands),
         static_cast<int32_t>(int64_t(a.cols) * (i + 1) / bands));
}

// Calls column(pixel of a, pixel of b, slot) for the top pixel of every
// column of `side` pixels that a voting slot lays in columns [first, last)
// of a, in the same order for any band that holds the column.
template <class Column>
void for_each_voting_column(const Field& field, const ImageView& a, const ImageView& b, int32_t k,
                            int32_t first, int32_t last, const Column& column) {
  const int32_t side = field.patch_side;
  for (int32_t c = std::max(0, first - side + 1); c < std::min(field.cols, last); ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < k; ++s) {
        const std::size_t slot = field.slot(r, c, s);
        const int32_t br = field.match_row[slot], bc = field.match_col[slot];
        if (br < 0) continue;
        for (int32_t dc = std::max(0, first - c); dc < std::min(side, last - c); ++dc)
          column(r + static_cast<std::size_t>(a.rows) * (c + dc),
                 br + static_cast<std::size_t>(b.rows) * (bc + dc), slot);
      }
}

// Calls vote(pixel of a, pixel of b, slot) for every pixel that every voting
// slot lays, in bands of a's columns on up to `threads` threads: a pixel's
// votes come from one thread, in the same order on any number of them.
template <class Vote>
void for_each_vote(const Field& field, const ImageView& a, const ImageView& b, int32_t k,
                   int32_t threads, Vote&& vote) {
  const int32_t side = field.patch_side;
  in_bands(a, threads, [&](int32_t first, int32_t last) {
    for_each_voting_column(field, a, b, k, first, last,
                           [&](std::size_t pixel, std::size_t source, std::size_t slot) {
                             for (int32_t dr = 0; dr < side; ++dr)
                               vote(pixel + dr, source + dr, slot);
                           });
  });
}

}  // namespace

void rebuild(const Field& field, const ImageView& a, const ImageView& b, uint8_t* out,
             const RebuildOptions& options, int32_t threads) {
  validate_rebuild(field, a, b, options);
  const std::size_t plane = static_cast<std::size_t>(a.rows) * a.cols;
  const std::size_t b_plane = static_cast<std::size_t>(b.rows) * b.cols;
  const int32_t channels = b.channels;
  const auto keep_a = [&](std::size_t pixel) {
    for (int32_t ch = 0; ch < channels; ++ch)
      out[pixel + plane * ch] = a.pixels[pixel + plane * ch];
  };
  if (options.sigma == 0) {  // integer sums: exact, rounded half up
    // Each band clears, sums and divides its own pixels (so first touches
    // their pages), a column of a patch at a time, in loops the compiler
    // turns into vector adds.
    LargeArray<uint32_t> sum(plane * channels, PageSize::small), count(plane, PageSize::small);
    const int32_t side = field.patch_side;
    in_bands(a, threads, [&](int32_t first, int32_t last) {
      const std::size_t from = std::size_t(a.rows) * first, to = std::size_t(a.rows) * last;
      std::fill(count.data() + from, count.data() + to, 0u);
      for (int32_t ch = 0; ch < channels; ++ch)
        std::fill(sum.data() + from + plane * ch, sum.data() + to + plane * ch, 0u);
      const auto sum_columns = [&](auto fixed_side) {
        // A run of the patch side known when compiled (8, the default) is
        // one vector add; the pixels of b alias no sum.
        const int32_t run = decltype(fixed_side)::value ? decltype(fixed_side)::value : side;
        for_each_voting_column(
            field, a, b, options.k, first, last,
            [&](std::size_t pixel, std::size_t source, std::size_t) {
              uint32_t* __restrict const counted = count.data() + pixel;
              for (int32_t dr = 0; dr < run; ++dr) ++counted[dr];
              for (int32_t ch = 0; ch < channels; ++ch) {
                uint32_t* __restrict const summed = sum.data() + pixel + plane * ch;
                const uint8_t* __restrict const laid = b.pixels + source + b_plane * ch;
                for (int32_t dr = 0; dr < run; ++dr) summed[dr] += laid[dr];
              }
            });
      };
      if (side == 8)
        sum_columns(std::integral_constant<int32_t, 8>());
      else
        sum_columns(std::integral_constant<int32_t, 0>());
      for (std::size_t p = from; p < to; ++p) {
        const uint32_t n = count[p];
        if (n == 0)
          keep_a(p);
        else
          for (int32_t ch = 0; ch < channels; ++ch)
            out[p + plane * ch] = uint8_t((sum[p + plane * ch] + n / 2) / n);
      }
    });
    return;
  }
  // Weights relative to the best vote of all: one exp per slot, and the mean
  // as it is. A pixel whose votes all underflow to 0 is weighed again
  // relative to its own best vote.
  const double scale =
      1.0 / (2.0 * options.sigma * options.sigma * field.patch_side * field.patch_side);
  uint64_t least = std::numeric_limits<uint64_t>::max();
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < options.k; ++s) {
        const std::size_t slot = field.slot(r, c, s);
        if (field.match_row[slot] >= 0) least = std::min(least, field.ssd[slot]);
      }
  std::vector<double> slot_weight(field.ssd.size(), 0.0);
  for (std::size_t s = 0; s < field.ssd.size(); ++s)
    if (field.match_row[s] >= 0) slot_weight[s] = std::exp(-double(field.ssd[s] - least) * scale);
  std::vector<double> sum(plane * channels, 0.0), weight(plane, 0.0);
  std::vector<uint32_t> votes(plane, 0);
  for_each_vote(field, a, b, options.k, threads,
                [&](std::size_t pixel, std::size_t source, std::size_t slot) {
                  const double w = slot_weight[slot];
                  ++votes[pixel];
                  weight[pixel] += w;
                  for (int32_t ch = 0; ch < channels; ++ch)
                    sum[pixel + plane * ch] += w * b.pixels[source + b_plane * ch];
                });
  bool underflow = false;
  for (std::size_t p = 0; p < plane; ++p) underflow |= votes[p] > 0 && weight[p] == 0;
  if (underflow) {
    constexpr uint64_t kUnset = std::numeric_limits<uint64_t>::max();
    std::vector<uint64_t> best(plane, kUnset);
    for_each_vote(field, a, b, options.k, threads, [&](std::size_t pixel, std::size_t, std::size_t slot) {
      if (weight[pixel] == 0) best[pixel] = std::min(best[pixel], field.ssd[slot]);
    });
    std::vector<double> own_weight(plane, 0.0);
    for_each_vote(field, a, b, options.k, threads,
                  [&](std::size_t pixel, std::size_t source, std::size_t slot) {
                    if (best[pixel] == kUnset) return;
                    const double w = std::exp(-double(field.ssd[slot] - best[pixel]) * scale);
                    own_weight[pixel] += w;
                    for (int32_t ch = 0; ch < channels; ++ch)
                      sum[pixel + plane * ch] += w * b.pixels[source + b_plane * ch];
                  });
    for (std::size_t p = 0; p < plane; ++p)
      if (best[p] != kUnset) weight[p] = own_weight[p];
  }
  for (std::size_t p = 0; p < plane; ++p) {
    if (votes[p] == 0)
      keep_a(p);
    else
      for (int32_t ch = 0; ch < channels; ++ch)
        out[p + plane * ch] =
            uint8_t(std::min(255.0, std::floor(sum[p + plane * ch] / weight[p] + 0.5)));
  }
}

}  // namespace patchfield
