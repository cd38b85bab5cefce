/*
 * Turns a list of image pairs or a sequence of frames into units, runs them on a pool of workers
 * and writes one table of the results. read_pair_list or frame_sequence builds the units;
 * run_batch does not check their names, so check_pair_names has to come before it. The workers
 * take units from a shared counter, while a Batch holds the settings they read and the counts they
 * update under a mutex. A sharded run writes a table of its own, and merge_tables joins these
 * afterwards. Wrong arguments throw UsageError, whereas a failed pair stays a row of the table and
 * makes the exit status 1.
 */
#include "tools/patchfield/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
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

#include "output/errors.h"
#include "pipeline/match_options.h"  // default_threads, default_memory_limit

namespace patchfield::tool {
namespace fs = std::filesystem;

namespace {

using Row = BatchRow;

// Used by the unsharded run and by the merge, so both leave their result under the same name.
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
    // Quotes count only at the start of a field: a"b is taken as it stands, and "" gives an empty
    // field.
    if (line[i] == '"') {
      for (++i;; ++i) {
        if (i == line.size()) throw UsageError(where + ": a quoted field is not closed");
        if (line[i] == '"') break;
        // Drops the backslash before a quote or another backslash and keeps it elsewhere: "a\"b"
        // reads as a"b, while "a\b" stays a\b.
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

// Drops the folder and the last extension: img/left.png and img/right.png give left-right. Files
// of the same name in different folders can therefore clash, which check_pair_names refuses.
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
  // Blank and comment lines are counted too, so that the number in a message is the one an editor
  // shows.
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
      line.erase(0, 3);  // a byte-order mark that editors write into UTF-8 files
    const std::string where = list + " line " + std::to_string(number);
    const std::vector<std::string> fields = split_fields(line, where);
    // An empty quoted first field is not a comment: index 0 of an empty string reads as the null
    // character.
    if (fields.empty() || fields[0][0] == '#') continue;
    // With --self a line has 1 or 2 fields, otherwise 2 or 3; in both cases the optional name sits
    // at index `images`.
    const std::size_t images = self ? 1 : 2;
    if (fields.size() < images || fields.size() > images + 1)
      throw UsageError(where + " has " + std::to_string(fields.size()) + " fields; a line is " +
                       (self ? "\"A [NAME]\" with --self" : "\"A B [NAME]\""));
    BatchPair pair{fields[0], self ? "" : fields[1], ""};
    pair.name = fields.size() > images ? fields[images] : default_name(pair.a, pair.b);
    // One unit per pair, so that shards and workers can divide the list at any line.
    units.push_back({{pair}});
  }
  // Tested before the empty case, so that a read error is not reported as a list without pairs.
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
  // n frames give n - 1 pairs: a, b, c become a-b and b-c. They stay in one unit because run_unit
  // carries results from a pair to the next.
  for (std::size_t i = 0; i + 1 < frames.size(); ++i)
    unit.pairs.push_back({frames[i], frames[i + 1], default_name(frames[i], frames[i + 1])});
  return unit;
}

void check_pair_names(const std::vector<BatchUnit>& units) {
  static const std::regex table_name(
      R"((batch(\.[0-9]+-of-[0-9]+)?\.csv)|(index(\.[0-9]+-of-[0-9]+)?\.html))");
  // Spans all units, since the pairs of different units share one output folder.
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
      // Pair folders lie beside the tables, so names such as batch.csv or batch.0-of-4.csv would
      // collide with them.
      if (std::regex_match(name, table_name))
        throw UsageError(what + ", which is the name of a batch table or its index");
      if (!names.insert(name).second)
        throw UsageError(
            what +
            ", which another pair has too; give the pairs distinct names (the third field "
            "of a line of the list)");
    }
}

Shard parse_shard(const std::string& text) {
  // At most nine digits keep std::stoi within the range of int. The whole text must match, so
  // signs and blanks are refused.
  static const std::regex form(R"(([0-9]{1,9})/([0-9]{1,9}))");
  std::smatch parts;
  if (std::regex_match(text, parts, form)) {
    const Shard shard{std::stoi(parts[1]), std::stoi(parts[2])};
    // An index that is too large, as in 4/4, falls through to the same error as a malformed text.
    if (shard.count >= 1 && shard.index < shard.count) return shard;
  }
  throw UsageError("--shard is '" + text +
                   "'; it takes I/N with 0 <= I < N, e.g. "
                   "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT of an array 0-(N-1)");
}

namespace {

// ---- the run --------------------------------------------------------------

struct Batch {
  // Copies and checks the arguments, throwing before an output folder is created or a worker
  // started.
  Batch(const BatchSettings& settings, const RunArguments& run) : progress(progress_shown(run)) {
    pairs.output = settings.output;
    pairs.options = checked_match_options(run);
    pairs.only = run.only;
    pairs.no_pictures = run.no_pictures;
    pairs.no_report = run.no_report;
    select_outputs(run.only, run.no_pictures, run.no_report);  // refused before any pair
    pairs.flow_scale = run.flow_scale;
    pairs.error_scale = run.error_scale;
    pairs.voting = run.voting;
    const io::ReadOptions reading = reading_options(run);
    pairs.max_pixels = reading.max_pixels;
    pairs.notice = reading.notice;
    pairs.force = settings.force;
    pairs.warm_start = settings.warm_start;
  }

