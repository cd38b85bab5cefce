// JPEG through libjpeg-turbo. A warning refuses the file too: libjpeg warns
// of a truncated file ("Premature end of JPEG file") and fills the rest with
// grey, and of corrupt data that it skips.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>  // after the size_t and FILE it uses

#include "tools/image_io/decoders.h"

namespace patchfield::io::detail {
namespace {

struct Errors {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf exit;
  char message[JMSG_LENGTH_MAX] = "";
};

void on_error(j_common_ptr jpeg) {
  auto* errors = reinterpret_cast<Errors*>(jpeg->err);
  if (!errors->message[0]) jpeg->err->format_message(jpeg, errors->message);
  std::longjmp(errors->exit, 1);
}

// Level -1 is a warning (the others are traces): the first one is kept and
// ends the decoding as soon as the next scanlines are back.
void on_message(j_common_ptr jpeg, int level) {
  auto* errors = reinterpret_cast<Errors*>(jpeg->err);
  if (level < 0 && !errors->message[0]) jpeg->err->format_message(jpeg, errors->message);
}

}  // namespace

bool decode_jpeg(const std::string& bytes, DecodeTarget& target) {
  jpeg_decompress_struct jpeg;
  Errors errors;
  jpeg.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = on_error;
  errors.manager.emit_message = on_message;
  // Nothing with a destructor is made between setjmp and the longjmps.
  if (setjmp(errors.exit)) {
    jpeg_destroy_decompress(&jpeg);
    throw std::runtime_error(errors.message);
  }
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&jpeg, TRUE);
  const bool grey = jpeg.jpeg_color_space == JCS_GRAYSCALE && jpeg.num_components == 1;
  const bool colour = (jpeg.jpeg_color_space == JCS_YCbCr || jpeg.jpeg_color_space == JCS_RGB) &&
                      jpeg.num_components == 3;
  if (!grey && !colour) {  // CMYK and YCCK
    jpeg_destroy_decompress(&jpeg);
    return false;
  }
  jpeg.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  uint8_t* pixels = nullptr;
  try {
    Layout layout;
    layout.width = jpeg.image_width;
    layout.height = jpeg.image_height;
    layout.channels = grey ? 1 : 3;
    pixels = target.accept(layout);
  } catch (...) {
    jpeg_destroy_decompress(&jpeg);
    throw;
  }
  jpeg_start_decompress(&jpeg);
  const std::size_t row_bytes = static_cast<std::size_t>(jpeg.output_width) * jpeg.output_components;
  while (jpeg.output_scanline < jpeg.output_height && !errors.message[0]) {
    JSAMPROW row = pixels + jpeg.output_scanline * row_bytes;
    jpeg_read_scanlines(&jpeg, &row, 1);
  }
  if (errors.message[0]) {
    jpeg_destroy_decompress(&jpeg);
    throw std::runtime_error(errors.message);
  }
  // Every pixel is decoded: what libjpeg finds after them (bytes of padding
  // before the end marker, which some cameras write) changes none.
  jpeg_abort_decompress(&jpeg);
  jpeg_destroy_decompress(&jpeg);
  return true;
}

}  // namespace patchfield::io::detail
