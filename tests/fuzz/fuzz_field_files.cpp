// patchfield_fuzz_field_files: perturbed .npy files and --init folders
// through the tool's field reader (output/initial_field.h).
//
//   patchfield_fuzz_field_files [--seed S] [--calls N] [--first I] [--replay I]
//
// Each call starts from a valid .npy file of a field (int32 or int64, C or
// Fortran order, version 1, 2 or 3, of shape (H', W') or (H', W', k)) and
// changes up to three things about it: a header field (the type, the order,
// a dimension at or past 2^31, 2^32 and 2^64, many or no dimensions, keys
// missing, repeated or unknown, other quotes and blanks, a broken literal),
// the header length, the version, the magic, values past int32, the data cut
// short or extended, a few random bytes. Two calls in three parse the bytes;
// the others write them as an --init folder (rows.npy and cols.npy, which may
// differ, be missing, be a folder, a device or a FIFO), read it as the tool
// does, check it against an image and, when it fits, validate it and match
// from it. Every call must pass:
//   - no crash and no sanitizer report;
//   - a refusal is std::runtime_error (std::invalid_argument from the checks
//     against an image) whose message starts with the name of the file;
//   - an unchanged file is accepted, with the shape and values it was made of;
//   - an accepted file has every dimension in int32 and exactly the values its
//     shape needs, those of the file in its order (read back here);
//   - a field read has rows x cols x k slots in each of its two arrays.
// Call I of a run is drawn from (S, I) alone: --replay I makes that call again
// and prints it. The exit status is 1 when a check failed.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "output/initial_field.h"

#include "fuzz/call_report.h"

