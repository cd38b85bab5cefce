/*
 * Builds self-contained HTML reports by filling a built-in page template with base64 blobs and a
 * JSON record. A field page is cut into numbered parts that FieldPage's tasks make, possibly on
 * several threads; put_field_report gathers them in memory, while RunReport streams them through
 * PageFile as they become ready. The JSON record comes last, because it holds the histogram that
 * one of the tasks computes. Inpaint pages and the batch index go through put_page in one pass,
 * and the index takes its thumbnails from the heads of finished reports. write_folder_report
 * rebuilds a field from a saved output folder, measuring its SSDs anew.
 */
#include "output/report.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "evaluate/patch_ssd.h"
#include "output/initial_field.h"
#include "output/output_folder.h"
#include "output/pictures.h"
#include "pipeline/field_statistics.h"
#include "pipeline/match_options.h"  // default_threads

namespace patchfield::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The pages, embedded at build time from output/report.html and
// output/report_index.html.
#include "report_index_page.inc"
#include "report_page.inc"

// page_text() needs both markers in each template, the head's before the data's, and throws
// otherwise.
constexpr const char* kHeadMarker = "<!--patchfield:head-->";
constexpr const char* kDataMarker = "<!--patchfield:data-->";
// head_part() writes this text and report_thumbnail() searches for the same bytes, so both must go
// on sharing it; a different attribute order or spacing would leave the index without thumbnails.
constexpr const char* kThumbnailMeta = "<meta name=\"patchfield-thumbnail\" content=\"";
// Also bounds the head's size: 120 x 120 pixels of three channels are 43,200 bytes, or 57,600 in
// base64, which must fit with the template's start into the 65,536 bytes that report_thumbnail()
// reads.
constexpr int32_t kThumbnailSide = 120;
constexpr int kFieldLevel = Z_BEST_SPEED;  // the field is large and compresses well
// The thresholds in ssd_histogram() are written out for quarters, so another value needs new
// thresholds there.
constexpr int kBinsPerOctave = 4;

// Where the page's text goes: a file, or a string.
using Sink = std::function<void(const char*, std::size_t)>;

void put(const Sink& sink, const std::string& text) { sink(text.data(), text.size()); }

// `size` bytes in base64, appended to `text`.
void append_base64(std::string& text, const uint8_t* data, std::size_t size) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = text.size();
  // Every three bytes begun take four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. The text grows
  // once, before `out` is taken, since a later resize could leave that pointer dangling.
  text.resize(start + (size + 2) / 3 * 4);
  char* out = text.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, out += 4) {
    // Three bytes make 24 bits, read as four groups of six from the top: 77, 97, 110 give 19, 22,
    // 5, 46, which is "TWFu".
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    out[0] = digits[v >> 18];
    out[1] = digits[(v >> 12) & 63];
    out[2] = digits[(v >> 6) & 63];
    out[3] = digits[v & 63];
  }
  if (i < size) {  // the last one or two bytes, padded
    // The missing bytes count as zero bits and '=' stands for the groups that hold none of the
    // data: the single byte 77 gives 19 and 16, hence "TQ==".
    const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0);
    out[0] = digits[v >> 18];
    out[1] = digits[(v >> 12) & 63];
    out[2] = i + 1 < size ? digits[(v >> 6) & 63] : '=';
    out[3] = '=';
  }
}

// A blob as the page holds it, in base64 in a script element of its id;
// nothing for no bytes.
std::string blob_part(const std::string& id, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return "";
  std::string text = "<script type=\"text/plain\" id=\"" + id + "\">";
  // The 10 is the length of the closing tag with its newline, so the text is not reallocated while
  // a large blob is appended.
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4 + 10);
  append_base64(text, bytes.data(), bytes.size());
  text += "</script>\n";
  return text;
}

// JSON as a script element's text: '<' escaped, so that no "</script>" or
// "<!--" in a path ends or changes the element.
std::string script_json(const Json& value) {
  // With `replace`, bytes that are not valid UTF-8, as a file path may hold, become U+FFFD; the
  // default handler would throw and lose the whole page.
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += c == '<' ? std::string("\\u003c") : std::string(1, c);
  return out;
}

// Escapes text for element content or a double-quoted attribute. The single quote stays as it is,
// so the result does not belong in a single-quoted attribute. Bytes of multi-byte UTF-8 characters
// pass through untouched.
std::string html_text(const std::string& text) {
  std::string out;
  for (const char c : text) switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  return out;
}

