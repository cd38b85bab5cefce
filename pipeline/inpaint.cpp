#include "pipeline/inpaint.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/match.h"

namespace patchfield {

namespace {

// Wexler et al.'s weight of a vote against its patch's distance from the
// known region: gamma^-distance, so that the patches near the border, whose
// matches rest on more known pixels, lead.
constexpr double kBorderGamma = 1.3;
// The similarity weight exp(-d / (2 sigma^2)) takes sigma^2 as this many
// times the round's patch distance at the 75th percentile (Wexler et al.
// take 1 time): the softer weights keep more of the matches that agree on
// a pixel, and on the benchmark's holes fill closer to the truth (with four
// matches voting, 20 times rather than 10: bench/RESULTS.md).
constexpr double kSigmaQuantile = 0.75;
constexpr double kSigmaScale = 20;
// Rounds at the full-size level after the others, in which only each patch's
// best match votes, weighed by 1 / sqrt(1 + d): each such round lowers the
// mean patch RMS of the fill to its nearest known patches (its coherence
// with the known region; reweighted least squares on the RMS, Wexler et
// al.'s iteration without its weights), which the softly weighted votes
// leave smooth; they carry more of the known grain into a large hole at
// little cost to the fill's closeness to the truth (bench/RESULTS.md).
constexpr int32_t kDescentRounds = 6;

// One level of the pyramid: the image as the completion has it so far, its
// hole, the pixels a patch of the known region may hold (outside the hole and
// not excluded), and each hole pixel's distance from the known region.
struct Level {
  int32_t rows = 0, cols = 0, channels = 1;
  std::vector<uint8_t> pixels;  // rows x cols x channels, column-major planes
  std::vector<uint8_t> hole, source;
  std::vector<int32_t> distance;  // chessboard steps to the nearest pixel outside the hole
  std::size_t plane() const { return static_cast<std::size_t>(rows) * cols; }
  ImageView view() const { return {pixels.data(), rows, cols, channels}; }
};

// Prefix sums of a mask, to count its pixels under any patch in O(1).
class MaskCount {
 public:
  MaskCount(const std::vector<uint8_t>& mask, int32_t rows, int32_t cols)
      : rows_(rows + 1), sum_(static_cast<std::size_t>(rows + 1) * (cols + 1), 0) {
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r)
        at(r + 1, c + 1) = at(r, c + 1) + at(r + 1, c) - at(r, c) +
                           (mask[r + static_cast<std::size_t>(rows) * c] != 0);
  }
  // Pixels of the mask in the side x side patch at (row, col).
  int64_t in_patch(int32_t row, int32_t col, int32_t side) const {
    return get(row + side, col + side) - get(row, col + side) - get(row + side, col) +
           get(row, col);
  }

 private:
  int64_t& at(int32_t r, int32_t c) { return sum_[r + static_cast<std::size_t>(rows_) * c]; }
  int64_t get(int32_t r, int32_t c) const {
    return sum_[r + static_cast<std::size_t>(rows_) * c];
  }
  int32_t rows_;
  std::vector<int64_t> sum_;
};

void compute_distance(Level& level) {
  // Two chamfer passes of the chessboard distance.
  const int32_t rows = level.rows, cols = level.cols;
  const int32_t far = rows + cols;
  level.distance.assign(level.plane(), 0);
  auto d = [&](int32_t r, int32_t c) -> int32_t& {
    return level.distance[r + static_cast<std::size_t>(rows) * c];
  };
  for (std::size_t p = 0; p < level.plane(); ++p) level.distance[p] = level.hole[p] ? far : 0;
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r) {
      int32_t& v = d(r, c);
      if (v == 0) continue;
      if (r > 0) v = std::min(v, d(r - 1, c) + 1);
      if (c > 0) {
        v = std::min(v, d(r, c - 1) + 1);
        if (r > 0) v = std::min(v, d(r - 1, c - 1) + 1);
        if (r + 1 < rows) v = std::min(v, d(r + 1, c - 1) + 1);
      }
    }
  for (int32_t c = cols - 1; c >= 0; --c)
    for (int32_t r = rows - 1; r >= 0; --r) {
      int32_t& v = d(r, c);
      if (v == 0) continue;
      if (r + 1 < rows) v = std::min(v, d(r + 1, c) + 1);
      if (c + 1 < cols) {
        v = std::min(v, d(r, c + 1) + 1);
        if (r + 1 < rows) v = std::min(v, d(r + 1, c + 1) + 1);
        if (r > 0) v = std::min(v, d(r - 1, c + 1) + 1);
      }
    }
}

