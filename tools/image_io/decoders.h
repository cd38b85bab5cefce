// The decoders behind read_image. PNG, JPEG, TIFF and PNM are decoded by
// their own libraries (libpng, libjpeg-turbo, libtiff) and a PNM parser of
// our own, which load in a millisecond; every other format, and the rarer
// layouts of these (CMYK JPEG, tiled or palette TIFF, PNM of other maxvals),
// goes to OpenImageIO, which a plugin beside the tool links and which is
// loaded only when a file needs it (it brings some 260 shared libraries).
//
// A decoder reads the header, hands its layout to the target, which refuses
// what is not read (sizes, the pixel limit, channel layouts) before any pixel
// is decoded, and decodes into the buffer the target returns. Refusals are
// std::runtime_error whose text is the reason alone; read_image adds the file.
#pragma once

#include <cstdint>
#include <string>

#include "tools/image_io/image_io.h"

namespace patchfield::io::detail {

struct Layout {
  int64_t width = 0, height = 0, depth = 1;
  int channels = 0;            // samples per pixel as decoded
  bool alpha = false;          // the last sample is alpha
  int sample_bytes = 1;        // 1, or 2 for 16-bit samples in the machine's byte order
  bool from_16_bits = false;   // the file stores 16-bit samples (told in a notice)
  std::string unread_samples;  // names a sample type that is not read ("float")
};

class DecodeTarget {
 public:
  // Refuses a layout that is not read; otherwise the buffer for
  // width * height * channels samples of sample_bytes, row-major interleaved.
  virtual uint8_t* accept(const Layout& layout) = 0;

 protected:
  ~DecodeTarget() = default;
};

// Each returns false, having decoded nothing, for a layout it leaves to
// OpenImageIO, and throws a refusal for a file it reads and finds bad.
bool decode_png(const std::string& bytes, DecodeTarget& target);
bool decode_jpeg(const std::string& bytes, DecodeTarget& target);
bool decode_tiff(const std::string& bytes, DecodeTarget& target);
bool decode_pnm(const std::string& bytes, DecodeTarget& target);

// The plugin's one entry point (C linkage, found with dlsym): decodes the
// file `path`, whose bytes are `bytes`, through OpenImageIO into the target,
// or throws a refusal.
using OiioDecoder = void (*)(const char* path, const std::string& bytes, DecodeTarget* target);
constexpr const char* kOiioDecoderSymbol = "patchfield_decode_through_oiio";

// read_image with every file decoded through OpenImageIO, as the tool read
// all of them before it had the native decoders: the reference they are
// tested against.
Image read_image_through_oiio(const std::string& path, const ReadOptions& options = {});

}  // namespace patchfield::io::detail
