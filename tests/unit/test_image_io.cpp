// The shared image reader on files the tests write byte by byte: what it
// reads is what the bytes say (grey, colour, 16 bits rounded to 8, alpha
// dropped, TIFF), and a file that is corrupt, truncated or too large is
// refused with its reason, the size limit from the header alone.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/image_files.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::crc32;
using testing::png_file;

// A baseline TIFF: uncompressed RGB, 8 bits, one strip.
Bytes tiff_file(uint16_t width, uint16_t height, const Bytes& rgb) {
  // The two letters and 42 mark a little-endian TIFF, and the directory offset after them ends at
  // byte 8. The BitsPerSample values fill bytes 8 to 13 and a zero pads to 16, so bits_at and
  // pixels_at are right only while these pushes keep their order.
  Bytes t = {'I', 'I', 42, 0};
  auto le16 = [&](uint32_t v) { t.push_back(v & 0xff), t.push_back((v >> 8) & 0xff); };
  // Low half first: 0x01020304 goes out as 04 03 02 01.
  auto le32 = [&](uint32_t v) { le16(v & 0xffff), le16(v >> 16); };
  const uint32_t bits_at = 8, pixels_at = 16;
  le32(pixels_at + static_cast<uint32_t>(rgb.size()));  // the directory follows the pixels
  le16(8), le16(8), le16(8), le16(0);                   // BitsPerSample values (at offset 8)
  t.insert(t.end(), rgb.begin(), rgb.end());
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  };
  // TIFF wants the entries in ascending tag order. An entry's value field has four bytes, so the
  // three two-byte BitsPerSample values, six bytes together, are given by their offset, while
  // single numbers sit in the field itself.
  const std::vector<Entry> entries = {
      {256, 3, 1, width}, {257, 3, 1, height}, {258, 3, 3, bits_at},
      {259, 3, 1, 1},     {262, 3, 1, 2},      {273, 4, 1, pixels_at},
      {277, 3, 1, 3},     {278, 3, 1, height}, {279, 4, 1, uint32_t(rgb.size())}};
  le16(static_cast<uint32_t>(entries.size()));
  for (const Entry& e : entries) le16(e.tag), le16(e.type), le32(e.count), le32(e.value);
  // A zero offset ends the chain of directories: no second image follows.
  le32(0);
  return t;
}

// Gives each test a folder of its own, made in SetUp and removed with its contents in TearDown.
// The process id and the test's name are part of the folder's name, so tests run in parallel
// processes don't overwrite each other's files.
class ImageReader : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("patchfield_image_io_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string file(const std::string& name, const Bytes& bytes) const {
    const std::string path = (folder_ / name).string();
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file is closed before the path reaches a reader. Binary mode keeps newline bytes as
    // they are.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string file(const std::string& name, const std::string& text) const {
    return file(name, Bytes(text.begin(), text.end()));
  }

  // The message read_image throws, or "" when it reads the file.
  static std::string refusal(const std::string& path, const io::ReadOptions& options = {}) {
    // Only a std::runtime_error becomes a message; an exception of another type leaves this
    // function and fails the test.
    try {
      io::read_image(path, options);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }

  fs::path folder_;
};

// Byte i is i * step + 7 modulo 256: with step 5, byte 50 is 257, stored as 1. Neighbouring bytes
// differ for the steps used here, so a shifted pixel shows.
Bytes ramp(std::size_t n, int step) {
  Bytes v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * step + 7);
  return v;
}