// The next coarser level: every pixel the mean of the known pixels of its
// 2 x 2 block, in the hole when none of them is known (so that a thin hole
// does not swell from level to level), and a source only when all of them
// are.
Level coarser(const Level& fine) {
  Level coarse;
  coarse.rows = (fine.rows + 1) / 2;
  coarse.cols = (fine.cols + 1) / 2;
  coarse.channels = fine.channels;
  coarse.pixels.assign(coarse.plane() * coarse.channels, 0);
  coarse.hole.assign(coarse.plane(), 0);
  coarse.source.assign(coarse.plane(), 1);
  for (int32_t c = 0; c < coarse.cols; ++c)
    for (int32_t r = 0; r < coarse.rows; ++r) {
      const std::size_t p = r + static_cast<std::size_t>(coarse.rows) * c;
      uint32_t sum[3] = {0, 0, 0}, known = 0, holes = 0;
      for (int32_t fc = 2 * c; fc < std::min(2 * c + 2, fine.cols); ++fc)
        for (int32_t fr = 2 * r; fr < std::min(2 * r + 2, fine.rows); ++fr) {
          const std::size_t q = fr + static_cast<std::size_t>(fine.rows) * fc;
          if (fine.hole[q]) {
            ++holes;
            continue;
          }
          ++known;
          for (int32_t ch = 0; ch < fine.channels; ++ch)
            sum[ch] += fine.pixels[q + fine.plane() * ch];
          if (!fine.source[q]) coarse.source[p] = 0;
        }
      coarse.hole[p] = known == 0;
      if (holes > 0) coarse.source[p] = 0;
      if (known > 0)
        for (int32_t ch = 0; ch < coarse.channels; ++ch)
          coarse.pixels[p + coarse.plane() * ch] = uint8_t((sum[ch] + known / 2) / known);
    }
  compute_distance(coarse);
  return coarse;
}

// The hole filled from its border inwards, ring after ring: each pixel of a
// ring takes the mean of its neighbours filled before that ring.
void fill_from_border(Level& level) {
  const int32_t rows = level.rows, cols = level.cols;
  std::vector<uint8_t> filled(level.plane());
  for (std::size_t p = 0; p < level.plane(); ++p) filled[p] = !level.hole[p];
  std::vector<std::size_t> ring;
  for (bool more = true; more;) {
    more = false;
    ring.clear();
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t r = 0; r < rows; ++r) {
        const std::size_t p = r + static_cast<std::size_t>(rows) * c;
        if (filled[p]) continue;
        more = true;
        bool next = false;
        for (int32_t dc = -1; dc <= 1 && !next; ++dc)
          for (int32_t dr = -1; dr <= 1 && !next; ++dr) {
            const int32_t nr = r + dr, nc = c + dc;
            next = nr >= 0 && nr < rows && nc >= 0 && nc < cols &&
                   filled[nr + static_cast<std::size_t>(rows) * nc];
          }
        if (next) ring.push_back(p);
      }
    for (const std::size_t p : ring) {
      const int32_t r = int32_t(p % rows), c = int32_t(p / rows);
      uint32_t sum[3] = {0, 0, 0}, n = 0;
      for (int32_t dc = -1; dc <= 1; ++dc)
        for (int32_t dr = -1; dr <= 1; ++dr) {
          const int32_t nr = r + dr, nc = c + dc;
          if (nr < 0 || nr >= rows || nc < 0 || nc >= cols) continue;
          const std::size_t q = nr + static_cast<std::size_t>(rows) * nc;
          if (!filled[q]) continue;
          ++n;
          for (int32_t ch = 0; ch < level.channels; ++ch)
            sum[ch] += level.pixels[q + level.plane() * ch];
        }
      for (int32_t ch = 0; ch < level.channels; ++ch)
        level.pixels[p + level.plane() * ch] = uint8_t((sum[ch] + n / 2) / n);
    }
    for (const std::size_t p : ring) filled[p] = 1;
    if (more && ring.empty()) break;  // cannot happen while a pixel outside the hole exists
  }
}

