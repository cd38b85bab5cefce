/*
 * Turns a field of patch matches into RGB pictures: best-match offsets as colours, matched
 * positions as red and green, and patch errors as heat. Each picture starts black and is filled
 * over the whole field; the offset and error pictures then paint a key over a corner or the bottom
 * edge if both sides are long enough. Those two divide by a scale the caller passes in, so it must
 * be positive, as the results of offsets_scale and error_scale are when derived from errors or
 * requested. Pixel loops split the work by column, while keys and labels are drawn afterwards on
 * one thread.
 */
#include "output/pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "pipeline/field_statistics.h"
#include "pipeline/flow_color.h"

namespace patchfield::tool {

namespace {

Image blank(int32_t rows, int32_t cols, int32_t channels) {
  Image image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  // The cast comes first so that the whole product is computed in std::size_t and not in 32 bits.
  // The zero fill matters: pixels without a match are skipped later and stay black.
  image.pixels.assign(static_cast<std::size_t>(rows) * cols * channels, 0);
  return image;
}

// Threads for a picture of this many pixels: one per 64 Ki pixels (the
// writing threads keep their OpenMP teams, so a thread more costs little).
int32_t team_for(const Field& field, int32_t threads) {
  const int64_t pixels = int64_t(field.rows) * field.cols;
  // 1024 x 1024 pixels allow 16 threads, and anything below 131072 pixels gets one. The inner max
  // keeps the upper bound at 1 or more, which std::clamp needs when `threads` is zero or negative.
  return static_cast<int32_t>(std::clamp<int64_t>(pixels >> 16, 1, std::max(threads, 1)));
}

// The RMS pixel error of a patch's SSD is its error (the root of the SSD)
// over this.
double rms_divisor(const Field& field, int32_t channels) {
  // For 8 x 8 patches of 3 channels this is sqrt(192), about 13.86, so an SSD of 19200 (error
  // 138.6) gives an RMS of 10.
  return std::sqrt(static_cast<double>(field.patch_side) * field.patch_side * channels);
}

// Reads the pixel's slot 0, its best match, without testing that there is one; callers check
// match_row first.
double rms_error(const Field& field, int32_t row, int32_t col, double divisor) {
  return field.error[field.slot(row, col, 0)] / divisor;
}

// Black, red, yellow, white as t runs from 0 to 1.
void heat(Image& picture, int32_t row, int32_t col, double t) {
  // The three ramps follow one another, each a third of the range long. At t = 0.5 they are 1.5,
  // 0.5 and -0.5, which gives orange, so this relies on unit_to_byte limiting values outside 0 to
  // 1.
  picture.at(row, col, 0) = unit_to_byte(3 * t);
  picture.at(row, col, 1) = unit_to_byte(3 * t - 1);
  picture.at(row, col, 2) = unit_to_byte(3 * t - 2);
}

// Ignores positions outside the picture, which is what lets draw_label run over an edge.
void set(Image& picture, int32_t row, int32_t col, uint8_t value) {
  if (row < 0 || col < 0 || row >= picture.rows || col >= picture.cols) return;
  for (int32_t ch = 0; ch < picture.channels; ++ch) picture.at(row, col, ch) = value;
}

// 3 x 5 glyphs, one string of 15 cells a character, row by row.
const char* glyph(char c) {
  switch (c) {
    case '0':
      return "###"
             "#.#"
             "#.#"
             "#.#"
             "###";
    case '1':
      return ".#."
             "##."
             ".#."
             ".#."
             "###";
    case '2':
      return "###"
             "..#"
             "###"
             "#.."
             "###";
    case '3':
      return "###"
             "..#"
             "###"
             "..#"
             "###";
    case '4':
      return "#.#"
             "#.#"
             "###"
             "..#"
             "..#";
    case '5':
      return "###"
             "#.."
             "###"
             "..#"
             "###";
    case '6':
      return "###"
             "#.."
             "###"
             "#.#"
             "###";
    case '7':
      return "###"
             "..#"
             "..#"
             "..#"
             "..#";
    case '8':
      return "###"
             "#.#"
             "###"
             "#.#"
             "###";
    case '9':
      return "###"
             "#.#"
             "###"
             "..#"
             "###";
    case '.':
      return "..."
             "..."
             "..."
             "..."
             ".#.";
    case '-':
      return "..."
             "..."
             "###"
             "..."
             "...";
    case '+':
      return "..."
             ".#."
             "###"
             ".#."
             "...";
    case 'e':
      return "..."
             "###"
             "###"
             "#.."
             "###";
    case 'p':
      return "..."
             "###"
             "#.#"
             "###"
             "#..";
    case 'x':
      return "..."
             "#.#"
             ".#."
             "#.#"
             "#.#";
    // A space, or a character with no glyph, draws nothing but still takes up its cell in the
    // label.
    default:
      return "..."
             "..."
             "..."
             "..."
             "...";
  }
}

// Each character takes 3 columns and a gap, plus one margin column at the left; the height is 5
// rows and a margin above and below. "20 px" at zoom 2 is 42 x 14 pixels.
int32_t label_width(const std::string& text, int32_t zoom) {
  return (4 * static_cast<int32_t>(text.size()) + 1) * zoom;
}
constexpr int32_t label_height(int32_t zoom) { return 7 * zoom; }

// Room for a key: pictures smaller than this along either side get none.
constexpr int32_t kSmallestKeyedSide = 48;

}  // namespace

void draw_label(Image& picture, int32_t row, int32_t col, const std::string& text, int32_t zoom) {
  const int32_t width = label_width(text, zoom), height = label_height(zoom);
  // The box goes down first, since the white cells are painted over it.
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) set(picture, row + r, col + c, 0);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* cells = glyph(text[i]);
    for (int32_t gr = 0; gr < 5; ++gr)
      for (int32_t gc = 0; gc < 3; ++gc) {
        if (cells[gr * 3 + gc] != '#') continue;
        for (int32_t zr = 0; zr < zoom; ++zr)
          for (int32_t zc = 0; zc < zoom; ++zc)
            set(picture, row + (1 + gr) * zoom + zr,
                col + (1 + 4 * static_cast<int32_t>(i) + gc) * zoom + zc, 255);
      }
  }
}

