// Binary PGM (P5) and PPM (P6) of maxval 255 or 65535, the first image of
// the file; the ASCII and bitmap kinds and other maxvals go to OpenImageIO.
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "tools/image_io/decoders.h"

namespace patchfield::io::detail {
namespace {

// The next number of the header after blanks and # comments, or false.
bool next_number(const std::string& bytes, std::size_t& at, int64_t& value) {
  for (;;) {
    while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    if (at < bytes.size() && bytes[at] == '#') {
      while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
      continue;
    }
    break;
  }
  const bool negative = at < bytes.size() && bytes[at] == '-';
  if (negative) ++at;
  const std::size_t first = at;
  value = 0;
  while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])) &&
         at - first < 12)
    value = value * 10 + (bytes[at++] - '0');
  if (negative) value = -value;
  return at > first && (at == bytes.size() || !std::isdigit(static_cast<unsigned char>(bytes[at])));
}

}  // namespace

bool decode_pnm(const std::string& bytes, DecodeTarget& target) {
  std::size_t at = 2;
  int64_t width = 0, height = 0, maxval = 0;
  if (!next_number(bytes, at, width) || !next_number(bytes, at, height) ||
      !next_number(bytes, at, maxval) || at == bytes.size() ||
      !std::isspace(static_cast<unsigned char>(bytes[at])) || !(maxval == 255 || maxval == 65535))
    return false;
  ++at;  // the one blank before the samples
  Layout layout;
  layout.width = width;
  layout.height = height;
  layout.channels = bytes[1] == '6' ? 3 : 1;
  layout.sample_bytes = maxval == 65535 ? 2 : 1;
  layout.from_16_bits = maxval == 65535;
  uint8_t* pixels = target.accept(layout);
  const std::size_t count = static_cast<std::size_t>(width) * height * layout.channels;
  const std::size_t length = count * layout.sample_bytes;
  if (bytes.size() - at < length) throw std::runtime_error("the file is truncated or corrupt");
  if (layout.sample_bytes == 1) {
    std::memcpy(pixels, bytes.data() + at, length);
  } else {  // big-endian in the file
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    auto* out = reinterpret_cast<uint16_t*>(pixels);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uint16_t>(in[2 * i] << 8 | in[2 * i + 1]);
  }
  return true;
}

}  // namespace patchfield::io::detail
