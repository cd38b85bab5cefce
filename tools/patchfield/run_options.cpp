#include "tools/patchfield/run_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <variant>

#include "pipeline/match_options.h"  // default_threads
#include "pipeline/option_table.h"
#include "output/errors.h"

namespace patchfield::tool {
namespace {

// CLI11's own range checks take NaN and print the largest double in full;
// these say what the option takes. A text that is no number is left to the
// conversion, which names it.
CLI::Validator finite_number(bool zero_allowed) {
  return CLI::Validator(
      [zero_allowed](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "";
        if (std::isfinite(value) && (value > 0 || (zero_allowed && value == 0))) return "";
        return text + " is not a finite number " + (zero_allowed ? "of 0 or more" : "above 0");
      },
      zero_allowed ? "NONNEGATIVE" : "POSITIVE");
}
const CLI::Validator kPositive = finite_number(false), kNotNegative = finite_number(true);

// MiB as bytes: a positive value is at least a byte, and a limit beyond the
// bytes that int64 counts is no limit.
int64_t mebibytes(double mib) {
  const double bytes = std::ceil(mib * 1048576.0);
  return bytes >= 9.2e18 ? INT64_MAX : static_cast<int64_t>(bytes);
}

// The long flag of an option of the table ("--patch" of "-p,--patch"), or
// nullptr for an option the tool has no flag for.
const char* long_flag(const OptionEntry& entry) {
  static std::deque<std::string> flags;  // the names stay where they are
  if (entry.tool.empty()) return nullptr;
  return flags.emplace_back(entry.tool.substr(entry.tool.rfind(',') + 1)).c_str();
}

// A flag or an option of the field run, as the option table declares it.
void add_table_option(CLI::App& cmd, const OptionEntry& entry, RunArguments& args) {
  MatchOptions& o = args.options;
  if (entry.kind == OptionKind::choice) {  // the colour handling, read as its word
    cmd.add_option(entry.tool, args.colour, entry.help)
        ->check(CLI::IsMember(entry.choices))
        ->capture_default_str();
    return;
  }
  if (entry.kind == OptionKind::mebibytes) {
    const auto bytes = std::get<int64_t MatchOptions::*>(entry.member);
    cmd.add_option_function<double>(
           entry.tool, [&o, bytes](double mib) { o.*bytes = mebibytes(mib); }, entry.help)
        ->check(kNotNegative);
    return;
  }
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, bool MatchOptions::*>) {
          cmd.add_flag(entry.tool, o.*member, entry.help);
          if (!entry.tool_former.empty())
            cmd.add_flag(entry.tool_former, o.*member, "former name of " + entry.tool)->group("");
        } else if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                             std::is_same_v<Member, uint32_t MatchOptions::*>) {
          CLI::Option* option = cmd.add_option(entry.tool, o.*member, entry.help);
          if (has_given_default(entry))
            option->capture_default_str();
          else if (default_value(entry) < 0)  // unset by a negative value, which no caller gives
            option->check(kNotNegative);
        } else {
          throw std::logic_error("the tool has no flag of the kind of " + entry.key);
        }
      },
      entry.member);
}

}  // namespace

const OptionNames& tool_option_names() {
  static const OptionNames names = [] {
    OptionNames n = option_names(long_flag);
    n.initial_field = "field of --init";
    n.initial_k = "the k of --init";
    return n;
  }();
  return names;
}

void add_run_options(CLI::App& cmd, RunArguments& args) {
  for (const OptionEntry& entry : option_table())
    if ((entry.shown_in & kTool) && entry.kind != OptionKind::mask && entry.kind != OptionKind::field)
      add_table_option(cmd, entry, args);
  args.min_distance = cmd.get_option(option_entry("min_distance").tool);
  cmd.add_option("--max-pixels", args.max_pixels,
                 "refuse images of more pixels, from their header, before decoding them")
      ->check(kPositive)
      ->capture_default_str();
  cmd.add_option("--only", args.only,
                 "write only these outputs, by key or file name (e.g. --only rows,cols,ssd)")
      ->delimiter(',');
  cmd.add_flag("--no-pictures", args.no_pictures, "write no .png picture");
  cmd.add_flag("--no-report", args.no_report, "write no report.html");
  cmd.add_option("--flow-scale", args.flow_scale,
                 "offsets.png: the offset length in pixels drawn at full colour (default: the 90th "
                 "percentile of the offsets; fix it to compare runs)")
      ->check(kPositive);
  cmd.add_option("--error-scale", args.error_scale,
                 "error.png: the RMS pixel error drawn white (default: the 99th percentile of the "
                 "errors; fix it to compare runs)")
      ->check(kPositive);
  cmd.add_option(
         "--vote-k", args.voting.k,
         "rebuilt.png: the matches of each patch that vote, the best first (1 to --matches)")
      ->check(kPositive)
      ->capture_default_str();
  cmd.add_option(
         "--vote-sigma", args.voting.sigma,
         "rebuilt.png: weigh each vote by exp(-SSD / (2 sigma^2 patch^2)), sigma an RMS pixel error "
         "(0: every vote weighs the same)")
      ->check(kNotNegative)
      ->capture_default_str();
  CLI::Option* quiet = cmd.add_flag("-q,--quiet", args.quiet, "print nothing but errors");
  cmd.add_flag(
         "--progress", args.progress,
         "show the progress on standard error even when it is not a terminal (it is shown on a terminal)")
      ->excludes(quiet);
}

