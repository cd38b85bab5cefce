// The options of a matching run, which `patchfield match` and every pair of
// `patchfield batch` share: one definition of the command-line options, of
// their checks and of what they become (MatchOptions, reading options, the
// outputs to write).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "pipeline/rebuild.h"
#include "tools/image_io/image_io.h"
#include "output/outputs.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace patchfield::tool {

struct RunArguments {
  MatchOptions options;
  std::string colour = "luma";
  int64_t max_pixels = io::kDefaultMaxPixels;
  std::vector<std::string> only;
  bool no_pictures = false;
  bool full_size = false;  // match's --full-size: the arrays of A's pixels
  bool no_report = false;
  bool quiet = false;
  bool progress = false;
  double flow_scale = 0, error_scale = 0;
  RebuildOptions voting;                      // of rebuilt.png
  const CLI::Option* min_distance = nullptr;  // to tell a given --min-distance from the default
};

// Adds the options of a run (patch, k, iterations, ..., outputs, -q,
// --progress) to a subcommand, writing into `args`.
void add_run_options(CLI::App& command, RunArguments& args);

// The command-line names of match()'s options, for validate_match.
const OptionNames& tool_option_names();

// The options as match() takes them. Throws UsageError for values that no
// image could serve, before any image is read.
MatchOptions checked_match_options(const RunArguments& args);
// Throws UsageError for options that do not go together. `has_b` tells
// whether the command names image B (a batch pair does unless --self).
void check_run_arguments(const RunArguments& args, bool has_b);

io::ReadOptions reading_options(const RunArguments& args);

bool progress_shown(const RunArguments& args);

// A mask image of the image's size as one plane: a pixel is set when any of
// its channels is nonzero. `label` names it in the refusal ("--mask-a").
std::vector<uint8_t> read_mask(const std::string& path, const std::string& label,
                               const io::Image& image, const io::ReadOptions& reading);

// Progress lines on standard error, with the seconds since the start. The
// last line is kept, shown or not, for a message about what failed.
class Progress {
 public:
  explicit Progress(bool shown);
  void operator()(const std::string& what) const;
  // The state within a step, shown on a terminal only, in place: the next
  // line or state replaces it.
  void update(const std::string& what) const;
  double seconds() const;
  const std::string& last() const { return last_; }

 private:
  bool shown_, terminal_;
  std::chrono::steady_clock::time_point start_;
  mutable std::string last_;
  mutable bool updated_ = false;  // a state stands on the terminal's last line
};

// A call of match()'s progress hook in words: `text`, and whether it starts
// a step (a stage or a search iteration) rather than telling how far one
// is. `iterations` are the run's search iterations.
struct StageStep {
  std::string text;
  bool starts = true;
};
StageStep stage_step(MatchStage stage, int32_t done, int32_t total, int32_t iterations);

}  // namespace patchfield::tool