// `count` tasks on up to `threads` threads; the first failure is rethrown.
void run_tasks(std::size_t count, int32_t threads, const std::function<void(std::size_t)>& task) {
  // The shared counter hands each index to exactly one thread, so long and short tasks balance
  // themselves without a fixed split.
  std::atomic<std::size_t> next{0};
  // One slot per task: each thread writes only the slots of the tasks it took, so no lock is
  // needed.
  std::vector<std::exception_ptr> failures(count);
  const auto work = [&] {
    for (std::size_t i; (i = next++) < count;) try {
        task(i);
      } catch (...) {
        // An exception that left a thread's function would end the program through std::terminate.
        // Kept here, it lets the remaining tasks run first.
        failures[i] = std::current_exception();
      }
  };
  std::vector<std::thread> team;
  // Starts at 1 because the calling thread works too: 8 tasks on 3 threads start two more. A
  // thread count of zero or less counts as one, and with no tasks none is started.
  for (std::size_t t = 1; t < std::min<std::size_t>(count, std::max(threads, 1)); ++t)
    team.emplace_back(work);
  work();
  // The joins must come before the failures are read; they also make all that the tasks wrote
  // visible to the caller.
  for (std::thread& thread : team) thread.join();
  // When several tasks failed, the one with the lowest index is reported, whichever failed first
  // in time.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

// A block of the field is at most a few tens of MB, which compress2 takes
// in one call.
std::vector<uint8_t> zlib_compress(const void* data, std::size_t size) {
  // compressBound() gives the largest size the result can have, so the buffer cannot prove too
  // small. compress2 reads `length` as the capacity and sets it to the bytes really used, to which
  // the vector is then cut.
  uLongf length = compressBound(static_cast<uLong>(size));
  std::vector<uint8_t> out(length);
  const int status = compress2(out.data(), &length, static_cast<const Bytef*>(data),
                               static_cast<uLong>(size), kFieldLevel);
  if (status == Z_MEM_ERROR) throw std::bad_alloc();
  if (status != Z_OK)
    throw std::runtime_error("cannot compress the field: zlib status " + std::to_string(status));
  out.resize(length);
  return out;
}

// The offsets of a block of the field's position rows, row-major with the
// k slots of a position together: every row offset (matched row - row),
// then every column offset, as little-endian Offset; `no_match` in both for
// a slot without a match. Compressed as one zlib stream.
template <class Offset>
std::vector<uint8_t> field_chunk(const Field& field, int32_t first_row, int32_t end_row,
                                 Offset no_match) {
  // Slots in the block; the row offsets fill values[0, n) and the column offsets values[n, 2n),
  // with the same index i for the same slot.
  const std::size_t n = static_cast<std::size_t>(end_row - first_row) * field.cols * field.k;
  std::vector<Offset> values(2 * n);
  std::size_t i = 0;
  for (int32_t r = first_row; r < end_row; ++r)
    for (int32_t c = 0; c < field.cols; ++c)
      for (int32_t s = 0; s < field.k; ++s, ++i) {
        // The loops set the order the page reads, and field.slot() finds the slot in the field's
        // own storage, so the two orders are independent of each other.
        const std::size_t slot = field.slot(r, c, s);
        const bool matched = field.match_row[slot] >= 0;
        // The offset is relative to the slot's own position: a match at row 12 for row 15 is
        // stored as -3. The cast loses nothing as long as FieldPage picks int16_t only for images
        // whose offsets fit.
        values[i] = matched ? static_cast<Offset>(field.match_row[slot] - r) : no_match;
        values[n + i] = matched ? static_cast<Offset>(field.match_col[slot] - c) : no_match;
      }
  return zlib_compress(values.data(), values.size() * sizeof(Offset));
}

// Copies the mask index by index, so `allowed` must hold rows * cols bytes in the same order as
// Image's pixels. Every nonzero value becomes 255.
Image mask_picture(const uint8_t* allowed, int32_t rows, int32_t cols) {
  Image mask;
  mask.rows = rows;
  mask.cols = cols;
  mask.channels = 1;
  mask.pixels.resize(static_cast<std::size_t>(rows) * cols);
  for (std::size_t i = 0; i < mask.pixels.size(); ++i) mask.pixels[i] = allowed[i] ? 255 : 0;
  return mask;
}

// The image shrunk by box averages to at most kThumbnailSide pixels a side.
Image thumbnail(const Image& image) {
  // The quotient is rounded up so that the longer side ends within the limit: 500 x 300 gives 619
  // / 120 = 5 and a picture of 100 x 60. An image already small enough gets factor 1 and keeps its
  // size.
  const int32_t factor =
      std::max(1, (std::max(image.rows, image.cols) + kThumbnailSide - 1) / kThumbnailSide);
  Image small;
  // A remainder is dropped, so 125 rows at factor 2 give 62 and the last row is not used. The
  // lower limit of 1 keeps a very thin image visible: 1000 x 3 pixels at factor 9 become 111 x 1.
  small.rows = std::max(1, image.rows / factor);
  small.cols = std::max(1, image.cols / factor);
  small.channels = image.channels;
  small.pixels.resize(static_cast<std::size_t>(small.rows) * small.cols * small.channels);
  for (int32_t ch = 0; ch < small.channels; ++ch)
    for (int32_t c = 0; c < small.cols; ++c)
      for (int32_t r = 0; r < small.rows; ++r) {
        uint32_t sum = 0, n = 0;
        // The clipping matters when a side is shorter than the factor, where the one box would
        // reach past the image.
        for (int32_t j = c * factor; j < std::min(image.cols, (c + 1) * factor); ++j)
          for (int32_t i = r * factor; i < std::min(image.rows, (r + 1) * factor); ++i, ++n)
            sum += image.at(i, j, ch);
        // Adding n / 2 rounds to the nearest value instead of down. The divisor is at least 1, so
        // an image without pixels does not divide by zero.
        small.at(r, c, ch) = static_cast<uint8_t>((sum + n / 2) / std::max(n, 1u));
      }
  return small;
}

// The PNG's width and height, from its header.
std::pair<int32_t, int32_t> png_size(const std::vector<uint8_t>& png) {
  // A PNG starts with an 8-byte signature and the length and type of its header chunk, 4 bytes
  // each; width follows at byte 16 and height at 20, both big-endian. Shorter data yields 0 x 0.
  if (png.size() < 24) return {0, 0};
  const auto big_endian = [&](std::size_t at) {
    return static_cast<int32_t>(uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                                uint32_t(png[at + 2]) << 8 | png[at + 3]);
  };
  return {big_endian(20), big_endian(16)};  // rows, columns
}

// An SSD is below 2^64, at most 20 digits before the point, so the figures printed here fit the
// buffer well.
std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The SSD of every matched slot in quarter octaves: bin 0 holds SSD 0, bin
// n > 0 the SSD from 2^((n - 1) / 4) up to 2^(n / 4); with the mean and
// median of `ssd`, the field's figures.
Json ssd_histogram(const Field& field, const MatchedSsd& ssd) {
  // Bin 0 exists from the start, so the counts are not empty even for a field without matches; the
  // list then grows just to the highest bin in use.
  std::vector<uint64_t> counts(1);
  for (std::size_t slot = 0; slot < field.ssd.size(); ++slot) {
    // A slot without a match holds no measured SSD, perhaps a filler such as UINT64_MAX, and would
    // fall into a far bin.
    if (field.match_row[slot] < 0) continue;
    const uint64_t value = field.ssd[slot];
    std::size_t bin = 0;
    if (value > 0) {  // 2^(e + q / 4) <= value < 2^(e + (q + 1) / 4)
      // The position of the highest set bit, which is the whole part of log2. __builtin_clzll is
      // undefined for 0, hence the test for a value above zero.
      const int e = 63 - __builtin_clzll(value);
      const double m = std::ldexp(static_cast<double>(value), -e);  // in [1, 2)
      static_assert(kBinsPerOctave == 4, "the quarters below");
      // Counts how many of 2^(1/4), 2^(2/4) and 2^(3/4) m reaches. SSD 100 has e = 6 and m =
      // 1.5625, so q = 2 and the bin is 1 + 24 + 2 = 27, which covers about 90.5 to 107.6.
      const int q = (m >= 1.189207115002721) + (m >= 1.414213562373095) + (m >= 1.681792830507429);
      bin = 1 + static_cast<std::size_t>(kBinsPerOctave * e + q);
    }
    if (bin >= counts.size()) counts.resize(bin + 1);
    ++counts[bin];
  }
  // As summary.txt prints them.
  return Json{{"bins_per_octave", kBinsPerOctave},
              {"counts", counts},
              {"matched", ssd.matched},
              {"slots", ssd.slots},
              {"mean", ssd.mean},
              {"median", ssd.median},
              {"mean_text", fixed(ssd.mean, 1)},
              {"median_text", fixed(ssd.median, 1)}};
}

// The last component of the path, so that titles show no folders.
std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

Json image_record(const std::string& name, const Image& image) {
  return Json{
      {"name", name}, {"rows", image.rows}, {"cols", image.cols}, {"channels", image.channels}};
}

// The page: the template with the head (title, thumbnail) at its first
// marker and the data (every blob, then the JSON record) at its second, in
// parts whose concatenation is the page.
struct Blob {
  // The id of the script element. write_inpaint_report() keeps its encoded images in Blobs and
  // hands put_page() pointers to their bytes, which must stay in place during that call.
  std::string id;
  std::vector<uint8_t> bytes;
};
using BlobRef = std::pair<std::string, const std::vector<uint8_t>*>;

// A template cut at its two markers, with the markers themselves left out.
struct PageText {
  std::string start, middle, end;  // before the head, between, after the data
};

PageText page_text(const char* page) {
  const std::string text(page);
  const std::size_t head = text.find(kHeadMarker), data = text.find(kDataMarker);
  // Tested before the cuts below, since markers in the wrong order would make `data - after_head`
  // wrap around. It is a logic_error because the template is built into the program and does not
  // depend on the user's input.
  if (head == std::string::npos || data == std::string::npos || data < head)
    throw std::logic_error("the report page lacks its markers");
  const std::size_t after_head = head + std::strlen(kHeadMarker);
  return {text.substr(0, head), text.substr(after_head, data - after_head),
          text.substr(data + std::strlen(kDataMarker))};
}

std::string head_part(const PageText& page, const std::string& title,
                      const std::vector<uint8_t>& thumbnail_png) {
  // The title and thumbnail come right after the template's start, so that report_thumbnail()
  // finds the picture near the beginning of the file without reading the large blobs.
  std::string text = page.start + "<title>" + html_text(title) + "</title>\n";
  // Without a thumbnail the element is left out altogether, as for the batch index.
  if (!thumbnail_png.empty()) {
    text += std::string(kThumbnailMeta) + "data:image/png;base64,";
    append_base64(text, thumbnail_png.data(), thumbnail_png.size());
    text += "\">\n";
  }
  return text + page.middle;
}

// Closes the page: the template's rest is attached here, so nothing may be put after this part.
std::string record_part(const PageText& page, const Json& meta) {
  return "<script type=\"application/json\" id=\"pf-meta\">" + script_json(meta) + "</script>\n" +
         page.end;
}

// Writes a whole page in order on the calling thread. A blob without bytes adds no element. Field
// pages do not come this way; they join the same pieces as separate parts.
void put_page(const Sink& sink, const char* page, const std::string& title,
              const std::vector<uint8_t>& thumbnail_png, const Json& meta,
              const std::vector<BlobRef>& blobs) {
  const PageText text = page_text(page);
  put(sink, head_part(text, title, thumbnail_png));
  for (const auto& [id, bytes] : blobs) put(sink, blob_part(id, *bytes));
  put(sink, record_part(text, meta));
}

// A picture's entry in the record.
Json picture_record(const std::string& key, const std::string& file,
                    const std::string& description, const std::vector<uint8_t>& png) {
  // The size is read from the PNG's header, so a picture already encoded need not be decoded for
  // it.
  const auto [rows, cols] = png_size(png);
  return {{"key", key}, {"file", file}, {"description", description}, {"rows", rows},
          {"cols", cols}};
}

// A field's page in parts, in the page's order: the head, the field's blocks
// of position rows (each about a million slots, compressed on its own), A,
// B, the masks, the pictures, the record. Its tasks, which may run side by
// side, make every part but the pictures' and the record's.
class FieldPage {
 public:
  using Put = std::function<void(std::size_t part, std::string text)>;

  // Keeps a reference to `report`, which must outlive the page. The template is split here, so a
  // faulty one throws before a task has run. `ssd_figures` is called later, by task 5.
  FieldPage(const FieldReport& report, std::size_t pictures,
            std::function<MatchedSsd()> ssd_figures)
      : report_(report), text_(page_text(kReportPage)), pictures_(pictures),
        ssd_figures_(std::move(ssd_figures)) {
    const Field& field = report.field;
    // At least 1, because the next line divides by it and a field may have no columns or slots.
    const std::size_t row_slots = std::max<std::size_t>(1, std::size_t(field.cols) * field.k);
    // As many whole rows as fit into 2^20 slots, but at least one: 1000 columns with k = 5 are
    // 5000 slots a row, so a block takes 209 rows.
    block_rows_ = static_cast<int32_t>(std::max<std::size_t>(1, (std::size_t(1) << 20) / row_slots));
    blocks_ = field.rows > 0 ? (field.rows + block_rows_ - 1) / block_rows_ : 0;
    // With sides up to 32767 the offsets lie within -32766 to 32766. They fit 16 bits, and
    // INT16_MIN stays free to mark a slot without a match.
    narrow_ = std::max({report.a.rows, report.a.cols, report.b.rows, report.b.cols}) <= 32767;
  }

  // Six fixed tasks, then one for each block.
  std::size_t tasks() const { return std::size_t(blocks_) + 6; }
  std::size_t parts() const { return picture_part(pictures_) + 1; }
  // The head, the blocks and the four image parts come before the pictures. With 3 blocks and 2
  // pictures, part 0 is the head, 1 to 3 the blocks, 4 to 7 A, B and the masks, 8 and 9 the
  // pictures and 10 the record: 11 parts from 9 tasks.
  std::size_t picture_part(std::size_t picture) const { return blocks_ + 5 + picture; }

  // Task 0 the head, 1 to 4 A, B and the masks (an empty part for what
  // the run lacks), 5 the histogram, which makes no part, then the blocks:
  // the longer ones first.
  void run(std::size_t task, const Put& put) {
    const Field& field = report_.field;
    const std::size_t images = blocks_ + 1;  // A's part
    const int32_t threads = std::max(report_.threads, 1);
    if (task == 0) {
      put(0, head_part(text_, "patchfield: " + title(), io::encode_png(thumbnail(report_.a))));
    } else if (task == 1) {
      put(images, blob_part("pf-image-a", io::encode_png(report_.a, threads)));
    } else if (task == 2) {
      // An empty part is still put, because PageFile waits for each number in turn and would hold
      // back everything behind a missing one.
      put(images + 1, report_.same_image
                          ? ""
                          : blob_part("pf-image-b", io::encode_png(report_.b, threads)));
    } else if (task == 3) {
      put(images + 2, report_.mask_a ? blob_part("pf-mask-a", io::encode_png(mask_picture(
                                                                  report_.mask_a, report_.a.rows,
                                                                  report_.a.cols)))
                                     : "");
    } else if (task == 4) {
      put(images + 3, report_.mask_b ? blob_part("pf-mask-b", io::encode_png(mask_picture(
                                                                  report_.mask_b, report_.b.rows,
                                                                  report_.b.cols)))
                                     : "");
    } else if (task == 5) {
      // Stored without a lock: this one task writes it, and record() may read it only after the
      // tasks have ended.
      histogram_ = ssd_histogram(field, ssd_figures_());
    } else {
      const int32_t block = static_cast<int32_t>(task - 6);
      // The last block takes the rows that are left, which may be fewer.
      const int32_t first = block * block_rows_, end = std::min(field.rows, first + block_rows_);
      // The choice of width and marker here must agree with `offset_bits` and `no_match` in
      // record(), from which the page learns how to read the blocks.
      put(1 + block, blob_part("pf-field-" + std::to_string(block),
                               narrow_ ? field_chunk<int16_t>(field, first, end, INT16_MIN)
                                       : field_chunk<int32_t>(field, first, end, INT32_MIN)));
    }
  }

  // The record's part, once every task has run.
  std::string record(const Json& pictures, const std::string& summary) const {
    const Field& field = report_.field;
    std::vector<int64_t> chunk_slots;
    // Repeats the division into blocks that run() uses, so the two must change together. Each
    // number counts slots, and a block holds two offsets for each of them.
    for (int32_t block = 0; block < blocks_; ++block)
      chunk_slots.push_back(int64_t(std::min(field.rows, (block + 1) * block_rows_) -
                                    block * block_rows_) *
                            field.cols * field.k);
    // Nested lists of key and value pairs become JSON objects. When A is matched against itself,
    // "b" repeats A's name and no blob for B exists, which "same_image" tells the page.
    const Json meta = {
        {"kind", "field"},
        {"title", title()},
        {"subtitle", std::to_string(field.rows) + " x " + std::to_string(field.cols) +
                         " patch positions of " + std::to_string(field.patch_side) + " x " +
                         std::to_string(field.patch_side) + " pixels, k = " +
                         std::to_string(field.k)},
        {"a", image_record(report_.a_name, report_.a)},
        {"b", image_record(report_.same_image ? report_.a_name : report_.b_name, report_.b)},
        {"same_image", report_.same_image},
        {"field",
         {{"rows", field.rows},
          {"cols", field.cols},
          {"k", field.k},
          {"patch", field.patch_side},
          {"offset_bits", narrow_ ? 16 : 32},
          {"no_match", narrow_ ? INT16_MIN : INT32_MIN},
          {"chunks", chunk_slots}}},
        {"masks", {{"a", report_.mask_a != nullptr}, {"b", report_.mask_b != nullptr}}},
        {"histogram", histogram_},
        {"pictures", pictures},
        {"summary", summary}};
    return record_part(text_, meta);
  }

 private:
  std::string title() const {
    return file_name(report_.a_name) +
           (report_.same_image ? " against itself" : " against " + file_name(report_.b_name));
  }

  const FieldReport& report_;
  // Const and set before the tasks start, so they may read it side by side.
  const PageText text_;
  const std::size_t pictures_;
  const std::function<MatchedSsd()> ssd_figures_;
  int32_t block_rows_ = 1, blocks_ = 0;
  bool narrow_ = true;
  // Null until task 5 has run; record() copies it into the page.
  Json histogram_;
};

void put_field_report(const Sink& sink, const FieldReport& report) {
  const int32_t threads = std::max(report.threads, 1);
  // The SSD figures are computed inside task 5, at the same time as the images and blocks are
  // encoded.
  FieldPage page(report, report.pictures.size(),
                 [&] { return matched_ssd(report.field, threads); });
  // Given its full size before the threads start: each task moves its text into an element of its
  // own, so neither a lock nor a reallocation comes into play.
  std::vector<std::string> parts(page.parts());
  run_tasks(page.tasks(), threads, [&](std::size_t task) {
    page.run(task, [&](std::size_t part, std::string text) { parts[part] = std::move(text); });
  });
  Json records = Json::array();
  for (std::size_t i = 0; i < report.pictures.size(); ++i) {
    const ReportPicture& picture = report.pictures[i];
    records.push_back(picture_record(picture.key, picture.file, picture.description, picture.png));
    // The pictures arrive as finished PNGs and need just base64, done here on the calling thread
    // after the tasks.
    parts[page.picture_part(i)] = blob_part("pf-picture-" + picture.key, picture.png);
  }
  // Must follow run_tasks(), because the record contains the histogram.
  parts.back() = page.record(records, report.summary);
  for (const std::string& part : parts) put(sink, part);
}

// Opens the file before `page` makes its text, and reaches close() only if `page` returns without
// throwing.
void write_page(const std::string& path, const std::function<void(const Sink&)>& page) {
  OutputFile out(path);
  page([&out](const char* data, std::size_t size) { out.write(data, size); });
  out.close();
}

// A page written part after part in the page's order as the parts come in,
// from any thread: the thread that gives the next part writes it and the
// ready ones after it, while the others go on.
class PageFile {
 public:
  PageFile(const std::string& path, std::size_t parts) : out_(path), parts_(parts) {}

  // Each part must be put once, and an empty text counts as put. A failed write is rethrown by the
  // call that hit it and by later calls that find no writer at work.
  void put(std::size_t part, std::string text) {
    std::unique_lock<std::mutex> lock(mutex_);
    parts_[part] = std::move(text);
    // The part is already stored under the lock, and the writer takes the lock again after each
    // write before it looks for the next part, so this one cannot be overlooked.
    if (writing_) return;  // the writing thread takes it in its turn
    writing_ = true;
    while (!failure_ && next_ < parts_.size() && parts_[next_]) {
      // Moving the text out frees its memory as soon as it is written, so the file need not be
      // held in memory as a whole.
      const std::string ready = std::move(*parts_[next_]);
      parts_[next_] = std::string();
      // Advanced while the lock is still held, so the state is consistent when other threads get
      // in during the write.
      ++next_;
      // Writing without the lock lets other threads store their parts meanwhile. `writing_` stays
      // true, so none of them touches the file.
      lock.unlock();
      try {
        out_.write(ready.data(), ready.size());
      } catch (...) {
        // Taken again before the failure is stored; the break leaves the loop with the lock held,
        // as the lines after it need.
        lock.lock();
        failure_ = std::current_exception();
        break;
      }
      lock.lock();
    }
    writing_ = false;
    if (failure_) std::rethrow_exception(failure_);
  }

  // Once every part is put.
  void close() {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Also reports a failure to a caller whose own put() had returned early while another thread
    // was writing.
    if (failure_) std::rethrow_exception(failure_);
    // next_ stops at the first part not put, so a gap anywhere is found here and the incomplete
    // file is not closed as if it were finished.
    if (next_ != parts_.size()) throw std::logic_error("the report page lacks parts");
    out_.close();
  }

 private:
  // Guards parts_, next_, writing_ and failure_. During the writes out_ is used without it, by the
  // one thread that set writing_.
  std::mutex mutex_;
  OutputFile out_;
  // An empty optional is a part not yet put, unlike an empty string, which is a part with nothing
  // to write.
  std::vector<std::optional<std::string>> parts_;
  std::size_t next_ = 0;
  bool writing_ = false;
  // Once set it stays, and stops all further writing.
  std::exception_ptr failure_;
};

}  // namespace