  PairSettings pairs;
  Progress progress;
  std::size_t total = 0;  // pairs of the units to run

  std::mutex mutex;  // guards what follows
  std::size_t done = 0, computed = 0, failed = 0;

  // Called by the workers after each pair. The lock covers the printing as well, so lines of
  // different pairs do not mix and the counts shown belong together.
  void report(const Row& row) {
    const std::lock_guard<std::mutex> lock(mutex);
    ++done;
    if (row[kStatus] == "failed") {
      ++failed;
      std::cerr << "patchfield: pair " << row[kName] << " failed: " << row[kMessage] << "\n";
    }
    // Skipped pairs take almost no time and would make the estimate below too low; failed ones
    // count as computed.
    if (row[kStatus] != "skipped") ++computed;
    const std::size_t left = total - done;
    // Time so far per computed pair, times the pairs left: 30 s for 3 computed pairs with 5 left
    // gives 50 s. The time is that of the whole run, so parallel workers are already accounted
    // for.
    const double to_go = computed ? progress.seconds() / computed * left : 0;
    progress("pair " + std::to_string(done) + " of " + std::to_string(total) + " " + row[kStatus] +
             ": " + row[kName] + " (" + (row[kSeconds].empty() ? "-" : row[kSeconds]) + " s); " +
             std::to_string(left) + " left" +
             (computed && left ? ", about " + std::to_string(std::llround(to_go)) + " s to go"
                               : ""));
  }