TEST_F(ImageReader, ReadsWhatTheBytesSay) {
  // The sides differ, so a reader that swapped rows and columns would fail.
  const uint32_t w = 5, h = 3;
  const Bytes grey = ramp(w * h, 11), rgba = ramp(w * h * 4, 5), grey_alpha = ramp(w * h * 2, 3);
  Bytes wide(w * h * 2);  // 16-bit samples, big-endian, all the roundings of v / 257
  // Values well away from the ties of v / 257, where decoders that convert
  // through floating point may round either way.
  const uint16_t wide_values[] = {0,     60,    200,   257,   400,   514,   1000, 12850,
                                  32896, 40000, 50100, 60100, 65279, 65300, 65535};
  // High byte first, the order of both PNG and PGM samples, so one buffer serves both files. The
  // value 400 is stored as 1, 144 and expected back as (400 + 128) / 257 = 2.
  for (std::size_t i = 0; i < w * h; ++i)
    wide[2 * i] = wide_values[i] >> 8, wide[2 * i + 1] = wide_values[i] & 0xff;
  std::string pgm16 = "P5\n5 3\n65535\n";
  pgm16.append(wide.begin(), wide.end());

  struct Case {
    std::string name;
    Bytes bytes;
    int32_t channels;
    std::function<uint8_t(uint32_t r, uint32_t c, int ch)> expected;
    std::string notice;
  };
  // The files store their pixels row by row, so pixel (r, c) is number r * w + c, multiplied by
  // the samples per pixel. Where there is alpha, that multiplier counts it, but its own value is
  // not asked for.
  const std::vector<Case> cases = {
      {"grey.png", png_file(w, h, 1, 8, grey), 1,
       [&](uint32_t r, uint32_t c, int) { return grey[r * w + c]; }, ""},
      {"rgba.png", png_file(w, h, 4, 8, rgba), 3,
       [&](uint32_t r, uint32_t c, int ch) { return rgba[(r * w + c) * 4 + ch]; },
       "alpha channel; it is dropped"},
      {"grey_alpha.png", png_file(w, h, 2, 8, grey_alpha), 1,
       [&](uint32_t r, uint32_t c, int) { return grey_alpha[(r * w + c) * 2]; },
       "alpha channel; it is dropped"},
      {"wide.png", png_file(w, h, 1, 16, wide), 1,
       [&](uint32_t r, uint32_t c, int) { return uint8_t((wide_values[r * w + c] + 128) / 257); },
       "16-bit samples; they are rounded to 8 bits"},
      {"wide.pgm", Bytes(pgm16.begin(), pgm16.end()), 1,
       [&](uint32_t r, uint32_t c, int) { return uint8_t((wide_values[r * w + c] + 128) / 257); },
       "16-bit samples; they are rounded to 8 bits"},
      {"colour.tif", tiff_file(w, h, ramp(w * h * 3, 13)), 3,
       [&](uint32_t r, uint32_t c, int ch) { return ramp(w * h * 3, 13)[(r * w + c) * 3 + ch]; },
       ""},
  };
  for (const Case& t : cases) {
    // Made anew for each file, so a notice from an earlier one can't be counted here.
    std::vector<std::string> notices;
    io::ReadOptions options;
    options.notice = [&](const std::string& text) { notices.push_back(text); };
    const io::Image image = io::read_image(file(t.name, t.bytes), options);
    // The sizes are settled with ASSERT first, because the loops below index the image by the
    // expected sizes.
    ASSERT_EQ(image.rows, int32_t(h)) << t.name;
    ASSERT_EQ(image.cols, int32_t(w)) << t.name;
    ASSERT_EQ(image.channels, t.channels) << t.name;
    for (uint32_t r = 0; r < h; ++r)
      for (uint32_t c = 0; c < w; ++c)
        for (int ch = 0; ch < t.channels; ++ch)
          ASSERT_EQ(int(image.at(r, c, ch)), int(t.expected(r, c, ch)))
              << t.name << " " << r << " " << c << " " << ch;
    if (t.notice.empty()) {
      EXPECT_TRUE(notices.empty()) << t.name;
    } else {
      // ASSERT, because notices[0] is read next. A notice given twice for one file fails here too.
      ASSERT_EQ(notices.size(), 1u) << t.name;
      EXPECT_NE(notices[0].find(t.notice), std::string::npos) << notices[0];
    }
  }

  // What write_png writes, read_image reads back.
  io::Image colour{h, w, 3, ramp(w * h * 3, 29)};
  const std::string written = (folder_ / "written.png").string();
  io::write_png(written, colour);
  EXPECT_EQ(io::read_image(written).pixels, colour.pixels);
}

