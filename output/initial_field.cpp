/*
 * Loads a match field saved as rows.npy and cols.npy and lends it to match() as its starting
 * point. read_initial_field() takes both files through parse_int_npy(), which has HeaderReader
 * decode the header, checks the shape against the bytes present and narrows the values to int32;
 * slot_layout() then reorders them into Field's layout. Fitting the image is a separate question:
 * a caller runs check_initial_field() before InitialField::apply(), which hands over pointers into
 * the field. Files that cannot be used raise std::runtime_error starting with their path, a field
 * of the wrong size std::invalid_argument.
 */
#include "output/initial_field.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "tools/image_io/input_file.h"

namespace patchfield::tool {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw std::runtime_error(path + ": " + why);
}

// A text from a file as a message may quote it: at most `limit` characters,
// each byte outside printable ASCII as '?'.
std::string quoted(const std::string& text, std::size_t limit = 120) {
  std::string out;
  // With a signed char, bytes from 0x80 up are negative and fail the first comparison; with an
  // unsigned one they fail the second.
  for (std::size_t i = 0; i < text.size() && i < limit; ++i)
    out += text[i] >= ' ' && text[i] <= '~' ? text[i] : '?';
  return text.size() > limit ? out + "..." : out;
}

// The header of a .npy file: the Python dictionary literal that NumPy
// writes, e.g. "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4), }"
// padded with blanks. Only what NumPy writes is taken: texts in quotes
// without escapes, True or False, a tuple of non-negative integers.
struct NpyHeader {
  std::string descr;
  bool fortran = false;
  std::vector<std::string> dims;  // the digits of each dimension as written
};

// A cursor parser: at_ moves forward over the text, and each helper skips blanks before it looks.
// It keeps references, so both strings must outlive it.
class HeaderReader {
 public:
  HeaderReader(const std::string& text, const std::string& name) : text_(text), name_(name) {}

  NpyHeader read() {
    NpyHeader header;
    bool descr = false, order = false, shape = false;
    expect('{', "'{'");
    // Keys may come in any order, each exactly once. After a comma the loop condition tests for
    // '}' again, which is how NumPy's trailing ", }" is accepted.
    while (!take('}')) {
      const std::string key = text_literal();
      expect(':', "':' after the key");
      bool* seen = key == "descr" ? &descr : key == "fortran_order" ? &order : key == "shape" ? &shape
                                                                                             : nullptr;
      if (!seen) fail("the key '" + quoted(key) + "'");
      if (*seen) fail("a second '" + key + "'");
      *seen = true;
      if (key == "descr") header.descr = text_literal();
      if (key == "fortran_order") header.fortran = boolean();
      if (key == "shape") header.dims = tuple();
      if (!take(',')) {
        expect('}', "',' or '}'");
        break;
      }
    }
    skip_blanks();
    if (at_ != text_.size()) fail("text after the '}'");
    if (!descr || !order || !shape)
      fail(std::string("no '") + (!descr ? "descr" : !order ? "fortran_order" : "shape") + "'");
    return header;
  }

 private:
  // As it never returns, boolean() can end on it without a return value.
  [[noreturn]] void fail(const std::string& what) const {
    refuse(name_, "has a header this reader does not take (" + what + " at its byte " +
                      std::to_string(at_) + "): " + quoted(text_));
  }
  // strchr() also matches the terminator of its set, so without the last test a NUL byte would
  // count as a blank.
  void skip_blanks() {
    while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_] != '\0') ++at_;
  }
  // On false, no more than blanks have been consumed, so the caller can try another character at
  // the same place.
  bool take(char c) {
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  void expect(char c, const char* what) {
    if (!take(c)) fail(std::string("no ") + what);
  }
  std::string text_literal() {
    skip_blanks();
    const char quote = at_ < text_.size() ? text_[at_] : '\0';
    if (quote != '\'' && quote != '"') fail("no text in quotes");
    const std::size_t end = text_.find(quote, at_ + 1);
    if (end == std::string::npos) fail("a text without its closing quote");
    // at_ stays on the opening quote until the text is accepted, so a refusal reports where the
    // text starts.
    std::string text = text_.substr(at_ + 1, end - at_ - 1);
    if (text.find_first_of("\\\n") != std::string::npos) fail("an escape or a line end in a text");
    at_ = end + 1;
    return text;
  }
  bool boolean() {
    skip_blanks();
    for (const char* word : {"True", "False"})
      if (text_.compare(at_, std::strlen(word), word) == 0) {
        at_ += std::strlen(word);
        return word[0] == 'T';
      }
    fail("no True or False");
  }
  // Digits stay text because their number is unbounded here; parse_int_npy() checks the range
  // before converting.
  std::string digits() {
    skip_blanks();
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    if (at_ == from) fail("no dimension");
    return text_.substr(from, at_ - from);
  }
  // "()", "(N,)", "(N, M)", "(N, M,)", ...: one value needs its comma.
  std::vector<std::string> tuple() {
    expect('(', "'(' of the shape");
    std::vector<std::string> values;
    // Remembers whether the last value had a comma: "(5,)" is a tuple, while "(5)" is just an
    // integer in Python and is refused below.
    bool comma = false;
    while (!take(')')) {
      values.push_back(digits());
      comma = take(',');
      if (!comma) {
        expect(')', "',' or ')' in the shape");
        break;
      }
    }
    if (values.size() == 1 && !comma) fail("no ',' after the one dimension of the shape");
    return values;
  }

  const std::string& text_;
  const std::string& name_;
  std::size_t at_ = 0;
};

