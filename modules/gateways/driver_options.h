// The options of a matching run as the Octave/MATLAB front ends name them
// (patchfield_match, patchfield_plan and patchfield_field): name, value pairs
// with case-insensitive names, read into MatchOptions, and the messages of
// validate_match under the same names.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "host/gateway.h"
#include "pipeline/hash_tables.h"
#include "pipeline/match.h"
#include "pipeline/option_table.h"

namespace patchfield::gateways {

// The name of an option in the Octave front ends (the first of its names).
inline const char* octave_name(const char* key) { return option_entry(key).octave.at(0).c_str(); }

inline OptionNames driver_option_names() {
  OptionNames n = option_names([](const OptionEntry& entry) {
    return entry.octave.empty() ? nullptr : entry.octave.front().c_str();
  });
  static const std::string initial_field =
      std::string(octave_name("init")) + " and " + option_entry("init").octave.at(1);
  n.initial_field = initial_field.c_str();
  return n;
}

inline std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The whole text, lower-cased, or "" for a non-text argument.
inline std::string lower_text(const mxArray* a) { return lower(host::text(a).value_or("")); }

// A number as Octave and MATLAB show it (NaN, Inf).
inline std::string shown(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  std::ostringstream text;
  text << v;
  return text.str();
}

inline void require_number(const mxArray* value, const std::string& name) {
  if (mxIsChar(value) || mxIsComplex(value) || mxIsStruct(value) ||
      (!mxIsNumeric(value) && !mxIsLogical(value)))
    host::fail(name + " must be a real number");
}

// A whole number in [low, high].
inline int64_t whole(const mxArray* value, const std::string& name, int64_t low, int64_t high) {
  require_number(value, name);
  if (mxGetNumberOfElements(value) != 1) host::fail(name + " must be a single number");
  const double v = mxGetScalar(value);
  if (!(v == std::floor(v)) || v < static_cast<double>(low) || v > static_cast<double>(high))
    host::fail(name + " is " + shown(v) + "; it must be a whole number from " +
               std::to_string(low) + " to " + std::to_string(high));
  return static_cast<int64_t>(v);
}

// "M x N x ..." of an array's dimensions.
inline std::string size_text(const std::vector<int32_t>& dims) {
  std::string text;
  for (int32_t d : dims) text += (text.empty() ? "" : " x ") + std::to_string(d);
  return text;
}

// Element i of a real numeric or logical array, as a double (NaN for other classes).
inline double element(const mxArray* a, std::size_t i) {
  double value = std::nan("");
  host::with_class(mxGetClassID(a),
                   [&](auto tag) { value = static_cast<double>(host::data<decltype(tag)>(a)[i]); });
  return value;
}

inline bool flag(const mxArray* value, const std::string& name) {
  return whole(value, name, 0, 1) != 0;
}

// Every element as a whole number from 0 to 2^31 - 1, in column-major order.
inline std::vector<int32_t> whole_values(const mxArray* value, const std::string& name) {
  require_number(value, name);
  host::require_full(value, name.c_str());
  const std::size_t n = mxGetNumberOfElements(value);
  std::vector<int32_t> out;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = element(value, i);
    if (v != std::floor(v) || v < 0 || v > 2147483647.0)
      host::fail(name + " holds " + shown(v) +
                 "; its values must be whole numbers from 0 to 2147483647");
    out.push_back(static_cast<int32_t>(v));
  }
  return out;
}

// The dimensions as the host shows them: trailing singletons dropped, at
// least two.
inline std::vector<int32_t> shown_dims(const mxArray* a, const std::string& name) {
  std::vector<int32_t> d = host::dims(a, name.c_str());
  while (d.size() > 2 && d.back() == 1) d.pop_back();
  return d;
}

inline bool unset(const std::vector<int32_t>& dims) {  // [] leaves an option at its default
  return dims.size() == 2 && dims[0] == 0 && dims[1] == 0;
}

// A vector option (1 x N or N x 1, N >= 1) of whole numbers, or [] for the
// default (no values); what its values must be is said by `values`.
inline std::vector<int32_t> whole_vector(const mxArray* value, const std::string& name,
                                         const std::string& values) {
  require_number(value, name);
  host::require_full(value, name.c_str());
  const std::vector<int32_t> dims = shown_dims(value, name);
  if (unset(dims)) return {};
  if (dims.size() != 2 || std::min(dims[0], dims[1]) != 1)
    host::fail(name + " is " + size_text(dims) + "; it must be a vector of " + values);
  return whole_values(value, name);
}