// A large image is turned into planes in bands of rows, one per thread:
// the pixels are the file's, on any number of threads (8- and 16-bit
// samples, grey and colour, a size that the bands do not divide evenly).
TEST_F(ImageReader, LargeImagesReadTheSameOnAnyNumberOfThreads) {
  const uint32_t w = 1031, h = 2053;
  for (const int channels : {1, 3})
    for (const int bytes_per_sample : {1, 2}) {
      const Bytes samples = ramp(std::size_t(w) * h * channels * bytes_per_sample, 7);
      std::string pnm = std::string(channels == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " +
                        std::to_string(h) + "\n" + (bytes_per_sample == 1 ? "255" : "65535") + "\n";
      pnm.append(samples.begin(), samples.end());
      const std::string path = file("large.pnm", pnm);
      for (const int threads : {1, 4, 15}) {
        io::ReadOptions options;
        options.threads = threads;
        const io::Image image = io::read_image(path, options);
        ASSERT_EQ(image.rows, int32_t(h));
        ASSERT_EQ(image.cols, int32_t(w));
        for (uint32_t r = 0; r < h; ++r)
          for (uint32_t c = 0; c < w; ++c)
            for (int ch = 0; ch < channels; ++ch) {
              const std::size_t at = (std::size_t(r) * w + c) * channels + ch;
              const uint8_t expected =
                  bytes_per_sample == 1
                      ? samples[at]
                      : uint8_t(((samples[2 * at] << 8 | samples[2 * at + 1]) + 128) / 257);
              ASSERT_EQ(image.at(r, c, ch), expected)
                  << channels << " channels, " << bytes_per_sample << " bytes, " << threads
                  << " threads, at " << r << ", " << c;
            }
      }
    }
}

TEST_F(ImageReader, RefusesCorruptTruncatedAndOversizedFiles) {
  const Bytes grey = ramp(40 * 30, 7);
  const Bytes good = png_file(40, 30, 1, 8, grey);
  // The undamaged file must be readable, or the refusals of its damaged copies below would prove
  // nothing. The JPEG and the PGM get the same check.
  ASSERT_EQ(refusal(file("good.png", good)), "");
  // A pixel byte changed: the chunk's CRC and the zlib Adler-32 no longer match.
  Bytes changed = good;
  // Counted from the end: 12 bytes of the closing IEND chunk, the 4-byte CRC of the data chunk,
  // then 300 bytes back into its data.
  changed[good.size() - 12 - 4 - 300] ^= 0x10;
  // The same change with the chunk's CRC made right again: the Adler-32 still catches it.
  Bytes recrc = changed;
  // IHDR takes 4 bytes of length, 4 of type, 13 of data and 4 of CRC, so the data chunk starts at
  // byte 33.
  const std::size_t idat = 8 + 25;  // after the signature and the IHDR chunk
  const uint32_t length =
      (recrc[idat] << 24) | (recrc[idat + 1] << 16) | (recrc[idat + 2] << 8) | recrc[idat + 3];
  // A PNG chunk's CRC covers its type and data but not its length field, hence the start at idat +
  // 4. It is stored right after the data, high byte first.
  const uint32_t crc = crc32(recrc, idat + 4, idat + 8 + length);
  for (int i = 0; i < 4; ++i)
    recrc[idat + 8 + length + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
  std::vector<uint8_t> jpeg;
  // The writer may deliver the file in several pieces, so each call appends. The lambda captures
  // nothing, as a plain function pointer requires; the vector comes in through the context
  // pointer.
  stbi_write_jpg_to_func(
      [](void* out, void* data, int n) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(out);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
      },
      &jpeg, 40, 30, 1, grey.data(), 90);
  ASSERT_EQ(refusal(file("good.jpg", jpeg)), "");
  std::string pgm = "P5\n40 30\n255\n";
  pgm.append(grey.begin(), grey.end());
  ASSERT_EQ(refusal(file("good.pgm", pgm)), "");

  io::ReadOptions small;
  // The image has 1200 pixels, so this limit is exceeded by just one.
  small.max_pixels = 40 * 30 - 1;
  small.max_pixels_hint = "--max-pixels raises it";
  struct Case {
    std::string name;
    Bytes bytes;
    std::string reason;
    io::ReadOptions options;
  };
  // The cut PGM keeps 1100 of its 1200 pixel bytes. The product 100000 x 100000 doesn't fit in 32
  // bits, so the message expected for huge.png also shows that the count has not wrapped.
  const std::vector<Case> cases = {
      {"changed.png", changed, "incorrect data check", {}},
      {"recrc.png", recrc, "incorrect data check", {}},
      {"cut.png", Bytes(good.begin(), good.begin() + good.size() / 2), "cannot read image", {}},
      {"cut.jpg",
       Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2),
       "Premature end of JPEG file",
       {}},
      {"cut.pgm", Bytes(pgm.begin(), pgm.end() - 100), "the file is truncated or corrupt", {}},
      // The header alone decides: these files hold 40 x 30 pixels of data.
      {"huge.png",
       png_file(40, 30, 1, 8, grey, 100000, 100000),
       "its header gives 100000 x 100000 = 10000000000 pixels, more than the limit of 50000000",
       {}},
      {"limit.png", good, "1200 pixels, more than the limit of 1199 (--max-pixels raises it)",
       small},
      {"empty.png", png_file(40, 30, 1, 8, grey, 0, 0), "cannot read image", {}},
      {"negative.pgm",
       [] {
         // Fifty bytes would fill a 5 x 10 image, so the sign of the width is all that is wrong.
         std::string t = "P5\n-5 10\n255\n" + std::string(50, 'x');
         return Bytes(t.begin(), t.end());
       }(),
       "its header gives -5 x 10 pixels",
       {}},
      {"text.png",
       [] {
         std::string t = "hello";
         return Bytes(t.begin(), t.end());
       }(),
       "cannot read image",
       {}},
  };
  for (const Case& t : cases) {
    const std::string path = file(t.name, t.bytes);
    // A file that is read gives an empty message, which contains neither fragment, so both checks
    // below fail for it.
    const std::string message = refusal(path, t.options);
    EXPECT_NE(message.find("cannot read image " + path + ": "), std::string::npos)
        << t.name << ": " << message;
    EXPECT_NE(message.find(t.reason), std::string::npos) << t.name << ": " << message;
  }
  EXPECT_NE(refusal((folder_ / "missing.png").string()).find("No such file or directory"),
            std::string::npos);
  EXPECT_NE(refusal(folder_.string()).find("it is a folder"), std::string::npos);
}

