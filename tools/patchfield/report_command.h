// patchfield report OUT/: OUT/report.html made again from the files of an
// output folder (output/report.h), for a folder written with --no-report
// or by an earlier version.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}  // namespace CLI

namespace patchfield::tool {

struct ReportArguments {
  std::string folder, a, b, mask_a, mask_b;
  int32_t threads = 0;
  int64_t max_pixels = 0;
  bool quiet = false;
};

// Adds the subcommand "report" to the tool, writing into `args`.
CLI::App* add_report_command(CLI::App& app, ReportArguments& args);

int run_report(const ReportArguments& args);

}  // namespace patchfield::tool
