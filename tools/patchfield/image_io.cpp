/*
 * Moves 8-bit images between files, which stb reads and writes as interleaved rows, and Image,
 * which keeps column-major planes. Reading goes over one open file in up to three steps: a length
 * check for binary netpbm, a look at the header for the channel count, then the decoding, with a
 * rewind after the length check and another before decoding. Writing reverses the reordering.
 * Failures are thrown as std::runtime_error with the path in the text.
 */
#include "tools/patchfield/image_io.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace patchfield::tool {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// stb fills the missing end of a truncated binary PGM/PPM with zeros; the
// header tells how many pixel bytes must follow it, so a short file is caught.
void check_netpbm_length(std::FILE* file, const std::string& path) {
  char magic[2] = {0, 0};
  // Other formats, ASCII netpbm included, pass unchecked here and are left to stb.
  if (std::fread(magic, 1, 2, file) != 2 || magic[0] != 'P' || (magic[1] != '5' && magic[1] != '6'))
    return;
  long fields[3] = {0, 0, 0};
  // Width, height and maxval, in the header's order. A width or height without digits stays 0,
  // which makes the needed length 0 and leaves the judgement to stb.
  for (long& field : fields) {
    int c = std::fgetc(file);
    while (c == '#' || std::isspace(c)) {
      if (c == '#') while (c != '\n' && c != EOF) c = std::fgetc(file);
      c = std::fgetc(file);
    }
    while (c >= '0' && c <= '9') {
      field = field * 10 + (c - '0');
      if (field > (1L << 30)) return;  // stb refuses such sizes itself
      c = std::fgetc(file);
    }
  }
  const long header = std::ftell(file);  // one whitespace byte after maxval was read
  std::fseek(file, 0, SEEK_END);
  const long length = std::ftell(file);
  const long bytes_per_sample = fields[2] > 255 ? 2 : 1;
  // A P6 file of 640 x 480 with maxval 255 needs 640 * 480 * 3 * 1 = 921600 bytes. The cap of 2^30
  // on each field keeps the largest product, 6 * 2^60, within a 64-bit long.
  const long needed = fields[0] * fields[1] * (magic[1] == '6' ? 3 : 1) * bytes_per_sample;
  if (header > 0 && length - header < needed)
    throw std::runtime_error("cannot read image " + path + ": the file is truncated (" +
                             std::to_string(length - header) + " of " + std::to_string(needed) +
                             " pixel bytes)");
}

}  // namespace

Image read_image(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) throw std::runtime_error("cannot read image " + path + ": " + std::strerror(errno));
  check_netpbm_length(file.get(), path);
  std::rewind(file.get());
  int width = 0, height = 0, file_channels = 0;
  if (!stbi_info_from_file(file.get(), &width, &height, &file_channels)) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error("cannot read image " + path + ": not an image stb can decode (" +
                             (reason ? reason : "unknown format") + ")");
  }
  // Grey with alpha (2) becomes 1 and RGBA (4) becomes 3; stb converts to the count it is asked
  // for.
  const int channels = file_channels <= 2 ? 1 : 3;
  std::rewind(file.get());
  std::unique_ptr<uint8_t, void (*)(void*)> data(
      stbi_load_from_file(file.get(), &width, &height, &file_channels, channels), stbi_image_free);
  if (!data) {
    const char* reason = stbi_failure_reason();
    throw std::runtime_error("cannot read image " + path + ": corrupt or truncated (" +
                             (reason ? reason : "decoding failed") + ")");
  }
  Image image;
  image.rows = height;
  image.cols = width;
  image.channels = channels;
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  const uint8_t* interleaved = data.get();
  // With 2 rows, 3 columns and 3 channels, sample (1, 2, 1) is read from (1 * 3 + 2) * 3 + 1 = 16
  // and stored at 1 + 2 * (2 + 3 * 1) = 11.
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c)
      for (int32_t k = 0; k < channels; ++k)
        image.at(r, c, k) = interleaved[(static_cast<std::size_t>(r) * width + c) * channels + k];
  return image;
}

void write_png(const std::string& path, const Image& image) {
  std::vector<uint8_t> interleaved(image.pixels.size());
  for (int32_t r = 0; r < image.rows; ++r)
    for (int32_t c = 0; c < image.cols; ++c)
      for (int32_t k = 0; k < image.channels; ++k)
        interleaved[(static_cast<std::size_t>(r) * image.cols + c) * image.channels + k] =
            image.at(r, c, k);
  // The last argument is the length of a row in bytes; the rows are packed without padding. stb
  // returns 0 on failure.
  if (!stbi_write_png(path.c_str(), image.cols, image.rows, image.channels, interleaved.data(),
                      image.cols * image.channels)) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace patchfield::tool
