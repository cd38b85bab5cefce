// The native decoders (libpng, libjpeg-turbo, libtiff, the PNM parser)
// against OpenImageIO, through which every file was read before them: real
// images written at test time in the layouts of each format give the same
// pixels and notices both ways, lossless files the pixels written; and a
// file that OpenImageIO refuses, cut short or with a byte changed, the
// native decoders refuse too.
#include <gtest/gtest.h>
#include <png.h>
#include <stb/stb_image_write.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "support/native_call.h"  // images_folder
#include "tools/image_io/decoders.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using io::Image;
using Bytes = std::vector<uint8_t>;

// Row-major interleaved samples of an image, as the files store them.
Bytes interleaved(const Image& image) {
  // Sample k of pixel (r, c) lands at (r * cols + c) * channels + k, the index the writers below
  // compute. Going through at() keeps this independent of how Image arranges its own pixels.
  Bytes out;
  for (int32_t r = 0; r < image.rows; ++r)
    for (int32_t c = 0; c < image.cols; ++c)
      for (int32_t k = 0; k < image.channels; ++k) out.push_back(image.at(r, c, k));
  return out;
}

// 16-bit samples whose rounding (v / 257) is the image: each 8-bit value v
// becomes one of the 16-bit values that round to it, 257 v - 127 ... 257 v + 127.
std::vector<uint16_t> widened(const Bytes& samples) {
  std::vector<uint16_t> wide(samples.size());
  // i % 255 runs through 0 ... 254, so the offset added to 257 v runs through -127 ... 127. A
  // sample of 10 at i = 0 gives 2570 - 127 = 2443, and (2443 + 128) / 257 is 10 again. The clamp
  // matters at the ends: 0 would go negative and 255 (65535 before the offset) would overflow 16
  // bits.
  for (std::size_t i = 0; i < samples.size(); ++i)
    wide[i] = static_cast<uint16_t>(
        std::clamp(samples[i] * 257 + static_cast<int>(i % 255) - 127, 0, 65535));
  return wide;
}

// written_files fills this by position, so the order of the fields is part of its use.
// transparent_colour means a table of alphas for a palette image and a single colour key for the
// other 8- and 16-bit layouts.
struct PngLayout {
  int colour_type = PNG_COLOR_TYPE_GRAY, depth = 8;
  bool interlaced = false, transparent_colour = false, gamma = false;
};

// Packs the rows by hand in one of three ways (palette indices, single bits, whole samples) and
// hands them to libpng as they are. PLTE, tRNS and gAMA have to be set before png_write_info,
// which puts them ahead of the pixel data.
void write_png_file(const std::string& path, const Image& image, const PngLayout& layout) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  const int w = image.cols, h = image.rows;
  png_set_IHDR(png, info, w, h, layout.depth, layout.colour_type,
               layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const Bytes samples = interleaved(image);
  std::vector<Bytes> rows(h);
  if (layout.colour_type == PNG_COLOR_TYPE_PALETTE) {  // grey levels in steps of 4
    std::vector<png_color> palette(64);
    for (int i = 0; i < 64; ++i)
      palette[i] = {static_cast<png_byte>(i * 4), static_cast<png_byte>(255 - i * 4),
                    static_cast<png_byte>(i * 2)};
    png_set_PLTE(png, info, palette.data(), 64);
    // Only the first channel picks the entry: a sample of 203 becomes index 50, whose colour is
    // (200, 55, 100). The index stays within 0 ... 63, but the file no longer holds the source's
    // pixels.
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) rows[r].push_back(samples[(r * w + c) * image.channels] / 4);
    if (layout.transparent_colour) {
      // One alpha per palette entry, from 0 to 189, so no entry is fully opaque.
      png_byte alpha[64];
      for (int i = 0; i < 64; ++i) alpha[i] = static_cast<png_byte>(i * 3);
      png_set_tRNS(png, info, alpha, 64, nullptr);
    }
  } else if (layout.depth == 1) {
    for (int r = 0; r < h; ++r) {
      // Rows are padded to whole bytes: 10 columns take (10 + 7) / 8 = 2. The leftmost pixel is
      // the highest bit, so column 10 sets 0x80 >> 2 = 0x20 in byte 1. Zeroing first matters
      // because the loop only sets bits. The index expects a source of one channel.
      rows[r].assign((w + 7) / 8, 0);
      for (int c = 0; c < w; ++c)
        if (samples[r * w + c] >= 128) rows[r][c / 8] |= 0x80 >> (c % 8);
    }
  } else {
    // Used as a number below: an alpha layout gives each pixel one more turn of the k loop. On
    // that turn the index falls back to channel 0 to stay in range, and a fixed alpha of 99 or
    // 40000 is stored. As this is neither opaque nor clear, a reader that blended with alpha would
    // fail the lossless comparison.
    const bool alpha = layout.colour_type & PNG_COLOR_MASK_ALPHA;
    const std::vector<uint16_t> wide = widened(samples);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        for (int k = 0; k < image.channels + alpha; ++k) {
          const std::size_t i = (r * w + c) * image.channels + (k < image.channels ? k : 0);
          const unsigned v = k < image.channels ? (layout.depth == 16 ? wide[i] : samples[i])
                                                : (layout.depth == 16 ? 40000u : 99u);
          // PNG stores 16-bit samples high byte first, whatever the machine's order. At 8 bits
          // only the low byte below is stored.
          if (layout.depth == 16) rows[r].push_back(static_cast<uint8_t>(v >> 8));
          rows[r].push_back(static_cast<uint8_t>(v));
        }
      }
    if (layout.transparent_colour) {
      // libpng takes the key from gray for a grey image and from red, green and blue for a colour
      // one, so setting all four serves both.
      png_color_16 colour{};
      colour.gray = colour.red = colour.green = colour.blue = 17;
      png_set_tRNS(png, info, nullptr, 0, &colour);
    }
  }
  // The gamma case is marked lossless, so a reader that applied this value to the samples would
  // fail it.
  if (layout.gamma) png_set_gAMA(png, info, 1.0 / 1.8);
  png_write_info(png, info);
  // png_write_image wants an array of row pointers and runs the Adam7 passes itself, so interlaced
  // and plain files share this path. The pointers lead into rows, which must not be resized before
  // the write ends.
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

