// patchfield: the command-line face of the toolkit (started by the launcher
// patchfield, launcher.cpp, with the thread runtimes' defaults set).
//   patchfield match A.png B.png [options] -o OUT/
//   patchfield batch LIST [options] -o DIR/     (or --video FRAME...)
//   patchfield inpaint IMAGE MASK [options] -o OUT.png
//   patchfield report OUT/
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <new>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "pipeline/full_size_field.h"
#include "pipeline/match.h"
#include "pipeline/option_table.h"
#include "tools/image_io/image_io.h"
#include "tools/patchfield/batch.h"
#include "output/errors.h"
#include "tools/patchfield/inpaint_command.h"
#include "tools/patchfield/report_command.h"
#include "output/initial_field.h"
#include "output/output_folder.h"
#include "output/outputs.h"
#include "tools/patchfield/run_options.h"

namespace {

using namespace patchfield;
using patchfield::io::Image;
using tool::UsageError;

// Shown under both the tool's own help and that of match. It has to agree with the catch clauses
// at the end of run_tool.
const char* const kExitStatus =
    "Exit status: 0 success; 1 a run that failed (an unreadable or refused image, an output that "
    "cannot be written, another run writing the same output); 2 a usage error (an unknown option or "
    "subcommand, a bad option value, a missing argument, an empty or unusable output path). A run "
    "stopped by SIGINT, SIGTERM or SIGHUP leaves the output folder as it was and ends by that signal.";

const char* const kBatchHelp =
    "Every pair is matched with the options of match and written to DIR/NAME as match writes its folder, "
    "with pair.json last (the pair's row of the table and the options used). NAME defaults to "
    "<stem of A>-<stem of B>. A pair whose folder holds pair.json is complete and skipped (--resume, the "
    "default); --force redoes it. A complete pair done with options other than this run's (those pair.json "
    "records that change the field) is refused as a failed pair naming the options, and --force redoes it. "
    "A pair that another run is writing is waited for. A pair that fails is reported and the batch goes on. The table "
    "DIR/batch.csv (DIR/batch.I-of-N.csv with --shard) gets one row per pair: name, a, b, a_height, a_width, "
    "b_height, b_width, seconds, mean_ssd, status (done, skipped or failed), message. A unit of work is a "
    "pair of the list or a whole --video sequence, whose pairs start each from the field of the pair "
    "before (--no-warm-start: each afresh).\n"
    "  patchfield batch pairs.txt -o out\n"
    "  patchfield batch --video frames/*.png -o out --jobs 4\n"
    "  patchfield batch pairs.txt -o out --shard $SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT\n"
    "  patchfield batch --table out\n";

// A batch needs a text of its own because it goes on after a failed pair and still ends with
// status 1.
const char* const kBatchExitStatus =
    "Exit status: 0 every pair done or complete before; 1 a pair that failed (the others done), a table "
    "that cannot be written, or with --table a shard table missing or a failed pair in the merged table; "
    "2 a usage error (as for match, and a pair list that cannot be read, a line of the wrong form, a name "
    "that is not a plain folder name or that two pairs share), found before anything is written. A batch "
    "stopped by SIGINT, SIGTERM or SIGHUP keeps the pairs it completed, leaves the others as they were, "
    "writes no table and ends by that signal.";

// The parser writes into these members by reference. An empty path means that the option or
// argument was not given.
struct Arguments {
  std::string a_path, b_path, output;
  std::string mask_a_path, mask_b_path, init_path;
  tool::RunArguments run;
};

// Expects arguments that have passed check_run_arguments. It reads the inputs, validates them,
// matches, writes the chosen outputs and commits the folder last. Failures leave as exceptions for
// run_tool, and the only value returned is 0.
int run_match(const Arguments& args) {
  if (args.output.empty()) throw UsageError("--output is empty: name the output folder");
  const tool::RunArguments& run_args = args.run;
  const std::vector<tool::OutputKind> outputs =
      tool::select_outputs(run_args.only, run_args.no_pictures, run_args.no_report);
  // Outputs and options are checked before the OutputFolder is made, so a bad value is told before
  // the output path is dealt with.
  MatchOptions options = tool::checked_match_options(run_args);
  tool::OutputFolder folder(args.output, tool::output_files());

  const tool::Progress progress(tool::progress_shown(run_args));
  const io::ReadOptions reading = tool::reading_options(run_args);
  // Declared outside the try block so that the handler below can report it; -1 means that memory
  // ran out before an estimate existed.
  int64_t estimate = -1;
  try {
    // B is read beside A (when both are refused, A's refusal is the one
    // told) while the matching's teams start.
    Image a, b;
    while_team_starts(options.threads, [&] {
      progress("reading " + args.a_path);
      if (!options.same_image) progress("reading " + args.b_path);
      // With --self this future stays empty, and get() must not be called on an empty future,
      // hence the same test before it below. If reading A throws, the destructor waits for B's
      // thread, so the references that thread holds stay valid.
      std::future<Image> reading_b;
      if (!options.same_image)
        reading_b =
            std::async(std::launch::async, [&] { return io::read_image(args.b_path, reading); });
      a = io::read_image(args.a_path, reading);  // a refusal waits for B
      tool::check_interrupt();
      // get() rethrows here, on this thread, whatever reading B threw on the other one.
      if (!options.same_image) b = reading_b.get();
      tool::check_interrupt();
    });
    // With --self b stays empty, so everything after this line that concerns B goes through
    // target.
    const Image& target = options.same_image ? a : b;
    // The options receive bare pointers into these vectors, which therefore live beside the call
    // of match(). Without a mask the pointer keeps its default.
    std::vector<uint8_t> mask_a, mask_b;
    if (!args.mask_a_path.empty()) mask_a = tool::read_mask(args.mask_a_path, "--mask-a", a, reading);
    if (!args.mask_b_path.empty()) mask_b = tool::read_mask(args.mask_b_path, "--mask-b", target, reading);
    if (!mask_a.empty()) options.mask_a = mask_a.data();
    if (!mask_b.empty()) options.mask_b = mask_b.data();
    tool::InitialField initial;
    if (!args.init_path.empty()) {
      // The field is checked against A's patch positions before apply() points the options at it,
      // so match() does not get a field of the wrong size.
      initial = tool::read_initial_field(args.init_path);
      tool::check_initial_field(initial, tool::view(a), options.patch_side,
                                "--init " + args.init_path);
      initial.apply(options);
    }
    const ImageView b_view = tool::view(target);
    // Validation comes first because the estimate and resolved_options below work from the same
    // views and options.
    validate_match(tool::view(a), b_view, options, tool::tool_option_names());
    estimate = estimated_memory(tool::view(a), b_view, options);

    // The iteration count is resolved once, here, since the options may leave it to the run. The
    // lambda is mutable because shown remembers the last text from one call to the next.
    options.progress = [&progress, shown = std::string(),
                        iterations = resolved_options(tool::view(a), b_view, options).iterations](
                           MatchStage stage, int32_t done, int32_t total) mutable {
      // This must stand before the early return: the text often stays the same for many calls, and
      // an interrupt has to be noticed in those too.
      tool::check_interrupt();
      tool::StageStep step = tool::stage_step(stage, done, total, iterations);
      if (step.text == shown) return;  // the search and the exact field call every 50 ms
      shown = step.text;
      // A step that starts something new is announced through progress(), a later state of the
      // same step through update().
      if (step.starts)
        progress(step.text);
      else
        progress.update(step.text);
    };
    const Field field = match(tool::view(a), b_view, options);
    tool::check_interrupt();

    // The initialisers go by position, so they must follow the order of MatchRun's members. With
    // --self A's path stands for B's as well.
    tool::MatchRun run{args.a_path,
                             options.same_image ? args.a_path : args.b_path,
                             a,
                             target,
                             options,
                             field,
                             run_args.flow_scale,
                             run_args.error_scale,
                             run_args.voting};
    // run.arrays points at full, so full has to live until the outputs are written. An A of 100 x
    // 80 pixels with patch side 8 has 93 x 73 patch positions; the arrays then cover 100 x 80
    // while the pictures keep to 93 x 73.
    const Field full = run_args.full_size ? full_size_field(field, a.rows, a.cols) : Field();
    if (run_args.full_size) run.arrays = &full;
    // The text printed at the end, drawn up while the files are written.
    std::future<std::string> summary;
    // The other thread reads run by reference, so run must be complete before this and unchanged
    // after it. The future is declared after run and is destroyed first: if writing throws, its
    // destructor waits for the thread while run still exists.
    if (!run_args.quiet)
      summary = std::async(std::launch::async, [&run] { return tool::summary_text(run); });
    tool::write_outputs(folder, outputs, run,
                        [&](const std::string& file) { progress("writing " + file); });
    // Comes after every chosen output is written, so a failure to write one leaves this function
    // before anything is committed.
    folder.commit();
    // After commit() the message in run_tool that the output is left as it was would be false, so
    // an interrupt that arrives this late is reported here with a text of its own.
    tool::report_late_interrupt(args.output + " holds this run's output, complete");
    progress("done");
    if (!run_args.quiet) {
      std::cout << summary.get() << "written to " << args.output << ":";
      for (const tool::OutputKind& kind : outputs) std::cout << " " << kind.file;
      std::cout << "\n";
    }
    return 0;
  } catch (const std::bad_alloc&) {
    // The locals of the try block, images and field among them, are already destroyed here, which
    // leaves memory for building the message. It names the last step shown, and run_tool prints it
    // as an ordinary failure with status 1.
    throw std::runtime_error(tool::out_of_memory_text(progress.last(), estimate));
  }
}

// A table folder selects the merging of shard tables; otherwise exactly one of list and sequences
// must be filled. run_batch enforces both rules, not the parser.
struct BatchArguments {
  std::string list, table;
  std::vector<std::vector<std::string>> sequences;  // one per --video
  std::string shard;
  tool::BatchSettings settings;
  bool resume = false;
  tool::RunArguments run;
};

// Checks the arguments in full and gathers all units before it hands over to tool::run_batch, so a
// usage error is found before any pair is matched. Its return value becomes the exit status.
int run_batch(const BatchArguments& args) {
  if (!args.table.empty()) {
    if (!args.list.empty() || !args.sequences.empty() || !args.settings.output.empty())
      throw UsageError(
          "--table DIR merges the shard tables of DIR: give no list, --video or --output with it");
    return tool::merge_tables(args.table, args.run.quiet);
  }
  // The two tests are equal when both inputs are missing or both are given, and both cases are
  // errors. The inner test picks the message: an empty list here means that neither was given.
  if (args.list.empty() == args.sequences.empty())
    throw UsageError(args.list.empty()
                         ? "name the pair list LIST, or the frames of --video"
                         : "give either the pair list LIST or --video frames, not both");
  if (args.settings.output.empty())
    throw UsageError("--output is required: the folder of the pairs' folders");
  // The second argument says whether there is an image B. match answers it by its path; here the B
  // paths stand in the list, so the absence of --self answers it.
  tool::check_run_arguments(args.run, !args.run.options.same_image);
  if (!args.sequences.empty() && args.run.options.same_image)
    throw UsageError("--video matches each frame against the next; --self cannot go with it");
  tool::BatchSettings settings = args.settings;
  if (!args.shard.empty()) settings.shard = tool::parse_shard(args.shard);
  std::vector<tool::BatchUnit> units;
  if (!args.list.empty()) units = tool::read_pair_list(args.list, args.run.options.same_image);
  for (const std::vector<std::string>& frames : args.sequences)
    units.push_back(tool::frame_sequence(frames));
  // Runs after the list and every sequence are in units, because two sequences can also produce
  // the same pair name.
  tool::check_pair_names(units);
  return tool::run_batch(units, settings, args.run);
}

// The text of --help's list of outputs, from the table the run writes by.
std::string outputs_help() {
  std::string text;
  for (const tool::OutputKind& kind : tool::output_kinds()) {
    std::string name = "  " + std::string(kind.file);
    // Pads the name to 22 characters so that the descriptions line up, and keeps at least one
    // blank after a longer name: "  rows.npy" grows from 10 to 22, a name of 25 to 26.
    name.resize(std::max<std::size_t>(name.size() + 1, 22), ' ');
    text += name + kind.description + " (--only " + kind.key + ")\n";
  }
  return text;
}

// Builds the parser, parses, and passes control to the chosen subcommand; failures of the run end
// here as a message and a status. The four argument structs live in this frame because the parser
// holds references into them.
int run_tool(int argc, char** argv) {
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
  cmd->add_option("A", args.a_path, "image A (PNG, JPEG, TIFF, PGM/PPM, BMP, ...; grey or colour)")
      ->required();
  // Not marked as required, since --self goes without B. Whether B is present when it has to be is
  // checked after the parse, by check_run_arguments.
  cmd->add_option("B", args.b_path, "image B, with the same number of channels as A");
  cmd->add_option("-o,--output", args.output, "output folder (created, or replaced as a whole)")
      ->required();
  tool::add_run_options(*cmd, args.run);
  cmd->add_flag("--full-size", args.run.full_size,
               "rows.npy, cols.npy, ssd.npy and offsets.flo of A's size (rows x columns of pixels), "
               "for readers of a flow of the image's size: the pixels where no patch lies (the last "
               "patch side - 1 rows and columns) hold no match, row and column -1, the largest "
               "uint64 SSD and the unknown flow 1e10, as positions without a match do; the pictures "
               "and summary.txt stay those of the patch positions");
  // The keys look up the command-line spelling and the help in the option table, and the pointers
  // lead into args, where the parser stores the paths.
  for (const auto& [key, path] :
       {std::pair{"mask_a", &args.mask_a_path}, std::pair{"mask_b", &args.mask_b_path},
        std::pair{"init", &args.init_path}})
    cmd->add_option(option_entry(key).tool, *path, option_entry(key).help);

  BatchArguments batch;
  CLI::App* many =
      app.add_subcommand("batch", "match many pairs of images, each into its own folder");
  many->set_version_flag("--version", version);
  many->footer(kBatchHelp + std::string("\n") + kBatchExitStatus);
  many->add_option(
      "LIST", batch.list,
      "text file of pairs, one per line: A B [NAME] (A [NAME] with --self); blank lines and lines "
      "starting with # are skipped, a path holding blanks is written in double quotes");
  // trigger_on_parse() runs the callback at each occurrence of the option. Without it the frames
  // of repeated options would be joined: "--video a b c --video d e" has to give two sequences, of
  // three and two frames.
  many->add_option_function<std::vector<std::string>>(
          "--video",
          [&batch](const std::vector<std::string>& frames) { batch.sequences.push_back(frames); },
          "FRAME... : frames each matched against the next, in order, by one worker (repeat --video for more "
          "sequences)")
      ->trigger_on_parse()
      ->allow_extra_args()
      ->expected(1, -1);
  many->add_option("-o,--output", batch.settings.output,
                   "folder of the pairs' folders DIR/NAME and of the table");
  CLI::Option* force =
      many->add_flag("--force", batch.settings.force, "redo the pairs already complete");
  // Spells out the default, so its one effect is that giving it together with --force is a parse
  // error.
  many->add_flag("--resume", batch.resume, "skip the pairs already complete (the default)")
      ->excludes(force);
  // The leading "!" makes the flag store false when it is given; otherwise warm_start keeps the
  // default of BatchSettings.
  many->add_flag(
      "!--no-warm-start", batch.settings.warm_start,
      "start every pair of a --video sequence afresh, not from the field of the pair before it");
  many->add_option(
          "-j,--jobs", batch.settings.jobs,
          "units of work run at once, sharing the processors and the memory (each pair gets processors / "
          "jobs threads and 3/4 of the memory / jobs unless --threads and --max-memory say); for small "
          "images several pairs at once are faster per pair than one pair on all threads "
          "(docs/scale-out.md)")
      ->capture_default_str();
  many->add_option(
      "--shard", batch.shard,
      "I/N: run only the units whose index (from 0, in the order of the list) is I modulo N, "
      "and write the table DIR/batch.I-of-N.csv");
  many->add_option("--table", batch.table,
                   "DIR: merge DIR/batch.I-of-N.csv (I = 0..N-1) into DIR/batch.csv");
  tool::add_run_options(*many, batch.run);

  tool::InpaintArguments inpaint;
  CLI::App* filling = tool::add_inpaint_command(app, inpaint);
  filling->set_version_flag("--version", version);

  tool::ReportArguments reporting;
  CLI::App* reporter = tool::add_report_command(app, reporting);
  reporter->set_version_flag("--version", version);

  // "patchfield frobnicate" names the unknown subcommand, where the parser
  // would speak of an unexpected argument.
  if (argc > 1 && argv[1][0] != '-') {
    // With a filter get_subcommands returns the registered subcommands that pass it; without one
    // it would return those already parsed, which are none at this point. An empty first argument
    // also gets here and is reported as unknown.
    const std::vector<CLI::App*> known = app.get_subcommands([](const CLI::App*) { return true; });
    std::string names;
    bool found = false;
    for (const CLI::App* sub : known) {
      names += (names.empty() ? "" : ", ") + sub->get_name();
      found = found || sub->check_name(argv[1]);
    }
    if (!found) {
      std::cerr << "patchfield: unknown subcommand '" << argv[1]
                << "'; the subcommands are: " << names
                << "\nRun with --help for more information.\n";
      return 2;
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit() prints the help, the version or the error and returns the parser's own code,
    // which is folded into the two values the help text promises.
    return app.exit(e) == 0
               ? 0
               : 2;  // --help and --version succeed; every parse error is a usage error
  }
  const bool batching = many->parsed();
  // Used only in the message after an interrupt. It is empty for batch --table, and the message
  // then says "the output". The last branch is match, as exactly one subcommand is required.
  const std::string& output = batching            ? batch.settings.output
                             : filling->parsed()  ? inpaint.output
                             : reporter->parsed() ? reporting.folder
                                                  : args.output;
  try {
    if (batching) return run_batch(batch);
    if (filling->parsed()) return tool::run_inpaint(inpaint);
    if (reporter->parsed()) return tool::run_report(reporting);
    tool::check_run_arguments(args.run, !args.b_path.empty());
    return run_match(args);
  } catch (const UsageError& e) {
    std::cerr << "patchfield: " << e.what() << "\nRun with --help for more information.\n";
    return 2;
  } catch (const tool::Interrupted& e) {
    std::cerr << "patchfield: " << e.what() << "; " << (output.empty() ? "the output" : output)
              << " is left as it was\n";
    // No return follows, because the process ends here by the signal itself, so the calling shell
    // sees a signal and not an exit status.
    tool::end_by_signal(e.signal);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so this clause must stand before the general
    // one. run_match converts those raised while it reads, matches and writes; this one serves the
    // other subcommands, where neither step nor estimate is known.
    std::cerr << "patchfield: " << tool::out_of_memory_text("", -1) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "patchfield: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Being a separate function, run_tool has destroyed the parser and the argument structs by the
  // time it returns.
  const int status = run_tool(argc, argv);
  // The process ends without the destructors of statics and of the main
  // thread's locals: they would wake and join every writing thread and its
  // OpenMP team, which on a large pair took a tenth of a second of wall time
  // for nothing. A sanitized build ends as usual, for its leak check.
#if !defined(__SANITIZE_ADDRESS__)
  std::cout.flush();
  // _Exit() flushes nothing, neither the C++ streams nor the C ones, so text still buffered for a
  // pipe or a file would be lost without these calls.
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
#endif
  return status;
}
