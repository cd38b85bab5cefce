// patchfield: the command-line face of the toolkit.
//   patchfield match A.png B.png [options] -o OUT/
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "pipeline/match.h"
#include "tools/patchfield/image_io.h"
#include "tools/patchfield/outputs.h"

namespace {

using namespace patchfield;
using patchfield::tool::Image;

struct Arguments {
  std::string a_path, b_path, output;
  MatchOptions options;
  std::string colour = "luma";
  bool quiet = false;
};

ImageView view(const Image& image) {
  return ImageView{image.pixels.data(), image.rows, image.cols, image.channels};
}

std::string describe(const std::string& path, const Image& image) {
  std::ostringstream text;
  text << path << ", " << image.cols << " x " << image.rows << ", "
       << (image.channels == 1 ? "grey" : "colour");
  return text.str();
}

std::string summary(const Arguments& args, const Image& a, const Image& b, const Field& field) {
  std::vector<double> ssd(field.ssd.begin(), field.ssd.end());
  double mean = 0;
  for (double v : ssd) mean += v;
  mean /= std::max<std::size_t>(ssd.size(), 1);
  std::nth_element(ssd.begin(), ssd.begin() + ssd.size() / 2, ssd.end());
  const double median = ssd.empty() ? 0 : ssd[ssd.size() / 2];
  const StageTimes& t = field.times;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text << "A: " << describe(args.a_path, a) << "\n";
  if (!args.options.same_image) text << "B: " << describe(args.b_path, b) << "\n";
  else text << "B: A itself, matches at least " << field.min_distance << " pixels away\n";
  text << "field: " << field.cols << " x " << field.rows << " patch positions of " << field.patch_side
       << " x " << field.patch_side << " pixels, k = " << field.k << " (of " << field.list_length
       << " kept), " << field.iterations
       << " iterations, " << field.kernels << " kernels";
  if (a.channels == 3) text << " (" << field.chroma_kernels << " per chroma channel)";
  text << ", 2^" << field.table_bits << " bins"
       << (args.options.four_way_propagation ? ", four-way propagation" : "") << "\n";
  text.precision(3);
  text << "time: projection " << t.projection << " s, hashing " << t.hashing << " s, search "
       << t.search << " s, error " << t.error << " s, total " << t.total() << " s\n";
  text.precision(1);
  text << "patch SSD" << (field.k > 1 ? " (all k matches)" : "") << ": mean " << mean
       << ", median " << median << "\n";
  return text.str();
}

int run_match(const Arguments& args) {
  const Image a = tool::read_image(args.a_path);
  const Image b = args.options.same_image ? Image{} : tool::read_image(args.b_path);
  MatchOptions options = args.options;
  options.colour = args.colour == "rgb" ? ColourHandling::rgb : ColourHandling::luma_chroma;
  const ImageView b_view = options.same_image ? view(a) : view(b);
  validate_match(view(a), b_view, options);

  tool::OutputFolder folder(args.output);
  const bool show_progress = !args.quiet && isatty(STDERR_FILENO);
  if (show_progress) {
    options.progress = [](int32_t done, int32_t total) {
      std::fprintf(stderr, "\rmatching: iteration %d of %d", done, total);
      if (done == total) std::fprintf(stderr, "\n");
      std::fflush(stderr);
    };
  }
  const Field field = match(view(a), b_view, options);

  const Image& target = options.same_image ? a : b;
  tool::write_field_npy(folder.path(""), field);
  tool::write_flo(folder.path("offsets.flo"), field);
  tool::write_png(folder.path("offsets.png"), tool::offsets_picture(field));
  tool::write_png(folder.path("rebuilt.png"), tool::rebuilt_picture(field, a, target));
  tool::write_png(folder.path("error.png"), tool::error_picture(field, a.channels));
  const std::string text = summary(args, a, target, field);
  {
    std::ofstream out(folder.path("summary.txt"));
    out << text;
    if (!out) throw std::runtime_error("cannot write " + folder.path("summary.txt"));
  }
  {
    // The hash parameters of the run, so that it can be repeated exactly
    // (patchfield_match in Octave takes them as HashWidths and HashOffsets).
    std::ofstream out(folder.path("hash_parameters.txt"));
    out << "# first row: quantisation widths; then one row of offsets per iteration\n";
    for (std::size_t j = 0; j < field.hash_widths.size(); ++j) out << (j ? " " : "") << field.hash_widths[j];
    out << "\n";
    for (const auto& offsets : field.hash_offsets) {
      for (std::size_t j = 0; j < offsets.size(); ++j) out << (j ? " " : "") << offsets[j];
      out << "\n";
    }
    if (!out) throw std::runtime_error("cannot write " + folder.path("hash_parameters.txt"));
  }
  folder.commit();
  if (!args.quiet) {
    std::cout << text << "written to " << args.output
              << ": rows.npy cols.npy ssd.npy offsets.flo offsets.png rebuilt.png error.png summary.txt hash_parameters.txt\n";
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"patchfield: dense nearest-neighbour fields between images"};
  app.require_subcommand(1);
  Arguments args;
  CLI::App* cmd = app.add_subcommand("match", "match the patches of image A with those of image B");
  cmd->footer(
      "For every patch of A, find the most similar patches of B (or of A itself with --self), "
      "and write the field and pictures of it into the output folder:\n"
      "  rows.npy, cols.npy  0-based top-left row and column of each match in B,\n"
      "                      shape (rows, cols) of A's patch positions, or (rows, cols, k)\n"
      "  ssd.npy             sum of squared pixel differences of each match\n"
      "  offsets.flo         Middlebury flow of the best matches (u = columns, v = rows)\n"
      "  offsets.png         the offsets in the Middlebury colour coding\n"
      "  rebuilt.png         A rebuilt from B's matched patches (each pixel the mean of its patches)\n"
      "  error.png           heat map of the per-patch RMS pixel error\n"
      "  summary.txt         sizes, settings, time per stage, mean and median patch SSD\n"
      "  hash_parameters.txt the hash widths and per-iteration offsets, to repeat the run exactly");
  MatchOptions& o = args.options;
  cmd->add_option("A", args.a_path, "image A (PNG, JPEG, PGM/PPM, ...; grey or colour)")->required();
  cmd->add_option("B", args.b_path, "image B, with the same number of channels as A");
  cmd->add_option("-o,--output", args.output, "output folder (created; files in it are replaced)")->required();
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
  cmd->add_option("--colour", args.colour,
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
  cmd->add_flag("-q,--quiet", args.quiet, "print nothing but errors");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    if (o.same_image && !args.b_path.empty())
      throw std::invalid_argument("--self matches A against itself: give no image B");
    if (!o.same_image && args.b_path.empty())
      throw std::invalid_argument("image B is missing (or use --self to match A against itself)");
    if (!o.same_image && min_distance->count() > 0)
      throw std::invalid_argument("--min-distance needs --self");
    if (o.same_image && min_distance->count() > 0 && o.min_distance == 0)
      throw std::invalid_argument("--min-distance is 0: with --self every patch would match itself; "
                                  "give at least 1 (the default is the patch side)");
    return run_match(args);
  } catch (const std::exception& e) {
    std::cerr << "patchfield: " << e.what() << "\n";
    return 1;
  }
}