namespace {

namespace fs = std::filesystem;
using namespace patchfield;
using Rng = std::mt19937_64;

int uniform(Rng& rng, int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
bool chance(Rng& rng, int one_in) { return uniform(rng, 1, one_in) == 1; }
template <class T> const T& pick(Rng& rng, const std::vector<T>& from) {
  return from[uniform(rng, 0, int(from.size()) - 1)];
}

// ---- a .npy file, as its parts ----

struct NpyFile {
  int version = 1;
  std::string descr = "<i4";
  bool fortran = false;
  std::vector<std::string> dims;  // as written
  std::vector<int64_t> values;    // in the file's order
  std::string header;             // the header text, made from the fields above
  std::vector<std::string> changes;
  bool changed() const { return !changes.empty(); }
};

std::string header_text(const NpyFile& f, const std::string& quote = "'") {
  std::string shape = "(";
  for (std::size_t i = 0; i < f.dims.size(); ++i) shape += (i ? ", " : "") + f.dims[i];
  shape += f.dims.size() == 1 ? ",)" : ")";
  const auto key = [&](const char* k) { return quote + k + quote + ": "; };
  return "{" + key("descr") + quote + f.descr + quote + ", " + key("fortran_order") +
         (f.fortran ? "True" : "False") + ", " + key("shape") + shape + ", }";
}

std::string bytes_of(const NpyFile& f, int64_t length_change) {
  std::string header = f.header;
  const std::size_t prefix = f.version == 1 ? 10 : 12;
  // NumPy pads the header with blanks and a line end to a multiple of 64.
  header += std::string(63 - (prefix + header.size()) % 64, ' ') + "\n";
  const uint64_t length = uint64_t(int64_t(header.size()) + length_change);
  std::string bytes = std::string("\x93NUMPY") + char(f.version) + '\0';
  for (std::size_t i = 0; i < prefix - 8; ++i) bytes += char((length >> (8 * i)) & 0xff);
  bytes += header;
  const std::size_t size = f.descr.back() == '8' ? 8 : 4;
  for (int64_t v : f.values) bytes.append(reinterpret_cast<const char*>(&v), size);
  return bytes;
}

// A valid field file: H' x W' (x k) positions, values of -1 or small rows
// and columns.
NpyFile valid_file(Rng& rng, int32_t rows, int32_t cols, int32_t k, bool three_dims) {
  NpyFile f;
  f.version = uniform(rng, 1, 3);
  f.descr = std::string(pick<std::string>(rng, {"<", "<", "=", "|"})) + (chance(rng, 2) ? "i4" : "i8");
  f.fortran = chance(rng, 2);
  f.dims = {std::to_string(rows), std::to_string(cols)};
  if (three_dims) f.dims.push_back(std::to_string(k));
  f.values.resize(std::size_t(rows) * cols * k);
  // Rows and columns of the image A + the patch - 1 (rows.npy and cols.npy
  // may be one file), now and then past them.
  for (int64_t& v : f.values) v = uniform(rng, -1, std::min(rows, cols) + (chance(rng, 200) ? 8 : 2));
  f.header = header_text(f, chance(rng, 4) ? "\"" : "'");
  return f;
}

const std::vector<std::string> kDimensions = {
    "0",          "1",          "2",          "2147483646", "2147483647",
    "2147483648", "4294967295", "4294967296", "4294967297", "9223372036854775807",
    "9223372036854775808",      "18446744073709551615",     "18446744073709551616",
    "393752830993983963",       "00000000000000000000000000000000000000007",
    "99999999999999999999999999999999999999999999", "-1", "+3", "3.0", "0x10", "", "1e3"};

void change_header(Rng& rng, NpyFile& f) {
  std::string& h = f.header;
  const auto note = [&](const std::string& what) { f.changes.push_back(what); };
  switch (uniform(rng, 0, 11)) {
    case 0: {  // a dimension at or past a limit
      if (f.dims.empty()) f.dims.push_back("1");
      f.dims[uniform(rng, 0, int(f.dims.size()) - 1)] = pick(rng, kDimensions);
      h = header_text(f);
      note("dimension");
      return;
    }
    case 1: {  // no, one or many dimensions
      const int n = pick<int>(rng, {0, 1, 4, 8, 40});
      f.dims.assign(n, "");
      for (std::string& d : f.dims) d = std::to_string(uniform(rng, 0, 3));
      h = header_text(f);
      note(std::to_string(n) + " dimensions");
      return;
    }
    case 2:
      f.descr = pick<std::string>(rng, {">i4", ">i8", "<u4", "<i2", "<i1", "<f8", "<f4", "|b1",
                                        "<i16", "i4", "<i", "", "<i4\\", "O", "<U4"});
      h = header_text(f);
      note("descr " + f.descr);
      return;
    case 3: {
      const std::size_t at = h.find(f.fortran ? "True" : "False");
      if (at == std::string::npos) return;
      h.replace(at, f.fortran ? 4 : 5,
                pick<std::string>(rng, {"1", "true", "None", "'False'", "Tru", "Falsey"}));
      note("fortran_order");
      return;
    }
    case 4: {  // a key dropped, repeated, renamed or added
      const std::string key = pick<std::string>(rng, {"'descr'", "'fortran_order'", "'shape'"});
      const std::size_t at = h.find(key);
      if (at == std::string::npos) return;
      const std::size_t end = h.find(", '", at);
      const std::string entry = h.substr(at, (end == std::string::npos ? h.find(", }") : end) - at);
      const int how = uniform(rng, 0, 3);
      if (how == 0) h.erase(at, entry.size() + 2);
      if (how == 1) h.insert(std::min<std::size_t>(1, h.size()), entry + ", ");
      if (how == 2) h.replace(at, key.size(), "'Shape'");
      if (how == 3) h.insert(std::min<std::size_t>(1, h.size()), "'extra': 1, ");
      note("key " + std::to_string(how));
      return;
    }
    case 5:  // the literal broken
      for (const char* part : {"{", "}", "(", ")", ":", ","}) {
        const std::size_t at = h.find(part);
        if (at != std::string::npos && chance(rng, 3)) {
          h.erase(at, 1);
          note(std::string("no ") + part);
          return;
        }
      }
      h.resize(uniform(rng, 0, int(h.size())));
      note("header cut");
      return;
    case 6:
      h = pick<std::string>(rng, {"", "{}", "{'descr': '<i4'}", "[1, 2]", "{'shape': [3, 4]}",
                                  "{'descr':'<i4','fortran_order':False,'shape':(3,4)}",
                                  "{'descr': '<i4', 'fortran_order': False, 'shape': (3, 4)} x",
                                  std::string(1, '\0') + "{"});
      note("header replaced");
      return;
    case 7:  // blanks where NumPy puts none, and a shape as a list
      for (std::size_t at = h.find(", "); at != std::string::npos; at = h.find(", ", at + 3))
        h.replace(at, 2, pick<std::string>(rng, {"\t,\n", " ,", ",", ",\r\n"}));
      if (chance(rng, 3) && h.find('(') != std::string::npos) {
        h[h.find('(')] = '[';
        if (h.find(')') != std::string::npos) h[h.find(')')] = ']';
      }
      note("blanks");
      return;
    case 8:  // a quote or an escape in a text
      h.insert(std::min(h.find(f.descr), h.size()),
               pick<std::string>(rng, {"\\'", "'", "\"", "\n", "\\"}));
      note("quote");
      return;
    case 9:
      f.version = pick<int>(rng, {0, 4, 255, 2, 1});
      note("version " + std::to_string(f.version));
      return;
    case 10: {  // values past int32 in an int64 file
      if (f.values.empty()) return;
      f.descr = "<i8";
      h = header_text(f);
      f.values[uniform(rng, 0, int(f.values.size()) - 1)] =
          pick<int64_t>(rng, {INT32_MAX + int64_t(1), INT32_MIN - int64_t(1), INT64_MAX, INT64_MIN});
      note("value past int32");
      return;
    }
    default: {  // any byte of the header
      if (h.empty()) return;
      h[uniform(rng, 0, int(h.size()) - 1)] = char(uniform(rng, 0, 255));
      note("header byte");
      return;
    }
  }
}

void change_bytes(Rng& rng, std::string& bytes, std::vector<std::string>& changes) {
  switch (uniform(rng, 0, 3)) {
    case 0:
      bytes.resize(uniform(rng, 0, int(bytes.size())));
      changes.push_back("cut to " + std::to_string(bytes.size()));
      return;
    case 1:
      bytes += std::string(uniform(rng, 1, 64), char(uniform(rng, 0, 255)));
      changes.push_back("extended");
      return;
    case 2:
      if (bytes.size() > 6) bytes[uniform(rng, 0, 5)] ^= char(1 << uniform(rng, 0, 7));
      changes.push_back("magic");
      return;
    default:
      for (int i = uniform(rng, 1, 4); i > 0 && !bytes.empty(); --i)
        bytes[uniform(rng, 0, int(bytes.size()) - 1)] = char(uniform(rng, 0, 255));
      changes.push_back("random bytes");
      return;
  }
}

// ---- one call ----

struct Call {
  bool folder = false;
  std::string rows, cols;   // the bytes of the files
  std::string cols_kind;    // folder calls: "file", "missing", "folder", "device", "fifo"
  std::string rows_kind;
  std::vector<int32_t> shape;  // of an unchanged rows file
  std::vector<int64_t> values;
  bool rows_changed = false, same_files = true;
  int32_t image_rows = 0, image_cols = 0, patch = 4;
  std::vector<std::string> changes;
  uint64_t seed = 0;
};

std::string describe(const Call& c) {
  std::string text = c.folder ? "folder (rows " + c.rows_kind + ", cols " + c.cols_kind + ")" : "bytes";
  for (const std::string& change : c.changes) text += "; " + change;
  std::string shown;
  for (char ch : c.rows.substr(0, 200)) shown += ch >= ' ' && ch <= '~' ? ch : '.';
  return text + "; rows: " + shown;
}

Call call_number(uint64_t seed, uint64_t index) {
  Rng rng(seed * 0x9E3779B97F4A7C15ull ^ (index + 1) * 0xD1B54A32D192ED03ull);
  Call c;
  c.seed = rng();
  c.folder = chance(rng, 3);
  c.patch = pick<int32_t>(rng, {4, 8});
  const int32_t rows = uniform(rng, 0, 9), cols = uniform(rng, 0, 9), k = uniform(rng, 1, 3);
  const bool three = k > 1 || chance(rng, 2);
  NpyFile f = valid_file(rng, rows, cols, k, three);
  int64_t length_change = 0;
  std::string extra;
  for (int n = uniform(rng, 0, 3); n > 0; --n) {
    if (chance(rng, 8)) {
      length_change = pick<int64_t>(rng, {-1, 1, -16, 4096, 70000, int64_t(1) << 32});
      f.changes.push_back("length " + std::to_string(length_change));
    } else {
      change_header(rng, f);
    }
  }
  c.rows = bytes_of(f, length_change);
  if (chance(rng, 4)) change_bytes(rng, c.rows, f.changes);
  c.rows_changed = f.changed();
  c.changes = f.changes;
  if (!c.rows_changed) {
    for (const std::string& d : f.dims) c.shape.push_back(std::stoi(d));
    c.values = f.values;
  }
  c.rows_kind = c.cols_kind = "file";
  c.cols = c.rows;
  if (c.folder) {
    if (chance(rng, 4)) {  // another field for cols.npy
      c.cols = bytes_of(valid_file(rng, uniform(rng, 0, 9), uniform(rng, 0, 9), k, three), 0);
      c.same_files = false;
    }
    const std::vector<std::string> kinds = {"file", "file", "file", "file", "file", "file",
                                            "missing", "folder", "device", "fifo"};
    c.rows_kind = chance(rng, 6) ? pick(rng, kinds) : "file";
    c.cols_kind = chance(rng, 6) ? pick(rng, kinds) : "file";
    // The image of A: mostly one that the field fits.
    c.image_rows = chance(rng, 4) ? uniform(rng, 0, 20) : rows + c.patch - 1;
    c.image_cols = chance(rng, 4) ? uniform(rng, 0, 20) : cols + c.patch - 1;
  }
  return c;
}

// The values of an accepted file, read back from its bytes.
std::string check_parsed(const Call& c, const tool::IntNpy& array) {
  const std::string& b = c.rows;
  const std::size_t prefix = b[6] == 1 ? 10 : 12;
  std::size_t length = 0;
  for (std::size_t i = 8; i < prefix; ++i) length |= std::size_t(uint8_t(b[i])) << (8 * (i - 8));
  const std::size_t data = prefix + length;
  const std::string header = b.substr(prefix, length);
  const std::size_t size = header.find("i8") != std::string::npos ? 8 : 4;
  unsigned __int128 count = 1;
  for (int32_t d : array.shape) {
    if (d < 0) return "a negative dimension";
    count *= unsigned(d);
  }
  if (count != array.values.size()) return "values for another shape";
  if (data + count * size > b.size()) return "more values than bytes";
  for (std::size_t i = 0; i < array.values.size(); ++i) {
    int64_t v = 0;
    std::memcpy(&v, b.data() + data + size * i, size);
    if (size == 4) v = int32_t(v);
    if (v != array.values[i]) return "value " + std::to_string(i) + " is not the file's";
  }
  if (!c.rows_changed) {
    if (array.shape != c.shape) return "the shape is not the one written";
    for (std::size_t i = 0; i < c.values.size(); ++i)
      if (c.values[i] != array.values[i]) return "a value is not the one written";
  }
  return "";
}

bool starts_with(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

void place(const fs::path& file, const std::string& kind, const std::string& bytes) {
  if (kind == "file") std::ofstream(file, std::ios::binary) << bytes;
  if (kind == "folder") fs::create_directory(file);
  if (kind == "device") fs::create_symlink("/dev/zero", file);
  if (kind == "fifo") ::mkfifo(file.c_str(), 0600);
}

std::string check_folder(const Call& c, const fs::path& folder, std::string& outcome) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  place(folder / "rows.npy", c.rows_kind, c.rows);
  place(folder / "cols.npy", c.cols_kind, c.cols);
  tool::InitialField field;
  try {
    field = tool::read_initial_field(folder.string());
  } catch (const std::runtime_error& e) {
    outcome = std::string("refused: ") + e.what();
    if (!starts_with(e.what(), (folder / "rows.npy: ").string()) &&
        !starts_with(e.what(), (folder / "cols.npy: ").string()))
      return "a refusal that names no file";
    if (c.rows_kind == "file" && c.cols_kind == "file" && c.same_files && !c.rows_changed &&
        (c.shape.size() == 2 || c.shape.size() == 3))
      return "an unchanged field refused";
    return "";
  }
  outcome = "read";
  if (c.rows_kind != "file" || c.cols_kind != "file") return "a field read from a " + c.rows_kind + " and a " + c.cols_kind;
  const std::size_t slots = std::size_t(field.rows) * field.cols * field.k;
  if (field.rows < 0 || field.cols < 0 || field.k < 1 || field.match_row.size() != slots ||
      field.match_col.size() != slots)
    return "a field of " + std::to_string(field.rows) + " x " + std::to_string(field.cols) +
           " x " + std::to_string(field.k) + " with " + std::to_string(field.match_row.size()) +
           " slots";
  if (c.image_rows < 1 || c.image_cols < 1 || slots > 4096) return "";
  std::vector<uint8_t> pixels(std::size_t(c.image_rows) * c.image_cols);
  Rng rng(c.seed);
  for (uint8_t& p : pixels) p = uint8_t(rng());
  const ImageView a{pixels.data(), c.image_rows, c.image_cols, 1};
  try {
    tool::check_initial_field(field, a, c.patch, "--init");
    MatchOptions options;
    options.patch_side = c.patch;
    options.threads = 1;
    options.iterations = 1;
    field.apply(options);
    validate_match(a, a, options);
    outcome = "matched";
    const Field result = match(a, a, options);
    if (result.match_row.size() != std::size_t(result.rows) * result.cols * result.k)
      return "a field of the wrong size from match()";
  } catch (const std::invalid_argument& e) {
    outcome = std::string("read; refused for the image: ") + e.what();
  }
  return "";
}

std::string check(const Call& c, const fs::path& folder, std::string& outcome) {
  try {
    if (c.folder) return check_folder(c, folder, outcome);
    const tool::IntNpy array = tool::parse_int_npy(c.rows, "fuzz.npy");
    outcome = "accepted";
    return check_parsed(c, array);
  } catch (const std::runtime_error& e) {
    outcome = std::string("refused: ") + e.what();
    if (!starts_with(e.what(), "fuzz.npy: ")) return "a refusal that names no file";
    if (!c.rows_changed) return "an unchanged file refused";
    return "";
  } catch (const std::exception& e) {
    outcome = std::string("threw: ") + e.what();
    return "another exception than std::runtime_error";
  }
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t seed = 1, calls = 10000, first = 0;
  bool replay = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (arg == "--seed" && value) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--calls" && value) {
      calls = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--first" && value) {
      first = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--replay" && value) {
      first = std::strtoull(argv[++i], nullptr, 10);
      calls = 1;
      replay = true;
    } else {
      std::fprintf(stderr,
                   "usage: patchfield_fuzz_field_files [--seed S] [--calls N] [--first I] "
                   "[--replay I]\n");
      return 2;
    }
  }
  std::string scratch = (fs::temp_directory_path() / "patchfield_fuzz_field_files_XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    std::perror("patchfield_fuzz_field_files: mkdtemp");
    return 2;
  }
  const fs::path folder = fs::path(scratch) / "init";

