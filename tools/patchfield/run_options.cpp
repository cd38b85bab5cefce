#include "tools/patchfield/run_options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "tools/patchfield/errors.h"

namespace patchfield::tool {

void add_run_options(CLI::App& cmd, RunArguments& args) {
  MatchOptions& o = args.options;
  cmd.add_option("-p,--patch", o.patch_side, "patch side: 4, 8 or 16")->capture_default_str();
  cmd.add_option("-k,--matches", o.k, "matches reported per patch")->capture_default_str();
  cmd.add_option(
         "--list", o.list_length,
         "matches the search keeps per patch while it runs, at least k (0: the larger of 4 and 2k)")
      ->capture_default_str();
  cmd.add_option(
         "-i,--iterations", o.iterations,
         "iterations, each re-hashing with new random offsets and searching down and up (0: 1, with --sequential 2)")
      ->capture_default_str();
  cmd.add_option(
         "--kernels", o.kernels,
         "Walsh-Hadamard kernels per grey or luma channel (0: 16 for patch side 4, else 32)")
      ->capture_default_str();
  cmd.add_option("--chroma-kernels", o.chroma_kernels,
                 "kernels per chroma channel of a colour image (0: a quarter of --kernels)")
      ->capture_default_str();
  cmd.add_option("--colour,--color", args.colour,
                 "colour images: 'luma' projects a luma and two chroma planes, 'rgb' the three "
                 "colour planes with --kernels each")
      ->check(CLI::IsMember({"luma", "rgb"}))
      ->capture_default_str();
  cmd.add_option("--table-bits", o.table_bits,
                 "2^bits hash bins (0: about 4 patch positions per bin, from 8 to 20 bits)")
      ->capture_default_str();
  cmd.add_option("--seed", o.seed, "seed of the random hash offsets")->capture_default_str();
  cmd.add_flag(
      "--four-way", o.four_way_propagation,
      "four-way propagation (patch side 4 or 8): a neighbour's match is also tried shifted against "
      "the scan and across it, so matches spread through rotated or deformed regions; the matches "
      "stay translations; each position tries more candidates, so the search takes longer");
  cmd.add_flag("--rotation", o.four_way_propagation, "former name of --four-way")->group("");
  cmd.add_flag("--self", o.same_image,
               "match A against itself (no B), keeping matches --min-distance away");
  args.min_distance = cmd.add_option(
      "--min-distance", o.min_distance,
      "with --self: refuse matches fewer than this many rows and columns away (default: the patch side; "
      "0 is refused, since every patch matches itself)");
  cmd.add_flag(
      "--exact", o.exact,
      "the true nearest field: every allowed patch of B measured, by box sums over every displacement "
      "on all threads (for ground truth and small images)");
  cmd.add_option(
         "--max-offset", o.max_offset,
         "search window: every match lies at most this many pixels (rows and columns) from its patch's "
         "position, or for images of different sizes from its proportional position in B")
      ->check(CLI::NonNegativeNumber);
  cmd.add_option(
         "--threads", o.threads,
         "threads of every stage (0: OMP_NUM_THREADS when set, else the processors this process may use); "
         "the field does not depend on it")
      ->capture_default_str();
  cmd.add_flag(
      "--sequential", o.sequential,
      "search one position after another over all of A, as the search modules and the Octave driver do, "
      "instead of in strips that threads share");
  cmd.add_option_function<double>(
      "--max-memory", [&o](double mib) { o.max_memory = static_cast<int64_t>(mib * 1048576.0); },
      "refuse a run estimated to need more memory than this many MiB (default: 3/4 of the physical memory)");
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
