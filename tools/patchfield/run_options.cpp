#include "tools/patchfield/run_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <variant>

#include "pipeline/option_table.h"
#include "tools/patchfield/errors.h"

namespace patchfield::tool {
namespace {

// A flag or an option of the field run, as the option table declares it.
void add_table_option(CLI::App& cmd, const OptionSpec& spec, RunArguments& args) {
  MatchOptions& o = args.options;
  if (spec.kind == OptionKind::choice) {  // the colour handling, read as its word
    cmd.add_option(spec.tool, args.colour, spec.help)
        ->check(CLI::IsMember(spec.choices))
        ->capture_default_str();
    return;
  }
  if (spec.kind == OptionKind::mebibytes) {
    const auto bytes = std::get<int64_t MatchOptions::*>(spec.member);
    cmd.add_option_function<double>(
        spec.tool, [&o, bytes](double mib) { o.*bytes = static_cast<int64_t>(mib * 1048576.0); },
        spec.help);
    return;
  }
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, bool MatchOptions::*>) {
          cmd.add_flag(spec.tool, o.*member, spec.help);
          if (!spec.tool_former.empty())
            cmd.add_flag(spec.tool_former, o.*member, "former name of " + spec.tool)->group("");
        } else if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                             std::is_same_v<Member, uint32_t MatchOptions::*>) {
          CLI::Option* option = cmd.add_option(spec.tool, o.*member, spec.help);
          if (has_given_default(spec))
            option->capture_default_str();
          else if (default_value(spec) < 0)  // unset by a negative value, which no caller gives
            option->check(CLI::NonNegativeNumber);
        } else {
          throw std::logic_error("the tool has no flag of the kind of " + spec.key);
        }
      },
      spec.member);
}

}  // namespace

void add_run_options(CLI::App& cmd, RunArguments& args) {
  for (const OptionSpec& spec : option_table())
    if ((spec.shown_in & kTool) && spec.kind != OptionKind::mask && spec.kind != OptionKind::field)
      add_table_option(cmd, spec, args);
  args.min_distance = cmd.get_option(option_spec("min_distance").tool);
  cmd.add_option("--max-pixels", args.max_pixels,
                 "refuse images of more pixels, from their header, before decoding them")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  cmd.add_option("--only", args.only,
                 "write only these outputs, by key or file name (e.g. --only rows,cols,ssd)")
      ->delimiter(',');
  cmd.add_flag("--no-pictures", args.no_pictures, "write no .png picture");
  cmd.add_option("--flow-scale", args.flow_scale,
                 "offsets.png: the offset length in pixels drawn at full colour (default: the 90th "
                 "percentile of the offsets; fix it to compare runs)")
      ->check(CLI::PositiveNumber);
  cmd.add_option("--error-scale", args.error_scale,
                 "error.png: the RMS pixel error drawn white (default: the 99th percentile of the "
                 "errors; fix it to compare runs)")
      ->check(CLI::PositiveNumber);
  cmd.add_option(
         "--vote-k", args.voting.k,
         "rebuilt.png: the matches of each patch that vote, the best first (1 to --matches)")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  cmd.add_option(
         "--vote-sigma", args.voting.sigma,
         "rebuilt.png: weigh each vote by exp(-SSD / (2 sigma^2 patch^2)), sigma an RMS pixel error "
         "(0: every vote weighs the same)")
      ->check(CLI::NonNegativeNumber)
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
  if (args.voting.k > args.options.k)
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
  options.colour = args.colour == "rgb" ? ColourHandling::rgb : ColourHandling::luma_chroma;
  static const uint8_t pixel = 0;
  const ImageView stand_in{&pixel, 2100, 2100, 1};
  MatchOptions values = options;
  values.max_memory = INT64_MAX;  // what a run needs depends on the images: checked with them
  try {
    validate_match(stand_in, stand_in, values);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
  return options;
}

io::ReadOptions reading_options(const RunArguments& args) {
  io::ReadOptions reading;
  reading.max_pixels = args.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  if (!args.quiet)
    reading.notice = [](const std::string& text) {
      std::cerr << "patchfield: note: " << text << "\n";
    };
  return reading;
}

bool progress_shown(const RunArguments& args) {
  return !args.quiet && (args.progress || isatty(STDERR_FILENO));
}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::operator()(const std::string& what) const {
  if (!shown_) return;
  std::fprintf(stderr, "patchfield: %7.2f s  %s\n", seconds(), what.c_str());
  std::fflush(stderr);
}

std::string stage_text(MatchStage stage, int32_t done, int32_t total) {
  switch (stage) {
    case MatchStage::projections: return "projections";
    case MatchStage::hashing: return "hashing";
    case MatchStage::search:
      return "search, iteration " + std::to_string(done + 1) + " of " + std::to_string(total);
    case MatchStage::error: return "patch errors";
  }
  return "";
}

}  // namespace patchfield::tool