void check_run_arguments(const RunArguments& args, bool has_b) {
  const bool self = args.options.same_image;
  const bool distance_given = args.min_distance && args.min_distance->count() > 0;
  if (self && has_b) throw UsageError("--self matches A against itself: give no image B");
  if (!self && !has_b)
    throw UsageError("image B is missing (or use --self to match A against itself)");
  // A --matches out of range is refused by its own check, naming it.
  if (args.options.k >= 1 && args.voting.k > args.options.k)
    throw UsageError("--vote-k is " + std::to_string(args.voting.k) + ": at most --matches, " +
                     std::to_string(args.options.k));
  if (!self && distance_given) throw UsageError("--min-distance needs --self");
  if (self && distance_given && args.options.min_distance == 0)
    throw UsageError(
        "--min-distance is 0: with --self every patch would match itself; "
        "give at least 1 (the default is the patch side)");
}

// Option values that no image could serve are usage errors, found before any
// image is read: the options go through match()'s checks with a stand-in
// grey image large enough for every value those checks allow (they read no
// pixel), so that only the values out of range are refused here.
MatchOptions checked_match_options(const RunArguments& args) {
  MatchOptions options = args.options;
  options.colour =
      static_cast<ColourHandling>(choice_index(option_entry("colour"), args.colour));  // checked
  static const uint8_t pixel = 0;
  const ImageView stand_in{&pixel, 2100, 2100, 1};
  MatchOptions values = options;
  values.max_memory = INT64_MAX;  // what a run needs depends on the images: checked with them
  try {
    validate_match(stand_in, stand_in, values, tool_option_names());
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  return options;
}

io::ReadOptions reading_options(const RunArguments& args) {
  io::ReadOptions reading;
  reading.max_pixels = args.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  reading.check_interrupt = check_interrupt;
  reading.threads = args.options.threads > 0 ? args.options.threads : default_threads();
  if (!args.quiet)
    reading.notice = [](const std::string& text) {
      std::cerr << "patchfield: note: " + text + "\n";  // one write: A and B are read side by side
    };
  return reading;
}

std::vector<uint8_t> read_mask(const std::string& path, const std::string& label,
                               const io::Image& image, const io::ReadOptions& reading) {
  const io::Image mask = io::read_image(path, reading);
  if (mask.rows != image.rows || mask.cols != image.cols)
    throw std::invalid_argument(label + " " + path + " is " + std::to_string(mask.rows) + " x " +
                                std::to_string(mask.cols) +
                                " pixels (rows x columns); it must have the size of its image, " +
                                std::to_string(image.rows) + " x " + std::to_string(image.cols));
  const std::size_t plane = static_cast<std::size_t>(mask.rows) * mask.cols;
  std::vector<uint8_t> set(plane, 0);
  for (int32_t ch = 0; ch < mask.channels; ++ch)
    for (std::size_t i = 0; i < plane; ++i) set[i] |= mask.pixels[i + plane * ch] != 0;
  return set;
}

bool progress_shown(const RunArguments& args) {
  // Quiet wins over everything else. The terminal test is on standard error, where the lines go,
  // so redirecting standard output does not hide them.
  return !args.quiet && (args.progress || isatty(STDERR_FILENO));
}

Progress::Progress(bool shown)
    : shown_(shown), terminal_(isatty(STDERR_FILENO) != 0), start_(std::chrono::steady_clock::now()) {}

double Progress::seconds() const {
  // Counts from the construction of the object; the steady clock is unaffected by changes to the
  // system time.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::operator()(const std::string& what) const {
  last_ = what;
  if (!shown_) return;
  std::fprintf(stderr, "%spatchfield: %7.2f s  %s\n", updated_ ? "\r\033[K" : "", seconds(),
               what.c_str());
  updated_ = false;
  std::fflush(stderr);
}

void Progress::update(const std::string& what) const {
  if (!shown_ || !terminal_) return;
  std::fprintf(stderr, "\rpatchfield: %7.2f s  %s\033[K", seconds(), what.c_str());
  updated_ = true;
  std::fflush(stderr);
}

StageStep stage_step(MatchStage stage, int32_t done, int32_t total, int32_t iterations) {
  switch (stage) {
    case MatchStage::projections: return {"projections"};
    case MatchStage::hashing: return {"hashing"};
    case MatchStage::search: {
      // Every iteration has the same units; the last unit ends the last one.
      const int32_t units = std::max(1, total / std::max(1, iterations));
      const int32_t iteration = std::min(done / units, std::max(1, iterations) - 1);
      const int32_t percent = int32_t(int64_t(done - iteration * units) * 100 / units);
      std::string text = "search, iteration " + std::to_string(iteration + 1) + " of " +
                         std::to_string(iterations);
      if (percent == 0) return {text};
      return {text + ", " + std::to_string(percent) + " %", false};
    }
    case MatchStage::error: return {"patch errors"};
    case MatchStage::exact:
      return {"exact field, " + std::to_string(done) + " of " + std::to_string(total) + " tiles",
              done == 0};
  }
  return {""};
}

}  // namespace patchfield::tool