// The field of one level's round over the patch positions that touch the
// hole, kept in the window of positions [row0, row0 + rows) x [col0, ...):
// slot s of window position (r, c) at s + k * (r + rows * c), matches in
// absolute positions of the level, -1 for none.
struct HoleField {
  int32_t row0 = 0, col0 = 0, rows = 0, cols = 0, k = 1;
  std::vector<uint8_t> computed;  // window positions touching the hole
  std::vector<int32_t> match_row, match_col;
  std::vector<uint64_t> ssd;
  std::size_t slot(int32_t r, int32_t c, int32_t s) const {
    return s + static_cast<std::size_t>(k) * (r + static_cast<std::size_t>(rows) * c);
  }
};

HoleField hole_window(const Level& level, int32_t side, int32_t k) {
  const MaskCount hole(level.hole, level.rows, level.cols);
  const int32_t pos_rows = level.rows - side + 1, pos_cols = level.cols - side + 1;
  int32_t r0 = pos_rows, r1 = -1, c0 = pos_cols, c1 = -1;
  for (int32_t c = 0; c < pos_cols; ++c)
    for (int32_t r = 0; r < pos_rows; ++r)
      if (hole.in_patch(r, c, side) > 0) {
        r0 = std::min(r0, r);
        r1 = std::max(r1, r);
        c0 = std::min(c0, c);
        c1 = std::max(c1, c);
      }
  HoleField field;
  field.k = k;
  if (r1 < 0) return field;  // no hole at this level: a thin hole vanishes at the coarse ones
  field.row0 = r0;
  field.col0 = c0;
  field.rows = r1 - r0 + 1;
  field.cols = c1 - c0 + 1;
  field.computed.assign(static_cast<std::size_t>(field.rows) * field.cols, 0);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      field.computed[r + static_cast<std::size_t>(field.rows) * c] =
          hole.in_patch(r0 + r, c0 + c, side) > 0;
  const std::size_t slots = field.computed.size() * k;
  field.match_row.assign(slots, -1);
  field.match_col.assign(slots, -1);
  field.ssd.assign(slots, std::numeric_limits<uint64_t>::max());
  return field;
}

uint64_t patch_ssd(const Level& level, int32_t side, int32_t ar, int32_t ac, int32_t br,
                   int32_t bc) {
  uint64_t sum = 0;
  for (int32_t ch = 0; ch < level.channels; ++ch) {
    const uint8_t* plane = level.pixels.data() + level.plane() * ch;
    for (int32_t dc = 0; dc < side; ++dc) {
      const uint8_t* a = plane + ar + static_cast<std::size_t>(level.rows) * (ac + dc);
      const uint8_t* b = plane + br + static_cast<std::size_t>(level.rows) * (bc + dc);
      for (int32_t dr = 0; dr < side; ++dr) {
        const int32_t d = int32_t(a[dr]) - int32_t(b[dr]);
        sum += uint64_t(d * d);
      }
    }
  }
  return sum;
}

// The matches of the coarser level's field, doubled, as the first field of
// this level; matches whose patch is not a source patch here are dropped.
void upsample_field(const HoleField& coarse, const Level& level, int32_t side,
                    HoleField& field) {
  const MaskCount source(level.source, level.rows, level.cols);
  const int32_t area = side * side;
  const int32_t last_row = level.rows - side, last_col = level.cols - side;
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      if (!field.computed[r + static_cast<std::size_t>(field.rows) * c]) continue;
      const int32_t ar = field.row0 + r, ac = field.col0 + c;
      const int32_t cr = std::clamp(ar / 2 - coarse.row0, 0, coarse.rows - 1);
      const int32_t cc = std::clamp(ac / 2 - coarse.col0, 0, coarse.cols - 1);
      int32_t kept = 0;
      for (int32_t s = 0; s < coarse.k && kept < field.k; ++s) {
        const std::size_t from = coarse.slot(cr, cc, s);
        if (coarse.match_row[from] < 0) continue;
        const int32_t br = std::clamp(2 * coarse.match_row[from] + (ar - 2 * (coarse.row0 + cr)),
                                      0, last_row);
        const int32_t bc = std::clamp(2 * coarse.match_col[from] + (ac - 2 * (coarse.col0 + cc)),
                                      0, last_col);
        if (source.in_patch(br, bc, side) != area) continue;
        const std::size_t to = field.slot(r, c, kept++);
        field.match_row[to] = br;
        field.match_col[to] = bc;
        field.ssd[to] = patch_ssd(level, side, ar, ac, br, bc);
      }
    }
}