void write_field_report(const std::string& path, const FieldReport& report) {
  write_page(path, [&](const Sink& sink) { put_field_report(sink, report); });
}

// Holds the whole page in memory, so that a caller can write it in one step, as
// write_folder_report() does with replace_file().
std::string field_report_html(const FieldReport& report) {
  std::string text;
  put_field_report([&text](const char* data, std::size_t size) { text.append(data, size); },
                   report);
  return text;
}

// The error is the root of the SSD, so an SSD of 100 gives 10; a slot without a match gets
// infinity and thus compares worse than any real match. match_row and ssd must be filled before.
void set_errors_from_ssd(Field& field) {
  field.error.resize(field.ssd.size());
  for (std::size_t slot = 0; slot < field.ssd.size(); ++slot)
    field.error[slot] = field.match_row[slot] < 0
                            ? std::numeric_limits<float>::infinity()
                            : static_cast<float>(std::sqrt(static_cast<double>(field.ssd[slot])));
}

std::vector<ReportPicture> drawn_pictures(const MatchRun& given) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  KeptFiles kept;
  kept.without_files = true;
  // Collects a copy of the bytes handed to it, since `files` has to keep them after the call.
  kept.keep = [&files](const std::string& file, const std::vector<uint8_t>& bytes) {
    files.emplace_back(file, bytes);
  };
  // A copy, because the given run is const and its `kept` must point to the collector here. The
  // collector lives in this function, so the copy must not leave it.
  MatchRun run = given;
  run.kept = &kept;
  std::vector<ReportPicture> pictures;
  for (const OutputKind& kind : output_kinds()) {
    if (!kind.picture) continue;
    kind.write(run, kind.file);
    // Relies on kind.write() having handed its picture to `keep` last, so that files.back()
    // belongs to this kind.
    pictures.push_back({kind.key, kind.file, kind.description, std::move(files.back().second)});
  }
  return pictures;
}

