// PNG through libpng, which checks every chunk's CRC and zlib's Adler-32.
#include <png.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "tools/image_io/decoders.h"

namespace patchfield::io::detail {
namespace {

struct Source {
  explicit Source(const std::string& file) : bytes(file) {}
  const std::string& bytes;
  std::size_t at = 8;  // past the signature, which the caller checked
  char error[256] = "";
  Layout layout;
  std::vector<png_bytep> rows;
};

void read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  if (count > source->bytes.size() - source->at) png_error(png, "the file is truncated");
  std::memcpy(out, source->bytes.data() + source->at, count);
  source->at += count;
}

void on_error(png_structp png, png_const_charp message) {
  auto* source = static_cast<Source*>(png_get_error_ptr(png));
  std::snprintf(source->error, sizeof source->error, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// The header, as decoded after libpng's expansions: palettes to RGB, grey
// of 1, 2 or 4 bits to 8, a transparent colour (tRNS) to an alpha channel.
// Filled in place: no Layout (which holds a string) is made or destroyed in
// read_pixels' frame, which a longjmp may leave.
void read_header(png_structp png, png_infop info, Layout& layout) {
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_swap(png);  // to the machine's byte order (x86, ARM: little-endian)
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  layout.width = png_get_image_width(png, info);
  layout.height = png_get_image_height(png, info);
  layout.channels = png_get_channels(png, info);
  layout.alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0;
  layout.sample_bytes = depth == 16 ? 2 : 1;
  layout.from_16_bits = depth == 16;
}

// The pixels into the target; false when libpng reports an error (source.error
// says which). libpng's longjmp returns here, to a frame whose locals are not
// used after it and that holds nothing with a destructor to skip.
bool read_pixels(png_structp png, png_infop info, Source& source, DecodeTarget& target) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_sig_bytes(png, 8);
  png_set_read_fn(png, &source, read_bytes);
  read_header(png, info, source.layout);
  uint8_t* pixels = target.accept(source.layout);
  const std::size_t row_bytes = static_cast<std::size_t>(source.layout.width) *
                                source.layout.channels * source.layout.sample_bytes;
  source.rows.resize(static_cast<std::size_t>(source.layout.height));
  for (std::size_t r = 0; r < source.rows.size(); ++r) source.rows[r] = pixels + r * row_bytes;
  // The last row ends the zlib stream, whose Adler-32 libpng checks then;
  // the chunks after it do not change the pixels and are not read.
  png_read_image(png, source.rows.data());
  return true;
}

}  // namespace

bool decode_png(const std::string& bytes, DecodeTarget& target) {
  Source source(bytes);
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, on_error, on_warning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    throw std::runtime_error("out of memory");
  }
  bool read = false;
  try {
    read = read_pixels(png, info, source, target);
  } catch (...) {  // the target refused the layout, or memory ran out
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  if (!read) throw std::runtime_error(source.error);
  return true;
}

}  // namespace patchfield::io::detail
