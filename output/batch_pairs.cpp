#include "output/batch_pairs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <variant>

#include <nlohmann/json.hpp>

#include "output/errors.h"
#include "output/initial_field.h"
#include "output/output_folder.h"
#include "output/outputs.h"
#include "output/report.h"
#include "output/run_files.h"
#include "pipeline/field_statistics.h"
#include "pipeline/option_table.h"
#include "tools/image_io/image_io.h"

namespace patchfield::tool {
namespace fs = std::filesystem;

const std::vector<std::string> kBatchColumns = {"name",     "a",        "b",       "a_height",
                                                "a_width",  "b_height", "b_width", "seconds",
                                                "mean_ssd", "status",   "message"};

struct PairCarry::State {
  Image image;
  std::string image_path;
  InitialField field;
  std::string field_b, field_pair;  // the last pair's B and name
};

PairCarry::PairCarry() : state_(std::make_unique<State>()) {}
PairCarry::~PairCarry() = default;
PairCarry::PairCarry(PairCarry&&) noexcept = default;
PairCarry& PairCarry::operator=(PairCarry&&) noexcept = default;

namespace {

std::string csv_cell(const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_line(const BatchRow& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + csv_cell(row[i]);
  return line + "\n";
}

std::string csv_text(const std::vector<BatchRow>& rows) {
  std::string text = csv_line(kBatchColumns);
  for (const BatchRow& row : rows) text += csv_line(row);
  return text;
}

// The records of a CSV file (RFC 4180; line ends \n or \r\n).
std::vector<BatchRow> read_csv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<BatchRow> rows;
  BatchRow row;
  std::string cell;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
        cell += text[++i];
      else if (c == '"')
        quoted = false;
      else
        cell += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      row.push_back(cell);
      cell.clear();
      any = true;
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      row.push_back(cell);
      rows.push_back(row);
      row.clear();
      cell.clear();
      any = false;
    } else {
      cell += c;
      any = true;
    }
  }
  if (quoted) throw std::runtime_error(path + " ends inside a quoted cell");
  if (any) {
    row.push_back(cell);
    rows.push_back(row);
  }
  return rows;
}

using Json = nlohmann::ordered_json;

