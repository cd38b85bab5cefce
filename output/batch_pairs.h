// The pairs of a batch, one routine for every front end: the command-line
// tool's `patchfield batch` and Python's patchfield.batch.run (on local
// processes or Dask's workers) run each pair through run_pair(), and write
// their tables through write_table().
//
// A pair goes to DIR/NAME through its own OutputFolder, as a single run
// writes its folder, with pair.json last: the pair's row of the table and
// the options used. A folder holding pair.json is a complete pair: skipped,
// or refused when it was done with other options than this run's, unless
// `force`. A pair that another run is writing is waited for.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "output/initial_field.h"
#include "pipeline/match.h"
#include "pipeline/match_workspace.h"
#include "pipeline/rebuild.h"

namespace patchfield::tool {

// The columns of batch.csv, one cell each in a row.
extern const std::vector<std::string> kBatchColumns;
enum BatchColumn {
  kName,
  kA,
  kB,
  kAHeight,
  kAWidth,
  kBHeight,
  kBWidth,
  kSeconds,
  kMeanSsd,
  kStatus,  // "done", "skipped" or "failed"
  kMessage
};
using BatchRow = std::vector<std::string>;

struct BatchPair {
  std::string a, b, name;  // b empty: A against itself (MatchOptions::same_image)
};

// What every pair of a batch shares.
struct PairSettings {
  std::string output;    // DIR
  MatchOptions options;  // checked; threads and memory as each pair gets them
  std::vector<std::string> only;  // the outputs to write, as select_outputs() takes them
  bool no_pictures = false;
  bool no_report = false;
  double flow_scale = 0, error_scale = 0;  // of offsets.png and error.png; 0: their own
  RebuildOptions voting;                   // of rebuilt.png
  int64_t max_pixels = 0;                  // of an image read; 0: the reader's default
  std::function<void(const std::string&)> notice;  // what the reader changed, or none
  bool force = false;                               // redo complete pairs
  // Each pair of a unit starts from the field of the pair before, when that
  // pair's B is this pair's A.
  bool warm_start = true;
  // Masks and a warm start that every pair takes (Python's batch.run), each
  // checked against the pair's images: a pair they do not fit fails. A mask
  // is column-major, nonzero = allowed, as MatchOptions::mask_a and mask_b;
  // the warm start replaces the field carried from the pair before.
  struct Mask {
    const uint8_t* allowed = nullptr;  // none
    int32_t rows = 0, cols = 0;
  };
  Mask mask_a, mask_b;
  InitialField initial;
};

// What the pairs of a unit hand on to the next, in order on one worker: the
// last image read, so that a sequence reads each frame once, and the last
// pair's field. Start each unit with a fresh one.
class PairCarry {
 public:
  PairCarry();
  ~PairCarry();
  PairCarry(PairCarry&&) noexcept;
  PairCarry& operator=(PairCarry&&) noexcept;
  struct State;
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// One pair into settings.output/NAME: reads the images, matches, writes the
// files and pair.json, and returns the pair's row. A failure is the row's
// message (status "failed"); only an interruption (Interrupted) is thrown.
// `workspace` is the worker's, kept across all its pairs (its buffers and
// the last B's projections; the field does not depend on it).
BatchRow run_pair(const BatchPair& pair, const PairSettings& settings, PairCarry& carry,
                  MatchWorkspace& workspace);

// The table's text (a header of kBatchColumns, a line per row) put in place
// of `path` in one step, then its index page beside it (report.h:
// DIR/index.html for DIR/batch.csv).
void write_table(const std::string& path, const std::vector<BatchRow>& rows);

// The rows of a table that write_table() wrote (the header checked and left
// out). Throws std::runtime_error naming the file for another file.
std::vector<BatchRow> read_table(const std::string& path);

}  // namespace patchfield::tool