// The field of the round: match() from the window of the hole (as image A)
// into the whole level (image B, its source patches only), warm-started from
// the field as it stands.
void search(const Level& level, int32_t side, const InpaintOptions& options, uint32_t seed,
            int32_t threads, int32_t k, HoleField& field) {
  const int32_t crop_rows = field.rows + side - 1, crop_cols = field.cols + side - 1;
  std::vector<uint8_t> crop(static_cast<std::size_t>(crop_rows) * crop_cols * level.channels);
  std::vector<uint8_t> mask_a(static_cast<std::size_t>(crop_rows) * crop_cols, 0);
  for (int32_t ch = 0; ch < level.channels; ++ch)
    for (int32_t c = 0; c < crop_cols; ++c)
      std::copy_n(level.pixels.data() + level.plane() * ch + field.row0 +
                      static_cast<std::size_t>(level.rows) * (field.col0 + c),
                  crop_rows,
                  crop.data() + static_cast<std::size_t>(crop_rows) * (c + crop_cols * ch));
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      mask_a[r + static_cast<std::size_t>(crop_rows) * c] =
          field.computed[r + static_cast<std::size_t>(field.rows) * c];
  // The warm start in the layout of the crop's positions, which are the window's.
  MatchOptions o;
  o.patch_side = side;
  o.k = k;
  o.seed = seed;
  o.threads = threads;
  o.max_memory = options.max_memory;
  o.mask_a = mask_a.data();
  o.mask_b = level.source.data();
  o.initial_rows = field.match_row.data();
  o.initial_cols = field.match_col.data();
  o.initial_k = field.k;
  const Field found = match({crop.data(), crop_rows, crop_cols, level.channels}, level.view(), o);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < k; ++s) {
        const std::size_t from = found.slot(r, c, s), to = field.slot(r, c, s);
        field.match_row[to] = found.match_row[from];
        field.match_col[to] = found.match_col[from];
        field.ssd[to] = found.ssd[from];
      }
}

// The mean SSD per pixel and channel of the best matches of the field.
double objective(const HoleField& field, int32_t side, int32_t channels) {
  double sum = 0;
  int64_t n = 0;
  for (std::size_t p = 0; p < field.computed.size(); ++p) {
    const std::size_t s = p * field.k;
    if (!field.computed[p] || field.match_row[s] < 0) continue;
    sum += double(field.ssd[s]);
    ++n;
  }
  return n == 0 ? 0 : sum / (double(n) * side * side * channels);
}

// How the matches of a round vote (d: a match's SSD per pixel of the patch).
enum class Votes {
  // Every match of a patch, weighed exp(-d / (2 sigma^2)) by its distance and
  // gamma^-t by its patch centre's distance t from the known region.
  wexler,
  // The best match of a patch alone, weighed 1 / sqrt(1 + d) (kDescentRounds).
  best_descent,
};

