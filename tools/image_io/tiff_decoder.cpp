// TIFF through libtiff: grey or RGB strips of 8 or 16 bits, contiguous or in
// planes, in any compression libtiff decodes. Tiles, palettes, alpha and the
// other photometric kinds go to OpenImageIO.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "tools/image_io/decoders.h"

namespace patchfield::io::detail {
namespace {

// The client data libtiff hands back to each callback below, so that decoding runs from memory. It
// refers to the caller's string without copying it, so the string must outlive the open TIFF.
struct Source {
  explicit Source(const std::string& file) : bytes(file) {}
  const std::string& bytes;
  // May lie past the end after a seek; read_bytes then gives 0 bytes.
  toff_t at = 0;
  std::string error;  // libtiff's first error message
};

// Gives fewer bytes than asked at the end: with 100 bytes and a position of 90, a request for 16
// returns 10 and the next returns 0. The test against the size comes first because the unsigned
// subtraction below it would wrap.
tsize_t read_bytes(thandle_t handle, tdata_t out, tsize_t count) {
  auto* source = static_cast<Source*>(handle);
  if (source->at >= source->bytes.size()) return 0;
  const std::size_t n =
      std::min<std::size_t>(static_cast<std::size_t>(count), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<tsize_t>(n);
}
tsize_t write_bytes(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<Source*>(handle);
  const toff_t base = whence == SEEK_CUR ? source->at : whence == SEEK_END ? source->bytes.size() : 0;
  return source->at = base + offset;
}
int close(thandle_t) { return 0; }
toff_t size(thandle_t handle) { return static_cast<Source*>(handle)->bytes.size(); }
// 0 tells libtiff that there is no mapping, so it goes through read_bytes.
int map(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap(thandle_t, tdata_t, toff_t) {}

// Keeps the first message, since later ones are often consequences of it. Returning 1 stops
// libtiff from calling its global handler too.
int on_error(TIFF*, void* handle, const char* module, const char* format, va_list args) {
  auto* source = static_cast<Source*>(handle);
  if (source->error.empty()) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    source->error = module && *module ? std::string(module) + ": " + message : message;
  }
  return 1;
}
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

// T must be the exact type libtiff stores for the tag, as the pointer passes through variable
// arguments unchecked. An absent tag gives libtiff's default, or zero where it has none.
template <typename T>
T field(TIFF* tiff, ttag_t tag) {
  T value{};
  TIFFGetFieldDefaulted(tiff, tag, &value);
  return value;
}

}  // namespace

// Returns false for a kind it leaves to others, before the target is asked for memory; a file that
// is broken throws.
bool decode_tiff(const std::string& bytes, DecodeTarget& target) {
  // Declared before the TIFF handle and so destroyed after it: closing still calls back into this
  // object.
  Source source(bytes);
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // Handlers set per handle also catch errors of the open itself, and decodes on several threads
  // do not mix their messages.
  TIFFOpenOptionsSetErrorHandlerExtR(options, on_error, &source);
  TIFFOpenOptionsSetWarningHandlerExtR(options, on_warning, &source);
  const std::unique_ptr<TIFF, Closer> tiff(TIFFClientOpenExt("TIFF", "rm", &source, read_bytes,
                                                             write_bytes, seek, close, size, map,
                                                             unmap, options));
  TIFFOpenOptionsFree(options);
  if (!tiff) throw std::runtime_error(source.error.empty() ? "not a TIFF file" : source.error);
  TIFF* t = tiff.get();
  const auto bits = field<uint16_t>(t, TIFFTAG_BITSPERSAMPLE);
  const auto samples = field<uint16_t>(t, TIFFTAG_SAMPLESPERPIXEL);
  const auto format = field<uint16_t>(t, TIFFTAG_SAMPLEFORMAT);
  const auto planes = field<uint16_t>(t, TIFFTAG_PLANARCONFIG);
  uint16_t photometric = 0;
  // The tag has no default in libtiff; without it the meaning of the samples is unknown.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples == 1;
  const bool colour = photometric == PHOTOMETRIC_RGB && samples == 3;
  if (TIFFIsTiled(t) || !(grey || colour) || !(bits == 8 || bits == 16) ||
      format != SAMPLEFORMAT_UINT)
    return false;
  Layout layout;
  layout.width = field<uint32_t>(t, TIFFTAG_IMAGEWIDTH);
  layout.height = field<uint32_t>(t, TIFFTAG_IMAGELENGTH);
  layout.channels = samples;
  layout.sample_bytes = bits / 8;
  layout.from_16_bits = bits == 16;
  uint8_t* pixels = target.accept(layout);
  const std::size_t sample_bytes = layout.sample_bytes;
  const std::size_t row_bytes = static_cast<std::size_t>(layout.width) * samples * sample_bytes;
  // Planes of one sample are laid out like contiguous data, so grey takes the direct path.
  const bool separate = planes == PLANARCONFIG_SEPARATE && samples > 1;
  std::vector<uint8_t> line(static_cast<std::size_t>(TIFFScanlineSize64(t)));
  // Planes are the outer loop so that rows are read in order within a plane; stepping back in a
  // compressed strip makes libtiff decode it again from its start.
  for (uint16_t plane = 0; plane < (separate ? samples : 1); ++plane)
    for (uint32_t r = 0; r < layout.height; ++r) {
      uint8_t* row = pixels + r * row_bytes;
      if (TIFFReadScanline(t, separate ? line.data() : row, r, plane) < 0)
        throw std::runtime_error(source.error.empty() ? "the file is truncated or corrupt"
                                                      : source.error);
      // Spreads one plane over the interleaved pixels: for 16-bit RGB, column 2 of plane 1 goes
      // from byte 4 of the line to byte (2 * 3 + 1) * 2 = 14 of the row.
      if (separate)
        for (uint32_t c = 0; c < layout.width; ++c)
          std::memcpy(row + (c * samples + plane) * sample_bytes, line.data() + c * sample_bytes,
                      sample_bytes);
    }
  // An error that libtiff reported without a failing return rejects the image as well.
  if (!source.error.empty()) throw std::runtime_error(source.error);
  return true;
}

}  // namespace patchfield::io::detail
