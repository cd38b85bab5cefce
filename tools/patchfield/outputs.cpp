/*
 * Turns a match result into files: the field as .npy arrays and a .flo flow, and three pictures
 * built in memory. Field keeps its slots in a layout of its own, so the array and flow writers
 * first reorder them to rows of the image. OutputFolder supplies the place to write: path() names
 * files in a staging folder beside the destination, commit() moves them there, and the destructor
 * removes the staging folder if commit() did not complete. Failures to write are thrown as
 * std::runtime_error with the path.
 */
#include "tools/patchfield/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "pipeline/flow_color.h"
#include "pipeline/rebuild.h"

namespace patchfield::tool {
namespace fs = std::filesystem;

namespace {

// There is no general definition, so a type without a specialisation does not link. "<" declares
// little-endian values, and write_npy copies them as they lie in memory, so it relies on a
// little-endian machine.
template <class T> const char* npy_descr();
template <> const char* npy_descr<int32_t>() { return "<i4"; }
template <> const char* npy_descr<float>() { return "<f4"; }
template <> const char* npy_descr<uint64_t>() { return "<u8"; }

std::ofstream open_for_writing(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  if (!out) throw std::runtime_error("cannot write " + path);
  return out;
}

// Closing flushes the last buffered bytes, and a full disk may show only then. The stream is
// tested after close() because its destructor would swallow that error.
void finish(std::ofstream& out, const std::string& path) {
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The best slot of every position, in row-major (image) order.
template <class Value>
std::vector<Value> row_major_slots(const Field& field, const std::vector<Value>& slots) {
  // All k slots of a position are kept, side by side, at (r * cols + c) * k + s: with 5 columns
  // and k 2, row 1, column 2, slot 1 lands at 15. The cast comes first so that the product is
  // formed in size_t and not in 32 bits.
  std::vector<Value> out(static_cast<std::size_t>(field.rows) * field.cols * field.k);
  std::size_t n = 0;
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t s = 0; s < field.k; ++s) out[n++] = slots[field.slot(r, c, s)];
  return out;
}

}  // namespace

// The product of shape must equal values.size(); nothing here checks it, and a reader would find
// too few or too many values.
template <class T>
void write_npy(const std::string& path, const std::vector<int64_t>& shape, const std::vector<T>& values) {
  std::string header = "{'descr': '" + std::string(npy_descr<T>()) + "', 'fortran_order': False, 'shape': (";
  // A Python tuple of one element needs its comma, so {5} is written as "(5, )" and {3, 4} as "(3,
  // 4)".
  for (std::size_t i = 0; i < shape.size(); ++i) header += std::to_string(shape[i]) + (shape.size() == 1 || i + 1 < shape.size() ? ", " : "");
  header += "), }";
  // Magic (6) + version (2) + header length (2) + header, padded with spaces
  // and ended by a newline to a multiple of 64 bytes.
  const std::size_t unpadded = 10 + header.size() + 1;
  // A header of 60 characters makes 71 bytes unpadded; 57 blanks bring the total to 128. The outer
  // % 64 adds nothing when the length already fits, where 64 blanks would be added otherwise.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  std::ofstream out = open_for_writing(path);
  const uint16_t length = static_cast<uint16_t>(header.size());
  // The length is given because the string holds a zero byte, at which a plain string write would
  // stop.
  out.write("\x93NUMPY\x01\x00", 8);
  // Low byte first, whatever the machine's order: a length of 118 is written as 118, 0.
  const char length_bytes[2] = {static_cast<char>(length & 0xff), static_cast<char>(length >> 8)};
  out.write(length_bytes, 2);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
  finish(out, path);
}

// The template's body is in this file, so other files can link only the types instantiated here.
template void write_npy<int32_t>(const std::string&, const std::vector<int64_t>&, const std::vector<int32_t>&);
template void write_npy<float>(const std::string&, const std::vector<int64_t>&, const std::vector<float>&);
template void write_npy<uint64_t>(const std::string&, const std::vector<int64_t>&, const std::vector<uint64_t>&);

void write_field_npy(const std::string& folder, const Field& field) {
  // With k 1 the arrays have two axes; otherwise the slots form a third, last axis, which matches
  // the order row_major_slots gives.
  std::vector<int64_t> shape = {field.rows, field.cols};
  if (field.k > 1) shape.push_back(field.k);
  write_npy(folder + "/rows.npy", shape, row_major_slots(field, field.match_row));
  write_npy(folder + "/cols.npy", shape, row_major_slots(field, field.match_col));
  write_npy(folder + "/ssd.npy", shape, row_major_slots(field, field.ssd));
}

void write_flo(const std::string& path, const Field& field) {
  std::ofstream out = open_for_writing(path);
  const float magic = 202021.25f;
  // The format wants the width before the height.
  const int32_t size[2] = {field.cols, field.rows};
  out.write(reinterpret_cast<const char*>(&magic), 4);
  out.write(reinterpret_cast<const char*>(size), 8);
  // .flo holds (u, v) pairs row by row.
  const std::vector<float> flow = best_offsets(field);
  // best_offsets gives two column-major planes, first u, then v. With 4 rows, row 1, column 2 is
  // at 9 in the first plane and at 9 + plane in the second.
  const std::size_t plane = flow.size() / 2;
  std::vector<float> uv;
  uv.reserve(flow.size());
  for (int32_t r = 0; r < field.rows; ++r)
    for (int32_t c = 0; c < field.cols; ++c) {
      const std::size_t at = r + static_cast<std::size_t>(field.rows) * c;
      uv.push_back(flow[at]);
      uv.push_back(flow[at + plane]);
    }
  out.write(reinterpret_cast<const char*>(uv.data()), static_cast<std::streamsize>(uv.size() * sizeof(float)));
  finish(out, path);
}

namespace {

Image blank(int32_t rows, int32_t cols, int32_t channels) {
  Image image;
  image.rows = rows;
  image.cols = cols;
  image.channels = channels;
  image.pixels.assign(static_cast<std::size_t>(rows) * cols * channels, 0);
  return image;
}

// Values outside 0..1 are clamped, which the colour ramp of error_picture relies on; 0.5 rounds to
// 128.
uint8_t to_byte(double unit) { return static_cast<uint8_t>(std::lround(std::clamp(unit, 0.0, 1.0) * 255)); }

}  // namespace

Image offsets_picture(const Field& field) {
  Image image = blank(field.rows, field.cols, 3);
  flow_to_color(best_offsets(field).data(), field.rows, field.cols, 0, image.pixels.data());
  return image;
}

Image rebuilt_picture(const Field& field, const Image& a, const Image& b) {
  // The size is that of A, but the channels are B's, since the pixels are rebuilt from B.
  Image image = blank(a.rows, a.cols, b.channels);
  rebuild(field, ImageView{a.pixels.data(), a.rows, a.cols, a.channels},
          ImageView{b.pixels.data(), b.rows, b.cols, b.channels}, image.pixels.data());
  return image;
}

// Colours are relative to the largest error in this field, so two pictures cannot be compared by
// brightness. The ramp goes from black through red and yellow to white: half the largest error
// gives t 0.5 and the colour 255, 128, 0.
Image error_picture(const Field& field, int32_t channels) {
  const double pixels = static_cast<double>(field.patch_side) * field.patch_side * channels;
  double largest = 0;
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r)
      largest = std::max(largest, field.error[field.slot(r, c, 0)] / std::sqrt(pixels));
  Image image = blank(field.rows, field.cols, 3);
  for (int32_t c = 0; c < field.cols; ++c)
    for (int32_t r = 0; r < field.rows; ++r) {
      // When every error is 0 the division would be 0 / 0; the test gives a black picture instead.
      const double t = largest > 0 ? field.error[field.slot(r, c, 0)] / std::sqrt(pixels) / largest : 0;
      image.at(r, c, 0) = to_byte(3 * t);
      image.at(r, c, 1) = to_byte(3 * t - 1);
      image.at(r, c, 2) = to_byte(3 * t - 2);
    }
  return image;
}