// A matrix option of `columns` columns and at least one row of whole
// numbers, row by row, or [] for the default (no rows).
inline std::vector<std::vector<int32_t>> whole_rows(const mxArray* value, const std::string& name,
                                                    int32_t columns, const std::string& shape) {
  require_number(value, name);
  host::require_full(value, name.c_str());
  const std::vector<int32_t> dims = shown_dims(value, name);
  if (unset(dims)) return {};
  if (dims.size() != 2 || dims[0] < 1 || dims[1] != columns)
    host::fail(name + " is " + size_text(dims) + "; it must be " + shape);
  const std::vector<int32_t> values = whole_values(value, name);
  std::vector<std::vector<int32_t>> rows(dims[0], std::vector<int32_t>(columns));
  for (int32_t r = 0; r < dims[0]; ++r)
    for (int32_t j = 0; j < columns; ++j) rows[r][j] = values[r + std::size_t(dims[0]) * j];
  return rows;
}

struct DriverOptions {
  MatchOptions options;
  bool min_distance_given = false;
  // The masks and the warm start as given, read once the images are known
  // (initial_field; the masks by patchfield_field).
  const mxArray* mask_a = nullptr;
  const mxArray* mask_b = nullptr;
  const mxArray* initial_rows = nullptr;
  const mxArray* initial_cols = nullptr;
};

// The option of the table that one of the front ends shows under this
// lower-cased name, or nullptr.
inline const OptionEntry* octave_option(const std::string& key, unsigned front_ends) {
  for (const OptionEntry& entry : option_table()) {
    if (!(entry.shown_in & front_ends)) continue;
    for (const std::string& name : entry.octave)
      if (lower(name) == key) return &entry;
  }
  return nullptr;
}

// Reads one option's value into the request; `given` is the name used.
inline void read_option(const OptionEntry& entry, const std::string& given, const mxArray* v,
                        DriverOptions& request) {
  MatchOptions& o = request.options;
  const std::string name = entry.octave.at(0);
  switch (entry.kind) {
    case OptionKind::integer: {
      // The driver's whole numbers are read up to 65535 (or their own higher
      // limit), and match() checks their range, naming them;
      // patchfield_field's own are checked on reading.
      const bool driver = entry.shown_in & kOctaveDriver;
      const int64_t low = driver ? 0 : entry.low;
      const int64_t high = driver ? std::max<int64_t>(65535, entry.high) : entry.high;
      const int64_t value = whole(v, name, low, high);
      if (auto member = std::get_if<int32_t MatchOptions::*>(&entry.member))
        o.** member = static_cast<int32_t>(value);
      else
        o.*std::get<uint32_t MatchOptions::*>(entry.member) = static_cast<uint32_t>(value);
      request.min_distance_given |= entry.key == "min_distance";
      return;
    }
    case OptionKind::flag: o.*std::get<bool MatchOptions::*>(entry.member) = flag(v, name); return;
    case OptionKind::choice: {
      const int32_t choice = choice_index(entry, lower_text(v));
      if (choice < 0) {
        const auto& words = entry.choices;
        std::string listed;
        for (std::size_t c = 0; c < words.size(); ++c)
          listed += (c == 0 ? "\"" : c + 1 == words.size() ? " or \"" : ", \"") + words[c] + "\"";
        host::fail(name + " must be " + listed);
      }
      o.*std::get<ColourHandling MatchOptions::*>(entry.member) =
          static_cast<ColourHandling>(choice);
      return;
    }
    case OptionKind::numbers: {
      const std::string hashed = std::to_string(kHashedProjections);
      if (auto widths = std::get_if<std::vector<int32_t> MatchOptions::*>(&entry.member))
        o.** widths =
            whole_vector(v, name, hashed + " values, one per hashed projection ([] measures them)");
      else
        o.*std::get<HashOffsets MatchOptions::*>(entry.member) = whole_rows(
            v, name, kHashedProjections,
            "Iterations x " + hashed + ", one column per hashed projection ([] draws them)");
      return;
    }
    case OptionKind::mask: (entry.key == "mask_a" ? request.mask_a : request.mask_b) = v; return;
    case OptionKind::field:
      (given == lower(entry.octave.at(0)) ? request.initial_rows : request.initial_cols) = v;
      return;
    case OptionKind::mebibytes: break;
  }
  host::fail("the option " + name + " has no reader");
}

