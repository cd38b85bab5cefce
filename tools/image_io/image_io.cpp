#include "tools/image_io/image_io.h"
#include "tools/image_io/input_file.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <stb/stb_image_write.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace patchfield::io {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
  throw std::runtime_error("cannot read image " + path + ": " + reason);
}

// OpenImageIO joins the messages of a failure with newlines; one line reads better.
std::string one_line(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, "; ");
  return text;
}

// The file as the decoders read it: through the descriptor that was
// checked, with the caller's check for an interruption before every read. A
// check that throws ends the file for the decoder (an exception cannot unwind
// through libpng or libjpeg, which are C), and read_image throws it again
// once the decoder has given up. Decoders may read from several threads.
class CheckedReader final : public OIIO::Filesystem::IOProxy {
 public:
  static constexpr std::size_t kChunk = 1 << 20;
  CheckedReader(const std::string& path, const InputFile& file, std::function<void()> check)
      : IOProxy(path, Read), file_(file), check_(std::move(check)) {}
  const char* proxytype() const override { return "patchfield"; }
  std::size_t size() const override { return static_cast<std::size_t>(file_.size()); }
  std::size_t read(void* buffer, std::size_t size) override {
    const std::size_t got = pread(buffer, size, m_pos);
    m_pos += static_cast<int64_t>(got);
    return got;
  }
  std::size_t pread(void* buffer, std::size_t size, int64_t offset) override {
    std::size_t done = 0;
    while (done < size && go_on()) {
      // A chunk at a time, so that a decoder that takes the whole file in one
      // read is checked as often as one that reads it in parts.
      const ssize_t got =
          ::pread(file_.fd(), static_cast<char*>(buffer) + done, std::min(size - done, kChunk),
                  static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;  // a signal: checked at the top
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }
  // Throws what a check threw, if one did.
  void throw_stop() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) std::rethrow_exception(stop_);
  }

 private:
  bool go_on() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return false;
    if (check_) try {
        check_();
      } catch (...) {
        stop_ = std::current_exception();
        return false;
      }
    return true;
  }

  const InputFile& file_;
  const std::function<void()> check_;
  mutable std::mutex mutex_;
  std::exception_ptr stop_;
};

void notify(const ReadOptions& options, const std::string& text) {
  if (options.notice) options.notice(text);
}

}  // namespace

Image read_image(const std::string& path, const ReadOptions& options) {
  // The system's reason, which the decoders do not report ("No such file or
  // directory", "Permission denied", a folder), and no device or FIFO, whose
  // format probing could block or never end.
  const InputFile file(path);
  if (!file.is_open()) refuse(path, file.refusal());
  // Colour samples as the file stores them: a dropped alpha channel must not
  // have darkened them (OpenImageIO premultiplies by default).
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  CheckedReader reader(path, file, options.check_interrupt);
  OIIO::Filesystem::IOProxy* proxy = &reader;
  OIIO::ImageSpec proxied = config;
  proxied.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
  std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &proxied);
  reader.throw_stop();
  // A format whose decoder reads no proxy reads the path itself (a regular
  // file, so its reading ends), as do the refusals, in the decoders' words.
  if (!in) {
    OIIO::geterror();
    in = OIIO::ImageInput::open(path, &config);
  }
  if (!in) refuse(path, one_line(OIIO::geterror()));
  const OIIO::ImageSpec& header = in->spec();
  const int64_t width = header.width, height = header.height;
  if (width <= 0 || height <= 0 || header.depth != 1)
    refuse(path, "its header gives " + std::to_string(width) + " x " + std::to_string(height) +
                     " pixels" + (header.depth != 1 ? " x " + std::to_string(header.depth) : ""));
  if (width * height > options.max_pixels)
    refuse(path, "its header gives " + std::to_string(width) + " x " + std::to_string(height) +
                     " = " + std::to_string(width * height) + " pixels, more than the limit of " +
                     std::to_string(options.max_pixels) +
                     (options.max_pixels_hint.empty() ? "" : " (" + options.max_pixels_hint + ")"));
  const OIIO::TypeDesc format = header.format;
  if (format != OIIO::TypeDesc::UINT8 && format != OIIO::TypeDesc::UINT16)
    refuse(path, std::string("its samples are ") + format.c_str() +
                     "; 8- and 16-bit integer images are read");
  const int file_channels = header.nchannels;
  const bool alpha =
      (file_channels == 2 || file_channels == 4) && header.alpha_channel == file_channels - 1;
  if (!(file_channels == 1 || file_channels == 3 || alpha))
    refuse(path, "it has " + std::to_string(file_channels) +
                     " channels; grey and RGB images are read, each with or without alpha");
  const int32_t channels = file_channels >= 3 ? 3 : 1;

  std::vector<uint8_t> interleaved(static_cast<std::size_t>(width) * height * file_channels);
  const bool read =
      in->read_image(0, 0, 0, file_channels, OIIO::TypeDesc::UINT8, interleaved.data());
  reader.throw_stop();
  // A decoder may finish with a warning that matters (libjpeg fills a
  // truncated file with grey): any error refuses the image.
  const std::string error = in->has_error() ? one_line(in->geterror()) : std::string();
  if (!read || !error.empty())
    refuse(path, error.empty() ? "the file is truncated or corrupt" : error);
  if (format == OIIO::TypeDesc::UINT16)
    notify(options, path + " has 16-bit samples; they are rounded to 8 bits");
  if (alpha) notify(options, path + " has an alpha channel; it is dropped");

  Image image;
  image.rows = static_cast<int32_t>(height);
  image.cols = static_cast<int32_t>(width);
  image.channels = channels;
  image.pixels.resize(static_cast<std::size_t>(width) * height * channels);
  for (int32_t r = 0; r < image.rows; ++r)
    for (int32_t c = 0; c < image.cols; ++c)
      for (int32_t k = 0; k < channels; ++k)
        image.at(r, c, k) =
            interleaved[(static_cast<std::size_t>(r) * width + c) * file_channels + k];
  return image;
}

std::vector<uint8_t> encode_png(const Image& image) {
  std::vector<uint8_t> interleaved(image.pixels.size());
  for (int32_t r = 0; r < image.rows; ++r)
    for (int32_t c = 0; c < image.cols; ++c)
      for (int32_t k = 0; k < image.channels; ++k)
        interleaved[(static_cast<std::size_t>(r) * image.cols + c) * image.channels + k] =
            image.at(r, c, k);
  std::vector<uint8_t> bytes;
  const auto append = [](void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  };
  if (!stbi_write_png_to_func(append, &bytes, image.cols, image.rows, image.channels,
                              interleaved.data(), image.cols * image.channels))
    throw std::runtime_error("cannot encode a PNG of " + std::to_string(image.cols) + " x " +
                             std::to_string(image.rows) + " pixels");
  return bytes;
}

void write_png(const std::string& path, const Image& image) {
  const std::vector<uint8_t> bytes = encode_png(image);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  const int write_errno = errno;
  if (std::fclose(file) != 0 || !written)
    throw std::runtime_error("cannot write " + path + ": " +
                             std::strerror(written ? errno : write_errno));
}

}  // namespace patchfield::io
