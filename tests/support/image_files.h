// Image files written byte by byte, for tests that need to know every byte:
// a PNG whose pixels sit uncompressed in the file, with the checksums the
// format asks for, so that a test can change a pixel byte or the header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace patchfield::testing {

using Bytes = std::vector<uint8_t>;

// CRC-32 of bytes [from, to), as PNG chunks carry it.
inline uint32_t crc32(const Bytes& bytes, std::size_t from, std::size_t to) {
  uint32_t crc = 0xffffffffu;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

inline void put32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void chunk(Bytes& png, const char* type, const Bytes& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  put32(png, crc32(png, start, png.size()));
}

// A PNG of `channels` samples of `depth` bits per pixel, row-major
// interleaved samples (big-endian for 16 bits), its pixels in stored
// (uncompressed) deflate blocks, so that a byte of the file is a byte of a
// pixel. The header may claim another size than the data hold.
inline Bytes png_file(uint32_t width, uint32_t height, int channels, int depth,
                      const Bytes& samples, int64_t header_width = -1, int64_t header_height = -1) {
  const uint8_t colour_type = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
  Bytes raw;
  const std::size_t row_bytes = std::size_t(width) * channels * depth / 8;
  for (uint32_t r = 0; r < height; ++r) {
    raw.push_back(0);  // no filter
    raw.insert(raw.end(), samples.begin() + r * row_bytes, samples.begin() + (r + 1) * row_bytes);
  }
  Bytes z = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(n & 0xff), z.push_back(n >> 8), z.push_back(~n & 0xff),
        z.push_back((~n >> 8) & 0xff);
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    if (n == 0) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
  put32(z, (b << 16) | a);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  put32(ihdr, static_cast<uint32_t>(header_width >= 0 ? header_width : width));
  put32(ihdr, static_cast<uint32_t>(header_height >= 0 ? header_height : height));
  ihdr.insert(ihdr.end(), {static_cast<uint8_t>(depth), colour_type, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

}  // namespace patchfield::testing
