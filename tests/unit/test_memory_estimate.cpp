// The memory estimate that max_memory is checked against, against the peak
// the tool reaches: the maximum resident set of a run (its rusage) less that
// of a run of the same images that the limit refuses after reading them
// (the libraries and the images), on a pair large enough for the stacks and
// lists to outweigh the rest, in the tiled scan and the sequential one, with
// A's stack held and streamed.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "support/image_crops.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

extern char** environ;

namespace patchfield {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  long peak_kib = 0;  // maximum resident set
  std::string err;
};

ToolRun run_tool(const std::vector<std::string>& arguments, const fs::path& folder) {
  const std::string err_file = (folder / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv = {const_cast<char*>(PATCHFIELD_TOOL)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  ToolRun run;
  EXPECT_EQ(posix_spawn(&pid, PATCHFIELD_TOOL, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_kib = usage.ru_maxrss;
  std::ifstream text(err_file);
  run.err.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
  return run;
}

// The image with each pixel repeated `times` times along both sides.
io::Image enlarged(const io::Image& image, int32_t times) {
  io::Image out{image.rows * times, image.cols * times, image.channels, {}};
  out.pixels.resize(std::size_t(out.rows) * out.cols * out.channels);
  for (int32_t k = 0; k < out.channels; ++k)
    for (int32_t c = 0; c < out.cols; ++c)
      for (int32_t r = 0; r < out.rows; ++r) out.at(r, c, k) = image.at(r / times, c / times, k);
  return out;
}

TEST(MemoryEstimate, IsWithinATenthOfTheMeasuredPeak) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitized tool's peak holds AddressSanitizer's own memory";
#endif
  if (std::string(PATCHFIELD_TOOL).empty()) GTEST_SKIP() << "the command-line tool is not built";
  const fs::path folder =
      fs::temp_directory_path() / ("patchfield_memory_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const std::string castel = testing::images_folder() + "/mbt-depth/castel/castel/";
  const std::string a = (folder / "a.png").string(), b = (folder / "b.png").string();
  const io::Image image_a = enlarged(io::read_image(castel + "image_0000.pgm"), 2),
                  image_b = enlarged(io::read_image(castel + "image_0005.pgm"), 2);
  io::write_png(a, image_a);
  io::write_png(b, image_b);
  const std::string out = (folder / "out").string();
  const ToolRun base = run_tool({"match", a, b, "-o", out, "--max-memory", "0.01"}, folder);
  ASSERT_EQ(base.status, 1) << base.err;
  ASSERT_NE(base.err.find("needs about"), std::string::npos) << base.err;
  // Each scan with A's stack held (by default, at this size) and streamed (a
  // limit between the two forms' estimates); the tool's threads are this
  // process's default.
  for (const bool sequential : {false, true})
    for (const bool streamed : {false, true}) {
      const std::string label =
          std::string(sequential ? "sequential" : "tiled") + (streamed ? ", streamed" : ", held");
      MatchOptions o;
      o.sequential = sequential;
      o.stack_form = streamed ? StackForm::streamed : StackForm::held;
      const int64_t estimate = estimated_memory(testing::view(image_a), testing::view(image_b), o);
      o.stack_form = StackForm::held;
      const int64_t held = estimated_memory(testing::view(image_a), testing::view(image_b), o);
      std::vector<std::string> matched = {"match", a, b, "-o", out, "-q", "--only", "rows"};
      if (sequential) matched.push_back("--sequential");
      if (streamed) {
        ASSERT_LT(estimate, held) << label;
        matched.push_back("--max-memory");
        matched.push_back(std::to_string(double(estimate + held) / 2 / (1 << 20)));
      }
      const ToolRun full = run_tool(matched, folder);
      ASSERT_EQ(full.status, 0) << full.err;
      const double peak_kib = double(full.peak_kib - base.peak_kib);
      EXPECT_GT(peak_kib, 0.9 * double(estimate) / 1024) << label;
      EXPECT_LT(peak_kib, 1.1 * double(estimate) / 1024) << label;
      fs::remove_all(out);
    }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace patchfield