  // The pairs of a unit in order, on the calling worker: a field computed
  // for one pair of a sequence is at hand for the next one here, and so are
  // the worker's buffers and the last frame's projections (`workspace`).
  std::vector<Row> run_unit(const BatchUnit& unit, MatchWorkspace& workspace) {
    std::vector<Row> rows;
    // New for each unit, so nothing is carried between unrelated pairs, unlike the workspace,
    // which the caller keeps.
    PairCarry carry;
    for (const BatchPair& pair : unit.pairs) {
      rows.push_back(run_pair(pair, pairs, carry, workspace));
      report(rows.back());
    }
    return rows;
  }
};

// Shard 1 of 4 gives batch.1-of-4.csv, the form merge_tables looks for; a change here needs the
// same change in its pattern.
std::string table_path(const BatchSettings& settings) {
  const std::string file = settings.shard
                               ? "batch." + std::to_string(settings.shard->index) + "-of-" +
                                     std::to_string(settings.shard->count) + ".csv"
                               : kTable;
  return (fs::path(settings.output) / file).string();
}

// Separates a wrong argument, which is a UsageError, from a failure of the system, which is a
// runtime_error.
void prepare_output(const std::string& output) {
  if (output.empty()) throw UsageError("--output is empty: name the output folder of the batch");
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  if (fs::exists(status) && !fs::is_directory(status))
    throw UsageError("output folder " + output + " exists and is not a folder");
  fs::create_directories(output, ec);
  // A parent in the path is a file: the argument is wrong, not the system.
  if (ec == std::errc::not_a_directory)
    throw UsageError("output folder " + output + " cannot be created: " + ec.message());
  if (ec)
    throw std::runtime_error("output folder " + output + " cannot be created: " + ec.message());
  // Creating entries in a folder needs the right to search it as well as to write it. An existing
  // folder passes create_directories whatever its rights, hence this test before any pair is
  // computed.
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
  // Takes units by their position in the full list: of 7 units, shard 1 of 3 gets those at 1 and
  // 4. All shards must be given the same list in the same order, or pairs are lost or done twice.
  for (std::size_t i = 0; i < units.size(); ++i)
    if (!settings.shard || static_cast<int64_t>(i % settings.shard->count) == settings.shard->index)
      selected.push_back(&units[i]);
  // Set before the workers start, since report reads it and subtracts the pairs done from it.
  for (const BatchUnit* unit : selected) batch.total += unit->pairs.size();
  // No more workers than units: 8 jobs for 3 units start 3. An empty shard still gets one worker
  // and writes its table, which merge_tables needs to find.
  const std::size_t workers =
      std::min<std::size_t>(settings.jobs, std::max<std::size_t>(selected.size(), 1));
  // Jobs share the processors and the memory: each pair gets its part
  // unless --threads and --max-memory say.
  if (batch.pairs.options.threads == 0 && workers > 1)
    batch.pairs.options.threads = std::max<int32_t>(1, default_threads() / static_cast<int32_t>(workers));
  if (batch.pairs.options.max_memory == 0 && workers > 1)
    batch.pairs.options.max_memory = default_memory_limit() / static_cast<int64_t>(workers);

  // One slot per unit, allocated up front: workers write to different slots without a lock, and
  // the table follows the list whatever order the units finish in.
  std::vector<std::vector<Row>> rows(selected.size());
  std::atomic<std::size_t> next{0};
  std::atomic<int> interrupted{0};
  auto work = [&] {
    MatchWorkspace workspace;  // the worker's, across its units
    // The interrupt is tested before a unit is claimed. The atomic increment gives each index to
    // one worker; the counter may run past the end, which ends the loop.
    for (std::size_t u; !interrupted && (u = next++) < selected.size();) {
      try {
        rows[u] = batch.run_unit(*selected[u], workspace);
      } catch (const Interrupted& e) {
        // The signal number is nonzero, so it also serves as the flag that keeps the other workers
        // from taking another unit. The rows of the unit cut short are dropped.
        interrupted = e.signal;
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too; with one worker no thread is created.
  for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  // After the joins the rows and counts can be read without the lock.
  for (std::thread& thread : threads) thread.join();
  // A signal that came after the last check of every pair still stops the
  // batch before its table.
  if (!interrupted) try {
      check_interrupt();
    } catch (const Interrupted& e) {
      interrupted = e.signal;
    }
  // Some slots may be empty here, so the run must end before the table is put together.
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
      // A status other than "done" or "skipped" counts as failed.
      ++counts[row[kStatus] == "done" ? 0 : row[kStatus] == "skipped" ? 1 : 2];
    }
  const std::string path = table_path(settings);
  write_table(path, table);
  // Comes after write_table, because its message says that the table is written.
  report_late_interrupt("the batch is complete, its table " + path + " written");
  if (!run.quiet)
    std::cout << table.size() << " pairs: " << counts[0] << " done, " << counts[1]
              << " skipped (complete), " << counts[2] << " failed; table " << path << "\n";
  return counts[2] ? 1 : 0;
}

int merge_tables(const std::string& folder, bool quiet) {
  // Does not match batch.csv, so the result of an earlier merge is not read as input.
  static const std::regex shard_table(R"(batch\.([0-9]+)-of-([0-9]+)\.csv)");
  std::map<int32_t, std::map<int32_t, fs::path>> by_count;  // N -> I -> file
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::smatch parts;
    if (std::regex_match(name, parts, shard_table))
      by_count[std::stoi(parts[2])][std::stoi(parts[1])] = entry.path();
  }
  // If the folder cannot be opened, the loop has no entries and the error is found here, ahead of
  // the less exact message about no tables.
  if (ec) throw std::runtime_error("cannot read the folder " + folder + ": " + ec.message());
  if (by_count.empty())
    throw std::runtime_error(folder + " holds no shard table (batch.I-of-N.csv)");
  // Tables of different splits hold overlapping pairs, and nothing here tells which split is the
  // wanted one.
  if (by_count.size() > 1) {
    std::string counts;
    for (const auto& [count, files] : by_count)
      counts += (counts.empty() ? "" : ", ") + std::to_string(count);
    throw std::runtime_error(folder + " holds the tables of batches split into " + counts +
                             " shards; remove those of the other splits");
  }
  const auto& [count, files] = *by_count.begin();
  std::string missing;
  // Lists all the gaps at once: with shards 0 and 2 of 4 present, the message names 1, 3.
  for (int32_t i = 0; i < count; ++i)
    if (!files.count(i)) missing += (missing.empty() ? "" : ", ") + std::to_string(i);
  if (!missing.empty())
    throw std::runtime_error(folder + " lacks the table of shard " + missing + " of " +
                             std::to_string(count) + " (batch.I-of-" + std::to_string(count) +
                             ".csv): run those shards to their end first");
  std::vector<Row> table;
  std::size_t failed = 0;
  // The map goes by number, so shard 10 follows shard 9. Rows are grouped by shard, not in list
  // order: 4 single-pair units in 2 shards come out as 0, 2, 1, 3.
  for (const auto& [index, file] : files) {
    for (Row& row : read_table(file.string())) {
      failed += row[kStatus] == "failed";
      table.push_back(std::move(row));
    }
  }
  const std::string path = (fs::path(folder) / kTable).string();
  write_table(path, table);
  if (!quiet)
    std::cout << count << " shard tables merged: " << table.size() << " pairs, " << failed
              << " failed; table " << path << "\n";
  // Failures recorded by the shards count again here, so a job that checks the merge alone still
  // learns of them.
  return failed ? 1 : 0;
}

}  // namespace patchfield::tool
