// patchfield: the command-line face of the toolkit.
//   patchfield match A.png B.png [options] -o OUT/
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "pipeline/match.h"
#include "tools/image_io/image_io.h"
#include "tools/patchfield/errors.h"
#include "tools/patchfield/output_folder.h"
#include "tools/patchfield/outputs.h"

namespace {

using namespace patchfield;
using patchfield::io::Image;
using tool::UsageError;

const char* const kExitStatus =
    "Exit status: 0 success; 1 a run that failed (an unreadable or refused image, an output that "
    "cannot be written, another run writing the same output); 2 a usage error (an unknown option or "
    "subcommand, a bad option value, a missing argument, an empty or unusable output path). A run "
    "stopped by SIGINT, SIGTERM or SIGHUP leaves the output folder as it was and ends by that signal.";

struct Arguments {
  std::string a_path, b_path, output;
  MatchOptions options;
  std::string colour = "luma";
  int64_t max_pixels = io::kDefaultMaxPixels;
  std::vector<std::string> only;
  bool no_pictures = false;
  bool quiet = false;
  bool progress = false;
  double flow_scale = 0, error_scale = 0;
  RebuildOptions voting;
};

// Progress lines on standard error, with the seconds since the start.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
  void operator()(const std::string& what) const {
    if (!shown_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::fprintf(stderr, "patchfield: %7.2f s  %s\n", seconds, what.c_str());
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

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

ImageView view(const Image& image) {
  return ImageView{image.pixels.data(), image.rows, image.cols, image.channels};
}

// Option values that no image could serve are usage errors, found before any
// image is read: the options go through match()'s checks with a stand-in
// grey image large enough for every value those checks allow (they read no
// pixel), so that only the values out of range are refused here.
void refuse_bad_option_values(const MatchOptions& options) {
  static const uint8_t pixel = 0;
  const ImageView stand_in{&pixel, 2100, 2100, 1};
  MatchOptions values = options;
  values.max_memory = INT64_MAX;  // what a run needs depends on the images: checked with them
  try {
    validate_match(stand_in, stand_in, values);
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

int run_match(const Arguments& args) {
  if (args.output.empty()) throw UsageError("--output is empty: name the output folder");
  const std::vector<tool::OutputKind> outputs = tool::select_outputs(args.only, args.no_pictures);
  MatchOptions options = args.options;
  options.colour = args.colour == "rgb" ? ColourHandling::rgb : ColourHandling::luma_chroma;
  refuse_bad_option_values(options);
  tool::OutputFolder folder(args.output, tool::output_files());

  const Progress progress(!args.quiet && (args.progress || isatty(STDERR_FILENO)));
  io::ReadOptions reading;
  reading.max_pixels = args.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  if (!args.quiet) reading.notice = [](const std::string& text) { std::cerr << "patchfield: note: " << text << "\n"; };
  progress("reading " + args.a_path);
  const Image a = io::read_image(args.a_path, reading);
  tool::check_interrupt();
  if (!options.same_image) progress("reading " + args.b_path);
  const Image b = options.same_image ? Image{} : io::read_image(args.b_path, reading);
  tool::check_interrupt();
  const ImageView b_view = options.same_image ? view(a) : view(b);
  validate_match(view(a), b_view, options);

  options.progress = [&progress](MatchStage stage, int32_t done, int32_t total) {
    tool::check_interrupt();
    progress(stage_text(stage, done, total));
  };
  const Field field = match(view(a), b_view, options);
  tool::check_interrupt();

  const Image& target = options.same_image ? a : b;
  const tool::MatchRun run{args.a_path, options.same_image ? args.a_path : args.b_path, a, target, options, field,
                           args.flow_scale, args.error_scale, args.voting};
  tool::write_outputs(folder, outputs, run, [&](const std::string& file) { progress("writing " + file); });
  progress("done");
  if (!args.quiet) {
    std::cout << tool::summary_text(run) << "written to " << args.output << ":";
    for (const tool::OutputKind& kind : outputs) std::cout << " " << kind.file;
    std::cout << "\n";
  }
  return 0;
}

// The text of --help's list of outputs, from the table the run writes by.
std::string outputs_help() {
  std::string text;
  for (const tool::OutputKind& kind : tool::output_kinds()) {
    std::string name = "  " + std::string(kind.file);
    name.resize(std::max<std::size_t>(name.size() + 1, 22), ' ');
    text += name + kind.description + " (--only " + kind.key + ")\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  tool::catch_interrupts();
  const std::string version = std::string("patchfield ") + PATCHFIELD_VERSION;
  CLI::App app{"patchfield: dense nearest-neighbour fields between images"};
  app.require_subcommand(1);
  app.set_version_flag("--version", version);
  app.footer(kExitStatus);
  Arguments args;
  CLI::App* cmd = app.add_subcommand("match", "match the patches of image A with those of image B");
  cmd->set_version_flag("--version", version);
  cmd->footer(
      "For every patch of A, find the most similar patches of B (or of A itself with --self), "
      "and write the field and pictures of it into the output folder, which a run replaces as a whole "
      "(a folder holding other files is refused):\n" +
      outputs_help() + "\n" + kExitStatus);
  MatchOptions& o = args.options;
  cmd->add_option("A", args.a_path, "image A (PNG, JPEG, TIFF, PGM/PPM, BMP, ...; grey or colour)")->required();
  cmd->add_option("B", args.b_path, "image B, with the same number of channels as A");
  cmd->add_option("-o,--output", args.output, "output folder (created, or replaced as a whole)")->required();
  cmd->add_option("-p,--patch", o.patch_side, "patch side: 4, 8 or 16")->capture_default_str();
  cmd->add_option("-k,--matches", o.k, "matches reported per patch")->capture_default_str();
  cmd->add_option("--list", o.list_length,
                  "matches the search keeps per patch while it runs, at least k (0: the larger of 4 and 2k)")
      ->capture_default_str();
  cmd->add_option("-i,--iterations", o.iterations,
                  "iterations, each re-hashing with new random offsets and searching down and up (0: 2)")->capture_default_str();
  cmd->add_option("--kernels", o.kernels,
                  "Walsh-Hadamard kernels per grey or luma channel (0: 16 for patch side 4, else 32)")
      ->capture_default_str();
  cmd->add_option("--chroma-kernels", o.chroma_kernels,
                  "kernels per chroma channel of a colour image (0: a quarter of --kernels)")->capture_default_str();
  cmd->add_option("--colour,--color", args.colour,
                  "colour images: 'luma' projects a luma and two chroma planes, 'rgb' the three "
                  "colour planes with --kernels each")
      ->check(CLI::IsMember({"luma", "rgb"}))->capture_default_str();
  cmd->add_option("--table-bits", o.table_bits, "2^bits hash bins (0: about 4 patch positions per bin, from 8 to 20 bits)")
      ->capture_default_str();
  cmd->add_option("--seed", o.seed, "seed of the random hash offsets")->capture_default_str();
  cmd->add_flag("--four-way", o.four_way_propagation,
                "four-way propagation (patch side 4 or 8): a neighbour's match is also tried shifted against "
                "the scan and across it, so matches spread through rotated or deformed regions; the matches "
                "stay translations. On Klimt against its 45-degree rotation: mean patch SSD 4 % lower, "
                "2.3 times the time");
  cmd->add_flag("--rotation", o.four_way_propagation, "former name of --four-way")->group("");
  cmd->add_flag("--self", o.same_image, "match A against itself (no B), keeping matches --min-distance away");
  CLI::Option* min_distance = cmd->add_option(
      "--min-distance", o.min_distance,
      "with --self: refuse matches fewer than this many rows and columns away (default: the patch side; "
      "0 is refused, since every patch matches itself)");
  cmd->add_option("--threads", o.threads,
                  "threads of every stage (0: OMP_NUM_THREADS when set, else the processors this process may use); "
                  "the field does not depend on it")->capture_default_str();
  cmd->add_flag("--sequential", o.sequential,
                "search one position after another over all of A, as the search modules and the Octave driver do, "
                "instead of in strips that threads share");
  cmd->add_option_function<double>("--max-memory", [&o](double mib) { o.max_memory = static_cast<int64_t>(mib * 1048576.0); },
                  "refuse a run estimated to need more memory than this many MiB (default: 3/4 of the physical memory)");
  cmd->add_option("--max-pixels", args.max_pixels,
                  "refuse images of more pixels, from their header, before decoding them")
      ->check(CLI::PositiveNumber)->capture_default_str();
  cmd->add_option("--only", args.only, "write only these outputs, by key or file name (e.g. --only rows,cols,ssd)")
      ->delimiter(',');
  cmd->add_flag("--no-pictures", args.no_pictures, "write no .png picture");
  cmd->add_option("--flow-scale", args.flow_scale,
                  "offsets.png: the offset length in pixels drawn at full colour (default: the 99th "
                  "percentile of the offsets; fix it to compare runs)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--error-scale", args.error_scale,
                  "error.png: the RMS pixel error drawn white (default: the 99th percentile of the "
                  "errors; fix it to compare runs)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--vote-k", args.voting.k,
                  "rebuilt.png: the matches of each patch that vote, the best first (1 to --matches)")
      ->check(CLI::PositiveNumber)->capture_default_str();
  cmd->add_option("--vote-sigma", args.voting.sigma,
                  "rebuilt.png: weigh each vote by exp(-SSD / (2 sigma^2 patch^2)), sigma an RMS pixel error "
                  "(0: every vote weighs the same)")
      ->check(CLI::NonNegativeNumber)->capture_default_str();
  CLI::Option* quiet = cmd->add_flag("-q,--quiet", args.quiet, "print nothing but errors");
  cmd->add_flag("--progress", args.progress,
                "show every stage on standard error even when it is not a terminal (it is shown on a terminal)")
      ->excludes(quiet);

  // "patchfield frobnicate" names the unknown subcommand, where the parser
  // would speak of an unexpected argument.
  if (argc > 1 && argv[1][0] != '-') {
    const std::vector<CLI::App*> known = app.get_subcommands([](const CLI::App*) { return true; });
    std::string names;
    bool found = false;
    for (const CLI::App* sub : known) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      found = found || sub->check_name(argv[1]);
    }
    if (!found) {
      std::cerr << "patchfield: unknown subcommand '" << argv[1] << "'; the subcommands are: " << names
                << "\nRun with --help for more information.\n";
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;  // --help and --version succeed; every parse error is a usage error
  }
  try {
    if (o.same_image && !args.b_path.empty())
      throw UsageError("--self matches A against itself: give no image B");
    if (!o.same_image && args.b_path.empty())
      throw UsageError("image B is missing (or use --self to match A against itself)");
    if (args.voting.k > o.k)
      throw UsageError("--vote-k is " + std::to_string(args.voting.k) + ": at most --matches, " + std::to_string(o.k));
    if (!o.same_image && min_distance->count() > 0)
      throw UsageError("--min-distance needs --self");
    if (o.same_image && min_distance->count() > 0 && o.min_distance == 0)
      throw UsageError("--min-distance is 0: with --self every patch would match itself; "
                                  "give at least 1 (the default is the patch side)");
    return run_match(args);
  } catch (const UsageError& e) {
    std::cerr << "patchfield: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  } catch (const tool::Interrupted& e) {
    std::cerr << "patchfield: " << e.what() << "; " << (args.output.empty() ? "the output" : args.output)
              << " is left as it was\n";
    tool::end_by_signal(e.signal);
  } catch (const std::exception& e) {
    std::cerr << "patchfield: " << e.what() << "\n";
    return 1;
  }
}
