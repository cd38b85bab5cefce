// PNG writing: each row filtered (None, Sub, Up or Paeth, the one whose
// bytes sum smallest as signed values, libpng's heuristic) and the filtered
// rows compressed, both on the caller's threads. The zlib stream is made of
// segments of a fixed size, each compressed on its own (zlib's run-length
// strategy) and ended by a sync flush, as pigz does: the stream and the file
// are the same on any number of threads.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "tools/image_io/image_io.h"

namespace patchfield::io {
namespace {

// Runs of equal bytes and Huffman codes only: as fast as the fastest
// matching level and smaller on a run's pictures, whose filtered rows are
// mostly runs of small differences.
constexpr int kCompressionLevel = 1;
constexpr int kStrategy = Z_RLE;
// Bytes of filtered rows per segment: a picture of a 640 x 480 pair spreads
// over a few threads too. A segment costs the stream a few bytes of block
// header and flush, and run-length codes reach back one byte only, so
// smaller segments lose almost nothing.
constexpr std::size_t kSegmentBytes = std::size_t(1) << 18;

// Bytes left unwritten by their allocation: every one is written before it
// is read, by the thread that fills its part.
using Bytes = std::unique_ptr<uint8_t[]>;
Bytes unwritten_bytes(std::size_t n) { return Bytes(new uint8_t[std::max<std::size_t>(n, 1)]); }

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, std::size_t size) {
  put32(png, static_cast<uint32_t>(size));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + size);
  // A chunk holds at most 1 GiB, within what one crc32 call takes.
  put32(png, static_cast<uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(size + 4))));
}

// The filters' loops are compiled twice on x86-64, for AVX2 (which the
// compiler turns into vector code) and for any processor, and the loader
// picks the one this processor runs: the same bytes either way.
#if defined(__x86_64__) && defined(__GNUC__)
#define PATCHFIELD_AVX2_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PATCHFIELD_AVX2_CLONES
#endif

// The distances of p = left + up - up_left to each, written out so that the
// row's loop becomes vector code.
inline uint8_t paeth(int left, int up, int up_left) {
  const int to_left = std::abs(up - up_left), to_up = std::abs(left - up_left);
  const int to_corner = std::abs(left + up - 2 * up_left);
  return static_cast<uint8_t>(to_left <= to_up && to_left <= to_corner ? left
                              : to_up <= to_corner                     ? up
                                                                       : up_left);
}

// The magnitude of a byte as a signed one is the smaller of it and its
// negation as unsigned bytes (128 for -128): a vector minimum. Summed in
// runs of at most 2^24 bytes into 32 bits.
PATCHFIELD_AVX2_CLONES uint64_t sum_of_magnitudes(const uint8_t* bytes, std::size_t n) {
  uint64_t sum = 0;
  for (std::size_t start = 0; start < n; start += std::size_t(1) << 24) {
    uint32_t part = 0;
    for (std::size_t i = start; i < std::min(n, start + (std::size_t(1) << 24)); ++i)
      part += std::min(bytes[i], static_cast<uint8_t>(-bytes[i]));
    sum += part;
  }
  return sum;
}

// The row under the Sub, Up and Paeth filters, each in its third of `into`;
// the bytes before the first pixel and the row above the first are 0.
PATCHFIELD_AVX2_CLONES void filter_row(const uint8_t* __restrict row, const uint8_t* __restrict up, std::size_t width,
                std::size_t step, uint8_t* __restrict into) {
  uint8_t* __restrict const sub = into;
  uint8_t* __restrict const upward = into + width;
  uint8_t* __restrict const predicted = into + 2 * width;
  for (std::size_t i = 0; i < std::min(step, width); ++i) {
    sub[i] = row[i];
    upward[i] = static_cast<uint8_t>(row[i] - up[i]);
    predicted[i] = static_cast<uint8_t>(row[i] - up[i]);  // Paeth of (0, up, 0) is up
  }
  for (std::size_t i = step; i < width; ++i) {
    sub[i] = static_cast<uint8_t>(row[i] - row[i - step]);
    upward[i] = static_cast<uint8_t>(row[i] - up[i]);
    predicted[i] = static_cast<uint8_t>(row[i] - paeth(row[i - step], up[i], up[i - step]));
  }
}

