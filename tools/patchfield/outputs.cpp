#include "tools/patchfield/outputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tools/patchfield/errors.h"

namespace patchfield::tool {

namespace {

template <class T> const char* npy_descr();
template <> const char* npy_descr<int32_t>() { return "<i4"; }
template <> const char* npy_descr<float>() { return "<f4"; }
template <> const char* npy_descr<uint64_t>() { return "<u8"; }

// The best slot of every position, in row-major (image) order.
template <class Value>
std::vector<Value> row_major_slots(const Field& field, const std::vector<Value>& slots) {
  std::vector<Value> out(static_cast<std::size_t>(field.rows) * field.cols * field.k);
  std::size_t n = 0;
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t s = 0; s < field.k; ++s) out[n++] = slots[field.slot(r, c, s)];
  return out;
}

}  // namespace

template <class T>
void write_npy(const std::string& path, const std::vector<int64_t>& shape, const std::vector<T>& values) {
  std::string header = "{'descr': '" + std::string(npy_descr<T>()) + "', 'fortran_order': False, 'shape': (";
  for (std::size_t i = 0; i < shape.size(); ++i) header += std::to_string(shape[i]) + (shape.size() == 1 || i + 1 < shape.size() ? ", " : "");
  header += "), }";
  // Magic (6) + version (2) + header length (2) + header, padded with spaces
  // and ended by a newline to a multiple of 64 bytes.
  const std::size_t unpadded = 10 + header.size() + 1;
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  OutputFile out(path);
  const uint16_t length = static_cast<uint16_t>(header.size());
  out.write("\x93NUMPY\x01\x00", 8);
  const char length_bytes[2] = {static_cast<char>(length & 0xff), static_cast<char>(length >> 8)};
  out.write(length_bytes, 2);
  out.write(header.data(), header.size());
  out.write(values.data(), values.size() * sizeof(T));
  out.close();
}

template void write_npy<int32_t>(const std::string&, const std::vector<int64_t>&, const std::vector<int32_t>&);
template void write_npy<float>(const std::string&, const std::vector<int64_t>&, const std::vector<float>&);
template void write_npy<uint64_t>(const std::string&, const std::vector<int64_t>&, const std::vector<uint64_t>&);

template <class T>
void write_field_npy(const std::string& path, const Field& field, const std::vector<T>& slots) {
  std::vector<int64_t> shape = {field.rows, field.cols};
  if (field.k > 1) shape.push_back(field.k);
  write_npy(path, shape, row_major_slots(field, slots));
}

template void write_field_npy<int32_t>(const std::string&, const Field&, const std::vector<int32_t>&);
template void write_field_npy<uint64_t>(const std::string&, const Field&, const std::vector<uint64_t>&);

void write_flo(const std::string& path, const Field& field) {
  OutputFile out(path);
  const float magic = 202021.25f;
  const int32_t size[2] = {field.cols, field.rows};
  out.write(&magic, 4);
  out.write(size, 8);
  std::vector<float> uv;
  uv.reserve(2 * static_cast<std::size_t>(field.rows) * field.cols);
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c) {
      const std::size_t s = field.slot(r, c, 0);
      uv.push_back(static_cast<float>(field.match_col[s] - c));
      uv.push_back(static_cast<float>(field.match_row[s] - r));
    }
  out.write(uv.data(), uv.size() * sizeof(float));
  out.close();
}

