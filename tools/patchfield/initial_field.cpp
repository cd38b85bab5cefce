/*
 * Turns the two integer .npy files of an earlier run into one InitialField and hands it to the
 * matcher. Each file is parsed into a flat list in its own order, then rearranged into the slot
 * layout, so that C and Fortran files give the same field. The caller reads the field, checks it
 * against image A and the patch side, and only then applies it. Applying stores pointers into the
 * field's vectors, so the field must stay alive and unchanged until the match is over.
 */
#include "tools/patchfield/initial_field.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

namespace patchfield::tool {
namespace {

struct NpyArray {
  std::vector<int64_t> shape;
  std::vector<int32_t> values;  // in the file's order
  bool fortran = false;
};

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": " + why);
}

NpyArray read_int_npy(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) refuse(path, "cannot be read: " + std::string(std::strerror(errno)));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Ten bytes hold the fixed start of a version 1 file: 6 of magic, 2 of version and 2 of header
  // length.
  if (bytes.size() < 10 || bytes.compare(0, 6, "\x93NUMPY") != 0)
    refuse(path, "is not a .npy file");
  const int version = static_cast<uint8_t>(bytes[6]);
  const std::size_t length_bytes = version == 1 ? 2 : 4;
  if (bytes.size() < 8 + length_bytes) refuse(path, "is truncated");
  std::size_t header_length = 0;
  // The length is little-endian: bytes 0x76 0x00 give 118, and the data of a version 1 file then
  // starts at 8 + 2 + 118 = 128.
  for (std::size_t i = 0; i < length_bytes; ++i)
    header_length |= std::size_t(static_cast<uint8_t>(bytes[8 + i])) << (8 * i);
  const std::size_t data = 8 + length_bytes + header_length;
  if (bytes.size() < data) refuse(path, "is truncated");
  const std::string header = bytes.substr(8 + length_bytes, header_length);
  std::smatch descr, order, shape;
  // The type pattern also admits unsigned and narrow integers, so that the next check can refuse
  // them with a message naming the type. A float such as '<f8' already fails here.
  if (!std::regex_search(header, descr, std::regex(R"('descr':\s*'([<|>=]?)([iu])([1248])')")) ||
      !std::regex_search(header, order, std::regex(R"('fortran_order':\s*(True|False))")) ||
      !std::regex_search(header, shape, std::regex(R"('shape':\s*\(([0-9,\s]*)\))")))
    refuse(path, "has a header this reader does not know: " + header);
  const std::size_t size = std::stoul(descr[3]);
  if (descr[2] != "i" || (size != 4 && size != 8) || descr[1] == ">")
    refuse(path, "holds " + descr[0].str() +
                     " values; rows and columns must be little-endian int32 or int64");
  NpyArray array;
  array.fortran = order[1] == "True";
  const std::string dims = shape[1];
  static const std::regex number("[0-9]+");
  for (std::sregex_iterator it(dims.begin(), dims.end(), number), end; it != end; ++it)
    array.shape.push_back(std::stoll(it->str()));
  std::size_t count = 1;
  for (int64_t d : array.shape) count *= std::size_t(d);
  if (bytes.size() - data < count * size) refuse(path, "is truncated");
  array.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    int64_t v = 0;
    // The bytes are copied with memcpy because the data need not be aligned for an integer.
    // Widening to 64 bits keeps the sign, so -1, the mark of no match, stays -1.
    if (size == 4) {
      int32_t w;
      std::memcpy(&w, bytes.data() + data + 4 * i, 4);
      v = w;
    } else {
      std::memcpy(&v, bytes.data() + data + 8 * i, 8);
    }
    if (v < INT32_MIN || v > INT32_MAX)
      refuse(path, "holds " + std::to_string(v) + ", outside int32");
    array.values[i] = static_cast<int32_t>(v);
  }
  return array;
}

// The values of an (H', W'[, k]) array in Field's slot layout.
std::vector<int32_t> slot_layout(const NpyArray& array, int32_t rows, int32_t cols, int32_t k) {
  std::vector<int32_t> slots(array.values.size());
  std::size_t n = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t s = 0; s < k; ++s, ++n) {
        // With 2 rows, 3 columns and k = 2, slot 0 of position (1, 0) is element 6 of a C-order
        // file, where n counts along, and element 1 + 2 * 0 = 1 of a Fortran one. Both go to 0 + 2
        // * (1 + 2 * 0) = 2.
        const std::size_t from =
            array.fortran ? r + std::size_t(rows) * (c + std::size_t(cols) * s) : n;
        slots[s + std::size_t(k) * (r + std::size_t(rows) * c)] = array.values[from];
      }
  return slots;
}

}  // namespace

void InitialField::apply(MatchOptions& options) const {
  // An empty field clears the pointers and sets k to 1, so options used before do not keep an
  // older field.
  options.initial_rows = empty() ? nullptr : match_row.data();
  options.initial_cols = empty() ? nullptr : match_col.data();
  options.initial_k = empty() ? 1 : k;
}

InitialField read_initial_field(const std::string& folder) {
  const std::string rows_path = folder + "/rows.npy", cols_path = folder + "/cols.npy";
  const NpyArray rows = read_int_npy(rows_path), cols = read_int_npy(cols_path);
  if (rows.shape.size() < 2 || rows.shape.size() > 3)
    refuse(rows_path, "has " + std::to_string(rows.shape.size()) +
                          " dimensions; a field has 2 (H', W') or 3 (H', W', k)");
  // The sizes are taken from rows.npy alone and serve to index both arrays, so the shapes must
  // agree. The storage order may differ, as each array carries its own flag.
  if (rows.shape != cols.shape) refuse(cols_path, "has another shape than rows.npy");
  InitialField field;
  field.rows = static_cast<int32_t>(rows.shape[0]);
  field.cols = static_cast<int32_t>(rows.shape[1]);
  field.k = rows.shape.size() == 3 ? static_cast<int32_t>(rows.shape[2]) : 1;
  // k = 0 is how empty() recognises an absent field, so a file without slots would otherwise pass
  // for no warm start at all.
  if (field.k < 1) refuse(rows_path, "has no slots (k = 0)");
  field.match_row = slot_layout(rows, field.rows, field.cols, field.k);
  field.match_col = slot_layout(cols, field.rows, field.cols, field.k);
  return field;
}

void check_initial_field(const InitialField& field, const ImageView& a, int32_t patch_side,
                         const std::string& source) {
  // A patch position is the patch's top-left pixel: 480 rows at patch side 7 give 480 - 7 + 1 =
  // 474 positions. k is not compared, so any slot count passes.
  const int32_t rows = a.rows - patch_side + 1, cols = a.cols - patch_side + 1;
  if (field.rows != rows || field.cols != cols)
    throw std::invalid_argument(source + " is a field of " + std::to_string(field.rows) + " x " +
                                std::to_string(field.cols) + " positions; A has " +
                                std::to_string(rows) + " x " + std::to_string(cols) +
                                " patch positions (rows x columns) at patch side " +
                                std::to_string(patch_side));
}

}  // namespace patchfield::tool