// Filled by position in written_files. restart_rows counts rows of MCUs rather than of pixels, and
// 0 means no restart markers.
struct JpegLayout {
  int quality = 85;
  bool progressive = false, full_chroma = false, arithmetic = false;
  int restart_rows = 0;
};

void write_jpeg_file(const std::string& path, const Image& image, const JpegLayout& layout) {
  jpeg_compress_struct jpeg;
  jpeg_error_mgr errors;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // through it.
  jpeg.err = jpeg_std_error(&errors);
  jpeg_create_compress(&jpeg);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&jpeg, file);
  jpeg.image_width = image.cols;
  jpeg.image_height = image.rows;
  jpeg.input_components = image.channels;
  jpeg.in_color_space = image.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
  // Reads in_color_space to choose the file's components and sampling, so it comes after the
  // fields above. The settings below override its defaults and have to follow it, but precede
  // jpeg_start_compress, which acts on them.
  jpeg_set_defaults(&jpeg);
  jpeg_set_quality(&jpeg, layout.quality, TRUE);
  if (layout.progressive) jpeg_simple_progression(&jpeg);
  // By default libjpeg samples luma 2 x 2 against 1 x 1 for chroma, which halves the chroma both
  // ways. Lowering luma to 1 x 1 makes the components equal, so no chroma is lost to subsampling.
  if (layout.full_chroma) jpeg.comp_info[0].h_samp_factor = jpeg.comp_info[0].v_samp_factor = 1;
  jpeg.arith_code = layout.arithmetic;
  jpeg.restart_in_rows = layout.restart_rows;
  jpeg_start_compress(&jpeg, TRUE);
  const Bytes samples = interleaved(image);
  // jpeg_write_scanlines advances next_scanline, which is both the loop's counter and the row to
  // send.
  while (jpeg.next_scanline < jpeg.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) +
                   static_cast<std::size_t>(jpeg.next_scanline) * image.cols * image.channels;
    jpeg_write_scanlines(&jpeg, &row, 1);
  }
  jpeg_finish_compress(&jpeg);
  jpeg_destroy_compress(&jpeg);
  std::fclose(file);
}

// Filled by position in written_files. rows_per_strip has no effect on a tiled file, and predictor
// needs a compression that supports it, such as LZW.
struct TiffLayout {
  int compression = COMPRESSION_NONE, depth = 8;
  bool planes = false, tiled = false, predictor = false, big_endian = false;
  int rows_per_strip = 16;
};