struct RunReport::State {
  // Members are initialized in the order of their declaration, and each builds on earlier ones:
  // report on run, records on pictures, page on report, and file on the number of the page's
  // parts. Reordering the declarations would use members not yet constructed.
  State(const MatchRun& given, const std::string& path, std::vector<OutputKind> picture_kinds)
      : run(given),
        report{run.a_path,
               run.b_path,
               run.a,
               run.b,
               run.options.same_image,
               run.field,
               "",
               {},
               run.options.mask_a,
               run.options.mask_b,
               run.options.threads > 0 ? run.options.threads : default_threads()},
        pictures(std::move(picture_kinds)),
        records(pictures.size()),
        page(report, pictures.size(), [this] { return run.figures->ssd(run); }),
        file(path, page.parts()) {}
  // The page keeps a reference to `report` and a lambda with `this`, so a State must stay at its
  // address; RunReport holds it by unique_ptr.
  const MatchRun run;
  const FieldReport report;
  const std::vector<OutputKind> pictures;
  // Guards records and summary, which keep() may set from several threads; PageFile has a mutex of
  // its own.
  std::mutex mutex;
  std::vector<Json> records;  // of the pictures kept
  std::optional<std::string> summary;
  FieldPage page;
  PageFile file;
};

RunReport::RunReport(const MatchRun& run, const std::string& path,
                     std::vector<OutputKind> pictures)
    : state_(std::make_unique<State>(run, path, std::move(pictures))) {}

