// The OpenImageIO plugin: every format and layout that the native decoders
// leave (BMP, GIF, tiled TIFF, CMYK JPEG, ...). Built as a shared module
// that the tool loads only for such a file.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tools/image_io/decoders.h"

namespace {

// OpenImageIO joins the messages of a failure with newlines; one line reads better.
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, "; ");
  return text;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void patchfield_decode_through_oiio(
    const char* path, const std::string& bytes, patchfield::io::detail::DecodeTarget* target) {
  // Colour samples as the file stores them: a dropped alpha channel must not
  // have darkened them (OpenImageIO premultiplies by default).
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  // From the bytes already read; a format whose decoder reads no proxy
  // reads the path itself (a regular file, checked), as do the refusals, in
  // the decoders' words.
  OIIO::Filesystem::IOMemReader memory(const_cast<char*>(bytes.data()), bytes.size());
  OIIO::Filesystem::IOProxy* proxy = &memory;
  OIIO::ImageSpec proxied = config;
  proxied.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &proxied);
  if (!in) {
    OIIO::geterror();
    in = OIIO::ImageInput::open(path, &config);
  }
  if (!in) throw std::runtime_error(one_line(OIIO::geterror()));
  const OIIO::ImageSpec& header = in->spec();
  patchfield::io::detail::Layout layout;
  layout.width = header.width;
  layout.height = header.height;
  layout.depth = header.depth;
  const OIIO::TypeDesc format = header.format;
  if (format != OIIO::TypeDesc::UINT8 && format != OIIO::TypeDesc::UINT16)
    layout.unread_samples = format.c_str();
  layout.from_16_bits = format == OIIO::TypeDesc::UINT16;
  layout.channels = header.nchannels;
  layout.alpha = (layout.channels == 2 || layout.channels == 4) &&
                 header.alpha_channel == layout.channels - 1;
  // OpenImageIO rounds 16-bit samples to 8 bits as it reads.
  uint8_t* pixels = target->accept(layout);
  const bool read =
      in->read_image(0, 0, 0, layout.channels, OIIO::TypeDesc::UINT8, pixels);
  // A decoder may finish with a warning that matters (libjpeg fills a
  // truncated file with grey): any error refuses the image.
  const std::string error = in->has_error() ? one_line(in->geterror()) : std::string();
  if (!read || !error.empty())
    throw std::runtime_error(error.empty() ? "the file is truncated or corrupt" : error);
}
