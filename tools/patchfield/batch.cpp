#include "tools/patchfield/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <variant>

#include <nlohmann/json.hpp>

#include "pipeline/field_statistics.h"
#include "pipeline/match_options.h"  // default_threads, default_memory_limit
#include "pipeline/option_table.h"
#include "tools/patchfield/errors.h"
#include "tools/patchfield/initial_field.h"
#include "tools/patchfield/output_folder.h"

namespace patchfield::tool {
namespace fs = std::filesystem;

const std::vector<std::string> kBatchColumns = {"name",     "a",        "b",       "a_height",
                                                "a_width",  "b_height", "b_width", "seconds",
                                                "mean_ssd", "status",   "message"};

namespace {

using Row = std::vector<std::string>;  // one cell per column
enum Column {
  kName,
  kA,
  kB,
  kAHeight,
  kAWidth,
  kBHeight,
  kBWidth,
  kSeconds,
  kMeanSsd,
  kStatus,
  kMessage
};

const char* const kTable = "batch.csv";

// ---- the LIST file -------------------------------------------------------

// The fields of a line: separated by blanks, a field in double quotes may
// hold blanks, \" and \\.
std::vector<std::string> split_fields(const std::string& line, const std::string& where) {
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    std::string field;
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) throw UsageError(where + ": a quoted field is not closed");
        if (line[i] == '"') break;
        if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\'))
          ++i;
        field += line[i];
      }
      ++i;
      if (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        throw UsageError(where + ": a quoted field is followed by '" + line.substr(i, 1) +
                         "'; separate the fields by blanks");
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i])))
        field += line[i++];
    }
    fields.push_back(field);
  }
  return fields;
}

std::string default_name(const std::string& a, const std::string& b) {
  return fs::path(a).stem().string() + "-" +
         (b.empty() ? std::string("self") : fs::path(b).stem().string());
}

}  // namespace

std::vector<BatchUnit> read_pair_list(const std::string& list, bool self) {
  std::ifstream in(list);
  if (!in) throw UsageError("cannot read the pair list " + list + ": " + std::strerror(errno));
  std::vector<BatchUnit> units;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line.erase(0, 3);  // a byte-order mark that editors write into UTF-8 files
    const std::string where = list + " line " + std::to_string(number);
    const std::vector<std::string> fields = split_fields(line, where);
    if (fields.empty() || fields[0][0] == '#') continue;
    const std::size_t images = self ? 1 : 2;
    if (fields.size() < images || fields.size() > images + 1)
      throw UsageError(where + " has " + std::to_string(fields.size()) + " fields; a line is " +
                       (self ? "\"A [NAME]\" with --self" : "\"A B [NAME]\""));
    BatchPair pair{fields[0], self ? "" : fields[1], ""};
    pair.name = fields.size() > images ? fields[images] : default_name(pair.a, pair.b);
    units.push_back({{pair}});
  }
  if (in.bad()) throw UsageError("cannot read the pair list " + list + ": " + std::strerror(errno));
  if (units.empty()) throw UsageError("the pair list " + list + " holds no pair");
  return units;
}

BatchUnit frame_sequence(const std::vector<std::string>& frames) {
  if (frames.size() < 2)
    throw UsageError(
        "--video takes at least two frames (each is matched against the next); it has " +
        std::to_string(frames.size()));
  BatchUnit unit;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    unit.pairs.push_back({frames[i], frames[i + 1], default_name(frames[i], frames[i + 1])});
  return unit;
}

void check_pair_names(const std::vector<BatchUnit>& units) {
  static const std::regex table_name(R"(batch(\.[0-9]+-of-[0-9]+)?\.csv)");
  std::set<std::string> names;
  for (const BatchUnit& unit : units)
    for (const BatchPair& pair : unit.pairs) {
      const std::string& name = pair.name;
      const std::string what = "the pair " + pair.a + (pair.b.empty() ? "" : " " + pair.b) +
                               " has the name '" + name + "'";
      if (name.empty() || name[0] == '.' || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos)
        throw UsageError(
            what +
            "; a name is a folder of the output: not empty, without '/', not starting with '.'");
      if (std::regex_match(name, table_name))
        throw UsageError(what + ", which is the name of a batch table");
      if (!names.insert(name).second)
        throw UsageError(
            what +
            ", which another pair has too; give the pairs distinct names (the third field "
            "of a line of the list)");
    }
}

Shard parse_shard(const std::string& text) {
  static const std::regex form(R"(([0-9]{1,9})/([0-9]{1,9}))");
  std::smatch parts;
  if (std::regex_match(text, parts, form)) {
    const Shard shard{std::stoi(parts[1]), std::stoi(parts[2])};
    if (shard.count >= 1 && shard.index < shard.count) return shard;
  }
  throw UsageError("--shard is '" + text +
                   "'; it takes I/N with 0 <= I < N, e.g. "
                   "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT of an array 0-(N-1)");
}