void write_tiff_file(const std::string& path, const Image& image, const TiffLayout& layout) {
  TIFF* tiff = TIFFOpen(path.c_str(), layout.big_endian ? "wb" : "wl");
  const int w = image.cols, h = image.rows, n = image.channels;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, n);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, layout.depth);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, n == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
  // The predictor tag belongs to the codec, so libtiff knows it only once the compression above
  // has been set.
  if (layout.predictor) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  const Bytes samples = interleaved(image);
  const std::vector<uint16_t> wide = widened(samples);
  const int bytes = layout.depth / 8;
  // One plane of interleaved samples (all of them when contiguous) of row r.
  const auto row_of = [&](int r, int plane) {
    Bytes row;
    for (int c = 0; c < w; ++c)
      for (int k = 0; k < n; ++k) {
        if (layout.planes && k != plane) continue;
        const std::size_t i = (static_cast<std::size_t>(r) * w + c) * n + k;
        if (bytes == 2) {
          // Copied in the machine's own byte order: libtiff swaps the samples itself when the
          // file's order differs.
          const uint16_t v = wide[i];
          row.insert(row.end(), reinterpret_cast<const uint8_t*>(&v),
                     reinterpret_cast<const uint8_t*>(&v) + 2);
        } else {
          row.push_back(samples[i]);
        }
      }
    return row;
  };
  const int planes = layout.planes ? n : 1;
  if (layout.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 32);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 32);
    const std::size_t pixel = static_cast<std::size_t>(bytes) * (layout.planes ? 1 : n);
    for (int plane = 0; plane < planes; ++plane)
      for (int y = 0; y < h; y += 32)
        for (int x = 0; x < w; x += 32) {
          // A tile is stored at full size even where it overhangs the image. For 48 columns and 40
          // rows, the tile at (32, 32) holds 16 real columns and 8 real rows, and the rest stays
          // zero.
          Bytes tile(32 * 32 * pixel, 0);
          for (int r = y; r < std::min(h, y + 32); ++r) {
            const Bytes row = row_of(r, plane);
            for (int c = x; c < std::min(w, x + 32); ++c)
              std::copy_n(row.begin() + c * pixel, pixel,
                          tile.begin() + ((r - y) * 32 + (c - x)) * pixel);
          }
          TIFFWriteTile(tiff, tile.data(), x, y, 0, plane);
        }
  } else {
    // Rows that do not divide evenly leave a short last strip: 33 rows in strips of 7 make four
    // full strips and one of 5.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, layout.rows_per_strip);
    for (int plane = 0; plane < planes; ++plane)
      for (int r = 0; r < h; ++r) {
        // A fresh copy for each call, because libtiff may alter the buffer in place when it
        // applies the predictor or swaps bytes. Rows go in order within a plane, as compressed
        // strips cannot be written at random.
        Bytes row = row_of(r, plane);
        TIFFWriteScanline(tiff, row.data(), r, plane);
      }
  }
  // Closing writes out the last strip and the directory; before this the file cannot be read.
  TIFFClose(tiff);
}

void write_pnm_file(const std::string& path, const Image& image, int maxval) {
  // The comment line makes the parser skip text between header fields. One newline after maxval
  // ends the header, and the next byte is already a sample.
  std::string text = std::string(image.channels == 3 ? "P6" : "P5") + "\n# a comment\n" +
                     std::to_string(image.cols) + " " + std::to_string(image.rows) + "\n" +
                     std::to_string(maxval) + "\n";
  const Bytes samples = interleaved(image);
  const std::vector<uint16_t> wide = widened(samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (maxval == 255) {
      text.push_back(static_cast<char>(samples[i]));
    } else {
      // Above 255, PNM samples take two bytes, high byte first. With maxval 1023 a sample of 128
      // becomes 128 * 1023 / 255 = 513, stored as 2, 1. This branch expects a maxval above 255.
      const unsigned v = maxval == 65535 ? wide[i] : samples[i] * maxval / 255;
      text.push_back(static_cast<char>(v >> 8)), text.push_back(static_cast<char>(v & 0xff));
    }
  }
  std::ofstream(path, std::ios::binary) << text;
}

void write_bmp_file(const std::string& path, const Image& image) {
  const Bytes samples = interleaved(image);
  stbi_write_bmp(path.c_str(), image.cols, image.rows, image.channels, samples.data());
}

// An empty refusal means that the file was read. After a refusal the image is still the default
// one, while notices given before the failure are kept.
struct Reading {
  Image image;
  std::vector<std::string> notices;
  std::string refusal;
};

Reading read_with(const std::function<Image(const std::string&, const io::ReadOptions&)>& reader,
                  const std::string& path) {
  Reading out;
  io::ReadOptions options;
  // Holds a reference to out, so the options must not be used after this function returns.
  options.notice = [&](const std::string& text) { out.notices.push_back(text); };
  try {
    out.image = reader(path, options);
  } catch (const std::runtime_error& e) {
    out.refusal = e.what();
  }
  return out;
}
Reading read_natively(const std::string& path) { return read_with(io::read_image, path); }
Reading read_through_oiio(const std::string& path) {
  return read_with(io::detail::read_image_through_oiio, path);
}