// 12.50 becomes "12.5" and 1234 becomes "1.23e+03", so the font needs 'e', '+' and '-' as well as
// digits.
std::string scale_text(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

double offsets_scale(const Field& field, const float* offsets, double requested,
                     int32_t threads) {
  if (requested > 0) return requested;
  return flow_color_scale(offsets, field.rows, field.cols, threads);
}

double error_scale(const Field& field, int32_t channels, double requested, int32_t threads) {
  if (requested > 0) return requested;
  // Dividing by a constant keeps the order: the percentile of the errors,
  // divided.
  const std::size_t k = field.k;
  // Slot p * k is the best match of pixel p. Pixels without a match are left out so that their
  // error entries cannot shift the percentile.
  Keys errors = gathered_keys(
      static_cast<std::size_t>(field.rows) * field.cols,
      [&](std::size_t p) { return field.match_row[p * k] >= 0; },
      [&](std::size_t p) { return order_key(field.error[p * k]); }, threads);
  if (errors.size() == 0) return 1;
  // Always below the size, so a valid index: 200 errors give rank 198, a single one gives rank 0.
  const std::size_t rank = errors.size() * 99 / 100;
  const float top = float_of_key(kth_smallest(std::move(errors), rank, threads));
  return std::max(top / rms_divisor(field, channels), 1.0);
}

Image offsets_picture(const Field& field, const float* offsets, double scale,
                      int32_t threads) {
  Image picture = blank(field.rows, field.cols, 3);
  flow_to_color(offsets, field.rows, field.cols, scale, picture.pixels.data(), threads);
  if (std::min(field.rows, field.cols) < kSmallestKeyedSide) return picture;

  // The key: a wheel whose rim is a vector of the scale's length, on a black
  // square in the bottom-right corner, and the length in pixels beside it.
  const int32_t zoom = std::min(field.rows, field.cols) >= 200 ? 2 : 1;
  const int32_t radius = std::clamp(std::min(field.rows, field.cols) / 12, 8, 32);
  // Leaves two black pixels around the wheel and keeps the side odd, so side / 2 is exactly the
  // centre pixel.
  const int32_t side = 2 * radius + 5;
  const int32_t top = field.rows - side - 2, left = field.cols - side - 2;
  std::vector<float> wheel(2 * static_cast<std::size_t>(side) * side);
  const std::size_t plane = static_cast<std::size_t>(side) * side;
  std::vector<uint8_t> colours(3 * plane);
  for (int32_t c = 0; c < side; ++c)
    for (int32_t r = 0; r < side; ++r) {
      // Planes stored column by column, column offsets before row offsets. With radius 16 and
      // scale 40, a pixel 8 to the right of the centre holds the vector (20, 0).
      const std::size_t at = r + static_cast<std::size_t>(side) * c;
      wheel[at] = static_cast<float>((c - side / 2) * scale / radius);
      wheel[at + plane] = static_cast<float>((r - side / 2) * scale / radius);
    }
  flow_to_color(wheel.data(), side, side, scale, colours.data());
  for (int32_t c = 0; c < side; ++c)
    for (int32_t r = 0; r < side; ++r) {
      const std::size_t at = r + static_cast<std::size_t>(side) * c;
      // The square's corners hold vectors longer than the scale; they are blacked out here.
      const bool inside = std::hypot(c - side / 2, r - side / 2) <= radius;
      for (int32_t ch = 0; ch < 3; ++ch)
        picture.at(top + r, left + c, ch) = inside ? colours[at + plane * ch] : 0;
    }
  const std::string text = scale_text(scale) + " px";
  // The label ends where the square begins and shares its bottom edge; a long one on a narrow
  // picture loses its left part.
  draw_label(picture, top + side - label_height(zoom), left - label_width(text, zoom), text, zoom);
  return picture;
}

Image coords_picture(const Field& field, int32_t threads) {
  Image picture = blank(field.rows, field.cols, 3);
  // Dividing by the last index lets the far edge of B reach full brightness; the lower limit of 1
  // avoids dividing by zero when B has a single patch row or column.
  const double rows = std::max(field.target_rows - 1, 1), cols = std::max(field.target_cols - 1, 1);
#pragma omp parallel for num_threads(team_for(field, threads)) schedule(static)
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const std::size_t s = field.slot(r, c, 0);
      if (field.match_row[s] < 0) continue;  // no match: black
      picture.at(r, c, 0) = unit_to_byte(field.match_col[s] / cols);
      picture.at(r, c, 1) = unit_to_byte(field.match_row[s] / rows);
    }
  return picture;
}

