#include "pipeline/flow_color.h"

#include "pipeline/field_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace patchfield {

namespace {

// The Middlebury colour wheel: red, yellow, green, cyan, blue, magenta, with
// more steps where the eye tells hues apart better.
std::vector<std::array<double, 3>> colour_wheel() {
  // Each ramp stops one step short of its end colour, which the next ramp supplies, so the 55
  // entries hold no duplicates and the last one leads back to red.
  const int steps[6] = {15, 6, 4, 11, 13, 6};
  std::vector<std::array<double, 3>> wheel;
  for (int i = 0; i < steps[0]; ++i) wheel.push_back({1, double(i) / steps[0], 0});
  for (int i = 0; i < steps[1]; ++i) wheel.push_back({1 - double(i) / steps[1], 1, 0});
  for (int i = 0; i < steps[2]; ++i) wheel.push_back({0, 1, double(i) / steps[2]});
  for (int i = 0; i < steps[3]; ++i) wheel.push_back({0, 1 - double(i) / steps[3], 1});
  for (int i = 0; i < steps[4]; ++i) wheel.push_back({double(i) / steps[4], 0, 1});
  for (int i = 0; i < steps[5]; ++i) wheel.push_back({1, 0, 1 - double(i) / steps[5]});
  return wheel;
}

bool known(double u, double v) {
  return std::abs(u) <= unknown_flow_threshold &&
         std::abs(v) <= unknown_flow_threshold;  // false for NaN
}

// A thread per 64 Ki pixels: on fewer pixels one costs more than it saves.
int32_t team_for(std::size_t pixels, int32_t threads) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t(pixels >> 16), 1, std::max(threads, 1)));
}

// Must run before the sizes are cast to size_t, where a negative one would become a huge plane.
void check_size(int32_t rows, int32_t cols) {
  if (rows < 0 || cols < 0)
    throw std::invalid_argument("flow: " + std::to_string(rows) + " x " + std::to_string(cols) +
                                ", sizes must not be negative");
}

}  // namespace

std::vector<float> best_offsets(const Field& field, int32_t threads) {
  std::vector<float> flow(2 * static_cast<std::size_t>(field.rows) * field.cols);
  best_offsets(field, flow.data(), threads);
  return flow;
}

void best_offsets(const Field& field, float* flow, int32_t threads) {
  const std::size_t plane = static_cast<std::size_t>(field.rows) * field.cols;
#pragma omp parallel for num_threads(team_for(plane, threads)) schedule(static)
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const std::size_t s = field.slot(r, c, 0), at = r + static_cast<std::size_t>(field.rows) * c;
      const bool none = field.match_row[s] < 0;  // no match: the Middlebury unknown flow
      flow[at] = none ? 1e10f : static_cast<float>(field.match_col[s] - c);
      flow[at + plane] = none ? 1e10f : static_cast<float>(field.match_row[s] - r);
    }
}

double flow_color_scale(const float* flow, int32_t rows, int32_t cols, int32_t threads) {
  check_size(rows, cols);
  const std::size_t plane = static_cast<std::size_t>(rows) * cols;
  // A field's offsets are few and repeat: each part keeps the keys of the
  // vectors it measured in a small table indexed by a hash of their bits.
  struct Measured {
    uint32_t u = 0, v = 0;
    bool set = false;
    uint64_t key = 0;
  };
  constexpr int kTableBits = 12;
  Keys lengths = gathered_keys(
      plane, [&](std::size_t i) { return known(flow[i], flow[i + plane]); },
      [&, table = std::vector<Measured>(std::size_t(1) << kTableBits)](std::size_t i) mutable {
        uint32_t u, v;
        std::memcpy(&u, flow + i, 4);
        std::memcpy(&v, flow + i + plane, 4);
        Measured& entry = table[(u * 0x9e3779b1u ^ v * 0x85ebca77u) >> (32 - kTableBits)];
        if (!entry.set || entry.u != u || entry.v != v)
          entry = {u, v, true, order_key(std::hypot(double(flow[i]), double(flow[i + plane])))};
        return entry.key;
      },
      threads);
  const std::size_t rank = lengths.size() * 9 / 10;
  if (rank == lengths.size()) return 1;
  return std::max(double_of_key(kth_smallest(std::move(lengths), rank, threads)), 1.0);
}

void flow_to_color(const float* flow, int32_t rows, int32_t cols, double scale, uint8_t* out,
                   int32_t threads) {
  check_size(rows, cols);
  if (!(scale >= 0) || !std::isfinite(scale))
    throw std::invalid_argument("scale: " + std::to_string(scale) + ", must be a positive length");
  if (scale == 0) scale = flow_color_scale(flow, rows, cols, threads);
  static const auto wheel = colour_wheel();
  const int n = static_cast<int>(wheel.size());
  const auto draw = [&](float fu, float fv, uint8_t* colour) {
    const double u = fu / scale, v = fv / scale;
    const double radius = std::hypot(u, v), saturation = std::sqrt(radius);
    const double position = (std::atan2(-v, -u) / M_PI + 1) / 2 * (n - 1);
    const int k0 = static_cast<int>(std::floor(position));
    const int k1 = (k0 + 1) % n;
    const double f = position - k0;
    for (int ch = 0; ch < 3; ++ch) {
      const double hue = (1 - f) * wheel[k0 % n][ch] + f * wheel[k1][ch];
      colour[ch] = unit_to_byte(radius <= 1 ? 1 - saturation * (1 - hue) : 0.75 * hue);
    }
  };
  const std::size_t plane = static_cast<std::size_t>(rows) * cols;
  const int32_t team = team_for(plane, threads);
#pragma omp parallel for num_threads(team) schedule(static, 1)
  for (int32_t part = 0; part < team; ++part) {
    // A field's offsets are few and repeat (down a column most of all): a
    // vector of the same bits as one drawn before takes the colour drawn for
    // it, from a small table indexed by a hash of the bits.
    constexpr int kCacheBits = 12;
    struct Drawn {
      uint32_t u, v;
      uint8_t colour[3];
      bool set;
    };
    std::vector<Drawn> cache(std::size_t(1) << kCacheBits, Drawn{0, 0, {0, 0, 0}, false});
    for (std::size_t i = plane * part / team; i < plane * (part + 1) / team; ++i) {
      if (!known(flow[i], flow[i + plane])) {
        for (int ch = 0; ch < 3; ++ch) out[i + plane * ch] = 0;
        continue;
      }
      uint32_t bits_u, bits_v;
      std::memcpy(&bits_u, flow + i, 4);
      std::memcpy(&bits_v, flow + i + plane, 4);
      Drawn& entry =
          cache[(bits_u * 0x9e3779b1u ^ bits_v * 0x85ebca77u) >> (32 - kCacheBits)];
      if (!entry.set || entry.u != bits_u || entry.v != bits_v) {
        draw(flow[i], flow[i + plane], entry.colour);
        entry.u = bits_u;
        entry.v = bits_v;
        entry.set = true;
      }
      for (int ch = 0; ch < 3; ++ch) out[i + plane * ch] = entry.colour[ch];
    }
  }
}

}  // namespace patchfield
