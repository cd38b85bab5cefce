// The PNG writer: what it writes, libpng (an independent decoder, which
// checks every CRC and the Adler-32) reads back as the pixels drawn, for
// grey and colour pictures of every shape, smooth and noisy (each row's
// filter is chosen from its bytes, so both kinds take every filter), in one
// segment of the zlib stream or several, and the file is the same on any
// number of threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using io::Image;

TEST(PngWriter, PicturesReadBackAsDrawn) {
  const fs::path folder = fs::temp_directory_path() / ("patchfield_png_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::mt19937 noise(11);
  struct Case {
    int32_t rows, cols, channels;
    const char* kind;
  };
  const Case cases[] = {{1, 1, 1, "noise"},   {1, 1, 3, "smooth"}, {1, 97, 3, "noise"},
                        {61, 1, 1, "smooth"}, {48, 64, 1, "flat"}, {37, 53, 3, "noise"},
                        {200, 301, 3, "smooth"}, {480, 640, 1, "mixed"},
                        {1100, 700, 3, "mixed"}, {1024, 1023, 1, "noise"}};
  for (const Case& t : cases) {
    Image image{t.rows, t.cols, t.channels, {}};
    image.pixels.resize(static_cast<std::size_t>(t.rows) * t.cols * t.channels);
    const std::string kind = t.kind;
    for (int32_t k = 0; k < t.channels; ++k)
      for (int32_t c = 0; c < t.cols; ++c)
        for (int32_t r = 0; r < t.rows; ++r) {
          const int smooth = (3 * r + 5 * c + 40 * k) % 256;
          image.at(r, c, k) = static_cast<uint8_t>(
              kind == "noise"    ? noise()
              : kind == "smooth" ? smooth
              : kind == "flat"   ? 200
                                 : ((r / 16 + c / 16) % 2 ? noise() : smooth));
        }
    const std::string path =
        (folder / (std::to_string(t.rows) + "x" + std::to_string(t.cols) + ".png")).string();
    io::write_png(path, image);
    EXPECT_EQ(io::encode_png(image, 1), io::encode_png(image, 7)) << t.rows << " x " << t.cols;
    const Image back = io::read_image(path);
    EXPECT_EQ(back.rows, t.rows);
    EXPECT_EQ(back.cols, t.cols);
    EXPECT_EQ(back.channels, t.channels);
    EXPECT_TRUE(back.pixels == image.pixels) << t.rows << " x " << t.cols << " " << t.kind;
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace patchfield
