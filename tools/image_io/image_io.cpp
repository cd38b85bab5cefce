#include "tools/image_io/image_io.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "pipeline/eight_bit_pixels.h"
#include "tools/image_io/decoders.h"
#include "tools/image_io/input_file.h"
#include "tools/image_io/planes.h"

namespace patchfield::io {
namespace {

using detail::Layout;

// Never returns, and callers rely on it: read_image dereferences its decoder right after the null
// test that ends here.
[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw std::runtime_error("cannot read image " + path + ": " + reason);
}

void notify(const ReadOptions& options, const std::string& text) {
  if (options.notice) options.notice(text);
}

// Checks a decoder's header against what is read and keeps the decoded
// samples until they become the image's planes.
class Decoding final : public detail::DecodeTarget {
 public:
  explicit Decoding(const ReadOptions& options) : options_(options) {}

  uint8_t* accept(const Layout& layout) override {
    check(layout, options_);
    layout_ = layout;
    samples_.assign(static_cast<std::size_t>(layout.width) * layout.height * layout.channels *
                        layout.sample_bytes,
                    0);
    return samples_.data();
  }

  // Refuses a layout that is not read.
  static void check(const Layout& layout, const ReadOptions& options) {
    const int64_t width = layout.width, height = layout.height;
    if (width <= 0 || height <= 0 || layout.depth != 1)
      throw std::runtime_error("its header gives " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels" +
                               (layout.depth != 1 ? " x " + std::to_string(layout.depth) : ""));
    if (width * height > options.max_pixels)
      throw std::runtime_error(
          "its header gives " + std::to_string(width) + " x " + std::to_string(height) + " = " +
          std::to_string(width * height) + " pixels, more than the limit of " +
          std::to_string(options.max_pixels) +
          (options.max_pixels_hint.empty() ? "" : " (" + options.max_pixels_hint + ")"));
    if (!layout.unread_samples.empty())
      throw std::runtime_error("its samples are " + layout.unread_samples +
                               "; 8- and 16-bit integer images are read");
    const int channels = layout.channels;
    if (!(channels == 1 || channels == 3 || ((channels == 2 || channels == 4) && layout.alpha)))
      throw std::runtime_error(
          "it has " + std::to_string(channels) +
          " channels; grey and RGB images are read, each with or without alpha");
  }

  // The decoded samples as planes, 16-bit samples rounded (from_16_bits), alpha dropped.
  Image image(const std::string& path) const {
    if (layout_.from_16_bits)
      notify(options_, path + " has 16-bit samples; they are rounded to 8 bits");
    if (layout_.alpha) notify(options_, path + " has an alpha channel; it is dropped");
    Image image;
    image.rows = static_cast<int32_t>(layout_.height);
    image.cols = static_cast<int32_t>(layout_.width);
    image.channels = layout_.channels >= 3 ? 3 : 1;
    const std::size_t rows = image.rows, cols = image.cols, plane = rows * cols;
    image.pixels.resize(plane * image.channels);
    const std::size_t stride = static_cast<std::size_t>(layout_.channels);
    const auto* wide = reinterpret_cast<const uint16_t*>(samples_.data());
    // Bands of rows, a thread per megapixel at most.
    const int bands = static_cast<int>(
        std::clamp<std::size_t>(plane >> 20, 1, static_cast<std::size_t>(std::max(options_.threads, 1))));
#pragma omp parallel for num_threads(bands) schedule(static, 1)
    for (int band = 0; band < bands; ++band) {
      const std::size_t first = rows * band / bands, last = rows * (band + 1) / bands;
      for (int32_t k = 0; k < image.channels; ++k) {
        uint8_t* out = image.pixels.data() + plane * k;
        if (layout_.sample_bytes == 2)
          detail::in_tiles(first, last, cols, [&](std::size_t r, std::size_t c) {
            out[r + rows * c] = from_16_bits(wide[(r * cols + c) * stride + k]);
          });
        else
          detail::in_tiles(first, last, cols, [&](std::size_t r, std::size_t c) {
            out[r + rows * c] = samples_[(r * cols + c) * stride + k];
          });
      }
    }
    return image;
  }