// Defined here, where State is complete, because unique_ptr needs the full type to delete it.
RunReport::~RunReport() = default;

std::size_t RunReport::tasks() const { return state_->page.tasks(); }

// Each part goes to the file as soon as it is made. Tasks may run in any order and on several
// threads, each of them once.
void RunReport::run_task(std::size_t task) {
  state_->page.run(task, [this](std::size_t part, std::string text) {
    state_->file.put(part, std::move(text));
  });
}

// Takes an output file as it is made, matching it by name against the summary and the pictures
// chosen at construction; other names are ignored.
void RunReport::keep(const std::string& file, const std::vector<uint8_t>& bytes) {
  State& s = *state_;
  if (file == "summary.txt") {
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.summary = std::string(bytes.begin(), bytes.end());
    return;
  }
  for (std::size_t i = 0; i < s.pictures.size(); ++i) {
    const OutputKind& kind = s.pictures[i];
    if (file != kind.file) continue;
    {
      // The lock covers just the record. The base64 text and the write below happen outside it, so
      // they do not hold up other callers.
      const std::lock_guard<std::mutex> lock(s.mutex);
      s.records[i] = picture_record(kind.key, kind.file, kind.description, bytes);
    }
    s.file.put(s.page.picture_part(i), blob_part(std::string("pf-picture-") + kind.key, bytes));
  }
}