// Runs work() on `threads` threads of the caller's OpenMP team, which the
// caller keeps from picture to picture (a batch's pictures start no thread);
// work() catches what it throws.
template <class Work> void on_team(int threads, const Work& work) {
#pragma omp parallel num_threads(threads)
  work();
}

// Calls work(first, last) for stripes of [0, count) on up to `threads` threads.
template <class Work>
void in_stripes(int32_t count, int threads, const Work& work) {
  const int32_t stripes = std::max(1, std::min<int32_t>(threads, count / 64));
#pragma omp parallel for num_threads(stripes) schedule(static, 1)
  for (int32_t s = 0; s < stripes; ++s)
    work(count * int64_t(s) / stripes, count * int64_t(s + 1) / stripes);
}

// The 8 x 8 bytes of a[0..7], a[i] holding column i (its byte j, in memory
// order, row j), turned so that a[j] holds row j: the off-diagonal halves
// swapped, then the quarters within them, then single bytes.
inline void turn_8x8(uint64_t a[8]) {
  for (int i = 0; i < 4; ++i) {
    const uint64_t t = ((a[i] >> 32) ^ a[i + 4]) & 0x00000000ffffffffull;
    a[i] ^= t << 32;
    a[i + 4] ^= t;
  }
  for (int i : {0, 1, 4, 5}) {
    const uint64_t t = ((a[i] >> 16) ^ a[i + 2]) & 0x0000ffff0000ffffull;
    a[i] ^= t << 16;
    a[i + 2] ^= t;
  }
  for (int i : {0, 2, 4, 6}) {
    const uint64_t t = ((a[i] >> 8) ^ a[i + 1]) & 0x00ff00ff00ff00ffull;
    a[i] ^= t << 8;
    a[i + 1] ^= t;
  }
}

// The picture's samples row by row, interleaved as PNG stores them: blocks
// of 8 x 8 pixels turned in registers (on a little-endian processor), in
// bands of 64 rows that keep the columns read in the cache; the edges that
// fill no block one sample at a time.
Bytes interleaved(const Image& image, int threads) {
  const std::size_t rows = image.rows, cols = image.cols, step = image.channels;
  Bytes out = unwritten_bytes(rows * cols * step);
  const uint8_t* planes = image.pixels.data();
  const auto one = [&](std::size_t r, std::size_t c) {
    for (std::size_t k = 0; k < step; ++k)
      out[(r * cols + c) * step + k] = planes[r + rows * (c + cols * k)];
  };
  constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  in_stripes(image.rows, threads, [&](std::size_t first, std::size_t last) {
    const std::size_t block_last = kLittleEndian ? first + (last - first) / 8 * 8 : first;
    const std::size_t block_cols = kLittleEndian ? cols / 8 * 8 : 0;
    for (std::size_t r0 = first; r0 < block_last; r0 += 64) {
      const std::size_t r_end = std::min(block_last, r0 + 64);
      for (std::size_t c0 = 0; c0 < block_cols; c0 += 8)
        for (std::size_t rb = r0; rb < r_end; rb += 8) {
          uint64_t block[3][8];
          for (std::size_t k = 0; k < step; ++k) {
            for (std::size_t i = 0; i < 8; ++i)
              std::memcpy(&block[k][i], planes + rb + rows * (c0 + i + cols * k), 8);
            turn_8x8(block[k]);
          }
          for (std::size_t j = 0; j < 8; ++j) {
            uint8_t* at = out.get() + ((rb + j) * cols + c0) * step;
            if (step == 1) {
              std::memcpy(at, &block[0][j], 8);
              continue;
            }
            uint8_t samples[3][8];
            for (std::size_t k = 0; k < 3; ++k) std::memcpy(samples[k], &block[k][j], 8);
            for (std::size_t i = 0; i < 8; ++i)
              for (std::size_t k = 0; k < 3; ++k) at[3 * i + k] = samples[k][i];
          }
        }
    }
    for (std::size_t r = first; r < last; ++r)
      for (std::size_t c = r < block_last ? block_cols : 0; c < cols; ++c) one(r, c);
  });
  return out;
}