namespace {

// ---- the table and pair.json ---------------------------------------------

std::string csv_cell(const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string csv_line(const Row& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) line += (i ? "," : "") + csv_cell(row[i]);
  return line + "\n";
}

std::string csv_text(const std::vector<Row>& rows) {
  std::string text = csv_line(kBatchColumns);
  for (const Row& row : rows) text += csv_line(row);
  return text;
}

// The records of a CSV file (RFC 4180; line ends \n or \r\n).
std::vector<Row> read_csv(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Row> rows;
  Row row;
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

// pair.json: the row (numbers as numbers) and the options that repeat the
// run, with the keys of Python's batch.
// warm_from: the pair whose field the run started from, or empty.
std::string pair_record(const Row& row, const Field& field, const MatchOptions& options,
                        const std::string& warm_from) {
  Json record = Json::object();
  for (std::size_t i = 0; i < kBatchColumns.size(); ++i) {
    const bool number = i >= kAHeight && i <= kMeanSsd && !row[i].empty();
    if (!number)
      record[kBatchColumns[i]] = row[i];
    else if (i <= kBWidth)
      record[kBatchColumns[i]] = std::stoll(row[i]);
    else
      record[kBatchColumns[i]] = std::stod(row[i]);
  }
  Json& used = record["options"] = Json::object();
  for (const auto& [key, value] : used_options(field, options))
    std::visit([&, &key = key](const auto& v) { used[key] = v; }, value);
  used["warm_start"] = warm_from.empty() ? Json(nullptr) : Json(warm_from);
  // A path that is not UTF-8 is kept readable, its stray bytes replaced.
  return record.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

// The record of a complete pair, from its pair.json; none when there is no
// readable record (the pair is then done again).
std::optional<Json> pair_record_of(const fs::path& folder) {
  std::ifstream in(folder / kPairRecord, std::ios::binary);
  if (!in) return std::nullopt;
  Json record = Json::parse(in, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::nullopt;
  return record;
}

// A cell of the table from a value of pair.json: strings as they are,
// numbers as JSON writes them, null or missing as an empty cell.
std::string cell_of(const Json& record, const std::string& key) {
  const auto value = record.find(key);
  if (value == record.end() || value->is_null()) return "";
  return value->is_string() ? value->get<std::string>() : value->dump();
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
    const OptionSpec& spec = option_spec(key);
    // Left to match() and not resolved without the sizes: not compared; nor
    // the hash widths and offsets, which the images and the seed fix, unless given.
    const bool left_to_match = !has_given_default(spec) || spec.automatic;
    if (spec.kind == OptionKind::integer && left_to_match && !sized &&
        std::get<int64_t>(value) == 0)
      continue;
    if (spec.kind == OptionKind::numbers &&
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

// ---- the run --------------------------------------------------------------

struct Batch {
  Batch(const BatchSettings& settings_, const RunArguments& run_)
      : settings(settings_),
        run(run_),
        options(checked_match_options(run_)),
        outputs(select_outputs(run_.only, run_.no_pictures)),
        replaceable(pair_files()),
        reading(reading_options(run_)),
        progress(progress_shown(run_)) {}

  const BatchSettings& settings;
  const RunArguments& run;
  MatchOptions options;
  std::vector<OutputKind> outputs;
  std::vector<std::string> replaceable;
  io::ReadOptions reading;
  Progress progress;
  std::size_t total = 0;  // pairs of the units to run

  std::mutex mutex;  // guards what follows
  std::size_t done = 0, computed = 0, failed = 0;

  void report(const Row& row) {
    const std::lock_guard<std::mutex> lock(mutex);
    ++done;
    if (row[kStatus] == "failed") {
      ++failed;
      std::cerr << "patchfield: pair " << row[kName] << " failed: " << row[kMessage] << "\n";
    }
    if (row[kStatus] != "skipped") ++computed;
    const std::size_t left = total - done;
    const double to_go = computed ? progress.seconds() / computed * left : 0;
    progress("pair " + std::to_string(done) + " of " + std::to_string(total) + " " + row[kStatus] +
             ": " + row[kName] + " (" + (row[kSeconds].empty() ? "-" : row[kSeconds]) + " s); " +
             std::to_string(left) + " left" +
             (computed && left ? ", about " + fixed(to_go, 0) + " s to go" : ""));
  }

  // What the pairs of a unit hand on to the next: the last image read, so
  // that a sequence reads each frame once, and the last pair's field, whose
  // B is field_b.
  struct Carried {
    Image image;
    std::string image_path;
    InitialField field;
    std::string field_b, field_pair;
  };

  // The row of a pair that its folder holds complete: "skipped", with the
  // row it was done with, or "failed" when it was done with other options
  // than this run's. None when the folder holds no complete pair.
  std::optional<Row> finished_row(const BatchPair& pair, const fs::path& destination) const {
    const std::optional<Json> record = pair_record_of(destination);
    if (!record) return std::nullopt;
    Row row;
    for (const std::string& column : kBatchColumns) row.push_back(cell_of(*record, column));
    row[kStatus] = "skipped";
    const std::vector<std::string> differing = differing_options(*record, options);
    if (!differing.empty()) {
      row = Row(kBatchColumns.size());
      row[kName] = pair.name;
      row[kA] = pair.a;
      row[kB] = pair.b;
      row[kStatus] = "failed";
      row[kMessage] = destination.string() + " holds this pair done with other options: ";
      for (std::size_t i = 0; i < differing.size(); ++i)
        row[kMessage] += (i ? ", " : "") + differing[i];
      row[kMessage] += "; --force redoes it with this run's";
    }
    return row;
  }

  // A complete pair's row; a skipped pair hands on the field of its
  // folder's rows.npy and cols.npy, when it has them.
  Row finished(Row row, const fs::path& destination, Carried& carried) const {
    if (row[kStatus] == "skipped" && settings.warm_start && !options.same_image) try {
        carried.field = read_initial_field(destination.string());
      } catch (const std::exception&) {  // written without rows or cols: the next starts cold
      }
    return row;
  }

  // One pair into DIR/NAME. When the field carried has this pair's A for its
  // B, it is this pair's warm start (unless --no-warm-start). A pair that
  // another run is writing is waited for, and then skipped when that run
  // completed it.
  Row run_pair(const BatchPair& pair, Carried& carried) {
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
      if (std::optional<Row> row = finished_row(pair, destination))
        return finished(*row, destination, carried);
    const auto start = std::chrono::steady_clock::now();
    Row row(kBatchColumns.size());
    row[kName] = pair.name;
    row[kA] = pair.a;
    row[kB] = pair.b;
    row[kStatus] = "failed";
    try {
      OutputFolder folder(destination.string(), replaceable, check_interrupt);
      if (!settings.force)
        if (std::optional<Row> row = finished_row(pair, destination))
          return finished(*row, destination, carried);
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
      if (warm.rows == a.rows - options.patch_side + 1 &&
          warm.cols == a.cols - options.patch_side + 1)
        warm.apply(pair_options);
      else
        warm_from.clear();  // none, or frames of another size: a cold start
      Field field = match(view(a), view(target), pair_options);
      check_interrupt();
      const MatchRun match_run{pair.a,
                               options.same_image ? pair.a : pair.b,
                               a,
                               target,
                               options,
                               field,
                               run.flow_scale,
                               run.error_scale,
                               run.voting};
      write_outputs(folder, outputs, match_run, nullptr);
      const MatchedSsd ssd = matched_ssd(field);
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

  // The pairs of a unit in order, on the calling worker: a field computed
  // for one pair of a sequence is at hand for the next one here.
  std::vector<Row> run_unit(const BatchUnit& unit) {
    std::vector<Row> rows;
    Carried carried;
    for (const BatchPair& pair : unit.pairs) {
      rows.push_back(run_pair(pair, carried));
      report(rows.back());
    }
    return rows;
  }
};

std::string table_path(const BatchSettings& settings) {
  const std::string file = settings.shard
                               ? "batch." + std::to_string(settings.shard->index) + "-of-" +
                                     std::to_string(settings.shard->count) + ".csv"
                               : kTable;
  return (fs::path(settings.output) / file).string();
}

void prepare_output(const std::string& output) {
  if (output.empty()) throw UsageError("--output is empty: name the output folder of the batch");
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  if (fs::exists(status) && !fs::is_directory(status))
    throw UsageError("output folder " + output + " exists and is not a folder");
  fs::create_directories(output, ec);
  if (ec == std::errc::not_a_directory)
    throw UsageError("output folder " + output + " cannot be created: " + ec.message());
  if (ec)
    throw std::runtime_error("output folder " + output + " cannot be created: " + ec.message());
  if (::access(output.c_str(), W_OK | X_OK) != 0)  // a run that fails, not a usage error
    throw std::runtime_error("output folder " + output +
                             " cannot be written: " + std::strerror(errno));
}

}  // namespace

int run_batch(const std::vector<BatchUnit>& units, const BatchSettings& settings,
              const RunArguments& run) {
  if (settings.jobs < 1)
    throw UsageError("--jobs is " + std::to_string(settings.jobs) + "; give at least 1");
  Batch batch(settings, run);
  prepare_output(settings.output);

  std::vector<const BatchUnit*> selected;
  for (std::size_t i = 0; i < units.size(); ++i)
    if (!settings.shard || static_cast<int64_t>(i % settings.shard->count) == settings.shard->index)
      selected.push_back(&units[i]);
  for (const BatchUnit* unit : selected) batch.total += unit->pairs.size();
  const std::size_t workers =
      std::min<std::size_t>(settings.jobs, std::max<std::size_t>(selected.size(), 1));
  // Jobs share the processors and the memory: each pair gets its part
  // unless --threads and --max-memory say.
  if (batch.options.threads == 0 && workers > 1)
    batch.options.threads = std::max<int32_t>(1, default_threads() / static_cast<int32_t>(workers));
  if (batch.options.max_memory == 0 && workers > 1)
    batch.options.max_memory = default_memory_limit() / static_cast<int64_t>(workers);

  std::vector<std::vector<Row>> rows(selected.size());
  std::atomic<std::size_t> next{0};
  std::atomic<int> interrupted{0};
  auto work = [&] {
    for (std::size_t u; !interrupted && (u = next++) < selected.size();) {
      try {
        rows[u] = batch.run_unit(*selected[u]);
      } catch (const Interrupted& e) {
        interrupted = e.signal;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& thread : threads) thread.join();
  // A signal that came after the last check of every pair still stops the
  // batch before its table.
  if (!interrupted) try {
      check_interrupt();
    } catch (const Interrupted& e) {
      interrupted = e.signal;
    }
  if (interrupted) {
    std::cerr << "patchfield: interrupted by " << signal_name(interrupted) << " after "
              << batch.done << " of " << batch.total
              << " pairs; the pairs not done are left as they were and the table is not written "
              << "(run the batch again to do the rest)\n";
    end_by_signal(interrupted);
  }

  std::vector<Row> table;
  std::size_t counts[3] = {0, 0, 0};  // done, skipped, failed
  for (const std::vector<Row>& unit_rows : rows)
    for (const Row& row : unit_rows) {
      table.push_back(row);
      ++counts[row[kStatus] == "done" ? 0 : row[kStatus] == "skipped" ? 1 : 2];
    }
  const std::string path = table_path(settings);
  replace_file(path, csv_text(table));
  report_late_interrupt("the batch is complete, its table " + path + " written");
  if (!run.quiet)
    std::cout << table.size() << " pairs: " << counts[0] << " done, " << counts[1]
              << " skipped (complete), " << counts[2] << " failed; table " << path << "\n";
  return counts[2] ? 1 : 0;
}

int merge_tables(const std::string& folder, bool quiet) {
  static const std::regex shard_table(R"(batch\.([0-9]+)-of-([0-9]+)\.csv)");
  std::map<int32_t, std::map<int32_t, fs::path>> by_count;  // N -> I -> file
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::smatch parts;
    if (std::regex_match(name, parts, shard_table))
      by_count[std::stoi(parts[2])][std::stoi(parts[1])] = entry.path();
  }
  if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
  if (by_count.empty())
    throw std::runtime_error(folder + " holds no shard table (batch.I-of-N.csv)");
  if (by_count.size() > 1) {
    std::string counts;
    for (const auto& [count, files] : by_count)
      counts += (counts.empty() ? "" : ", ") + std::to_string(count);
    throw std::runtime_error(folder + " holds the tables of batches split into " + counts +
                             " shards; remove those of the other splits");
  }
  const auto& [count, files] = *by_count.begin();
  std::string missing;
  for (int32_t i = 0; i < count; ++i)
    if (!files.count(i)) missing += (missing.empty() ? "" : ", ") + std::to_string(i);
  if (!missing.empty())
    throw std::runtime_error(folder + " lacks the table of shard " + missing + " of " +
                             std::to_string(count) + " (batch.I-of-" + std::to_string(count) +
                             ".csv): run those shards to their end first");
  std::vector<Row> table;
  std::size_t failed = 0;
  for (const auto& [index, file] : files) {
    std::vector<Row> rows = read_csv(file.string());
    if (rows.empty() || rows[0] != kBatchColumns)
      throw std::runtime_error(file.string() +
                               " is not a batch table: its first line is not the columns " +
                               "name,a,b,...");
    for (std::size_t r = 1; r < rows.size(); ++r) {
      if (rows[r].size() != kBatchColumns.size())
        throw std::runtime_error(file.string() + " row " + std::to_string(r) + " has " +
                                 std::to_string(rows[r].size()) + " cells, not " +
                                 std::to_string(kBatchColumns.size()));
      failed += rows[r][kStatus] == "failed";
      table.push_back(rows[r]);
    }
  }
  const std::string path = (fs::path(folder) / kTable).string();
  replace_file(path, csv_text(table));
  if (!quiet)
    std::cout << count << " shard tables merged: " << table.size() << " pairs, " << failed
              << " failed; table " << path << "\n";
  return failed ? 1 : 0;
}

}  // namespace patchfield::tool