namespace {

// The Middlebury colour wheel: red, yellow, green, cyan, blue, magenta, with
// more steps where the eye tells hues apart better.
std::vector<std::array<double, 3>> colour_wheel() {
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

Image blank(int32_t rows, int32_t cols, int32_t channels) {
  Image image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  image.pixels.assign(static_cast<std::size_t>(rows) * cols * channels, 0);
  return image;
}

uint8_t to_byte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

}  // namespace

Image offsets_picture(const Field& field) {
  static const auto wheel = colour_wheel();
  const int n = static_cast<int>(wheel.size());
  // Full saturation at the 95th percentile of the offset lengths, so that a
  // few far matches do not wash out the motion of the rest.
  std::vector<double> lengths;
  lengths.reserve(static_cast<std::size_t>(field.rows) * field.cols);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const std::size_t s = field.slot(r, c, 0);
      lengths.push_back(std::hypot(field.match_col[s] - c, field.match_row[s] - r));
    }
  const auto at = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() * 95 / 100);
  std::nth_element(lengths.begin(), at, lengths.end());
  const double longest = at == lengths.end() ? 0 : *at;
  Image image = blank(field.rows, field.cols, 3);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const std::size_t s = field.slot(r, c, 0);
      const double u = (field.match_col[s] - c) / std::max(longest, 1.0);
      const double v = (field.match_row[s] - r) / std::max(longest, 1.0);
      const double radius = std::hypot(u, v);
      const double position = (std::atan2(-v, -u) / M_PI + 1) / 2 * (n - 1);
      const int k0 = static_cast<int>(std::floor(position));
      const int k1 = (k0 + 1) % n;
      const double f = position - k0;
      for (int ch = 0; ch < 3; ++ch) {
        const double hue = (1 - f) * wheel[k0 % n][ch] + f * wheel[k1][ch];
        image.at(r, c, ch) = to_byte(radius <= 1 ? 1 - radius * (1 - hue) : 0.75 * hue);
      }
    }
  return image;
}

Image rebuilt_picture(const Field& field, const Image& b) {
  const int32_t side = field.patch_side;
  const int32_t rows = field.rows + side - 1, cols = field.cols + side - 1;
  std::vector<uint32_t> sum(static_cast<std::size_t>(rows) * cols * b.channels, 0);
  std::vector<uint32_t> count(static_cast<std::size_t>(rows) * cols, 0);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const std::size_t s = field.slot(r, c, 0);
      const int32_t br = field.match_row[s], bc = field.match_col[s];
      for (int32_t dc = 0; dc < side; ++dc)
        for (int32_t dr = 0; dr < side; ++dr) {
          const std::size_t pixel = (r + dr) + static_cast<std::size_t>(rows) * (c + dc);
          ++count[pixel];
          for (int32_t ch = 0; ch < b.channels; ++ch)
            sum[pixel + static_cast<std::size_t>(rows) * cols * ch] += b.at(br + dr, bc + dc, ch);
        }
    }
  Image image = blank(rows, cols, b.channels);
  for (std::size_t i = 0; i < sum.size(); ++i) {
    const uint32_t n = count[i % count.size()];
    image.pixels[i] = static_cast<uint8_t>(n ? (sum[i] + n / 2) / n : 0);
  }
  return image;
}

Image error_picture(const Field& field, int32_t channels) {
  const double pixels = static_cast<double>(field.patch_side) * field.patch_side * channels;
  double largest = 0;
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      largest = std::max(largest, field.error[field.slot(r, c, 0)] / std::sqrt(pixels));
  Image image = blank(field.rows, field.cols, 3);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      const double t = largest > 0 ? field.error[field.slot(r, c, 0)] / std::sqrt(pixels) / largest : 0;
      image.at(r, c, 0) = to_byte(3 * t);
      image.at(r, c, 1) = to_byte(3 * t - 1);
      image.at(r, c, 2) = to_byte(3 * t - 2);
    }
  return image;
}

namespace {

void write_picture(const std::string& path, const Image& picture) {
  const std::vector<uint8_t> png = io::encode_png(picture);
  write_file(path, png.data(), png.size());
}

void write_text(const std::string& path, const std::string& text) { write_file(path, text.data(), text.size()); }

// The hash parameters of the run, so that it can be repeated exactly
// (patchfield_match in Octave takes them as HashWidths and HashOffsets).
std::string hash_parameters(const Field& field) {
  std::ostringstream out;
  out << "# first row: quantisation widths; then one row of offsets per iteration\n";
  for (std::size_t j = 0; j < field.hash_widths.size(); ++j) out << (j ? " " : "") << field.hash_widths[j];
  out << "\n";
  for (const auto& offsets : field.hash_offsets) {
    for (std::size_t j = 0; j < offsets.size(); ++j) out << (j ? " " : "") << offsets[j];
    out << "\n";
  }
  return out.str();
}

}  // namespace

