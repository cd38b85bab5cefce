// The tool's pictures carry their keys: offsets.png a colour wheel with its
// scale in pixels, error.png a colour bar with its scale, coords.png the
// matched position as red and green; summary.txt names the scales used.
// The pair is a noise image and its copy moved by (3, 7), whose field is
// known at every position that the move keeps inside B.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "tools/image_io/image_io.h"

#ifndef PATCHFIELD_TOOL
#define PATCHFIELD_TOOL ""
#endif

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using io::Image;

constexpr int32_t kSide = 120, kDown = 3, kRight = 7;

class ToolPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(PATCHFIELD_TOOL).empty()) GTEST_SKIP() << "the command-line tool is not built";
    folder_ = fs::temp_directory_path() /
              ("patchfield_pictures_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Image a{kSide, kSide, 1, std::vector<uint8_t>(kSide * kSide)}, b = a;
    std::mt19937 noise(7);
    for (uint8_t& v : a.pixels) v = static_cast<uint8_t>(noise());
    for (int32_t c = 0; c < kSide; ++c)
      for (int32_t r = 0; r < kSide; ++r)
        b.at(r, c, 0) = (r >= kDown && c >= kRight) ? a.at(r - kDown, c - kRight, 0)
                                                    : static_cast<uint8_t>(noise());
    io::write_png((folder_ / "a.png").string(), a);
    io::write_png((folder_ / "b.png").string(), b);
  }
  void TearDown() override {
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  // Runs the tool into out/ and returns summary.txt.
  std::string run(const std::string& options) const {
    const std::string command =
        std::string("'") + PATCHFIELD_TOOL + "' match '" + (folder_ / "a.png").string() + "' '" +
        (folder_ / "b.png").string() + "' -q -o '" + out("") + "' " + options;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::ifstream in(out("summary.txt"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string out(const std::string& file) const { return (folder_ / "out" / file).string(); }

  fs::path folder_;
};

// Black and white pixels both inside the box: a label is drawn there.
bool has_label(const Image& picture, int32_t top, int32_t left, int32_t rows, int32_t cols) {
  int black = 0, white = 0;
  for (int32_t r = top; r < top + rows; ++r)
    for (int32_t c = left; c < left + cols; ++c) {
      bool all_black = true, all_white = true;
      for (int32_t ch = 0; ch < 3; ++ch) {
        all_black = all_black && picture.at(r, c, ch) == 0;
        all_white = all_white && picture.at(r, c, ch) == 255;
      }
      black += all_black;
      white += all_white;
    }
  return black > 10 && white > 10;
}

TEST_F(ToolPictures, OffsetsCarryAWheelAndTheirScale) {
  // Every position whose patch the move keeps in B moves by hypot(3, 7) = 7.62 px.
  std::string summary = run("--flow-scale 7.62");
  EXPECT_NE(summary.find("offsets.png: full colour at offsets of 7.62 px (--flow-scale)"),
            std::string::npos)
      << summary;
  const Image offsets = io::read_image(out("offsets.png"));
  const int32_t positions = kSide - 8 + 1;
  ASSERT_EQ(offsets.rows, positions);
  // Away from the key, a position moved by the scale's length is drawn at
  // full saturation: the hue of (7, 3), no white left.
  EXPECT_LT(std::min({offsets.at(20, 20, 0), offsets.at(20, 20, 1), offsets.at(20, 20, 2)}), 40);

  // The key in the bottom-right corner: a wheel of radius 9 whose centre is
  // white (no motion) and whose right rim is red (the scale, to the right),
  // and the label "7.62 px" to its left.
  const int32_t radius = 9, side = 2 * radius + 5, top = positions - side - 2,
                left = positions - side - 2;
  const int32_t centre_row = top + side / 2, centre_col = left + side / 2;
  for (int32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(offsets.at(centre_row, centre_col, ch), 255);
  EXPECT_GT(offsets.at(centre_row, centre_col + radius, 0), 230);
  EXPECT_LT(offsets.at(centre_row, centre_col + radius, 1), 40);
  EXPECT_LT(offsets.at(centre_row, centre_col + radius, 2), 40);
  EXPECT_TRUE(has_label(offsets, top + side - 7, left - 29, 7, 29));

  EXPECT_NE(run("").find("px (90th percentile of the offsets), saturation the square root of offset / scale"), std::string::npos);
  summary = run("--flow-scale 20");
  EXPECT_NE(summary.find("offsets of 20 px (--flow-scale)"), std::string::npos) << summary;
  const Image fixed = io::read_image(out("offsets.png"));
  EXPECT_GT(fixed.at(20, 20, 1), 100);  // 7.62 of 20 px: pale
}

TEST_F(ToolPictures, CoordinatesAreRedAndGreen) {
  run("");
  const Image coords = io::read_image(out("coords.png"));
  const int32_t positions = kSide - 8 + 1;
  for (const auto& [r, c] : {std::pair{10, 20}, std::pair{60, 90}}) {
    EXPECT_NEAR(coords.at(r, c, 0), 255.0 * (c + kRight) / (positions - 1), 1) << r << ", " << c;
    EXPECT_NEAR(coords.at(r, c, 1), 255.0 * (r + kDown) / (positions - 1), 1) << r << ", " << c;
    EXPECT_EQ(coords.at(r, c, 2), 0);
  }
}

TEST_F(ToolPictures, ErrorsCarryAColourBarAndTheirScale) {
  const std::string summary = run("--error-scale 5");
  EXPECT_NE(summary.find("error.png: white at an RMS pixel error of 5 (--error-scale)"),
            std::string::npos)
      << summary;
  const Image error = io::read_image(out("error.png"));
  const int32_t positions = kSide - 8 + 1;
  for (int32_t ch = 0; ch < 3; ++ch) EXPECT_EQ(error.at(20, 20, ch), 0);  // an exact match
  // Along the bottom: "0", a bar from black to white, "5".
  const int32_t top = positions - 7 - 2, bar_left = 2 + 5, bar = positions / 4;
  EXPECT_TRUE(has_label(error, top, 2, 7, 5));
  EXPECT_LT(error.at(top + 3, bar_left, 0), 20);
  for (int32_t ch = 0; ch < 3; ++ch) EXPECT_GT(error.at(top + 3, bar_left + bar - 1, ch), 230);
  EXPECT_TRUE(has_label(error, top, bar_left + bar, 7, 5));

  // By default the scale is the 99th percentile: the positions moved off B
  // (9% of them) have no true match, so it lies far above 0.
  EXPECT_NE(run("").find("(99th percentile of the errors)"), std::string::npos);
}

}  // namespace
}  // namespace patchfield