class ImageDecoders : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    folder_ = fs::temp_directory_path() /
              ("patchfield_decoders_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    const std::string images = testing::images_folder();
    // The layouts rely on the channels: grey_ and cube_ go to single-channel layouts, colour_ and
    // warp_ to three-channel ones.
    grey_ = io::read_image(images + "/mbt-depth/castel/castel/image_0000.pgm");
    cube_ = io::read_image(images + "/mbt/cube/image0000.pgm");
    colour_ = io::read_image(images + "/Klimt/Klimt.ppm");
    warp_ = io::read_image(images + "/warp/cv_warp_perspective_color_NN.png");
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  fs::path folder_;
  Image grey_, cube_, colour_, warp_;
};

// source is a borrowed pointer, so the image must outlive the entry.
struct Written {
  std::string name;
  const Image* source;
  bool lossless;  // reads back as the source's pixels
  std::function<void(const std::string&, const Image&)> write;
};

// The entries point at the four arguments, which therefore have to be named images that outlive
// the list, not temporaries. The layouts are captured by value and need no such care.
std::vector<Written> written_files(const Image& grey, const Image& cube, const Image& colour,
                                   const Image& warp) {
  const auto png = [](PngLayout l) {
    return [l](const std::string& p, const Image& i) { write_png_file(p, i, l); };
  };
  const auto jpeg = [](JpegLayout l) {
    return [l](const std::string& p, const Image& i) { write_jpeg_file(p, i, l); };
  };
  const auto tiff = [](TiffLayout l) {
    return [l](const std::string& p, const Image& i) { write_tiff_file(p, i, l); };
  };
  const auto pnm = [](int maxval) {
    return [maxval](const std::string& p, const Image& i) { write_pnm_file(p, i, maxval); };
  };
  const int G = PNG_COLOR_TYPE_GRAY, GA = PNG_COLOR_TYPE_GRAY_ALPHA, RGB = PNG_COLOR_TYPE_RGB,
            RGBA = PNG_COLOR_TYPE_RGB_ALPHA, P = PNG_COLOR_TYPE_PALETTE;
  // Layout values follow the order of the struct's fields: {COMPRESSION_LZW, 16, false, false,
  // true, true, 7} is LZW at 16 bits, with predictor, big-endian, in strips of 7 rows. The 16-bit
  // files can be lossless because widened picks values that round back to the source.
  return {
      {"grey.png", &grey, true, png({G, 8})},
      {"colour.png", &colour, true, png({RGB, 8})},
      {"interlaced.png", &warp, true, png({RGB, 8, true})},
      {"gamma.png", &cube, true, png({G, 8, false, false, true})},
      {"grey16.png", &cube, true, png({G, 16})},
      {"colour16.png", &warp, true, png({RGB, 16, true})},
      {"grey_alpha.png", &grey, true, png({GA, 8})},
      {"rgba16.png", &colour, true, png({RGBA, 16})},
      {"grey_trns.png", &cube, true, png({G, 8, false, true})},
      {"palette.png", &grey, false, png({P, 8})},
      {"palette_trns.png", &cube, false, png({P, 8, false, true})},
      {"bits1.png", &grey, false, png({G, 1})},
      {"grey.jpg", &grey, false, jpeg({})},
      {"colour.jpg", &colour, false, jpeg({})},
      {"progressive.jpg", &warp, false, jpeg({90, true})},
      {"full_chroma.jpg", &colour, false, jpeg({70, false, true})},
      {"restarts.jpg", &cube, false, jpeg({95, false, false, false, 3})},
      {"arithmetic.jpg", &colour, false, jpeg({80, true, false, true})},
      {"grey.tif", &grey, true, tiff({})},
      {"colour_lzw.tif", &colour, true, tiff({COMPRESSION_LZW, 8, false, false, true})},
      {"planes_deflate.tif", &warp, true, tiff({COMPRESSION_ADOBE_DEFLATE, 8, true})},
      {"packbits_be.tif", &cube, true, tiff({COMPRESSION_PACKBITS, 8, false, false, false, true})},
      {"grey16.tif", &cube, true, tiff({COMPRESSION_LZW, 16, false, false, true, true, 7})},
      {"colour16.tif", &warp, true, tiff({COMPRESSION_NONE, 16, true, false, false, false, 1000})},
      {"tiled.tif", &colour, true, tiff({COMPRESSION_LZW, 8, false, true})},
      {"grey.pgm", &grey, true, pnm(255)},
      {"colour.ppm", &colour, true, pnm(255)},
      {"grey16.pgm", &cube, true, pnm(65535)},
      {"colour16.ppm", &warp, true, pnm(65535)},
      {"maxval1023.pgm", &grey, false, pnm(1023)},
      {"grey.bmp", &cube, false, write_bmp_file},  // written as RGB
      {"colour.bmp", &colour, true, write_bmp_file},
  };
}

