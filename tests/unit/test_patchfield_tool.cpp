// The command-line tool as a user runs it: a run on two small real images
// writes every output file, the .npy and .flo files hold the field that
// match() computes, and bad input ends with a message, a non-zero status and
// no output folder.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "support/native_call.h"
#include "tools/patchfield/image_io.h"

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using tool::Image;

struct ToolRun {
  int status;
  std::string out, err;
};

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class PatchfieldTool : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("patchfield_tool_test_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string images = testing::images_folder();
    a_ = crop(tool::read_image(images + "/mbt-depth/castel/castel/image_0000.pgm"), 200, 280, 40, 56);
    b_ = crop(tool::read_image(images + "/mbt-depth/castel/castel/image_0005.pgm"), 198, 276, 44, 60);
    tool::write_png(path("a.png"), a_);
    write_pgm(path("b.pgm"), b_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  ToolRun run(const std::string& arguments) const {
    const std::string command = std::string("'") + PATCHFIELD_TOOL + "' " + arguments + " >'" + path("stdout") +
                                "' 2>'" + path("stderr") + "'";
    const int raw = std::system(command.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")), slurp(path("stderr"))};
  }

  static Image crop(const Image& image, int32_t row, int32_t col, int32_t rows, int32_t cols) {
    Image out{rows, cols, image.channels, {}};
    out.pixels.resize(static_cast<std::size_t>(rows) * cols * image.channels);
    for (int32_t ch = 0; ch < image.channels; ++ch)
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows; ++r) out.at(r, c, ch) = image.at(row + r, col + c, ch);
    return out;
  }

  static void write_pgm(const std::string& file, const Image& image) {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << image.cols << " " << image.rows << "\n255\n";
    for (int32_t r = 0; r < image.rows; ++r)
      for (int32_t c = 0; c < image.cols; ++c) out.put(static_cast<char>(image.at(r, c, 0)));
  }

  // No output folder, and no staging folder beside it.
  void expect_no_output(const std::string& name) const {
    EXPECT_FALSE(fs::exists(folder_ / name));
    for (const auto& entry : fs::directory_iterator(folder_))
      EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }

  fs::path folder_;
  Image a_, b_;
};

// A .npy file's shape and its little-endian values.
template <class T>
std::vector<T> read_npy(const std::string& file, std::vector<int64_t>& shape) {
  const std::string bytes = slurp(file);
  EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
  const std::size_t header_length = static_cast<uint8_t>(bytes[8]) | (static_cast<uint8_t>(bytes[9]) << 8);
  const std::string header = bytes.substr(10, header_length);
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  shape.clear();
  std::istringstream dims(header.substr(header.find("'shape': (") + 10));
  int64_t d;
  char separator;
  while (dims >> d) {
    shape.push_back(d);
    dims >> separator;
  }
  std::vector<T> values((bytes.size() - 10 - header_length) / sizeof(T));
  std::memcpy(values.data(), bytes.data() + 10 + header_length, values.size() * sizeof(T));
  return values;
}

TEST_F(PatchfieldTool, WritesTheFieldAndEveryPicture) {
  const ToolRun r = run("match '" + path("a.png") + "' '" + path("b.pgm") + "' -k 2 -i 2 -o '" + path("out") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("patch SSD (all k matches): mean"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("time: projection"), std::string::npos) << r.out;
  for (const char* file : {"rows.npy", "cols.npy", "ssd.npy", "offsets.flo", "offsets.png", "rebuilt.png",
                           "error.png", "summary.txt", "hash_parameters.txt"})
    EXPECT_TRUE(fs::exists(folder_ / "out" / file)) << file;
  expect_no_output("never");

  MatchOptions o;
  o.k = 2;
  o.iterations = 2;
  const Field f = match({a_.pixels.data(), a_.rows, a_.cols, 1}, {b_.pixels.data(), b_.rows, b_.cols, 1}, o);
  std::vector<int64_t> shape;
  const auto rows = read_npy<int32_t>(path("out/rows.npy"), shape);
  EXPECT_EQ(shape, (std::vector<int64_t>{f.rows, f.cols, 2}));
  const auto cols = read_npy<int32_t>(path("out/cols.npy"), shape);
  const auto ssd = read_npy<uint64_t>(path("out/ssd.npy"), shape);
  ASSERT_EQ(rows.size(), f.match_row.size());
  ASSERT_EQ(ssd.size(), f.error.size());
  std::size_t n = 0;
  for (int32_t r0 = 0; r0 < f.rows; ++r0)
    for (int32_t c0 = 0; c0 < f.cols; ++c0)
      for (int32_t s = 0; s < 2; ++s, ++n) {  // row-major (rows, cols, k)
        const std::size_t i = f.slot(r0, c0, s);
        ASSERT_EQ(rows[n], f.match_row[i]);
        ASSERT_EQ(cols[n], f.match_col[i]);
        ASSERT_EQ(ssd[n], f.ssd[i]);
      }

  const std::string flo = slurp(path("out/offsets.flo"));
  ASSERT_EQ(flo.size(), 12 + 8 * static_cast<std::size_t>(f.rows) * f.cols);
  float magic;
  int32_t size[2];
  std::memcpy(&magic, flo.data(), 4);
  std::memcpy(size, flo.data() + 4, 8);
  EXPECT_EQ(magic, 202021.25f);
  EXPECT_EQ(size[0], f.cols);
  EXPECT_EQ(size[1], f.rows);
  std::vector<float> uv(2 * static_cast<std::size_t>(f.rows) * f.cols);
  std::memcpy(uv.data(), flo.data() + 12, uv.size() * 4);
  for (int32_t r0 = 0; r0 < f.rows; ++r0)
    for (int32_t c0 = 0; c0 < f.cols; ++c0) {
      const std::size_t i = f.slot(r0, c0, 0), at = 2 * (static_cast<std::size_t>(r0) * f.cols + c0);
      ASSERT_EQ(uv[at], float(f.match_col[i] - c0));
      ASSERT_EQ(uv[at + 1], float(f.match_row[i] - r0));
    }

  const Image rebuilt = tool::read_image(path("out/rebuilt.png"));
  EXPECT_EQ(rebuilt.rows, a_.rows);
  EXPECT_EQ(rebuilt.cols, a_.cols);
  const Image heat = tool::read_image(path("out/error.png"));
  EXPECT_EQ(heat.rows, f.rows);
  EXPECT_EQ(heat.channels, 3);

  // A second run into the same folder replaces the files.
  ASSERT_EQ(run("match '" + path("a.png") + "' '" + path("b.pgm") + "' -o '" + path("out") + "' -q").status, 0);
  EXPECT_EQ(read_npy<int32_t>(path("out/rows.npy"), shape).size(), static_cast<std::size_t>(f.rows) * f.cols);
}

TEST_F(PatchfieldTool, BadInputEndsWithTheReasonAndNoOutput) {
  Image colour = a_;
  colour.channels = 3;
  colour.pixels.resize(colour.pixels.size() * 3, 128);
  tool::write_png(path("colour.png"), colour);
  tool::write_png(path("small.png"), crop(a_, 0, 0, 6, 20));
  const std::string png = slurp(path("a.png")), pgm = slurp(path("b.pgm"));
  std::ofstream(path("cut.png"), std::ios::binary) << png.substr(0, png.size() / 2);
  std::ofstream(path("cut.pgm"), std::ios::binary) << pgm.substr(0, pgm.size() - 100);
  std::ofstream(path("not_an_image.png")) << "hello";
  std::ofstream(path("a_file")) << "x";
  const std::string a = "'" + path("a.png") + "' ", b = "'" + path("b.pgm") + "' ";
  struct Case {
    std::string arguments, message;
  };
  const std::vector<Case> cases = {
      {a + "'" + path("colour.png") + "'", "image A has 1 channel and image B 3"},
      {a + "'" + path("small.png") + "'", "image B is 20 x 6 pixels, smaller than the 8 x 8 patch"},
      {a + b + "-p 5", "patch side is 5; the Walsh-Hadamard kernels serve sides 4, 8 and 16"},
      {a + b + "-p 16 --four-way", "exact for patch sides up to 8"},
      {a + b + "-p 16 --rotation", "exact for patch sides up to 8"},  // the former name of --four-way
      {a + "--self --min-distance 0", "--min-distance is 0: with --self every patch would match itself"},
      {a + b + "--min-distance 0", "--min-distance needs --self"},
      {a + "'" + path("missing.png") + "'", "cannot read image " + path("missing.png") + ": No such file"},
      {a + "'" + path("cut.png") + "'", "cannot read image " + path("cut.png")},
      {a + "'" + path("cut.pgm") + "'", "the file is truncated"},
      {a + "'" + path("not_an_image.png") + "'", "not an image stb can decode"},
      {a, "image B is missing"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run("match " + c.arguments + " -o '" + path("out") + "'");
    EXPECT_NE(r.status, 0) << c.arguments;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    expect_no_output("out");
  }
  // The memory estimate refuses before anything is allocated or written.
  const ToolRun over = run("match " + a + b + "--max-memory 0.01 -o '" + path("out") + "'");
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("MiB of memory; the limit is 0 MiB (max_memory, the tool's --max-memory)"), std::string::npos)
      << over.err;
  expect_no_output("out");
  const ToolRun unwritable = run("match " + a + b + "-o '" + path("a_file/out") + "'");
  EXPECT_NE(unwritable.status, 0);
  EXPECT_NE(unwritable.err.find("output folder " + path("a_file/out") + " cannot be created"), std::string::npos)
      << unwritable.err;
  const ToolRun usage = run("match " + a + b);
  EXPECT_NE(usage.status, 0);
  EXPECT_NE(usage.err.find("--output is required"), std::string::npos) << usage.err;
}

TEST_F(PatchfieldTool, HelpDocumentsEveryOption) {
  const ToolRun r = run("match --help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--patch", "--matches", "--iterations", "--kernels", "--chroma-kernels", "--colour",
                             "--table-bits", "--seed", "--list", "--four-way", "--self", "--min-distance", "--output"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  EXPECT_EQ(r.out.find("--rotation"), std::string::npos) << "the former name stays out of the help";
  EXPECT_NE(r.out.find("default: the patch side"), std::string::npos);
}

}  // namespace
}  // namespace patchfield
