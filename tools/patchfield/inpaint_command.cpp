/*
 * Registers the inpaint subcommand with CLI11 and runs it. The parser writes into an
 * InpaintArguments that the caller owns, and run_inpaint reads it after the parse: it loads the
 * image and the masks, lets inpaint() fill a copy of the image, and puts the result in place as a
 * PNG. One summary text serves both the HTML page and standard output under --verbose. Interrupt
 * checks stand between the steps, and the PNG goes out before the page, so a page that cannot be
 * written still leaves the filled image.
 */
#include "tools/patchfield/inpaint_command.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "pipeline/option_table.h"
#include "tools/image_io/image_io.h"
#include "output/errors.h"
#include "output/output_folder.h"
#include "output/report.h"
#include "pipeline/match_options.h"  // default_threads
#include "tools/patchfield/run_options.h"

namespace patchfield::tool {
namespace {

// Patch side, levels and matches are taken from the report, not from the arguments, because an
// argument may be 0 for a choice left to the run or a side that gets replaced. Only the seed is
// printed from the options.
std::string summary(const InpaintArguments& args, const io::Image& image,
                    const InpaintReport& report) {
  std::ostringstream text;
  text << "image: " << args.image << " (" << image.cols << " x " << image.rows << ", "
       << image.channels << (image.channels == 1 ? " channel" : " channels") << ")\n"
       << "hole: " << args.mask << " (" << report.hole_pixels << " pixels)\n"
       << "copied from: " << report.source_pixels << " pixels"
       << (args.source_mask.empty() ? "" : " (outside " + args.source_mask + ")") << "\n"
       << "patch side: " << report.patch_side << "\nlevels: " << report.levels
       << "\nmatches voting per patch: " << report.k << "\nseed: " << args.options.seed << "\n";
  text << "objective (mean patch SSD per pixel and channel, coarsest level first):\n";
  // One line per level with its values in order; l + 1 counts the levels from 1, as the progress
  // messages of run_inpaint do.
  for (std::size_t l = 0; l < report.objective.size(); ++l) {
    text << "  level " << l + 1 << ":";
    for (const double value : report.objective[l]) {
      // snprintf is told the buffer's size, so a huge value is cut short and cannot run past the
      // end; 12.5 comes out as " 12.50".
      char number[32];
      std::snprintf(number, sizeof number, " %.2f", value);
      text << number;
    }
    text << "\n";
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", report.seconds);
  text << "seconds: " << seconds << "\n";
  return text.str();
}

}  // namespace

// The options hold references into args, so args must stay where it is until the parse is over.
// capture_default_str() reads the values as they are now, so a default changed later would not
// show in the help.
CLI::App* add_inpaint_command(CLI::App& app, InpaintArguments& args) {
  CLI::App* cmd = app.add_subcommand("inpaint", "fill the hole of a mask from the rest of the image");
  cmd->footer(
      "Every pixel where MASK is nonzero (in any channel) is rebuilt from patches of the rest of the "
      "image, from a coarse copy of the image up to the full size; every other pixel keeps its "
      "value. OUT is written as a PNG, replacing a file of that name in one step. A patch side "
      "other than 4, 8 or 16 is replaced by the nearest of these (halfway: the larger), with a "
      "note. The result depends on the seed, not on the threads. Beside OUT, OUT's name with .html "
      "(filled.png: filled.html) is a page that shows the image before and after (--no-report: "
      "none; docs/report.md). See docs/inpaint.md.\n"
      "  patchfield inpaint photo.png hole.png -o filled.png\n"
      "Exit status: 0 success; 1 a run that failed (an unreadable image, a mask of another size, "
      "a hole with too little known region around it, an output that cannot be written); 2 a "
      "usage error.");
  cmd->add_option("IMAGE", args.image, "the image (PNG, JPEG, TIFF, ...; grey or colour)")
      ->required();
  cmd->add_option("MASK", args.mask, "the hole: nonzero pixels are filled")->required();
  cmd->add_option("-o,--output", args.output, "the completed image (PNG)")->required();
  cmd->add_option("--source-mask", args.source_mask,
                  "pixels never copied from (nonzero), an image of the image's size");
  // The range is wider than the three sides the help names: 10 passes the parser and goes on to
  // inpaint() as it stands.
  cmd->add_option(option_entry("patch").tool, args.options.patch_side,
                  "patch side: 4, 8 or 16 (another side: the nearest of them)")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  cmd->add_option("--levels", args.options.levels,
                  "pyramid levels, 1 to 12 (0: halve while 12 patches fit across)")
      ->check(CLI::Range(0, 12))
      ->capture_default_str();
  cmd->add_option("--iterations", args.options.iterations,
                  "search-and-vote rounds at each level, 1 to 100 (0: 4); the full-size level then ends with "
                  "6 rounds in which each patch's best match alone votes")
      ->check(CLI::Range(0, 100))
      ->capture_default_str();
  cmd->add_option("-k,--matches", args.options.k, "matches of each patch that vote, 1 to 8")
      ->check(CLI::Range(1, 8))
      ->capture_default_str();
  const OptionEntry& seed = option_entry("seed");
  cmd->add_option(seed.tool, args.options.seed, seed.help)
      ->check(CLI::Range(seed.low, seed.high))
      ->capture_default_str();
  const OptionEntry& threads = option_entry("threads");
  // No default is shown here, since a count that is not positive stands for default_threads(), as
  // run_inpaint resolves it for the page.
  cmd->add_option(threads.tool, args.options.threads, threads.help)
      ->check(CLI::Range(threads.low, threads.high));
  // The option is given in MiB and stored in bytes, which is why it needs a function: 1.5 becomes
  // 1572864. A fraction of a byte is cut off.
  cmd->add_option_function<double>(
      option_entry("max_memory").tool,
      [&args](double mib) { args.options.max_memory = int64_t(mib * 1048576.0); },
      option_entry("max_memory").help)
      ->check(CLI::PositiveNumber);
  cmd->add_option("--max-pixels", args.max_pixels,
                  "refuse images of more pixels than this (default: the reader's limit)");
  cmd->add_flag("-v,--verbose", args.verbose, "print a summary of the run");
  cmd->add_flag("--no-report", args.no_report, "write no page beside OUT");
  cmd->add_flag("--progress", args.progress, "show progress even when standard error is no terminal");
  cmd->add_flag("-q,--quiet", args.quiet, "print nothing but errors");
  return cmd;
}

// Only the extension of the last path component changes, and a name without one gains it: "filled"
// gives "filled.html". An output itself named "x.html" would map to itself and the page would
// overwrite the image, so that case gives "x.html.html".
std::string inpaint_report_path(const std::string& output) {
  std::string page = (std::filesystem::path(output).replace_extension(".html")).string();
  return page == output ? output + ".html" : page;
}

// Failures leave as exceptions, which the caller turns into an exit status. The image has to be
// read before the masks, because read_mask takes it as an argument.
int run_inpaint(const InpaintArguments& args) {
  if (args.output.empty()) throw UsageError("--output is empty: name the output file");
  // --quiet wins over --progress; without either, progress shows only when standard error is a
  // terminal.
  const Progress progress(!args.quiet && (args.progress || isatty(STDERR_FILENO)));
  io::ReadOptions reading;
  if (args.max_pixels > 0) reading.max_pixels = args.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  // quiet is captured by value, so the copies kept in the reading and the inpainting options refer
  // to nothing in args.
  const auto note = [quiet = args.quiet](const std::string& text) {
    if (!quiet) std::cerr << "patchfield: note: " << text << "\n";
  };
  reading.notice = note;
  progress("reading " + args.image);
  io::Image image = io::read_image(args.image, reading);
  check_interrupt();
  const std::vector<uint8_t> hole = read_mask(args.mask, "MASK", image, reading);
  std::vector<uint8_t> exclusion;
  if (!args.source_mask.empty())
    exclusion = read_mask(args.source_mask, "--source-mask", image, reading);
  InpaintOptions options = args.options;
  // The options keep a bare pointer into exclusion, so the vector must stay alive and unchanged
  // until inpaint() returns. Null means that no source mask was given.
  options.source_exclusion = exclusion.empty() ? nullptr : exclusion.data();
  options.notice = note;
  // This callback is the only place in this function where an interrupt can be noticed while
  // inpaint() runs. Level and round count from 0, so level 0, round 2 of 4 reads "level 1", "round
  // 3 of 4".
  options.progress = [&progress](int32_t level, int32_t levels, int32_t round, int32_t rounds) {
    check_interrupt();
    progress("level " + std::to_string(level + 1) + " of " + std::to_string(levels) + ", round " +
             std::to_string(round + 1) + " of " + std::to_string(rounds));
  };
  // The copy gives inpaint() a buffer of the right size to write into, while the untouched image
  // remains for the summary and the page.
  io::Image filled = image;
  const InpaintReport report = inpaint(view(image), hole.data(), filled.pixels.data(), options);
  check_interrupt();
  progress("writing " + args.output);
  // The PNG is complete in memory before the output file is touched, so a failure to encode leaves
  // an earlier file as it was.
  const std::vector<uint8_t> png = io::encode_png(filled);
  replace_file(args.output, std::string(png.begin(), png.end()));
  const std::string text = summary(args, image, report);
  if (!args.no_report) {
    const std::string page = inpaint_report_path(args.output);
    progress("writing " + page);
    write_inpaint_report(page, {args.image, image, filled, hole.data(), text,
                                args.options.threads > 0 ? args.options.threads : default_threads()});
  }
  progress("done");
  // --quiet also wins over --verbose. The summary goes to standard output, the notes to standard
  // error.
  if (args.verbose && !args.quiet) std::cout << text;
  return 0;
}

}  // namespace patchfield::tool