// To be called after every task has run and every chosen picture has been kept; otherwise a part
// is missing and close() throws. It reads the records without a lock, so no other call may still
// be under way.
void RunReport::finish() {
  State& s = *state_;
  Json records = Json::array();
  for (const Json& record : s.records) records.push_back(record);
  // The record is the last part. If no summary.txt was kept, its text is made from the run.
  s.file.put(s.page.parts() - 1, s.page.record(records, s.summary ? *s.summary
                                                                   : summary_text(s.run)));
  s.file.close();
}

void write_run_report(const MatchRun& run, const std::string& path) {
  // With no pictures chosen, the tasks alone supply every part before the record, and finish()
  // makes the summary itself.
  RunReport report(run, path, {});
  for (std::size_t task = 0; task < report.tasks(); ++task) report.run_task(task);
  report.finish();
}

void write_inpaint_report(const std::string& path, const InpaintPage& page) {
  // The fourth entry has no id because it is the thumbnail: it goes into the head and is not
  // passed on as a blob.
  std::vector<Blob> blobs = {{"pf-before", {}}, {"pf-after", {}}, {"pf-hole", {}}, {"", {}}};
  run_tasks(blobs.size(), page.threads, [&](std::size_t i) {
    if (i == 0) blobs[i].bytes = io::encode_png(page.before);
    if (i == 1) blobs[i].bytes = io::encode_png(page.after);
    if (i == 2) {  // nonzero = the hole, as the mask was given
      Image hole = mask_picture(page.hole, page.before.rows, page.before.cols);
      blobs[i].bytes = io::encode_png(hole);
    }
    if (i == 3) blobs[i].bytes = io::encode_png(thumbnail(page.after));
  });
  // The hole's bounds: rows top..bottom - 1, columns left..right - 1.
  int32_t top = page.before.rows, left = page.before.cols, bottom = 0, right = 0;
  // The bounds start inverted, so the first hole pixel sets all four; with no hole they stay at
  // top = rows and bottom = 0. The mask is stored column after column. A hole in rows 10 to 19 and
  // columns 5 to 8 gives top 10, bottom 20, left 5, right 9.
  for (int32_t c = 0; c < page.before.cols; ++c)
    for (int32_t r = 0; r < page.before.rows; ++r)
      if (page.hole[r + std::size_t(page.before.rows) * c]) {
        top = std::min(top, r);
        bottom = std::max(bottom, r + 1);
        left = std::min(left, c);
        right = std::max(right, c + 1);
      }
  const Json meta = {{"kind", "inpaint"},
                     {"hole", {{"top", top}, {"left", left}, {"bottom", bottom}, {"right", right}}},
                     {"title", file_name(page.image_name) + ", its hole filled"},
                     {"image", image_record(page.image_name, page.before)},
                     {"summary", page.summary}};
  std::string text;
  // Uses the same template as a field page; "kind" in the record tells the two apart.
  put_page([&text](const char* data, std::size_t size) { text.append(data, size); }, kReportPage,
           "patchfield: " + meta["title"].get<std::string>(), blobs[3].bytes, meta,
           {{blobs[0].id, &blobs[0].bytes},
            {blobs[1].id, &blobs[1].bytes},
            {blobs[2].id, &blobs[2].bytes}});
  replace_file(path, text);
}