  fuzz_report::report_deaths("patchfield_fuzz_field_files", seed);

  std::map<std::string, uint64_t> outcomes;  // by kind of call and first word of the outcome
  uint64_t findings = 0;
  fuzz_report::g_running = true;
  for (uint64_t index = first; index < first + calls; ++index) {
    fuzz_report::g_index = index;
    const Call call = call_number(seed, index);
    if (replay) std::printf("call %" PRIu64 ": %s\n", index, describe(call).c_str());
    std::string outcome;
    const std::string failed = check(call, folder, outcome);
    if (replay) std::printf("  %s\n", outcome.c_str());
    outcomes[std::string(call.folder ? "folder " : "bytes ") +
             outcome.substr(0, outcome.find_first_of(":;"))]++;
    if (!failed.empty() && ++findings <= 20)
      std::printf("FINDING in call %" PRIu64 " (--seed %" PRIu64 " --replay %" PRIu64
                  "): %s: %s (%s)\n",
                  index, seed, index, describe(call).c_str(), failed.c_str(), outcome.c_str());
  }
  fuzz_report::g_running = false;
  fs::remove_all(scratch);
  for (const auto& [what, count] : outcomes)
    std::printf("  %-42s %10" PRIu64 "\n", what.c_str(), count);
  std::printf("patchfield_fuzz_field_files: seed %" PRIu64 ", calls %" PRIu64 " to %" PRIu64
              ": %" PRIu64 " findings\n",
              seed, first, first + calls - 1, findings);
  return findings == 0 ? 0 : 1;
}