// Reads the name, value pairs from prhs[first] on: the options of the table
// that `front_ends` (FrontEnd bits) show.
inline DriverOptions read_driver_options(int nrhs, const mxArray* prhs[], int first,
                                         unsigned front_ends) {
  DriverOptions request;
  const MatchOptions& o = request.options;
  if ((nrhs - first) % 2 != 0) host::fail("options come in name, value pairs");
  for (int i = first; i < nrhs; i += 2) {
    const std::string key = lower_text(prhs[i]);
    const OptionEntry* entry = octave_option(key, front_ends);
    if (!entry)
      host::fail(mxIsChar(prhs[i])
                     ? "unknown option \"" + host::text(prhs[i]).value_or("") + "\""
                     : "option " + std::to_string((i - first) / 2 + 1) + " has no name (a text)");
    read_option(*entry, key, prhs[i + 1], request);
  }
  if (o.same_image && request.min_distance_given && o.min_distance == 0)
    host::fail(
        "MinDistance is 0: in the same-image mode every patch would match itself; "
        "give at least 1 (the default is the patch side)");
  return request;
}

// The warm start in MatchOptions' layout: 0-based rows and columns of B,
// -1 for an empty slot, slot s of position (r, c) at s + k (r + rows c).
struct InitialField {
  std::vector<int32_t> rows, cols;
  int32_t k = 0;  // 0: no warm start

  // Points the options at this field, which must outlive them.
  void use_in(MatchOptions& o) const {
    if (k == 0) return;
    o.initial_rows = rows.data();
    o.initial_cols = cols.data();
    o.initial_k = k;
  }
};

// InitialRows and InitialCols as the driver takes them (H x W x K for A's
// H x W patch positions, 1-based rows and columns of B, NaN for an empty
// slot), checked and laid out for MatchOptions. Nothing is read while the patch side or A's size leaves A's
// patch positions unknown: match() refuses those first.
inline InitialField initial_field(const DriverOptions& request, const ImageView& a,
                                  const ImageView& b) {
  InitialField field;
  if (!request.initial_rows && !request.initial_cols) return field;
  if (!request.initial_rows || !request.initial_cols)
    host::fail(std::string("the warm start needs both InitialRows and InitialCols; only ") +
               (request.initial_rows ? "InitialRows" : "InitialCols") + " is given");
  const int32_t side = request.options.patch_side;
  if ((side != 4 && side != 8 && side != 16) || a.rows < side || a.cols < side) return field;
  const int32_t rows = a.rows - side + 1, cols = a.cols - side + 1;
  const std::vector<int32_t> dims_rows = host::dims(request.initial_rows, "InitialRows");
  const std::vector<int32_t> dims_cols = host::dims(request.initial_cols, "InitialCols");
  for (const auto& [given, dims, name] :
       {std::tuple{request.initial_rows, &dims_rows, "InitialRows"},
        std::tuple{request.initial_cols, &dims_cols, "InitialCols"}}) {
    const std::string named(name);
    if (mxIsChar(given) || mxIsComplex(given) || !mxIsNumeric(given))
      host::fail(named + " must be a real numeric array");
    host::require_full(given, name);
    if (dims->size() > 3 || (*dims)[0] != rows || (*dims)[1] != cols ||
        host::numel(given, name) == 0)
      host::fail(named + " is " + size_text(*dims) + "; it must be " + std::to_string(rows) +
                 " x " + std::to_string(cols) + " x K, A's patch positions by any K >= 1");
  }
  if (dims_rows != dims_cols) host::fail("InitialRows and InitialCols must have one size");
  field.k = host::numel(request.initial_rows, "InitialRows") / (rows * cols);
  const std::size_t slots = static_cast<std::size_t>(field.k) * rows * cols;
  field.rows.resize(slots);
  field.cols.resize(slots);
  for (const auto& [given, out, name, extent] :
       {std::tuple{request.initial_rows, &field.rows, "InitialRows", b.rows},
        std::tuple{request.initial_cols, &field.cols, "InitialCols", b.cols}})
    for (std::size_t i = 0; i < slots; ++i) {
      const double v = element(given, i);  // element (r, c, s) of H x W x K
      if (!std::isnan(v) && (v != std::floor(v) || v < 1 || v > extent)) {
        const std::size_t plane = std::size_t(rows) * cols;
        host::fail(std::string(name) + "(" + std::to_string(i % rows + 1) + ", " +
                   std::to_string(i % plane / rows + 1) + ", " + std::to_string(i / plane + 1) +
                   ") is " + shown(v) + "; it must be NaN (an empty slot) or 1 to " +
                   std::to_string(extent) + (out == &field.rows ? ", a row" : ", a column") +
                   " of B");
      }
      const std::size_t position = i % (std::size_t(rows) * cols),
                        s = i / (std::size_t(rows) * cols);
      (*out)[s + field.k * position] = std::isnan(v) ? -1 : static_cast<int32_t>(v) - 1;
    }
  return field;
}