namespace {

// The thumbnail that a report carries in its head, as a data: URL; empty
// when the file holds none.
std::string report_thumbnail(const fs::path& report) {
  std::ifstream in(report, std::ios::binary);
  if (!in) return "";
  std::string head(1 << 16, '\0');
  // A file shorter than the buffer sets the stream's fail state, which is no error here: gcount()
  // tells how many bytes did arrive, and the buffer is cut to them.
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t start = head.find(kThumbnailMeta);
  if (start == std::string::npos) return "";
  const std::size_t from = start + std::strlen(kThumbnailMeta);
  const std::size_t end = head.find('"', from);
  // Without the closing quote in the part read, the picture is cut off and counts as absent.
  const std::string url = end == std::string::npos ? "" : head.substr(from, end - from);
  // The value is copied into the index page, so anything but an embedded PNG is turned away.
  return url.rfind("data:image/png;base64,", 0) == 0 ? url : "";
}

}  // namespace

void write_batch_index(const std::string& path, const std::string& folder,
                       const std::vector<BatchRow>& rows) {
  Json pairs = Json::array();
  for (const BatchRow& row : rows) {
    const fs::path report = fs::path(folder) / row[kName] / kReportFile;
    // With an error code, a path that cannot be examined counts as no report instead of throwing
    // and losing the index.
    std::error_code ec;
    // A failed pair gets no link even if a report file lies in its folder.
    const bool has_report = row[kStatus] != "failed" && fs::is_regular_file(report, ec);
    Json pair = Json::object();
    // Pairs values with column names by position, so each row must follow the order of
    // kBatchColumns.
    for (std::size_t i = 0; i < kBatchColumns.size(); ++i) pair[kBatchColumns[i]] = row[i];
    // A link relative to `folder`, so it works when the index lies there and the folder may be
    // moved as a whole.
    pair["report"] = has_report ? row[kName] + "/" + kReportFile : "";
    pair["thumbnail"] = has_report ? report_thumbnail(report) : "";
    pairs.push_back(pair);
  }
  const Json meta = {
      {"kind", "index"}, {"title", fs::path(folder).filename().string()}, {"pairs", pairs}};
  std::string text;
  put_page([&text](const char* data, std::size_t size) { text.append(data, size); },
           kReportIndexPage, "patchfield batch: " + meta["title"].get<std::string>(), {}, meta, {});
  replace_file(path, text);
}

std::string index_path_of_table(const std::string& table_path) {
  const fs::path table(table_path);
  std::string name = table.filename().string();  // batch.csv or batch.I-of-N.csv
  // Replaces the first five letters and keeps the rest: batch.2-of-4.csv becomes
  // index.2-of-4.html, so each part of a divided batch has its own index. A name with neither this
  // start nor the ending .csv comes back unchanged.
  if (name.rfind("batch", 0) == 0) name = "index" + name.substr(5);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
    name = name.substr(0, name.size() - 4) + ".html";
  return (table.parent_path() / name).string();
}

}  // namespace patchfield::tool

namespace patchfield::tool {
namespace {

// The whole file as bytes; a missing file and an empty one both give an empty text, and callers
// treat them alike.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The path of a line "A: PATH, R x C pixels (rows x columns), grey" (or
// colour), as summary_text() writes it; empty for another line.
std::string image_path_of(std::string line) {
  // Removes `end` from the line if the line ends with it, and tells whether it did.
  const auto cut = [&line](const std::string& end) {
    const bool found =
        line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
    if (found) line.resize(line.size() - end.size());
    return found;
  };
  // The endings must be cut from the outside in: first the colour, then the words before it.
  if (!(cut(", grey") || cut(", colour")) || !cut(" pixels (rows x columns)")) return "";
  // The last comma is taken because the path may hold commas too: "A: img, 1.png, 480 x 640" gives
  // "img, 1.png". The limit of 3 keeps the "A: " prefix out of the path.
  const std::size_t size = line.rfind(", ");
  if (size == std::string::npos || size < 3) return "";
  const std::string digits = line.substr(size + 2);
  const std::size_t by = digits.find(" x ");
  const auto number = [](const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  };
  if (by == std::string::npos || !number(digits.substr(0, by)) || !number(digits.substr(by + 3)))
    return "";
  return line.substr(3, size - 3);
}

}  // namespace

FolderImages folder_images(const std::string& folder) {
  FolderImages images;
  // A folder without a summary yields no lines, and the result keeps its default values.
  std::istringstream lines(file_text(fs::path(folder) / "summary.txt"));
  for (std::string line; std::getline(lines, line);) {
    const bool a = line.rfind("A: ", 0) == 0, b = line.rfind("B: ", 0) == 0;
    // "field: R x C patch positions (rows x columns) of P x P pixels, ..."
    static const std::string side = "patch positions (rows x columns) of ";
    // atoi stops at the first character that is no digit, so "of 8 x 8 pixels" gives 8.
    if (line.rfind("field: ", 0) == 0 && line.find(side) != std::string::npos)
      images.patch_side = std::atoi(line.c_str() + line.find(side) + side.size());
    // Tested before the path is parsed, since this line names no file; images.b is then left as it
    // was.
    if (b && line.rfind("B: A itself", 0) == 0)
      images.same_image = true;
    else if (a || b)
      (a ? images.a : images.b) = image_path_of(line);
  }
  return images;
}

namespace {

// The slots of the first rows x cols positions of a field.
InitialField positions_of(const InitialField& field, int32_t rows, int32_t cols) {
  InitialField cut{rows, cols, field.k, {}, {}};
  for (int32_t c = 0; c < cols; ++c)
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t s = 0; s < field.k; ++s) {
        // Slots lie together by position, and positions column after column. With k = 2 and 10
        // rows, slot 1 of row 3, column 4 is 1 + 2 * (3 + 40) = 87. Appending in this loop order
        // gives the same layout with the smaller row count.
        const std::size_t from = s + std::size_t(field.k) * (r + std::size_t(field.rows) * c);
        cut.match_row.push_back(field.match_row[from]);
        cut.match_col.push_back(field.match_col[from]);
      }
  return cut;
}

}  // namespace

