// Reading and writing 8-bit images, for the command-line tool, the tests and
// the benchmarks. Images are read through decoders that verify what they
// read (libpng checks every chunk's CRC and the zlib Adler-32, so a
// corrupted PNG is refused instead of giving a field of the corrupt pixels;
// decoders.h tells which), and written as PNG by an encoder over zlib.
//
// Images are held the way the host arrays hold them: column-major, one plane
// per channel (rows x cols x channels), so they go to match() unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace patchfield::io {

struct Image {
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t channels = 0;         // 1 (grey) or 3 (colour)
  std::vector<uint8_t> pixels;  // rows * cols * channels, column-major planes

  uint8_t& at(int32_t row, int32_t col, int32_t channel) {
    return pixels[static_cast<std::size_t>(row) +
                  static_cast<std::size_t>(rows) *
                      (col + static_cast<std::size_t>(cols) * channel)];
  }
  uint8_t at(int32_t row, int32_t col, int32_t channel) const {
    return const_cast<Image*>(this)->at(row, col, channel);
  }
};

// Images of more pixels than this are refused from their header, before any
// pixel is decoded (50 megapixels: a 6000 x 4000 camera frame passes).
constexpr int64_t kDefaultMaxPixels = 50'000'000;

struct ReadOptions {
  int64_t max_pixels = kDefaultMaxPixels;
  std::string max_pixels_hint;  // appended to the size refusal, e.g. "--max-pixels raises it"
  // Told what the reader changed on the way: 16-bit samples rounded to 8
  // bits, an alpha channel dropped. Not called when nothing changed.
  std::function<void(const std::string&)> notice;
  // Called before every read from the file (a megabyte at a time, before
  // the decoding): what it throws (the tool's check for a signal) ends the
  // reading and is thrown from read_image.
  std::function<void()> check_interrupt;
  // Threads that turn the decoded rows into the image's planes.
  int threads = 1;
};

// Reads PNG, JPEG, TIFF, PNM (PGM/PPM), BMP and the other formats
// OpenImageIO knows, told by the file's first bytes; the first image of a
// multi-image file. Grey gives one
// channel, RGB three; a grey+alpha or RGBA file loses its alpha channel, and
// 16-bit samples are rounded to 8 bits (v / 257), each with a notice. Throws
// std::runtime_error naming the file and the reason: unreadable file, a
// device, FIFO or socket (refused before anything is read from it), no
// decoder, a header of no pixels or of more than max_pixels, samples other
// than 8- or 16-bit integers, channels other than grey or RGB (each with or
// without alpha), corrupt or truncated data.
Image read_image(const std::string& path, const ReadOptions& options = {});

// The image as the bytes of a PNG file (8 bits per sample), its rows
// filtered on up to `threads` threads.
std::vector<uint8_t> encode_png(const Image& image, int threads = 1);

// Writes a PNG; throws std::runtime_error naming the file and the system's
// reason on failure.
void write_png(const std::string& path, const Image& image);

}  // namespace patchfield::io