// Every hole pixel the weighted mean of the pixels that the matches of the
// patches covering it lay on it. Each pixel sums its votes in one order, so
// that the threads do not change the result.
void vote(const HoleField& field, int32_t side, int32_t threads, Votes votes, Level& level) {
  const bool wexler = votes == Votes::wexler;
  const int32_t slots = wexler ? field.k : 1;
  const double area = double(side) * side;
  // The log weights first, then their exponentials relative to the largest.
  std::vector<double> weight(field.ssd.size(), 0.0);
  double two_sigma2 = 1;
  if (wexler) {
    std::vector<double> distances;
    for (std::size_t s = 0; s < field.ssd.size(); ++s)
      if (field.match_row[s] >= 0) distances.push_back(double(field.ssd[s]) / area);
    if (distances.empty()) return;
    const std::size_t at = std::min(distances.size() - 1,
                                    std::size_t(kSigmaQuantile * double(distances.size())));
    std::nth_element(distances.begin(), distances.begin() + at, distances.end());
    two_sigma2 = 2.0 * kSigmaScale * std::max(1.0, distances[at]);
  }
  const double log_gamma = wexler ? std::log(kBorderGamma) : 0.0;
  double top = -std::numeric_limits<double>::infinity();
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const int32_t centre_r = field.row0 + r + side / 2, centre_c = field.col0 + c + side / 2;
      const double border =
          log_gamma * level.distance[centre_r + static_cast<std::size_t>(level.rows) * centre_c];
      for (int32_t s = 0; s < slots; ++s) {
        const std::size_t slot = field.slot(r, c, s);
        if (field.match_row[slot] < 0) continue;
        const double d = double(field.ssd[slot]) / area;
        weight[slot] = wexler ? -d / two_sigma2 - border : -0.5 * std::log1p(d);
        top = std::max(top, weight[slot]);
      }
    }
  if (top == -std::numeric_limits<double>::infinity()) return;
  // Relative to the largest, floored far above the smallest double so that
  // no pixel's votes all vanish (the weights span a few dozen e-folds).
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      for (int32_t s = 0; s < slots; ++s) {
        const std::size_t slot = field.slot(r, c, s);
        if (field.match_row[slot] >= 0) weight[slot] = std::exp(std::max(weight[slot] - top, -700.0));
      }
  std::vector<std::size_t> hole_pixels;
  for (std::size_t p = 0; p < level.plane(); ++p)
    if (level.hole[p]) hole_pixels.push_back(p);
  const std::size_t plane = level.plane();
  const int32_t channels = level.channels;
  std::vector<uint8_t> result(hole_pixels.size() * channels);
  const int64_t count = int64_t(hole_pixels.size());
#pragma omp parallel for num_threads(threads) schedule(static)
  for (int64_t i = 0; i < count; ++i) {
    const std::size_t p = hole_pixels[i];
    const int32_t y = int32_t(p % level.rows), x = int32_t(p / level.rows);
    const int32_t r_lo = std::max(field.row0, y - side + 1),
                  r_hi = std::min(field.row0 + field.rows - 1, y);
    const int32_t c_lo = std::max(field.col0, x - side + 1),
                  c_hi = std::min(field.col0 + field.cols - 1, x);
    double sum[3] = {0, 0, 0}, total = 0;
    for (int32_t pc = c_lo; pc <= c_hi; ++pc)
      for (int32_t pr = r_lo; pr <= r_hi; ++pr)
        for (int32_t s = 0; s < slots; ++s) {
          const std::size_t slot = field.slot(pr - field.row0, pc - field.col0, s);
          const int32_t br = field.match_row[slot];
          if (br < 0) continue;
          const double w = weight[slot];
          const std::size_t source =
              (br + y - pr) + static_cast<std::size_t>(level.rows) * (field.match_col[slot] + x - pc);
          total += w;
          for (int32_t ch = 0; ch < channels; ++ch) sum[ch] += w * level.pixels[source + plane * ch];
        }
    for (int32_t ch = 0; ch < channels; ++ch)
      result[i * channels + ch] = total > 0 ? uint8_t(std::min(255.0, std::floor(sum[ch] / total + 0.5)))
                                            : level.pixels[p + plane * ch];
  }
  for (std::size_t i = 0; i < hole_pixels.size(); ++i)
    for (int32_t ch = 0; ch < channels; ++ch)
      level.pixels[hole_pixels[i] + plane * ch] = result[i * channels + ch];
}

// The hole pixels of a level from the next coarser one's (nearest pixel).
void upsample_pixels(const Level& coarse, Level& fine) {
  for (int32_t ch = 0; ch < fine.channels; ++ch)
    for (int32_t c = 0; c < fine.cols; ++c)
      for (int32_t r = 0; r < fine.rows; ++r) {
        const std::size_t p = r + static_cast<std::size_t>(fine.rows) * c;
        if (fine.hole[p])
          fine.pixels[p + fine.plane() * ch] =
              coarse.pixels[r / 2 + static_cast<std::size_t>(coarse.rows) * (c / 2) +
                            coarse.plane() * ch];
      }
}