std::string shape_text(const std::vector<std::string>& dims) {
  std::string text = "(";
  for (std::size_t i = 0; i < dims.size(); ++i) text += (i ? ", " : "") + quoted(dims[i], 24);
  return text + (dims.size() == 1 ? ",)" : ")");
}

IntNpy read_int_npy(const std::string& path) {
  const io::InputFile file(path);
  if (!file.is_open()) refuse(path, "cannot be read: " + file.refusal());
  std::string bytes;
  try {
    bytes = file.read_all();
  } catch (const std::runtime_error& e) {
    refuse(path, std::string("cannot be read: ") + e.what());
  }
  return parse_int_npy(bytes, path);
}

// The values of an (H', W'[, k]) array in Field's slot layout.
std::vector<int32_t> slot_layout(const IntNpy& array, int32_t rows, int32_t cols, int32_t k) {
  std::vector<int32_t> slots(array.values.size());
  std::size_t n = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      for (int32_t s = 0; s < k; ++s, ++n) {
        // In C order the file runs exactly as these loops do, so n is the index; in Fortran order
        // the row varies fastest. With rows 3, cols 4, k 2, the element r 1, c 2, s 1 is at 13 in
        // C order and at 1 + 3 * (2 + 4 * 1) = 19 in Fortran order.
        const std::size_t from =
            array.fortran ? r + std::size_t(rows) * (c + std::size_t(cols) * s) : n;
        // Slots vary fastest here, then rows, then columns: the same element goes to 1 + 2 * (1 +
        // 3 * 2) = 15.
        slots[s + std::size_t(k) * (r + std::size_t(rows) * c)] = array.values[from];
      }
  return slots;
}

}  // namespace