 private:
  const ReadOptions& options_;
  Layout layout_;
  std::vector<uint8_t> samples_;
};

// The plugin that links OpenImageIO, beside the program that reads, or, for
// the tests and benchmarks of a build, where the build made it: only for a
// program inside that build's folder, so that an installed tool never loads
// a library from a build folder that may since hold anything.
std::string oiio_plugin_path() {
  const std::string name = "patchfield-oiio-reader.so";
  char self[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return name;
  self[length] = '\0';
  const char* slash = std::strrchr(self, '/');
  const std::string beside = std::string(self, slash ? slash + 1 - self : 0) + name;
#ifdef PATCHFIELD_OIIO_READER_BUILT_AT
  const std::string tree = PATCHFIELD_BUILD_TREE;
  if (::access(beside.c_str(), R_OK) != 0 && std::string(self).rfind(tree, 0) == 0)
    return PATCHFIELD_OIIO_READER_BUILT_AT;
#endif
  return beside;
}

detail::OiioDecoder oiio_decoder() {
  static std::once_flag loaded;
  static detail::OiioDecoder decoder = nullptr;
  static std::string failure;
  std::call_once(loaded, [] {
    const std::string path = oiio_plugin_path();
    void* plugin = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin)
      decoder = reinterpret_cast<detail::OiioDecoder>(::dlsym(plugin, detail::kOiioDecoderSymbol));
    if (!decoder) {
      const char* why = ::dlerror();
      failure = "its format needs OpenImageIO, whose reader " + path + " did not load (" +
                (why ? why : "no entry point") + ")";
    }
  });
  if (!decoder) throw std::runtime_error(failure);
  return decoder;
}

// A target that checks the header and stops the decoder there.
class HeaderCheck final : public detail::DecodeTarget {
 public:
  struct Seen {};  // thrown once the header passed
  explicit HeaderCheck(const ReadOptions& options) : options_(options) {}
  uint8_t* accept(const Layout& layout) override {
    try {
      Decoding::check(layout, options_);
    } catch (const std::runtime_error& e) {
      refusal = e.what();
      throw;
    }
    throw Seen{};
  }
  std::string refusal;

 private:
  const ReadOptions& options_;
};

bool starts_with(const std::string& bytes, const char* magic, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), magic, length) == 0;
}

// The native decoder for the file's first bytes, false when none reads them.
bool decode_natively(const std::string& bytes, detail::DecodeTarget& decoding) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n", 8)) return detail::decode_png(bytes, decoding);
  if (starts_with(bytes, "\xff\xd8\xff", 3)) return detail::decode_jpeg(bytes, decoding);
  if (starts_with(bytes, "II*\0", 4) || starts_with(bytes, "MM\0*", 4))
    return detail::decode_tiff(bytes, decoding);
  if (starts_with(bytes, "P5", 2) || starts_with(bytes, "P6", 2))
    return detail::decode_pnm(bytes, decoding);
  return false;
}

Image read(const std::string& path, const ReadOptions& options, bool natively) {
  // The system's reason, which the decoders do not report ("No such file or
  // directory", "Permission denied", a folder), and no device or FIFO, whose
  // reading could block or never end.
  const InputFile file(path);
  if (!file.is_open()) refuse(path, file.refusal());
  // Read whole before decoding: the decoders work in memory, and the caller's
  // check for an interruption comes before every read from the file. A
  // larger file's header is checked from its first megabyte first, so that
  // an image beyond the pixel limit is refused before the rest is read (a
  // header that the megabyte does not hold, as a TIFF may keep its
  // directory at the end, is checked once the file is read).
  if (natively && file.size() > static_cast<int64_t>(InputFile::kChunk)) {
    HeaderCheck header(options);
    try {
      decode_natively(file.read_start(InputFile::kChunk, options.check_interrupt), header);
    } catch (const HeaderCheck::Seen&) {
    } catch (const std::runtime_error&) {
      if (!header.refusal.empty()) refuse(path, header.refusal);
    }
  }
  const std::string bytes = file.read_all(options.check_interrupt);
  Decoding decoding(options);
  try {
    if (!natively || !decode_natively(bytes, decoding))
      oiio_decoder()(path.c_str(), bytes, &decoding);
  } catch (const std::runtime_error& e) {
    refuse(path, e.what());
  }
  return decoding.image(path);
}

}  // namespace

Image read_image(const std::string& path, const ReadOptions& options) {
  return read(path, options, true);
}

Image detail::read_image_through_oiio(const std::string& path, const ReadOptions& options) {
  return read(path, options, false);
}

void write_png(const std::string& path, const Image& image) {
  // Encoding comes before fopen, whose "wb" mode empties an existing file, so a failed encoding
  // leaves that file as it was.
  const std::vector<uint8_t> bytes = encode_png(image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Saved because fclose may overwrite errno.
  const int write_errno = errno;
  // fclose stands first so that it runs even after a short write. It also flushes buffered bytes,
  // so a full disk may show up only here.
  if (std::fclose(file) != 0 || !written)
    throw std::runtime_error("cannot write " + path + ": " +
                             std::strerror(written ? errno : write_errno));
}

}  // namespace patchfield::io