inline ImageView image_view(const mxArray* image, const char* name) {
  if (!host::is<uint8_t>(image))
    host::fail(std::string("image ") + name + " must be of class uint8");
  const std::vector<int32_t> dims = host::dims(image, name);
  if (dims.size() > 3 || (dims.size() == 3 && dims[2] != 3))
    host::fail(std::string("image ") + name + " must be M x N (grey) or M x N x 3 (colour)");
  return ImageView{host::data<uint8_t>(image), dims[0], dims[1], dims.size() == 3 ? 3 : 1};
}

// A mask of the image's rows x columns, logical or real numeric (nonzero =
// set), as 0/1 bytes: the masks of MatchOptions and the hole of inpaint.
inline std::vector<uint8_t> mask_of(const mxArray* mask, const char* name, const char* image_name,
                             const ImageView& image) {
  const std::string named(name);
  if (mxIsChar(mask) || mxIsComplex(mask) || (!mxIsNumeric(mask) && !mxIsLogical(mask)))
    host::fail(named + " must be a logical or real numeric array");
  host::require_full(mask, name);
  const std::vector<int32_t> dims = host::dims(mask, name);
  if (dims.size() != 2 || dims[0] != image.rows || dims[1] != image.cols) {
    host::fail(named + " is " + size_text(dims) + "; it must be " +
               std::to_string(image.rows) + " x " + std::to_string(image.cols) +
               ", the size of image " + image_name);
  }
  std::vector<uint8_t> allowed(static_cast<std::size_t>(image.rows) * image.cols);
  host::with_class(mxGetClassID(mask), [&](auto tag) {
    const auto* values = host::data<decltype(tag)>(mask);
    for (std::size_t i = 0; i < allowed.size(); ++i) {
      const double v = static_cast<double>(values[i]);
      if (std::isnan(v)) host::fail(named + " holds NaN; its values must be 0 or nonzero numbers");
      allowed[i] = v != 0;
    }
  });
  return allowed;
}

// The fields of an output structure, in order.
class Fields {
 public:
  void add(const char* name, mxArray* value) {
    names_.push_back(name);
    values_.push_back(value);
  }
  void number(const char* name, double v) {
    mxArray* a = host::create_matrix<double>(1, 1);
    host::data<double>(a)[0] = v;
    add(name, a);
  }
  void logical(const char* name, bool v) {
    mxArray* a = host::create_matrix<host::Logical>(1, 1);
    host::data<host::Logical>(a)[0] = v;
    add(name, a);
  }
  void text(const char* name, const char* v) { add(name, mxCreateString(v)); }
  template <class T> void row(const char* name, const std::vector<T>& v) {
    mxArray* a = host::create_matrix<double>(1, static_cast<int32_t>(v.size()));
    std::copy(v.begin(), v.end(), host::data<double>(a));
    add(name, a);
  }
  void words(const char* name, const std::vector<uint32_t>& v, bool column) {
    const int32_t n = static_cast<int32_t>(v.size());
    mxArray* a = column ? host::create_matrix<uint32_t>(n, 1) : host::create_matrix<uint32_t>(1, n);
    std::copy(v.begin(), v.end(), host::data<uint32_t>(a));
    add(name, a);
  }
  mxArray* structure() const {
    mxArray* s = mxCreateStructMatrix(1, 1, static_cast<int>(names_.size()),
                                      const_cast<const char**>(names_.data()));
    if (!s) host::fail("out of memory");
    for (std::size_t f = 0; f < names_.size(); ++f) mxSetField(s, 0, names_[f], values_[f]);
    return s;
  }

 private:
  std::vector<const char*> names_;
  std::vector<mxArray*> values_;
};

}  // namespace patchfield::gateways