int64_t source_patches(const Level& level, int32_t side) {
  const MaskCount source(level.source, level.rows, level.cols);
  int64_t n = 0;
  for (int32_t c = 0; c + side <= level.cols; ++c)
    for (int32_t r = 0; r + side <= level.rows; ++r) n += source.in_patch(r, c, side) == side * side;
  return n;
}

void check_range(const char* name, int64_t value, int64_t low, int64_t high, bool zero_chooses) {
  if ((zero_chooses && value == 0) || (value >= low && value <= high)) return;
  throw std::invalid_argument(std::string(name) + ": " + std::to_string(value) +
                              ", must be from " + std::to_string(low) + " to " +
                              std::to_string(high) + (zero_chooses ? " (or 0 to choose)" : ""));
}

// The patches across the shorter side of the coarsest level that the
// default pyramid keeps: coarser levels hold too few source patches to carry
// the structure around the hole (on the benchmark's 640 x 480 and 558 x 560
// images, a coarsest level of 70 and 35 pixels filled flatter and further
// from the truth than one of 120 to 140).
constexpr int32_t kCoarsestPatches = 12;

// The rounds of each level (measured on the benchmark's holes: more rounds
// at the coarse levels gave no better fill).
constexpr int32_t kDefaultRounds = 4;

}  // namespace

int32_t supported_patch_side(int32_t requested) {
  if (requested <= 5) return 4;
  if (requested <= 11) return 8;
  return 16;
}