TEST_F(ImageDecoders, GiveThePixelsOfTheOldReaderInEveryLayout) {
  for (const Written& w : written_files(grey_, cube_, colour_, warp_)) {
    const std::string file = path(w.name);
    w.write(file, *w.source);
    const Reading native = read_natively(file), oiio = read_through_oiio(file);
    // Both readings must have succeeded before the images are compared, since two refusals would
    // leave two equal default images.
    ASSERT_EQ(native.refusal, "") << w.name;
    ASSERT_EQ(oiio.refusal, "") << w.name;
    EXPECT_EQ(native.image.rows, oiio.image.rows) << w.name;
    EXPECT_EQ(native.image.cols, oiio.image.cols) << w.name;
    EXPECT_EQ(native.image.channels, oiio.image.channels) << w.name;
    EXPECT_TRUE(native.image.pixels == oiio.image.pixels) << w.name;
    EXPECT_EQ(native.notices, oiio.notices) << w.name;
    if (w.lossless) {
      // Compares with the source itself, which catches a mistake that both readers share. The
      // channel count also shows that an added alpha was dropped.
      EXPECT_EQ(native.image.channels, w.source->channels) << w.name;
      EXPECT_TRUE(native.image.pixels == w.source->pixels) << w.name;
    }
  }
}

TEST_F(ImageDecoders, RefuseWhatTheOldReaderRefused) {
  // A crop keeps the files small enough to damage at many places.
  const auto crop = [](const Image& image, int32_t rows, int32_t cols) {
    // The crop starts at row 100, column 100, so a source needs at least 100 more rows and columns
    // than are asked for. The pixels are sized before at() writes to them.
    Image out{rows, cols, image.channels, {}};
    out.pixels.resize(static_cast<std::size_t>(rows) * cols * image.channels);
    for (int32_t k = 0; k < image.channels; ++k)
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows; ++r) out.at(r, c, k) = image.at(r + 100, c + 100, k);
    return out;
  };
  const Image grey = crop(grey_, 40, 56), cube = crop(cube_, 33, 47), colour = crop(colour_, 40, 48),
              warp = crop(warp_, 40, 40);
  for (const Written& w : written_files(grey, cube, colour, warp)) {
    const std::string file = path(w.name);
    w.write(file, *w.source);
    std::ifstream in(file, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cut at a spread of lengths, and one byte changed at a spread of places.
    std::vector<std::pair<std::string, std::string>> damaged;
    // Lengths from 1/13 to 12/13 of the file, so a cut never leaves the whole of it: 1300 bytes
    // give 100, 200 ... 1200.
    for (int i = 1; i <= 12; ++i) damaged.push_back({"cut", good.substr(0, good.size() * i / 13)});
    for (int i = 1; i <= 24; ++i) {
      std::string changed = good;
      // XOR with a nonzero value always changes the byte. The places run from 1/25 to 24/25 of the
      // file: 2500 bytes are changed at 100, 200 ... 2400.
      changed[changed.size() * i / 25] ^= 0x21;
      damaged.push_back({"changed", changed});
    }
    for (std::size_t d = 0; d < damaged.size(); ++d) {
      // The original name stays at the end, so the damaged file keeps its extension.
      const std::string bad = path("bad_" + std::to_string(d) + "_" + w.name);
      std::ofstream(bad, std::ios::binary) << damaged[d].second;
      const Reading native = read_natively(bad), oiio = read_through_oiio(bad);
      // The number identifies the damage in a failure: #0 to #11 are the cuts, #12 to #35 the
      // changed bytes.
      const std::string what = w.name + " " + damaged[d].first + " #" + std::to_string(d);
      // (libtiff also refuses a strip that does not decode, which
      // OpenImageIO read as it came out.)
      if (!oiio.refusal.empty()) {
        // The check goes one way: where OpenImageIO accepts the damaged file, the native result is
        // not examined, neither its pixels nor whether it refuses.
        EXPECT_NE(native.refusal, "") << what << " read, refused before: " << oiio.refusal;
        // rfind with position 0 can match only at the start, so this asks that the message begin
        // with the path.
        EXPECT_EQ(native.refusal.rfind("cannot read image " + bad + ": ", 0), 0u) << what;
      }
    }
  }
}

}  // namespace
}  // namespace patchfield
