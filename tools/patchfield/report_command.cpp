/*
 * Declares the options of the report subcommand and carries it out. add_report_command binds each
 * option to a field of a ReportArguments; run_report, called once those are parsed, settles the
 * two image paths, reads the images and masks and hands everything to write_folder_report. A path
 * from the command line wins over the one folder_images returns. A bad folder or a missing image
 * name is refused before any image is read, and refusals leave as exceptions, not as a return
 * value.
 */
#include "tools/patchfield/report_command.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <vector>

#include "output/errors.h"
#include "output/report.h"
#include "pipeline/match_options.h"  // default_threads
#include "pipeline/option_table.h"
#include "tools/image_io/image_io.h"
#include "tools/patchfield/run_options.h"

namespace patchfield::tool {
namespace fs = std::filesystem;

// The options keep references into `args`, which must therefore outlive the parsing of `app`.
CLI::App* add_report_command(CLI::App& app, ReportArguments& args) {
  CLI::App* cmd = app.add_subcommand("report", "write OUT/report.html again from an output folder");
  cmd->footer(
      "Reads the field of OUT/rows.npy and OUT/cols.npy, the images that OUT/summary.txt names "
      "(--a and --b instead; a relative path is read from the current folder, as the run read it), "
      "the pictures OUT holds and its summary, measures each match's SSD on the images as the run "
      "did, and replaces OUT/report.html.\n"
      "  patchfield report out/\n"
      "Exit status: 0 success; 1 a folder whose files cannot be read or do not fit the images; "
      "2 a usage error.");
  cmd->add_option("OUT", args.folder, "the output folder of a run of match or of a batch pair")
      ->required();
  cmd->add_option("--a", args.a, "image A (default: as OUT/summary.txt names it)");
  cmd->add_option("--b", args.b, "image B (default: as OUT/summary.txt names it)");
  cmd->add_option(option_entry("mask_a").tool, args.mask_a, "the run's mask of A, to show it");
  cmd->add_option(option_entry("mask_b").tool, args.mask_b, "the run's mask of B, to show it");
  const OptionEntry& threads = option_entry("threads");
  cmd->add_option(threads.tool, args.threads,
                  "threads that compress the field and the images (0: as for match)")
      ->check(CLI::Range(threads.low, threads.high));
  cmd->add_option("--max-pixels", args.max_pixels,
                  "refuse images of more pixels than this (default: the reader's limit)");
  cmd->add_flag("-q,--quiet", args.quiet, "print nothing but errors");
  return cmd;
}

int run_report(const ReportArguments& args) {
  std::error_code ec;
  // With `ec`, a path that cannot be examined counts as no folder instead of throwing a filesystem
  // error.
  if (args.folder.empty() || !fs::is_directory(args.folder, ec))
    throw UsageError("OUT is " + (args.folder.empty() ? std::string("empty") : args.folder) +
                     ", which is no folder: name the output folder of a run");
  const FolderImages named = folder_images(args.folder);
  const std::string a_path = args.a.empty() ? named.a : args.a;
  // Giving --b ends a self-match, even when it names the same file as A. Giving only --a keeps it:
  // the new A then stands for both sides.
  const bool same_image = args.b.empty() && named.same_image;
  const std::string b_path = args.b.empty() ? named.b : args.b;
  if (a_path.empty() || (!same_image && b_path.empty()))
    throw UsageError(args.folder + "/summary.txt names no image " + (a_path.empty() ? "A" : "B") +
                     ": give it with --" + (a_path.empty() ? "a" : "b"));
  io::ReadOptions reading;
  if (args.max_pixels > 0) reading.max_pixels = args.max_pixels;
  reading.max_pixels_hint = "--max-pixels raises it";
  reading.check_interrupt = check_interrupt;
  const io::Image a = io::read_image(a_path, reading);
  // For a self-match the image is decoded once: `b` stays empty and `target` refers to `a`, so
  // later code must use `target`, not `b`.
  const io::Image b = same_image ? io::Image{} : io::read_image(b_path, reading);
  const io::Image& target = same_image ? a : b;
  if (a.channels != target.channels)
    throw std::runtime_error("A has " + std::to_string(a.channels) + " channels and B " +
                             std::to_string(target.channels) + "; a run matches images alike");
  std::vector<uint8_t> mask_a, mask_b;
  // An empty vector means no mask. The mask of B is measured against `target`, so in a self-match
  // it must have A's size.
  if (!args.mask_a.empty()) mask_a = read_mask(args.mask_a, "--mask-a", a, reading);
  if (!args.mask_b.empty()) mask_b = read_mask(args.mask_b, "--mask-b", target, reading);
  // The initializer is positional and must follow the order of the struct's fields.
  write_folder_report({args.folder, a_path, same_image ? a_path : b_path, a, target, same_image,
                       mask_a.empty() ? nullptr : mask_a.data(),
                       mask_b.empty() ? nullptr : mask_b.data(),
                       args.threads > 0 ? args.threads : default_threads()});
  if (!args.quiet)
    std::cout << "written " << (fs::path(args.folder) / kReportFile).string() << "\n";
  return 0;
}

}  // namespace patchfield::tool