// The filtered rows, each its filter byte and bytes: None, Sub, Up or Paeth,
// whichever gives bytes of the least sum of magnitudes (as signed bytes).
Bytes filtered_rows(const Image& image, int threads) {
  const Bytes raw = interleaved(image, threads);
  const std::size_t width = static_cast<std::size_t>(image.cols) * image.channels;
  const std::size_t step = image.channels;
  Bytes out = unwritten_bytes((width + 1) * image.rows);
  const std::vector<uint8_t> zeros(width, 0);
  in_stripes(image.rows, threads, [&](int32_t first, int32_t last) {
    std::vector<uint8_t> candidates(3 * width);
    for (int32_t r = first; r < last; ++r) {
      const uint8_t* row = raw.get() + width * r;
      const uint8_t* up = r > 0 ? row - width : zeros.data();
      filter_row(row, up, width, step, candidates.data());
      const uint8_t* const filtered[4] = {row, candidates.data(), candidates.data() + width,
                                          candidates.data() + 2 * width};
      uint64_t sums[4];
      for (int f = 0; f < 4; ++f) sums[f] = sum_of_magnitudes(filtered[f], width);
      const int best = static_cast<int>(std::min_element(sums, sums + 4) - sums);
      static constexpr uint8_t kFilterType[4] = {0, 1, 2, 4};  // None, Sub, Up, Paeth
      uint8_t* at = out.get() + (width + 1) * r;
      at[0] = kFilterType[best];
      std::copy_n(filtered[best], width, at + 1);
    }
  });
  return out;
}

// One segment of the stream: its deflate blocks, ended by a sync flush (the
// last one by the final block), and the Adler-32 of its bytes.
struct Segment {
  std::vector<uint8_t> blocks;
  uLong adler = 1;
};

Segment compressed_segment(const uint8_t* bytes, std::size_t size, bool last) {
  z_stream stream{};
  if (deflateInit2(&stream, kCompressionLevel, Z_DEFLATED, -15, 8, kStrategy) != Z_OK)
    throw std::bad_alloc();
  Segment segment;
  segment.blocks.resize(deflateBound(&stream, size) + 16);
  stream.next_in = const_cast<uint8_t*>(bytes);
  stream.avail_in = static_cast<uInt>(size);
  stream.next_out = segment.blocks.data();
  stream.avail_out = static_cast<uInt>(segment.blocks.size());
  const int status = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool done = last ? status == Z_STREAM_END
                          : status == Z_OK && stream.avail_in == 0 && stream.avail_out > 0;
  segment.blocks.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) throw std::runtime_error("cannot compress a PNG: zlib status " + std::to_string(status));
  segment.adler = adler32(1, bytes, static_cast<uInt>(size));
  return segment;
}

// The zlib stream of `size` bytes, its segments compressed on up to `threads` threads.
std::vector<uint8_t> zlib_stream(const uint8_t* bytes, std::size_t size, int threads) {
  const std::size_t count = std::max<std::size_t>(1, (size + kSegmentBytes - 1) / kSegmentBytes);
  std::vector<Segment> segments(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  on_team(static_cast<int>(std::clamp<std::size_t>(threads, 1, count)), [&] {
    for (std::size_t i; (i = next++) < count;) {
      try {
        const std::size_t first = i * kSegmentBytes;
        segments[i] = compressed_segment(bytes + first, std::min(kSegmentBytes, size - first),
                                         i + 1 == count);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  });
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  std::size_t total = 2 + 4;
  for (const Segment& segment : segments) total += segment.blocks.size();
  std::vector<uint8_t> stream;
  stream.reserve(total);
  stream.insert(stream.end(), {0x78, 0x01});  // deflate, 32 KiB window, fastest level
  uLong adler = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const Segment& segment = segments[i];
    stream.insert(stream.end(), segment.blocks.begin(), segment.blocks.end());
    const std::size_t length = std::min(kSegmentBytes, size - i * kSegmentBytes);
    adler = adler32_combine(adler, segment.adler, static_cast<z_off_t>(length));
  }
  put32(stream, static_cast<uint32_t>(adler));
  return stream;
}

}  // namespace

std::vector<uint8_t> encode_png(const Image& image, int threads) {
  if (image.rows <= 0 || image.cols <= 0 || !(image.channels == 1 || image.channels == 3))
    throw std::runtime_error("cannot encode a PNG of " + std::to_string(image.cols) + " x " +
                             std::to_string(image.rows) + " pixels of " +
                             std::to_string(image.channels) + " channels");
  const std::size_t width = static_cast<std::size_t>(image.cols) * image.channels;
  const std::vector<uint8_t> stream =
      zlib_stream(filtered_rows(image, threads).get(), (width + 1) * image.rows, threads);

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