// pair.json: the row and the options that repeat the run, with the keys of
// Python's batch. The row's numbers are written as the table holds them
// ("0.0120", which a JSON value would print as 0.012), so that a skipped
// pair's row is the one it was done with, to the character.
// warm_from: the pair whose field the run started from, or empty.
std::string pair_record(const BatchRow& row, const Field& field, const MatchOptions& options,
                        const std::string& warm_from) {
  // A path that is not UTF-8 is kept readable, its stray bytes replaced.
  const auto text = [](const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  std::string record = "{";
  for (std::size_t i = 0; i < kBatchColumns.size(); ++i) {
    const bool number = i >= kAHeight && i <= kMeanSsd && !row[i].empty();
    record += text(kBatchColumns[i]) + ":" + (number ? row[i] : text(row[i])) + ",";
  }
  Json used = Json::object();
  for (const auto& [key, value] : used_options(field, options))
    std::visit([&, &key = key](const auto& v) { used[key] = v; }, value);
  used["warm_start"] = warm_from.empty() ? Json(nullptr) : Json(warm_from);
  return record + "\"options\":" + text(used) + "}\n";
}

// The text of every number at the top level of a JSON object, as written.
class TopLevelNumbers : public nlohmann::json_sax<Json> {
 public:
  std::map<std::string, std::string> texts;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override { return number(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(std::to_string(value)); }
  bool number_float(number_float_t, const string_t& text) override { return number(text); }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return ++depth_ > 0; }
  bool key(string_t& key) override {
    if (depth_ == 1) key_ = key;
    return true;
  }
  bool end_object() override { return --depth_ >= 0; }
  bool start_array(std::size_t) override { return ++depth_ > 0; }
  bool end_array() override { return --depth_ >= 0; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool number(const std::string& text) {
    if (depth_ == 1) texts[key_] = text;
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

struct PairRecord {
  Json json;
  std::map<std::string, std::string> number_texts;  // of the top-level numbers
};

// The record of a complete pair, from its pair.json; none when there is no
// readable record (the pair is then done again).
std::optional<PairRecord> pair_record_of(const fs::path& folder) {
  std::ifstream in(folder / kPairRecord, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  PairRecord record{Json::parse(text, nullptr, false), {}};
  if (record.json.is_discarded() || !record.json.is_object()) return std::nullopt;
  TopLevelNumbers numbers;
  Json::sax_parse(text, &numbers);
  record.number_texts = std::move(numbers.texts);
  return record;
}

// A cell of the table from a value of pair.json: strings as they are,
// numbers as they are written, null or missing as an empty cell.
std::string cell_of(const PairRecord& record, const std::string& key) {
  const auto value = record.json.find(key);
  if (value == record.json.end() || value->is_null()) return "";
  if (value->is_string()) return value->get<std::string>();
  const auto number = record.number_texts.find(key);
  return number != record.number_texts.end() ? number->second : value->dump();
}

// What the options that a complete pair's record names were, against what
// this run sets them to: "k 2 (this run: 4)", one text per option that
// differs. The values this run leaves to match() are resolved for the
// pair's recorded image sizes; an option the record lacks (a record of an
// earlier version) is taken as it is, and the hash widths and offsets,
// which the images and the seed fix, only when this run gives them.
std::vector<std::string> differing_options(const Json& record, const MatchOptions& run) {
  const auto used = record.find("options");
  if (used == record.end() || !used->is_object()) return {};
  const auto size = [&](const char* key) {
    const auto value = record.find(key);
    return value != record.end() && value->is_number_integer() ? value->get<int64_t>() : 0;
  };
  const auto chroma = used->find("chroma_kernels");
  const int32_t channels =
      chroma != used->end() && chroma->is_number() && chroma->get<double>() > 0 ? 3 : 1;
  const bool sized =
      std::min({size("a_height"), size("a_width"), size("b_height"), size("b_width")}) >=
          run.patch_side &&
      std::max({size("a_height"), size("a_width"), size("b_height"), size("b_width")}) <= INT32_MAX;
  const MatchOptions o =
      sized ? resolved_options(
                  ImageView{nullptr, int32_t(size("a_height")), int32_t(size("a_width")), channels},
                  ImageView{nullptr, int32_t(size("b_height")), int32_t(size("b_width")), channels},
                  run)
            : run;
  std::vector<std::pair<std::string, Json>> values;
  for (const auto& [key, value] : recorded_options(o)) {
    const OptionEntry& entry = option_entry(key);
    // Left to match() and not resolved without the sizes: not compared; nor
    // the hash widths and offsets, which the images and the seed fix, unless given.
    const bool left_to_match = !has_given_default(entry) || entry.automatic;
    if (entry.kind == OptionKind::integer && left_to_match && !sized &&
        std::get<int64_t>(value) == 0)
      continue;
    if (entry.kind == OptionKind::numbers &&
        std::visit([](const auto& v) { return Json(v).empty(); }, value))
      continue;
    std::visit([&, &key = key](const auto& v) { values.emplace_back(key, v); }, value);
  }
  std::vector<std::string> differing;
  for (const auto& [key, value] : values) {
    const auto recorded = used->find(key);
    if (recorded != used->end() && *recorded != value)
      differing.push_back(std::string(key) + " " + recorded->dump() +
                          " (this run: " + value.dump() + ")");
  }
  return differing;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The row of a pair that its folder holds complete: "skipped", with the
// row it was done with, or "failed" when it was done with other options
// than this run's. None when the folder holds no complete pair.
std::optional<BatchRow> finished_row(const BatchPair& pair, const fs::path& destination,
                                     const MatchOptions& options) {
  const std::optional<PairRecord> record = pair_record_of(destination);
  if (!record) return std::nullopt;
  BatchRow row;
  for (const std::string& column : kBatchColumns) row.push_back(cell_of(*record, column));
  row[kStatus] = "skipped";
  const std::vector<std::string> differing = differing_options(record->json, options);
  if (!differing.empty()) {
    row = BatchRow(kBatchColumns.size());
    row[kName] = pair.name;
    row[kA] = pair.a;
    row[kB] = pair.b;
    row[kStatus] = "failed";
    row[kMessage] = destination.string() + " holds this pair done with other options: ";
    for (std::size_t i = 0; i < differing.size(); ++i)
      row[kMessage] += (i ? ", " : "") + differing[i];
    row[kMessage] += "; --force (Python: force=True) redoes it with this run's";
  }
  return row;
}

// A complete pair's row; a skipped pair hands on the field of its
// folder's rows.npy and cols.npy, when it has them.
BatchRow finished(BatchRow row, const fs::path& destination, const PairSettings& settings,
                  PairCarry::State& carried) {
  if (row[kStatus] == "skipped" && settings.warm_start && !settings.options.same_image) try {
      carried.field = read_initial_field(destination.string());
    } catch (const std::exception&) {  // written without rows or cols: the next starts cold
    }
  return row;
}

// The pixels of a mask that every pair takes, once it fits this pair's image.
const uint8_t* pair_mask(const PairSettings::Mask& mask, const Image& image, const char* name,
                         const char* image_name) {
  if (!mask.allowed) return nullptr;
  if (mask.rows != image.rows || mask.cols != image.cols)
    throw std::invalid_argument(std::string(name) + " is " + std::to_string(mask.rows) + " x " +
                                std::to_string(mask.cols) + "; this pair's " + image_name +
                                " is " + std::to_string(image.rows) + " x " +
                                std::to_string(image.cols) + " (rows x columns)");
  return mask.allowed;
}

}  // namespace

// One pair into DIR/NAME. When the field carried has this pair's A for its
// B, it is this pair's warm start (unless --no-warm-start). A pair that
// another run is writing is waited for, and then skipped when that run
// completed it.
BatchRow run_pair(const BatchPair& pair, const PairSettings& settings, PairCarry& carry,
                  MatchWorkspace& workspace) {
  PairCarry::State& carried = carry.state();
  const MatchOptions& options = settings.options;
  const fs::path destination = fs::path(settings.output) / pair.name;
  InitialField warm;
  std::string warm_from;
  if (carried.field_b == pair.a && settings.warm_start && !carried.field.empty()) {
    warm = std::move(carried.field);
    warm_from = carried.field_pair;
  }
  carried.field = InitialField{};
  carried.field_b = pair.b;
  carried.field_pair = pair.name;
  if (!settings.force)
    if (std::optional<BatchRow> row = finished_row(pair, destination, options))
      return finished(*row, destination, settings, carried);
  const auto start = std::chrono::steady_clock::now();
  io::ReadOptions reading;
  if (settings.max_pixels > 0) reading.max_pixels = settings.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  reading.notice = settings.notice;
  BatchRow row(kBatchColumns.size());
  row[kName] = pair.name;
  row[kA] = pair.a;
  row[kB] = pair.b;
  row[kStatus] = "failed";
  try {
    OutputFolder folder(destination.string(), pair_files(), check_interrupt);
    if (!settings.force)
      if (std::optional<BatchRow> row = finished_row(pair, destination, options))
        return finished(*row, destination, settings, carried);
    const Image a =
        carried.image_path == pair.a ? std::move(carried.image) : io::read_image(pair.a, reading);
    carried.image_path.clear();
    check_interrupt();
    Image b = options.same_image ? Image{} : io::read_image(pair.b, reading);
    check_interrupt();
    const Image& target = options.same_image ? a : b;
    row[kAHeight] = std::to_string(a.rows);
    row[kAWidth] = std::to_string(a.cols);
    row[kBHeight] = std::to_string(target.rows);
    row[kBWidth] = std::to_string(target.cols);
    MatchOptions pair_options = options;
    pair_options.progress = [](MatchStage, int32_t, int32_t) { check_interrupt(); };
    pair_options.mask_a = pair_mask(settings.mask_a, a, "mask_a", "A");
    pair_options.mask_b = pair_mask(settings.mask_b, target, "mask_b", "B");
    if (!settings.initial.empty()) {
      check_initial_field(settings.initial, view(a), options.patch_side, "init");
      settings.initial.apply(pair_options);
      warm_from.clear();
    } else if (warm.rows == a.rows - options.patch_side + 1 &&
               warm.cols == a.cols - options.patch_side + 1 && target.rows == a.rows &&
               target.cols == a.cols) {
      warm.apply(pair_options);  // it indexes this A: B must be of A's size
    } else {
      warm_from.clear();  // none, or frames of another size: a cold start
    }
    Field field = match(view(a), view(target), pair_options, workspace);
    check_interrupt();
    const MatchRun match_run{pair.a,
                             options.same_image ? pair.a : pair.b,
                             a,
                             target,
                             options,
                             field,
                             settings.flow_scale,
                             settings.error_scale,
                             settings.voting};
    write_outputs(folder, select_outputs(settings.only, settings.no_pictures, settings.no_report), match_run,
                  nullptr);
    const MatchedSsd& ssd = match_run.figures->ssd(match_run);
    row[kMeanSsd] = ssd.matched ? fixed(ssd.mean, 3) : "";  // of the slots holding a match
    row[kStatus] = "done";
    row[kSeconds] =
        fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4);
    const std::string record = pair_record(row, field, options, warm_from);
    write_file(folder.path(kPairRecord), record.data(), record.size());
    check_interrupt();
    folder.commit();
    if (!options.same_image) {
      carried.image = std::move(b);
      carried.image_path = pair.b;
      carried.field = InitialField{field.rows, field.cols, field.k, std::move(field.match_row),
                                   std::move(field.match_col)};
    }
  } catch (const Interrupted&) {
    throw;
  } catch (const std::exception& e) {  // the batch goes on; the row says why
    row[kMessage] = e.what();
    row[kStatus] = "failed";
  }
  if (row[kSeconds].empty())
    row[kSeconds] =
        fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4);
  return row;
}

void write_table(const std::string& path, const std::vector<BatchRow>& rows) {
  replace_file(path, csv_text(rows));
  write_batch_index(index_path_of_table(path), fs::path(path).parent_path().string(), rows);
}

std::vector<BatchRow> read_table(const std::string& path) {
  std::vector<BatchRow> rows = read_csv(path);
  if (rows.empty() || rows[0] != kBatchColumns)
    throw std::runtime_error(path + " is not a batch table: its first line is not the columns " +
                             "name,a,b,...");
  for (std::size_t r = 1; r < rows.size(); ++r)
    if (rows[r].size() != kBatchColumns.size())
      throw std::runtime_error(path + " row " + std::to_string(r) + " has " +
                               std::to_string(rows[r].size()) + " cells, not " +
                               std::to_string(kBatchColumns.size()));
  rows.erase(rows.begin());
  return rows;
}

}  // namespace patchfield::tool
