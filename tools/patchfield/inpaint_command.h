// patchfield inpaint IMAGE MASK -o OUT.png: the hole of the mask filled from
// the rest of the image (pipeline/inpaint.h).
#pragma once

#include <cstdint>
#include <string>

#include "pipeline/inpaint.h"

namespace CLI {
class App;
}  // namespace CLI

namespace patchfield::tool {

struct InpaintArguments {
  std::string image, mask, source_mask, output;
  InpaintOptions options;
  int64_t max_pixels = 0;
  bool quiet = false, progress = false, verbose = false, no_report = false;
};

// Adds the subcommand "inpaint" to the tool, writing into `args`.
CLI::App* add_inpaint_command(CLI::App& app, InpaintArguments& args);

int run_inpaint(const InpaintArguments& args);

// The report beside OUT: its path without the extension, and ".html"
// (filled.png: filled.html).
std::string inpaint_report_path(const std::string& output);

}  // namespace patchfield::tool