IntNpy parse_int_npy(const std::string& bytes, const std::string& name) {
  // The size test comes first because bytes 6 and 7, the version, are read next.
  if (bytes.size() < 8 || bytes.compare(0, 6, "\x93NUMPY") != 0) refuse(name, "is not a .npy file");
  const int version = static_cast<uint8_t>(bytes[6]);
  if (version < 1 || version > 3)
    refuse(name, "is a .npy file of version " + std::to_string(version) + "." +
                     std::to_string(static_cast<uint8_t>(bytes[7])) +
                     "; this reader takes versions 1, 2 and 3");
  const std::size_t length_bytes = version == 1 ? 2 : 4;
  if (bytes.size() < 8 + length_bytes) refuse(name, "is truncated in its header");
  std::size_t header_length = 0;
  // The length is little-endian: bytes 0x76 0x00 give 118, so in version 1 the values start at 8 +
  // 2 + 118 = 128.
  for (std::size_t i = 0; i < length_bytes; ++i)
    header_length |= std::size_t(static_cast<uint8_t>(bytes[8 + i])) << (8 * i);
  const std::size_t data = 8 + length_bytes + header_length;
  if (bytes.size() < data) refuse(name, "is truncated in its header");
  // The substring is a temporary that HeaderReader only refers to, so read() has to be called
  // within this same expression.
  const NpyHeader header =
      HeaderReader(bytes.substr(8 + length_bytes, header_length), name).read();

  const std::string& descr = header.descr;
  // "<i4" and "i4" both pass, with the type letter at 1 and 0; ">i4" keeps type_at at 0, fails the
  // length test and is refused.
  const std::size_t type_at = descr.size() == 3 && std::strchr("<|=", descr[0]) ? 1 : 0;
  if (descr.size() != type_at + 2 || descr[type_at] != 'i' ||
      (descr[type_at + 1] != '4' && descr[type_at + 1] != '8'))
    refuse(name, "holds " + quoted(descr, 24) +
                     " values; rows and columns must be little-endian int32 or int64 ('<i4' or "
                     "'<i8')");
  const std::size_t size = descr[type_at + 1] == '4' ? 4 : 8;

  IntNpy array;
  // Values are stored in file order; this flag tells slot_layout() how to index them.
  array.fortran = header.fortran;
  const std::string shape = shape_text(header.dims);
  for (std::size_t i = 0; i < header.dims.size(); ++i) {
    const std::string& digits = header.dims[i];
    // Drops leading zeros but keeps the last digit: "007" becomes "7" and "000" becomes "0".
    const std::size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
    const std::string value = digits.substr(first);
    // The length test runs first, so std::stoll() sees at most ten digits and cannot overflow.
    if (value.size() > 10 || std::stoll(value) > INT32_MAX)
      refuse(name, "has the shape " + shape + ": dimension " + std::to_string(i + 1) +
                       " is more than 2147483647");
    array.shape.push_back(static_cast<int32_t>(std::stoll(value)));
  }
  // The values the shape needs, counted without overflow against the bytes held.
  const std::size_t held = bytes.size() - data;
  std::size_t count = 1;
  bool fits = true;
  // A zero dimension means no values whatever the others are, and handling it here keeps the
  // division below from dividing by zero.
  if (std::find(array.shape.begin(), array.shape.end(), 0) != array.shape.end()) {
    count = 0;
  } else {
    for (int32_t d : array.shape) {
      // Equivalent to count * d > held / size, without forming the product. With 48 bytes of
      // int32, 12 values are held: (3, 4) passes, as 3 > 12 / 4 is false, while (3, 5) fails, as 3
      // > 12 / 5 = 2.
      if (count > held / size / std::size_t(d)) {
        fits = false;
        break;
      }
      count *= std::size_t(d);
    }
  }
  if (count > held / size) fits = false;  // shape (): one value
  if (!fits)
    refuse(name, "is truncated: its shape " + shape + " of " + std::to_string(8 * size) +
                     "-bit values needs more than the " + std::to_string(held) +
                     " bytes after its header");
  // Allocated only now that count is bounded by the bytes present, so a huge shape in a short file
  // is refused first.
  array.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    int64_t v = 0;
    if (size == 4) {
      int32_t w;
      // Copied rather than read through a pointer, since the values may start at an unaligned
      // address.
      std::memcpy(&w, bytes.data() + data + 4 * i, 4);
      v = w;
    } else {
      std::memcpy(&v, bytes.data() + data + 8 * i, 8);
    }
    if (v < INT32_MIN || v > INT32_MAX)
      refuse(name, "holds " + std::to_string(v) + ", outside int32");
    array.values[i] = static_cast<int32_t>(v);
  }
  return array;
}

// Nothing is copied: the options point into this field's vectors, so it must stay alive and
// unchanged until match() returns. An empty field resets the options to no start with k 1.
void InitialField::apply(MatchOptions& options) const {
  options.initial_rows = empty() ? nullptr : match_row.data();
  options.initial_cols = empty() ? nullptr : match_col.data();
  options.initial_k = empty() ? 1 : k;
}

InitialField read_initial_field(const std::string& folder) {
  const std::string rows_path = folder + "/rows.npy", cols_path = folder + "/cols.npy";
  const IntNpy rows = read_int_npy(rows_path), cols = read_int_npy(cols_path);
  if (rows.shape.size() < 2 || rows.shape.size() > 3)
    refuse(rows_path, "has " + std::to_string(rows.shape.size()) +
                          " dimensions; a field has 2 (H', W') or 3 (H', W', k)");
  // Equal shapes let one set of dimensions serve both arrays; their storage orders may still
  // differ, as slot_layout() looks at each array's own flag.
  if (rows.shape != cols.shape) refuse(cols_path, "has another shape than rows.npy");
  InitialField field;
  field.rows = rows.shape[0];
  field.cols = rows.shape[1];
  field.k = rows.shape.size() == 3 ? rows.shape[2] : 1;
  // The parser accepts zero dimensions, so a third dimension of 0 has to be caught here.
  if (field.k < 1) refuse(rows_path, "has no slots (k = 0)");
  field.match_row = slot_layout(rows, field.rows, field.cols, field.k);
  field.match_col = slot_layout(cols, field.rows, field.cols, field.k);
  return field;
}

void check_initial_field(const InitialField& field, const ImageView& a, int32_t patch_side,
                         const std::string& source) {
  // A side of n pixels has n - patch_side + 1 patch positions: 480 rows at patch side 8 give 473.
  // Only the field's rows and columns are compared, not its k or its values.
  const int32_t rows = a.rows - patch_side + 1, cols = a.cols - patch_side + 1;
  if (field.rows != rows || field.cols != cols)
    throw std::invalid_argument(source + " is a field of " + std::to_string(field.rows) + " x " +
                                std::to_string(field.cols) + " positions; A has " +
                                std::to_string(rows) + " x " + std::to_string(cols) +
                                " patch positions (rows x columns) at patch side " +
                                std::to_string(patch_side));
}

}  // namespace patchfield::tool