// Finds an unusable destination at once, before any file is written, and makes the staging folder.
// It stands in the destination's parent, so that commit() can rename and need not copy: "a/out" is
// staged in "a/.out.partial-" and six characters that mkdtemp fills in.
OutputFolder::OutputFolder(const std::string& destination) : destination_(destination) {
  std::error_code ec;
  fs::path dest = fs::path(destination).lexically_normal();
  if (dest.filename().empty()) dest = dest.parent_path();  // "out/" names out
  destination_ = dest.string();
  if (fs::exists(dest, ec) && !fs::is_directory(dest, ec))
    throw std::runtime_error("output folder " + destination + " exists and is not a folder");
  if (fs::exists(dest, ec) && access(destination_.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("output folder " + destination + " cannot be written: " + std::strerror(errno));
  const fs::path parent = dest.has_parent_path() ? dest.parent_path() : fs::path(".");
  fs::create_directories(parent, ec);
  if (ec) throw std::runtime_error("output folder " + destination + " cannot be created: " + ec.message());
  std::string pattern = (parent / ("." + dest.filename().string() + ".partial-XXXXXX")).string();
  if (!mkdtemp(pattern.data()))
    throw std::runtime_error("output folder " + destination + " cannot be written: " + std::strerror(errno));
  // mkdtemp makes the folder private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  // The umask can be read only by setting it, so the old value goes back at once. With 022 the
  // folder gets 0755.
  umask(mask);
  chmod(pattern.c_str(), 0777 & ~mask);
  staging_ = pattern;
}

// Also runs when commit() threw, and removes what was not yet moved. The error_code form keeps
// remove_all from throwing out of a destructor.
OutputFolder::~OutputFolder() {
  if (!committed_) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
  }
}

// The path is valid only until commit(), which moves the files away from it.
std::string OutputFolder::path(const std::string& file) const { return staging_ + "/" + file; }

// A new destination appears whole, by one rename. Into an existing one the files move one by one:
// a file of the same name is replaced, other files there stay, and a failure midway leaves those
// already moved.
void OutputFolder::commit() {
  std::error_code ec;
  if (!fs::exists(destination_, ec)) {
    fs::rename(staging_, destination_, ec);
    if (ec) throw std::runtime_error("cannot move the output into " + destination_ + ": " + ec.message());
  } else {
    for (const auto& entry : fs::directory_iterator(staging_)) {
      fs::rename(entry.path(), fs::path(destination_) / entry.path().filename(), ec);
      if (ec) throw std::runtime_error("cannot move " + entry.path().filename().string() + " into " + destination_ + ": " + ec.message());
    }
    fs::remove(staging_, ec);
  }
  // Set only after every move has succeeded, so that a commit that throws still has its staging
  // folder removed.
  committed_ = true;
}

}  // namespace patchfield::tool