Image error_picture(const Field& field, int32_t channels, double scale, int32_t threads) {
  Image picture = blank(field.rows, field.cols, 3);
  const double divisor = rms_divisor(field, channels);
#pragma omp parallel for num_threads(team_for(field, threads)) schedule(static)
  // Each iteration writes only the pixels of its own column, so the threads need no locking.
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      if (field.match_row[field.slot(r, c, 0)] >= 0)
        heat(picture, r, c, rms_error(field, r, c, divisor) / scale);
  if (std::min(field.rows, field.cols) < kSmallestKeyedSide) return picture;

  // The key: "0", a bar from black to white, and the scale, along the bottom.
  const int32_t zoom = std::min(field.rows, field.cols) >= 200 ? 2 : 1;
  const int32_t height = label_height(zoom), top = field.rows - height - 2;
  const std::string low = "0", high = scale_text(scale);
  int32_t col = 2;
  draw_label(picture, top, col, low, zoom);
  col += label_width(low, zoom);
  // The bar is drawn without clipping. The size test above ensures it fits: at 48 columns it is 12
  // wide and starts at column 7.
  const int32_t bar = std::min(field.cols / 4, 128);
  // Samples at pixel centres, so a 12-pixel bar runs from t = 0.04 to 0.96.
  for (int32_t c = 0; c < bar; ++c)
    for (int32_t r = 0; r < height; ++r) heat(picture, top + r, col + c, (c + 0.5) / bar);
  draw_label(picture, top, col + bar, high, zoom);
  return picture;
}

}  // namespace patchfield::tool