void write_folder_report(const FolderReport& given) {
  const fs::path folder(given.folder);
  InitialField read = read_initial_field(given.folder);
  const Image& a = given.a;
  const Image& b = given.b;
  const int32_t summary_side = folder_images(given.folder).patch_side;
  // A field with as many positions as A has pixels would give a patch side of 1 below, so the side
  // must come from the summary. A side of 1 needs no cut, and one larger than A is not used.
  if (read.rows == a.rows && read.cols == a.cols && summary_side > 1 && summary_side <= a.rows &&
      summary_side <= a.cols)  // --full-size: positions without a patch past the last one
    read = positions_of(read, a.rows - summary_side + 1, a.cols - summary_side + 1);
  // An image of N rows has N - side + 1 positions, so the side follows from the two sizes: 480
  // rows of pixels and 473 of positions give 8. The columns must lead to the same side.
  const int32_t side = a.rows - read.rows + 1;
  if (read.rows < 1 || read.cols < 1 || side < 1 || a.cols - read.cols + 1 != side)
    throw std::runtime_error((folder / "rows.npy").string() + " holds a field of " +
                             std::to_string(read.rows) + " x " + std::to_string(read.cols) +
                             " positions, which fits no patch side of A (" +
                             std::to_string(a.rows) + " x " + std::to_string(a.cols) + " pixels)");
  Field field;
  field.rows = read.rows;
  field.cols = read.cols;
  field.k = read.k;
  field.patch_side = side;
  // The number of places a patch can take in B. If B is smaller than the patch, this is zero or
  // less, and any match is refused below.
  field.target_rows = b.rows - side + 1;
  field.target_cols = b.cols - side + 1;
  field.match_row = read.match_row;
  field.match_col = read.match_col;
  // A filler for slots without a match, overwritten below for the others; whoever reads ssd has to
  // look at match_row first.
  field.ssd.assign(field.match_row.size(), UINT64_MAX);
  const PatchSsd measure = patch_ssd_of(side, a.channels);
  for (std::size_t slot = 0; slot < field.match_row.size(); ++slot) {
    const int32_t row = field.match_row[slot], col = field.match_col[slot];
    if (row < 0 && col < 0) continue;  // no match
    // Also catches a slot with just one negative coordinate. It must come before the measurement,
    // which would otherwise read pixels outside B.
    if (row < 0 || col < 0 || row >= field.target_rows || col >= field.target_cols)
      throw std::runtime_error((folder / "rows.npy").string() + " and cols.npy match a patch at (" +
                               std::to_string(row) + ", " + std::to_string(col) +
                               "), which does not lie inside B (" + std::to_string(b.rows) + " x " +
                               std::to_string(b.cols) + " pixels, patch side " +
                               std::to_string(side) + ")");
    const std::size_t position = slot / field.k;  // r + rows * c
    // Positions count by the field's rows but pixels by the image's. With 473 field rows and 480
    // in A, position 951 is row 5, column 2, and its patch starts at pixel 5 + 480 * 2 = 965.
    const std::size_t r = position % field.rows, c = position / field.rows;
    field.ssd[slot] = measure(view(a), r + std::size_t(a.rows) * c, view(b),
                              std::size_t(row) + std::size_t(b.rows) * col, side);
  }
  // Must follow the loop, as the errors are computed from the finished SSDs.
  set_errors_from_ssd(field);
  std::vector<ReportPicture> pictures;
  for (const OutputKind& kind : output_kinds()) {
    if (!kind.picture) continue;
    const std::string png = file_text(folder / kind.file);
    // Pictures that the folder does not hold are left out of the page.
    if (!png.empty())
      pictures.push_back({kind.key, kind.file, kind.description, {png.begin(), png.end()}});
  }
  std::string summary = file_text(folder / "summary.txt");
  if (summary.empty()) summary = given.folder + " holds no summary.txt\n";
  const FieldReport report{given.a_name,
                           given.b_name,
                           a,
                           b,
                           given.same_image,
                           field,
                           summary,
                           std::move(pictures),
                           given.mask_a,
                           given.mask_b,
                           given.threads};
  // The page is complete in memory before the file is touched, so a failure while building it
  // leaves an earlier report as it was.
  replace_file((folder / kReportFile).string(), field_report_html(report));
}

}  // namespace patchfield::tool
