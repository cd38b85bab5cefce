// PNG writing: each row filtered (None, Sub, Up or Paeth, the one whose
// bytes sum smallest as signed values, libpng's heuristic) on the caller's
// threads, the rows compressed as one zlib stream by libdeflate at a fast
// level.
#include <libdeflate.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <thread>

#include "tools/image_io/image_io.h"
#include "tools/image_io/planes.h"

namespace patchfield::io {
namespace {

// Fast: the pictures are written once per run, and a lower level costs
// little size on them (a tenth more than the best level on a run's pictures).
constexpr int kCompressionLevel = 2;

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, std::size_t size) {
  put32(png, static_cast<uint32_t>(size));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  put32(png, libdeflate_crc32(0, png.data() + start, size + 4));
}

uint8_t paeth(int left, int up, int up_left) {
  const int p = left + up - up_left;
  const int to_left = std::abs(p - left), to_up = std::abs(p - up), to_corner = std::abs(p - up_left);
  return static_cast<uint8_t>(to_left <= to_up && to_left <= to_corner ? left
                              : to_up <= to_corner                     ? up
                                                                       : up_left);
}

// Calls work(first, last) for stripes of [0, count) on up to `threads` threads.
template <class Work>
void in_stripes(int32_t count, int threads, const Work& work) {
  const int32_t stripes = std::max(1, std::min<int32_t>(threads, count / 64));
  std::vector<std::thread> team;
  for (int32_t s = 1; s < stripes; ++s)
    team.emplace_back([&, s] { work(count * int64_t(s) / stripes, count * int64_t(s + 1) / stripes); });
  work(0, count / stripes);
  for (std::thread& thread : team) thread.join();
}

// The picture's samples row by row, interleaved as PNG stores them.
std::vector<uint8_t> interleaved(const Image& image, int threads) {
  const std::size_t rows = image.rows, cols = image.cols, step = image.channels;
  std::vector<uint8_t> out(rows * cols * step);
  in_stripes(image.rows, threads, [&](std::size_t first, std::size_t last) {
    for (std::size_t k = 0; k < step; ++k) {
      const uint8_t* plane = image.pixels.data() + rows * cols * k;
      detail::in_tiles(first, last, cols, [&](std::size_t r, std::size_t c) {
        out[(r * cols + c) * step + k] = plane[r + rows * c];
      });
    }
  });
  return out;
}

// The filtered rows, each its filter byte and bytes: None, Sub, Up or Paeth,
// whichever gives bytes of the least sum of magnitudes (as signed bytes).
std::vector<uint8_t> filtered_rows(const Image& image, int threads) {
  const std::vector<uint8_t> raw = interleaved(image, threads);
  const std::size_t width = static_cast<std::size_t>(image.cols) * image.channels;
  const std::size_t step = image.channels;
  std::vector<uint8_t> out((width + 1) * image.rows);
  const std::vector<uint8_t> zeros(width, 0);
  in_stripes(image.rows, threads, [&](int32_t first, int32_t last) {
    for (int32_t r = first; r < last; ++r) {
      const uint8_t* row = raw.data() + width * r;
      const uint8_t* up = r > 0 ? row - width : zeros.data();
      const auto filtered = [&](int filter, std::size_t i) -> uint8_t {
        const int left = i >= step ? row[i - step] : 0;
        switch (filter) {
          case 1: return static_cast<uint8_t>(row[i] - left);
          case 2: return static_cast<uint8_t>(row[i] - up[i]);
          case 3: return static_cast<uint8_t>(row[i] - paeth(left, up[i], i >= step ? up[i - step] : 0));
          default: return row[i];
        }
      };
      uint64_t sums[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < width; ++i)
        for (int f = 0; f < 4; ++f) sums[f] += std::abs(static_cast<int8_t>(filtered(f, i)));
      const int best = static_cast<int>(std::min_element(sums, sums + 4) - sums);
      static constexpr uint8_t kFilterType[4] = {0, 1, 2, 4};  // None, Sub, Up, Paeth
      uint8_t* at = out.data() + (width + 1) * r;
      at[0] = kFilterType[best];
      for (std::size_t i = 0; i < width; ++i) at[1 + i] = filtered(best, i);
    }
  });
  return out;
}

struct Freer {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

}  // namespace

std::vector<uint8_t> encode_png(const Image& image, int threads) {
  if (image.rows <= 0 || image.cols <= 0 || !(image.channels == 1 || image.channels == 3))
    throw std::runtime_error("cannot encode a PNG of " + std::to_string(image.cols) + " x " +
                             std::to_string(image.rows) + " pixels of " +
                             std::to_string(image.channels) + " channels");
  const std::vector<uint8_t> rows = filtered_rows(image, threads);
  const std::unique_ptr<libdeflate_compressor, Freer> compressor(
      libdeflate_alloc_compressor(kCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(compressor.get(), rows.size()));
  stream.resize(libdeflate_zlib_compress(compressor.get(), rows.data(), rows.size(), stream.data(),
                                         stream.size()));

  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  png.reserve(stream.size() + 64 + stream.size() / (1u << 30) * 12);
  std::vector<uint8_t> header;
  put32(header, static_cast<uint32_t>(image.cols));
  put32(header, static_cast<uint32_t>(image.rows));
  header.insert(header.end(), {8, static_cast<uint8_t>(image.channels == 3 ? 2 : 0), 0, 0, 0});
  put_chunk(png, "IHDR", header.data(), header.size());
  // A chunk holds less than 2^31 bytes: a larger stream goes in several.
  for (std::size_t at = 0; at < stream.size(); at += 1u << 30)
    put_chunk(png, "IDAT", stream.data() + at, std::min<std::size_t>(1u << 30, stream.size() - at));
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace patchfield::io