// The reading asks the caller's check before every read from the file (the
// tool's check for a signal): a check that throws at any of those reads ends
// the reading with what it threw, however far the decoder had got.
TEST_F(ImageReader, AnInterruptionEndsTheReadingAtAnyRead) {
  const uint32_t w = 64, h = 48;
  const Bytes grey = ramp(w * h, 3);
  std::string pgm = "P5\n64 48\n255\n";
  pgm.append(grey.begin(), grey.end());
  struct Stop {};
  for (const auto& [name, bytes] : {std::pair{"grey.png", png_file(w, h, 1, 8, grey)},
                                    std::pair{"grey.pgm", Bytes(pgm.begin(), pgm.end())},
                                    std::pair{"colour.tif", tiff_file(w, h, ramp(w * h * 3, 5))}}) {
    const std::string path = file(name, bytes);
    int reads = 0;
    io::ReadOptions counting;
    counting.check_interrupt = [&reads] { ++reads; };
    ASSERT_EQ(io::read_image(path, counting).cols, int32_t(w)) << name;
    ASSERT_GT(reads, 0) << name << " is read around the check";
    for (int stop_at = 1; stop_at <= reads; ++stop_at) {
      int calls = 0;
      io::ReadOptions stopping;
      stopping.check_interrupt = [&] {
        if (++calls == stop_at) throw Stop{};
      };
      EXPECT_THROW(io::read_image(path, stopping), Stop) << name << " stopped at read " << stop_at;
    }
  }
}

// A file larger than the megabyte that the reader reads first has its
// header checked from that megabyte: an image beyond the pixel limit is
// refused before the rest of the file is read.
TEST_F(ImageReader, ALargeFileBeyondTheLimitIsRefusedFromItsFirstMegabyte) {
  std::string pgm = "P5\n1500 1000\n255\n";
  pgm.append(1500 * 1000, '\x55');
  const std::string path = file("large.pgm", pgm);
  int reads = 0;
  io::ReadOptions options;
  options.check_interrupt = [&reads] { ++reads; };
  ASSERT_EQ(io::read_image(path, options).cols, 1500);
  EXPECT_GT(reads, 2);  // the first megabyte, then the whole file
  reads = 0;
  options.max_pixels = 1000 * 1000;
  EXPECT_NE(refusal(path, options).find("1500000 pixels, more than the limit of 1000000"),
            std::string::npos);
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace patchfield