InpaintReport inpaint(const ImageView& image, const uint8_t* hole, uint8_t* out,
                      const InpaintOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  if (image.rows < 1 || image.cols < 1)
    throw std::invalid_argument("image: " + std::to_string(image.rows) + " x " +
                                std::to_string(image.cols) + " pixels; it must not be empty");
  if (image.channels != 1 && image.channels != 3)
    throw std::invalid_argument("image: " + std::to_string(image.channels) +
                                " channels; it must have 1 (grey) or 3 (colour)");
  if (!image.pixels || !hole || !out) throw std::invalid_argument("image, hole and out must be given");
  check_range("patch side", options.patch_side, 1, 64, false);
  check_range("levels", options.levels, 1, 12, true);
  check_range("iterations", options.iterations, 1, 100, true);
  check_range("k", options.k, 1, 8, false);
  const int32_t side = supported_patch_side(options.patch_side);
  if (image.rows < side || image.cols < side)
    throw std::invalid_argument("image: " + std::to_string(image.rows) + " x " +
                                std::to_string(image.cols) + " pixels, smaller than a patch of side " +
                                std::to_string(side));

  InpaintReport report;
  report.patch_side = side;
  report.k = options.k;
  Level full;
  full.rows = image.rows;
  full.cols = image.cols;
  full.channels = image.channels;
  full.pixels.assign(image.pixels, image.pixels + full.plane() * full.channels);
  full.hole.resize(full.plane());
  full.source.resize(full.plane());
  for (std::size_t p = 0; p < full.plane(); ++p) {
    full.hole[p] = hole[p] != 0;
    full.source[p] = !full.hole[p] && !(options.source_exclusion && options.source_exclusion[p]);
    report.hole_pixels += full.hole[p];
    report.source_pixels += full.source[p];
  }
  if (report.hole_pixels == int64_t(full.plane()))
    throw std::invalid_argument("hole: every one of the " + std::to_string(full.plane()) +
                                " pixels is in the hole; nothing is left to copy from");
  if (report.hole_pixels == 0) {
    std::copy(full.pixels.begin(), full.pixels.end(), out);
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
  }
  if (source_patches(full, side) == 0)
    throw std::invalid_argument(
        "hole: too little known region; no " + std::to_string(side) + " x " + std::to_string(side) +
        " patch lies wholly in the " + std::to_string(report.source_pixels) +
        " pixels that may be copied from (outside the hole" +
        (options.source_exclusion ? " and the source exclusion" : "") + ")");
  if (side != options.patch_side && options.notice)
    options.notice("patch side " + std::to_string(options.patch_side) +
                   ": the field has kernels for sides 4, 8 and 16; using " + std::to_string(side));
  const int32_t threads = options.threads > 0 ? options.threads : default_threads();
  compute_distance(full);

  // The field of the full level is the largest; refuse it before any work.
  {
    const HoleField window = hole_window(full, side, options.k);
    const std::vector<uint8_t> crop((window.rows + side - 1) * std::size_t(window.cols + side - 1) *
                                    full.channels);
    MatchOptions o;
    o.patch_side = side;
    o.k = options.k;
    o.threads = threads;
    o.max_memory = options.max_memory;
    o.mask_b = full.source.data();
    validate_match({crop.data(), window.rows + side - 1, window.cols + side - 1, full.channels},
                   full.view(), o);
  }

  // The pyramid: halve while the coarser image keeps kCoarsestPatches
  // patches across its shorter side (at least once while it keeps four) and
  // some source patch.
  std::vector<Level> pyramid;
  pyramid.push_back(std::move(full));
  const int32_t wanted = options.levels > 0 ? options.levels : 12;
  while (int32_t(pyramid.size()) < wanted) {
    const Level& fine = pyramid.back();
    const int32_t coarse_side = std::min((fine.rows + 1) / 2, (fine.cols + 1) / 2);
    if (options.levels == 0 &&
        coarse_side < (pyramid.size() == 1 ? 4 : kCoarsestPatches) * side)
      break;
    if (coarse_side < side) break;
    Level coarse = coarser(fine);
    if (source_patches(coarse, side) == 0) break;
    pyramid.push_back(std::move(coarse));
  }
  std::reverse(pyramid.begin(), pyramid.end());  // the coarsest first
  const int32_t levels = int32_t(pyramid.size());
  report.levels = levels;
  if (options.levels > 0 && levels < options.levels && options.notice)
    options.notice("levels " + std::to_string(options.levels) + ": the image allows " +
                   std::to_string(levels));

  HoleField field;
  for (int32_t l = 0; l < levels; ++l) {
    Level& level = pyramid[l];
    HoleField next = hole_window(level, side, options.k);
    if (l == 0) {
      fill_from_border(level);
    } else {
      upsample_pixels(pyramid[l - 1], level);
      if (!field.computed.empty() && !next.computed.empty()) {
        upsample_field(field, level, side, next);
        vote(next, side, threads, Votes::wexler, level);
      }
    }
    field = std::move(next);
    // The full-size level ends with the descent rounds, whose search needs
    // only each patch's best match.
    const int32_t weighted_rounds =
        field.computed.empty() ? 0 : (options.iterations > 0 ? options.iterations : kDefaultRounds);
    const int32_t rounds =
        weighted_rounds + (l + 1 == levels && weighted_rounds > 0 ? kDescentRounds : 0);
    report.objective.emplace_back();
    // A round whose field fits worse than the last one's (the votes are
    // weighted, so a vote may raise the objective) ends the level, from the
    // image and field of the round before.
    std::vector<uint8_t> voted_from;
    HoleField last;
    for (int32_t round = 0; round < rounds; ++round) {
      if (options.progress) options.progress(l, levels, round, rounds);
      const Votes votes = round < weighted_rounds ? Votes::wexler : Votes::best_descent;
      search(level, side, options, options.seed + 7919u * uint32_t(l * 101 + round), threads,
             votes == Votes::wexler ? field.k : 1, field);
      const double fit = objective(field, side, level.channels);
      std::vector<double>& fits = report.objective.back();
      if (!fits.empty() && fit > fits.back()) {
        level.pixels.swap(voted_from);
        field = std::move(last);
        break;
      }
      fits.push_back(fit);
      if (round + 1 < rounds || l + 1 < levels) last = field;
      voted_from = level.pixels;
      vote(field, side, threads, votes, level);
    }
    if (l + 1 < levels) continue;
    const Level& done = level;
    for (std::size_t i = 0; i < done.pixels.size(); ++i)
      out[i] = done.hole[i % done.plane()] ? done.pixels[i] : image.pixels[i];
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

}  // namespace patchfield