const std::vector<OutputKind>& output_kinds() {
  static const std::vector<OutputKind> kinds = {
      {"rows", "rows.npy", false,
       "0-based top-left row of each match in B, shape (rows, cols) of A's patch positions, or (rows, cols, k)",
       [](const MatchRun& run, const std::string& path) { write_field_npy(path, run.field, run.field.match_row); }},
      {"cols", "cols.npy", false, "0-based top-left column of each match in B, of the same shape",
       [](const MatchRun& run, const std::string& path) { write_field_npy(path, run.field, run.field.match_col); }},
      {"ssd", "ssd.npy", false, "sum of squared pixel differences of each match (uint64)",
       [](const MatchRun& run, const std::string& path) { write_field_npy(path, run.field, run.field.ssd); }},
      {"flo", "offsets.flo", false, "Middlebury flow of the best matches (u = columns, v = rows)",
       [](const MatchRun& run, const std::string& path) { write_flo(path, run.field); }},
      {"offsets", "offsets.png", true, "the offsets in the Middlebury colour coding",
       [](const MatchRun& run, const std::string& path) { write_picture(path, offsets_picture(run.field)); }},
      {"rebuilt", "rebuilt.png", true, "A rebuilt from B's matched patches (each pixel the mean of its patches)",
       [](const MatchRun& run, const std::string& path) {
         write_picture(path, rebuilt_picture(run.field, run.b));
       }},
      {"error", "error.png", true, "heat map of the per-patch RMS pixel error",
       [](const MatchRun& run, const std::string& path) {
         write_picture(path, error_picture(run.field, run.a.channels));
       }},
      {"summary", "summary.txt", false, "sizes, settings, time per stage, mean and median patch SSD",
       [](const MatchRun& run, const std::string& path) { write_text(path, run.summary); }},
      {"hash_parameters", "hash_parameters.txt", false,
       "the hash widths and per-iteration offsets, to repeat the run exactly",
       [](const MatchRun& run, const std::string& path) { write_text(path, hash_parameters(run.field)); }},
  };
  return kinds;
}

std::vector<std::string> output_files() {
  std::vector<std::string> files;
  for (const OutputKind& kind : output_kinds()) files.push_back(kind.file);
  return files;
}

std::vector<OutputKind> select_outputs(const std::vector<std::string>& only, bool no_pictures) {
  for (const std::string& name : only) {
    const bool known = std::any_of(output_kinds().begin(), output_kinds().end(),
                                   [&](const OutputKind& kind) { return name == kind.key || name == kind.file; });
    if (!known) {
      std::string keys;
      for (const OutputKind& kind : output_kinds()) keys += std::string(keys.empty() ? "" : ", ") + kind.key;
      throw UsageError("--only names " + (name.empty() ? std::string("an empty output") : "'" + name + "'") +
                       "; the outputs are " + keys);
    }
  }
  std::vector<OutputKind> selected;
  for (const OutputKind& kind : output_kinds()) {
    const bool named = only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& name) {
                         return name == kind.key || name == kind.file;
                       });
    if (named && !(no_pictures && kind.picture)) selected.push_back(kind);
  }
  if (selected.empty()) throw UsageError("--only and --no-pictures leave no output to write");
  return selected;
}

void write_outputs(OutputFolder& folder, const std::vector<OutputKind>& outputs, const MatchRun& run,
                   const std::function<void(const std::string& file)>& writing) {
  for (const OutputKind& kind : outputs) {
    check_interrupt();
    if (writing) writing(kind.file);
    kind.write(run, folder.path(kind.file));
  }
  check_interrupt();
  folder.commit();
}
}  // namespace patchfield::tool
