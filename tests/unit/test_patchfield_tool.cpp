// The command-line tool as a user runs it: a run on two small real images
// writes every output file, the .npy and .flo files hold the field that
// match() computes; bad input ends with a message, the exit status of its
// kind and no output; an output folder is replaced whole, by one writer at a
// time, and a signal leaves it as it was; progress shows on a terminal. A
// batch writes each pair as a run of match would, skips complete pairs,
// goes on after a failed pair, survives an interruption, and its shards
// partition the list.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "pipeline/match.h"
#include "pipeline/rebuild.h"
#include "support/image_files.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"
#include "output/run_files.h"

#ifndef PATCHFIELD_TOOL
#define PATCHFIELD_TOOL ""  // the tool is not built: its tests are skipped
#define PATCHFIELD_VERSION ""
#define PATCHFIELD_NO_RENAME_EXCHANGE ""
#define PATCHFIELD_SIGNAL_AT_EXCHANGE ""
#define PATCHFIELD_NO_UMASK ""
#endif

// Handed to posix_spawn, so that a tool started by run_until gets the test's own environment.
extern char** environ;

namespace patchfield {
namespace {

namespace fs = std::filesystem;
using io::Image;

// The result of one command. The status is its exit status, or -1 when the shell did not exit
// normally; the two streams are kept apart because the tests check which one a message goes to.
struct ToolRun {
  int status;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, without a failure here. A comparison of
// two slurped files therefore also holds when both are absent; the tests pair it with a check of
// the exit status or of the file's size.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a folder of its own with two small images, and runs the tool through the shell.
// The images stay in memory too, so that a test can call match() on the pixels that the tool reads
// from disk and compare the results.
class PatchfieldTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp at once and leaves folder_ empty, which TearDown relies on.
    if (std::string(PATCHFIELD_TOOL).empty()) GTEST_SKIP() << "the command-line tool is not built";
    // The process id and the test's name keep tests that run in parallel processes out of each
    // other's folder.
    folder_ = fs::temp_directory_path() /
              ("patchfield_tool_test_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process that ended early may have left a folder under the same process id, and stale files
    // in it would upset the checks for leftovers.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const std::string images = testing::images_folder();
    // A is 40 x 56 pixels and B 44 x 60. With the 8 x 8 patch that makes 33 x 49 patch positions
    // in A and 37 x 53 in B, numbers that several tests depend on. B's crop starts 2 rows higher
    // and 4 columns further left, so the same sensor pixel is at (r, c) in A and (r + 2, c + 4) in
    // B.
    a_ = crop(io::read_image(images + "/mbt-depth/castel/castel/image_0000.pgm"), 200, 280, 40, 56);
    b_ = crop(io::read_image(images + "/mbt-depth/castel/castel/image_0005.pgm"), 198, 276, 44, 60);
    // One image goes out as PNG and the other as PGM, so an ordinary run passes through the
    // readers of both formats.
    io::write_png(path("a.png"), a_);
    write_pgm(path("b.pgm"), b_);
  }
  void TearDown() override {
    // After a skip the path is empty and there is nothing to remove.
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

  // `shell` runs before the tool in the same shell (limits, traps).
  ToolRun run(const std::string& arguments, const std::string& shell = "") const {
    // The prefix stands directly before the quoted tool, so it can be commands ended by a
    // semicolon or a variable assignment for this one command.
    return run_command(shell + "'" + PATCHFIELD_TOOL + "' " + arguments);
  }
  ToolRun run_command(const std::string& command) const {
    // The redirections follow the last command of the string, so they catch the tool's output and
    // not that of commands put before it. Both capture files are overwritten by the next run.
    const int raw =
        std::system((command + " >'" + path("stdout") + "' 2>'" + path("stderr") + "'").c_str());
    // std::system returns a wait status, not an exit status, so it has to be unpacked. The texts
    // are copied out here, which keeps an earlier ToolRun valid after later runs.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")), slurp(path("stderr"))};
  }

  // The window must lie inside the image; nothing checks it. All channels are copied.
  static Image crop(const Image& image, int32_t row, int32_t col, int32_t rows, int32_t cols) {
    Image out{rows, cols, image.channels, {}};
    // The cast comes first so that the product is formed in std::size_t and not in 32 bits.
    out.pixels.resize(static_cast<std::size_t>(rows) * cols * image.channels);
    for (int32_t ch = 0; ch < image.channels; ++ch)
      for (int32_t c = 0; c < cols; ++c)
        for (int32_t r = 0; r < rows; ++r) out.at(r, c, ch) = image.at(row + r, col + c, ch);
    return out;
  }

  // Writes channel 0 as a binary PGM. The format wants the width before the height and the pixels
  // row by row, hence the loop over columns inside the loop over rows.
  static void write_pgm(const std::string& file, const Image& image) {
    std::ofstream out(file, std::ios::binary);
    out << "P5\n" << image.cols << " " << image.rows << "\n255\n";
    for (int32_t r = 0; r < image.rows; ++r)
      for (int32_t c = 0; c < image.cols; ++c) out.put(static_cast<char>(image.at(r, c, 0)));
  }

  // No staging folder and no lock file left beside the outputs.
  void expect_nothing_beside() const {
    // Looks at the direct entries of the test folder, which is where a lock or staging folder for
    // an output such as "out" would be. It does not descend into the outputs.
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
      EXPECT_EQ(name.find(".lock"), std::string::npos) << name;
    }
  }
  // No output folder, and nothing beside it.
  void expect_no_output(const std::string& name) const {
    EXPECT_FALSE(fs::exists(folder_ / name));
    expect_nothing_beside();
  }
  // Ends with a space, so that options can be appended directly.
  std::string pair() const { return "'" + path("a.png") + "' '" + path("b.pgm") + "' "; }

  // Empty until SetUp has passed its skip.
  fs::path folder_;
  // The same pixels as a.png and b.pgm, unless a test writes those files anew.
  Image a_, b_;
};

// A .npy file's shape and its little-endian values.
template <class T> std::vector<T> read_npy(const std::string& file, std::vector<int64_t>& shape) {
  // The caller chooses T to suit the file, as the header's element type is not checked. The values
  // are copied byte for byte, which presumes a little-endian host. `shape` is replaced at each
  // call.
  const std::string bytes = slurp(file);
  EXPECT_EQ(bytes.substr(0, 6), "\x93NUMPY");
  // Six bytes of magic and two of version come before this two-byte little-endian length, so the
  // header text starts at byte 10. A length of 118, for example, puts the values at byte 128. The
  // casts to uint8_t keep a byte above 127 from being sign-extended.
  const std::size_t header_length =
      static_cast<uint8_t>(bytes[8]) | (static_cast<uint8_t>(bytes[9]) << 8);
  const std::string header = bytes.substr(10, header_length);
  // The tests walk the values in row-major order, last axis fastest, which holds only for files
  // that are not in Fortran order.
  EXPECT_NE(header.find("'fortran_order': False"), std::string::npos) << header;
  shape.clear();
  // The key with its opening parenthesis is 10 characters long, so reading starts at the first
  // digit.
  std::istringstream dims(header.substr(header.find("'shape': (") + 10));
  int64_t d;
  char separator;
  // For "33, 49, 2), }" this reads 33, 49 and 2, each with the character after it. The next
  // extraction meets a comma instead of a number, and the loop ends.
  while (dims >> d) {
    shape.push_back(d);
    dims >> separator;
  }
  std::vector<T> values((bytes.size() - 10 - header_length) / sizeof(T));
  // memcpy, because the values sit at an arbitrary offset in a char buffer that need not be
  // aligned for T.
  std::memcpy(values.data(), bytes.data() + 10 + header_length, values.size() * sizeof(T));
  return values;
}

TEST_F(PatchfieldTool, WritesTheFieldAndEveryPicture) {
  const ToolRun r = run("match '" + path("a.png") + "' '" + path("b.pgm") + "' -k 2 -i 2 -o '" +
                        path("out") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("patch SSD (all k matches): mean"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("time: projection"), std::string::npos) << r.out;
  // Exactly the files that a later run, or Python's batch, may replace.
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(folder_ / "out"))
    written.insert(entry.path().filename().string());
  // Compared as sets, so a missing file fails as well as an extra one, in whatever order the
  // directory is listed.
  EXPECT_EQ(written, std::set<std::string>(tool::run_files().begin(), tool::run_files().end()));
  expect_no_output("never");

  // The options given on the command line, set by hand; the rest are left at their defaults. The
  // comparison below thus also fails if the tool's defaults drift from those of MatchOptions.
  MatchOptions o;
  o.k = 2;
  o.iterations = 2;
  const Field f =
      match({a_.pixels.data(), a_.rows, a_.cols, 1}, {b_.pixels.data(), b_.rows, b_.cols, 1}, o);
  std::vector<int64_t> shape;
  const auto rows = read_npy<int32_t>(path("out/rows.npy"), shape);
  // The axes are patch rows, patch columns and matches, here 33, 49 and 2.
  EXPECT_EQ(shape, (std::vector<int64_t>{f.rows, f.cols, 2}));
  const auto cols = read_npy<int32_t>(path("out/cols.npy"), shape);
  const auto ssd = read_npy<uint64_t>(path("out/ssd.npy"), shape);
  // The sizes are asserted before the loop because it indexes the vectors without bounds checks.
  ASSERT_EQ(rows.size(), f.match_row.size());
  ASSERT_EQ(ssd.size(), f.error.size());
  std::size_t n = 0;
  for (int32_t r0 = 0; r0 < f.rows; ++r0)
    for (int32_t c0 = 0; c0 < f.cols; ++c0)
      for (int32_t s = 0; s < 2; ++s, ++n) {  // row-major (rows, cols, k)
        // The files are walked with the running index n, while the core's arrays are addressed
        // through slot(), so the test does not assume that the two share a memory order.
        const std::size_t i = f.slot(r0, c0, s);
        ASSERT_EQ(rows[n], f.match_row[i]);
        ASSERT_EQ(cols[n], f.match_col[i]);
        ASSERT_EQ(ssd[n], f.ssd[i]);
      }

  const std::string flo = slurp(path("out/offsets.flo"));
  // Twelve bytes of header, then two floats for each position: 12 + 8 * 33 * 49 = 12948 bytes.
  ASSERT_EQ(flo.size(), 12 + 8 * static_cast<std::size_t>(f.rows) * f.cols);
  float magic;
  int32_t size[2];
  std::memcpy(&magic, flo.data(), 4);
  std::memcpy(size, flo.data() + 4, 8);
  // The value is exactly representable as a float, so plain equality is right.
  EXPECT_EQ(magic, 202021.25f);
  // A .flo header gives the width first and then the height, the reverse of the .npy shape.
  EXPECT_EQ(size[0], f.cols);
  EXPECT_EQ(size[1], f.rows);
  std::vector<float> uv(2 * static_cast<std::size_t>(f.rows) * f.cols);
  std::memcpy(uv.data(), flo.data() + 12, uv.size() * 4);
  for (int32_t r0 = 0; r0 < f.rows; ++r0)
    for (int32_t c0 = 0; c0 < f.cols; ++c0) {
      // The .flo file has one vector for each position, taken from slot 0, whatever k is. Its
      // floats are row-major in pairs: position (1, 2) with 49 columns starts at 2 * (49 + 2) =
      // 102.
      const std::size_t i = f.slot(r0, c0, 0),
                        at = 2 * (static_cast<std::size_t>(r0) * f.cols + c0);
      // The vector is a displacement, horizontal part first: the matched column or row minus the
      // position's own.
      ASSERT_EQ(uv[at], float(f.match_col[i] - c0));
      ASSERT_EQ(uv[at + 1], float(f.match_row[i] - r0));
    }

  // rebuilt.png is the core's vote, with the options given to it.
  for (const auto& [folder, voting] : std::vector<std::pair<std::string, RebuildOptions>>{
           {"out", RebuildOptions{1, 0}}, {"voted", RebuildOptions{2, 12}}}) {
    // "out" comes from the run above, which named no voting options, so its entry {1, 0} also pins
    // the tool's defaults. A second run is needed only for "voted".
    if (folder == "voted")
      ASSERT_EQ(
          run("match " + pair() + "-k 2 -i 2 -o '" + path("voted") + "' --vote-k 2 --vote-sigma 12")
              .status,
          0);
    const Image rebuilt = io::read_image(path(folder + "/rebuilt.png"));
    // The rebuilt picture has the size of image A, not that of the field, which is 7 pixels
    // smaller each way.
    std::vector<uint8_t> expected(a_.pixels.size());
    rebuild(f, {a_.pixels.data(), a_.rows, a_.cols, 1}, {b_.pixels.data(), b_.rows, b_.cols, 1},
            expected.data(), voting);
    EXPECT_EQ(rebuilt.pixels, expected) << folder;
  }
  const Image heat = io::read_image(path("out/error.png"));
  // The error picture has one pixel for each patch position, so it is 33 rows high and not 40.
  EXPECT_EQ(heat.rows, f.rows);
  EXPECT_EQ(heat.channels, 3);

  expect_nothing_beside();
}

// Masks and a window, in the hashed search and the exact field: masked
// positions report no match in every output, and the others hold the core's field.
TEST_F(PatchfieldTool, MasksAndAWindowInEveryOutput) {
  // Copies of the images, taken for their size and single channel; each pixel is overwritten
  // below.
  Image mask_a = a_, mask_b = b_;
  // Blocks the first five columns of A. A patch that starts in column 4 or before covers at least
  // one blocked pixel and one that starts in column 5 covers none, so the expected border in the
  // field is c0 = 5.
  for (int32_t c = 0; c < a_.cols; ++c)
    for (int32_t r = 0; r < a_.rows; ++r) mask_a.at(r, c, 0) = c < 5 ? 0 : 255;
  // Blocks every 17th diagonal of B and marks the rest with 1, where mask A uses 255: the tool has
  // to take each non-zero value as allowed.
  for (int32_t c = 0; c < b_.cols; ++c)
    for (int32_t r = 0; r < b_.rows; ++r) mask_b.at(r, c, 0) = (r + c) % 17 == 0 ? 0 : 1;
  io::write_png(path("mask_a.png"), mask_a);
  io::write_png(path("mask_b.png"), mask_b);
  for (bool exact : {true, false}) {
    // Both rounds write to the same folder, so the second one replaces the output of the first.
    const ToolRun r = run("match " + pair() + "-k 2 " + (exact ? "--exact " : "") +
                          "--max-offset 6 --mask-a '" + path("mask_a.png") + "' --mask-b '" +
                          path("mask_b.png") + "' -o '" + path("out") + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> allowed_a(mask_a.pixels.size()), allowed_b(mask_b.pixels.size());
    // The core gets masks of 0 and 1 here, the same reading of the mask pictures that is expected
    // of the tool.
    for (std::size_t i = 0; i < allowed_a.size(); ++i) allowed_a[i] = mask_a.pixels[i] != 0;
    for (std::size_t i = 0; i < allowed_b.size(); ++i) allowed_b[i] = mask_b.pixels[i] != 0;
    MatchOptions o;
    o.k = 2;
    o.exact = exact;
    o.max_offset = 6;
    // The options hold bare pointers, so the two vectors must stay alive and unresized until
    // match() returns.
    o.mask_a = allowed_a.data();
    o.mask_b = allowed_b.data();
    const Field f =
        match({a_.pixels.data(), a_.rows, a_.cols, 1}, {b_.pixels.data(), b_.rows, b_.cols, 1}, o);
    std::vector<int64_t> shape;
    const auto rows = read_npy<int32_t>(path("out/rows.npy"), shape);
    const auto ssd = read_npy<uint64_t>(path("out/ssd.npy"), shape);
    const std::string flo = slurp(path("out/offsets.flo"));
    std::vector<float> uv(2 * static_cast<std::size_t>(f.rows) * f.cols);
    std::memcpy(uv.data(), flo.data() + 12, uv.size() * 4);
    const Image coords = io::read_image(path("out/coords.png"));
    std::size_t n = 0;
    for (int32_t r0 = 0; r0 < f.rows; ++r0)
      for (int32_t c0 = 0; c0 < f.cols; ++c0)
        for (int32_t s = 0; s < 2; ++s, ++n) {
          // Masked positions are checked against the fixed values -1 and UINT64_MAX, not against
          // the core's field, so the values written to the files are pinned down as well.
          ASSERT_EQ(rows[n], c0 < 5 ? -1 : f.match_row[f.slot(r0, c0, s)]);
          ASSERT_EQ(ssd[n], c0 < 5 ? UINT64_MAX : f.ssd[f.slot(r0, c0, s)]);
          if (s == 0 && c0 < 5) {
            // In .flo files a component above 1e9 means unknown flow, and 1e10 is the usual
            // choice. Zero would read as a patch that did not move.
            ASSERT_EQ(uv[2 * (std::size_t(r0) * f.cols + c0)], 1e10f);
            // The three bytes are added as ints, so a sum of 0 means that each of them is 0: black
            // stands for no match.
            ASSERT_EQ(coords.at(r0, c0, 0) + coords.at(r0, c0, 1) + coords.at(r0, c0, 2), 0);
          }
        }
    // The summary has to mention the exact field when it was asked for.
    if (exact) EXPECT_NE(slurp(path("out/summary.txt")).find("exact"), std::string::npos);
  }
}

// --init starts from the field of an earlier run's folder, of any k: started
// from a run's own field, a run ends at least as good at every position
// (mostly); a folder of another size, or without the files, is refused.
TEST_F(PatchfieldTool, InitStartsFromAnEarlierField) {
  // Three matches are saved here, while the warm run below uses the default k, so the two fields
  // differ in k.
  ASSERT_EQ(run("match " + pair() + "-k 3 -o '" + path("first") + "'").status, 0);
  const ToolRun r =
      run("match " + pair() + "-i 1 --init '" + path("first") + "' -o '" + path("warm") + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<int64_t> shape;
  const auto first = read_npy<uint64_t>(path("first/ssd.npy"), shape);
  const auto warm = read_npy<uint64_t>(path("warm/ssd.npy"), shape);
  // Holds when the default k is 1: one value for each position against three.
  ASSERT_EQ(warm.size() * 3, first.size());
  int64_t worse = 0;
  // With k as the last axis, first[3 * p] is the first match of position p. Each comparison that
  // is true adds 1.
  for (std::size_t p = 0; p < warm.size(); ++p) worse += warm[p] > first[3 * p];
  // There are 33 * 49 = 1617 positions, so the bound is 80 and at most 79 may have got worse.
  EXPECT_LT(worse, int64_t(warm.size()) / 20);

  // The images are swapped, so A is now the 44 x 60 picture with 37 x 53 positions, which the
  // saved field of 33 x 49 cannot serve.
  const ToolRun smaller = run("match '" + path("b.pgm") + "' '" + path("a.png") + "' --init '" +
                              path("first") + "' -o '" + path("other") + "'");
  EXPECT_EQ(smaller.status, 1);
  EXPECT_NE(smaller.err.find("A has 37 x 53 patch positions"), std::string::npos) << smaller.err;
  const ToolRun missing =
      run("match " + pair() + "--init '" + path("nowhere") + "' -o '" + path("other") + "'");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("nowhere/rows.npy: cannot be read"), std::string::npos) << missing.err;
}

// A .npy file of `header` (padded as NumPy pads it) and `data` after it.
std::string npy_file(const std::string& header, const std::string& data, int version = 1) {
  std::string bytes = std::string("\x93NUMPY") + char(version) + '\0';
  const std::size_t length = header.size();
  bytes += char(length & 0xff);
  bytes += char((length >> 8) & 0xff);
  if (version > 1) bytes += std::string(2, '\0');
  return bytes + header + data;
}

void write_field(const fs::path& folder, const std::string& rows, const std::string& cols) {
  fs::create_directories(folder);
  std::ofstream(folder / "rows.npy", std::ios::binary) << rows;
  std::ofstream(folder / "cols.npy", std::ios::binary) << cols;
}

// A field file that declares more than it holds, or anything the reader does
// not know, is refused with its name and the reason before anything is
// written; a field as NumPy may also save it (version 2, int64, Fortran
// order, double quotes) is taken. Devices and FIFOs are refused unread.
TEST_F(PatchfieldTool, InitRefusesACraftedFieldFile) {
  const std::string zeros(44, '\0');
  const auto header = [](const std::string& descr, const std::string& shape) {
    return "{'descr': '" + descr + "', 'fortran_order': False, 'shape': " + shape + ", }\n";
  };
  const struct {
    std::string rows, message;
  } cases[] = {
      {npy_file(header("<i4", "(473, 633, 393752830993983963)"), zeros),
       "has the shape (473, 633, 393752830993983963): dimension 3 is more than 2147483647"},
      {npy_file(header("<i4", "(2147483648, 2147483648)"), zeros),
       "dimension 1 is more than 2147483647"},
      {npy_file(header("<i4", "(18446744073709551616, 2)"), zeros),
       "dimension 1 is more than 2147483647"},
      {npy_file(header("<i8", "(2147483647, 2147483647, 2147483647)"), zeros),
       "is truncated: its shape (2147483647, 2147483647, 2147483647) of 64-bit values needs more "
       "than the 44 bytes after its header"},
      {npy_file(header("<i4", "(33, 49)"), zeros), "is truncated"},
      {npy_file(header("<i4", "()"), ""),  // one value, read past the end before
       "is truncated: its shape () of 32-bit values needs more than the 0 bytes"},
      {npy_file(header("<f8", "(33, 49)"), zeros), "holds <f8 values"},
      {npy_file(header(">i4", "(33, 49)"), zeros), "holds >i4 values"},
      {npy_file("{'descr': '<i4', 'fortran_order': False, }", zeros), "(no 'shape'"},
      {npy_file("{'descr': '<i4', 'fortran_order': False, 'shape': (33, 49), 'x': 1}", zeros),
       "(the key 'x'"},
      {npy_file("{'descr': '<i4', 'fortran_order': Maybe, 'shape': (33, 49)}", zeros),
       "(no True or False"},
      {npy_file(header("<i4", "(33, -49)"), zeros), "(no dimension"},
      {npy_file(header("<i4", "(33, 49)"), zeros, 4), "is a .npy file of version 4.0"},
      {npy_file(header("<i4", "(33, 49)"), "").substr(0, 40), "is truncated in its header"},
      {npy_file(header("<i4", "(5,)"), std::string(20, '\0')), "has 1 dimensions"},
  };
  for (const auto& c : cases) {
    write_field(folder_ / "crafted", c.rows, c.rows);
    const ToolRun r = run("match " + pair() + "--init '" + path("crafted") + "' -o '" +
                          path("out") + "'", "timeout -s KILL 30 ");
    EXPECT_EQ(r.status, 1) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(path("crafted") + "/rows.npy: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    expect_no_output("out");
  }

  // NumPy's other forms: version 2, double quotes, int64 in Fortran order.
  const std::string fortran =
      npy_file("{\"descr\": \"<i8\", \"fortran_order\": True, \"shape\": (33, 49, 1)}",
               std::string(33 * 49 * 8, '\0'), 2);
  write_field(folder_ / "numpy", fortran, fortran);
  const ToolRun taken =
      run("match " + pair() + "--init '" + path("numpy") + "' -o '" + path("out") + "'");
  EXPECT_EQ(taken.status, 0) << taken.err;

  // Read unbounded or blocked for ever before.
  fs::remove(folder_ / "numpy" / "rows.npy");
  fs::create_symlink("/dev/zero", folder_ / "numpy" / "rows.npy");
  const ToolRun device = run("match " + pair() + "--init '" + path("numpy") + "' -o '" +
                                 path("device") + "'",
                             "timeout -s KILL 30 ");
  EXPECT_EQ(device.status, 1) << device.err;
  EXPECT_NE(device.err.find("rows.npy: cannot be read: it is a character device, not a regular file"),
            std::string::npos)
      << device.err;
  fs::remove(folder_ / "numpy" / "rows.npy");
  ASSERT_EQ(::mkfifo((folder_ / "numpy" / "rows.npy").c_str(), 0600), 0);
  const ToolRun fifo = run("match " + pair() + "--init '" + path("numpy") + "' -o '" +
                               path("fifo") + "'",
                           "timeout -s KILL 30 ");
  EXPECT_EQ(fifo.status, 1) << fifo.err;
  EXPECT_NE(fifo.err.find("rows.npy: cannot be read: it is a FIFO, not a regular file"),
            std::string::npos)
      << fifo.err;
}

// An image, a mask that is a device or a FIFO is refused before it is read:
// the decoders' format probing once read /dev/zero for ever, deaf to SIGTERM.
TEST_F(PatchfieldTool, RefusesDevicesAndFifosAsImages) {
  fs::create_symlink("/dev/zero", folder_ / "zero.pgm");
  ASSERT_EQ(::mkfifo(path("fifo.pgm").c_str(), 0600), 0);
  const struct {
    std::string arguments, message;
  } cases[] = {
      {"'" + path("zero.pgm") + "' '" + path("zero.pgm") + "'",
       "cannot read image " + path("zero.pgm") + ": it is a character device, not a regular file"},
      {pair() + "--mask-b '" + path("zero.pgm") + "'", "it is a character device"},
      {"'" + path("a.png") + "' '" + path("fifo.pgm") + "'",
       "cannot read image " + path("fifo.pgm") + ": it is a FIFO, not a regular file"},
  };
  for (const auto& c : cases) {
    const ToolRun r = run("match " + c.arguments + " -o '" + path("out") + "'", "timeout -s KILL 30 ");
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    expect_no_output("out");
  }
}

// A grey PNG of the image with its pixels stored uncompressed (so that a test
// can change one), optionally with an alpha channel or another header size.
testing::Bytes png_of(const Image& image, bool alpha = false, int64_t header_width = -1,
                      int64_t header_height = -1) {
  // PNG rows run from left to right and an alpha sample follows its grey sample, so the samples
  // are gathered row by row and interleaved.
  testing::Bytes samples;
  for (int32_t r = 0; r < image.rows; ++r)
    for (int32_t c = 0; c < image.cols; ++c) {
      samples.push_back(image.at(r, c, 0));
      // The alpha falls by one with each column, so all columns but the first are partly
      // transparent and the channel cannot be mistaken for an opaque one.
      if (alpha) samples.push_back(static_cast<uint8_t>(255 - c));
    }
  return testing::png_file(image.cols, image.rows, alpha ? 2 : 1, 8, samples, header_width,
                           header_height);
}

// The stream is a temporary, closed at the end of the statement, so the whole file is on disk
// before a tool run reads it.
void write_bytes(const std::string& file, const testing::Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST_F(PatchfieldTool, ExitStatusTellsTheKindOfFailure) {
  Image colour = a_;
  colour.channels = 3;
  colour.pixels.resize(colour.pixels.size() * 3, 128);
  io::write_png(path("colour.png"), colour);
  io::write_png(path("small.png"), crop(a_, 0, 0, 6, 20));
  const std::string png = slurp(path("a.png")), pgm = slurp(path("b.pgm"));
  std::ofstream(path("cut.png"), std::ios::binary) << png.substr(0, png.size() / 2);
  std::ofstream(path("cut.pgm"), std::ios::binary) << pgm.substr(0, pgm.size() - 100);
  std::ofstream(path("not_an_image.png")) << "hello";
  std::ofstream(path("negative.pgm")) << "P5\n-5 10\n255\n" << std::string(50, 'x');
  testing::Bytes corrupt = png_of(a_);
  corrupt[corrupt.size() / 2] ^= 0x10;  // a pixel byte: the checksums no longer match
  write_bytes(path("corrupt.png"), corrupt);
  write_bytes(path("huge.png"), png_of(a_, false, 100000, 100000));
  std::ofstream(path("a_file")) << "x";
  fs::create_directories(folder_ / "notes");
  std::ofstream(path("notes/notes.txt")) << "mine";

  const std::string a = "'" + path("a.png") + "' ", b = "'" + path("b.pgm") + "' ",
                    out = " -o '" + path("out") + "'";
  const std::string missing = "'" + path("missing.png") + "' ";
  struct Case {
    std::string arguments;
    int status;
    std::string message;  // in standard output for status 0, else in standard error
  };
  const std::vector<Case> cases = {
      {"--version", 0, "patchfield " PATCHFIELD_VERSION "\n"},
      {"match --version", 0, "patchfield " PATCHFIELD_VERSION "\n"},
      {"match --help", 0, "Exit status: 0 success; 1 a run that failed"},
      // Usage errors, found before any image is read (A is missing in some).
      {"frobnicate", 2, "unknown subcommand 'frobnicate'; the subcommands are: match"},
      {"match " + a + b + out + " --bogus", 2, "--bogus"},
      {"match " + a + b + out + " -k many", 2, "many"},
      {"match " + missing + b + out + " -p 5", 2,
       "--patch is 5; the Walsh-Hadamard kernels serve sides 4, 8 and 16"},
      {"match " + missing + b + out + " -k 0", 2,
       "--matches is 0; it must lie between 1 and 64"},  // not its --vote-k
      {"match " + missing + b + out + " --max-memory inf", 2,
       "--max-memory: inf is not a finite number of 0 or more"},
      {"match " + missing + b + out + " --max-memory nan", 2, "--max-memory: nan is not"},
      {"match " + a + b + out + " --max-memory 1e-9", 1, "the limit is 0 MiB"},  // not "none"
      {"match " + missing + b + out + " --flow-scale nan", 2,
       "--flow-scale: nan is not a finite number above 0"},
      {"match " + missing + b + out + " --vote-sigma nan", 2, "--vote-sigma: nan is not"},
      {"match " + missing + b + out + " -p 16 --four-way", 2,
       "--four-way works with patch sides up to 8; --patch is 16"},
      {"match " + missing + out + " --self -p 16", 2,
       "--self works with patch sides up to 8; --patch is 16"},
      {"match " + missing + b + out + " -p 16 --rotation", 2,
       "--four-way works with patch sides up to 8"},  // the former name
      {"match " + missing + out + " --self --min-distance 0", 2,
       "--min-distance is 0: with --self every patch would match itself"},
      {"match " + missing + b + out + " --min-distance 0", 2, "--min-distance needs --self"},
      {"match " + a + b + out + " --colour grey", 2, "grey"},
      {"match " + missing + b + out + " --only rows,bogus", 2,
       "--only names 'bogus'; the outputs are rows, cols"},
      {"match " + a + b + out + " --only error --no-pictures", 2, "leave no output to write"},
      {"match " + a + b + out + " -q --progress", 2, "--quiet excludes --progress"},
      {"match " + missing + b + out + " -k 2 --vote-k 3", 2, "--vote-k is 3: at most --matches, 2"},
      {"match " + missing + b + out + " --vote-sigma -1", 2, "--vote-sigma"},
      {"match " + a + b, 2, "--output is required"},
      {"match " + a + out, 2, "image B is missing"},
      {"match " + missing + b + "-o ''", 2, "--output is empty"},
      {"match " + missing + b + "-o '" + path("a_file") + "'", 2,
       "output folder " + path("a_file") + " exists and is not a folder"},
      {"match " + missing + b + "-o '" + path("a_file/out") + "'", 2,
       "output folder " + path("a_file/out") + " cannot be created"},
      {"match " + missing + b + "-o /", 2,
       "output folder / names no folder that a run can replace"},
      {"match " + missing + b + "-o '" + path("notes") + "'", 2,
       "holds notes.txt, which a run does not write"},
      {"report '" + path("nowhere") + "'", 2, "which is no folder: name the output folder"},
      {"report '" + path("notes") + "'", 2, "summary.txt names no image A: give it with --a"},
      // Runs that fail.
      {"match " + a + "'" + path("colour.png") + "'" + out, 1,
       "image A has 1 channel and image B 3"},
      {"match " + a + "'" + path("small.png") + "'" + out, 1,
       "image B is 6 x 20 pixels (rows x columns), smaller than the 8 x 8 patch"},
      // The memory estimate refuses before anything is allocated or written.
      {"match " + a + b + out + " --max-memory 0.01", 1,
       "MiB of memory; the limit is 0 MiB (max_memory, the tool's --max-memory)"},
      {"match " + a + missing + out, 1,
       "cannot read image " + path("missing.png") + ": No such file"},
      {"match " + a + "'" + path("cut.png") + "'" + out, 1, "cannot read image " + path("cut.png")},
      {"match " + a + "'" + path("cut.pgm") + "'" + out, 1, "the file is truncated or corrupt"},
      {"match " + a + "'" + path("not_an_image.png") + "'" + out, 1,
       "cannot read image " + path("not_an_image.png")},
      {"match " + a + "'" + path("corrupt.png") + "'" + out, 1,
       "cannot read image " + path("corrupt.png")},
      {"match " + a + "'" + path("negative.pgm") + "'" + out, 1, "its header gives -5 x 10 pixels"},
      {"match " + a + "'" + path("huge.png") + "'" + out, 1,
       "its header gives 100000 x 100000 = 10000000000 pixels, more than the limit of 50000000 (--max-pixels raises it)"},
      {"match " + a + b + out + " --max-pixels 2000", 1,
       "2240 pixels, more than the limit of 2000"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.message), std::string::npos)
        << c.arguments << "\n"
        << r.err;
    expect_no_output("out");
  }
  EXPECT_EQ(slurp(path("notes/notes.txt")), "mine");
  // A limit beyond what int64 counts in bytes is no limit.
  EXPECT_EQ(run("match " + a + b + out + " --max-memory 1e300").status, 0);
  // The parent folders a failed run made go with it.
  EXPECT_EQ(run("match " + a + missing + "-o '" + path("new/deeper/out") + "'").status, 1);
  EXPECT_FALSE(fs::exists(folder_ / "new"));
}

TEST_F(PatchfieldTool, ReplacesTheWholeFolder) {
  const std::string out = " -o '" + path("out") + "'";
  ASSERT_EQ(run("match " + pair() + out).status, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), {}), 11);
  // A run writes its own set of files: nothing of the earlier run stays.
  ASSERT_EQ(run("match " + pair() + out + " --only rows,cols.npy").status, 0);
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder_ / "out"))
    files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"cols.npy", "rows.npy"}));
  const ToolRun no_pictures = run("match " + pair() + out + " --no-pictures --color rgb");
  ASSERT_EQ(no_pictures.status, 0) << no_pictures.err;
  EXPECT_NE(no_pictures.out.find(
                "written to " + path("out") +
                ": rows.npy cols.npy ssd.npy offsets.flo summary.txt hash_parameters.txt "
                "report.html\n"),
            std::string::npos)
      << no_pictures.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), {}), 7);
  expect_nothing_beside();
  // Where the file system cannot exchange two names, the old folder is renamed aside first.
  const ToolRun aside = run("match " + pair() + out + " --only ssd",
                            std::string("LD_PRELOAD='") + PATCHFIELD_NO_RENAME_EXCHANGE + "' ");
  ASSERT_EQ(aside.status, 0) << aside.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), {}), 1);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "ssd.npy"));
  expect_nothing_beside();

  // What the reader changed, it says, unless told to be quiet.
  write_bytes(path("alpha.png"), png_of(a_, true));
  const ToolRun noted = run("match '" + path("alpha.png") + "' '" + path("b.pgm") + "'" + out);
  ASSERT_EQ(noted.status, 0) << noted.err;
  EXPECT_NE(noted.err.find("patchfield: note: " + path("alpha.png") +
                           " has an alpha channel; it is dropped"),
            std::string::npos)
      << noted.err;
  const ToolRun quiet =
      run("match '" + path("alpha.png") + "' '" + path("b.pgm") + "'" + out + " -q");
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.err + quiet.out, "");
}

// An flock on the lock file named after an output, held as a running writer holds it.
class HeldLock {
 public:
  explicit HeldLock(const std::string& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {  // the tool inherits none
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << file;
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

// Takes an output through three stages: written once, locked by a writer that the test plays, and
// free again. Leftovers of killed runs may be cleared only in the last stage, when no live writer
// can own them.
TEST_F(PatchfieldTool, OneWriterPerOutput) {
  const std::string out = " -o '" + path("out") + "'";
  ASSERT_EQ(run("match " + pair() + out).status, 0);
  // Kept to show that the refused run leaves the existing output alone.
  const std::string rows = slurp(path("out/rows.npy"));
  // Staging folders of killed runs of this output, and of another output.
  for (const char* stale :
       {".out.partial-Ab12Cd", ".out.partial-Ef34Gh.old", ".outer.partial-Ij56Kl"}) {
    // The name ".outer" begins like ".out", so clearing by a prefix that stops before the dot
    // would delete another output's folder.
    fs::create_directories(folder_ / stale);
    std::ofstream(folder_ / stale / "rows.npy") << "stale";
  }
  {
    // The lock lasts until the end of this block.
    const HeldLock writer(path(".out.lock"));
    const ToolRun r = run("match " + pair() + out + " --seed 7");
    // The second writer gives up with a message and does not wait for the lock; a wait here would
    // block the test for good.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("another run is writing " + path("out") + " (it holds " +
                         path(".out.lock") + ")"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(path("out/rows.npy")), rows);
    EXPECT_TRUE(fs::exists(folder_ / ".out.partial-Ab12Cd"));  // its writer may still be running
    // A writer of another output in the same folder does not wait for it.
    EXPECT_EQ(run("match " + pair() + "-o '" + path("other") + "'").status, 0);
  }
  EXPECT_EQ(run("match " + pair() + out + " --seed 7").status, 0);
  // With the lock free, the run that takes it knows that staging folders of its own output have no
  // writer left, so both kinds go.
  EXPECT_FALSE(fs::exists(folder_ / ".out.partial-Ab12Cd"));
  EXPECT_FALSE(fs::exists(folder_ / ".out.partial-Ef34Gh.old"));
  EXPECT_TRUE(fs::exists(folder_ / ".outer.partial-Ij56Kl"));
  // Removed by hand, as the check below would report any name that contains ".partial".
  fs::remove_all(folder_ / ".outer.partial-Ij56Kl");
  expect_nothing_beside();
}

// The tool started with its standard error on a pipe, stopped by `signal` as
// soon as it reports `trigger`. Returns the raw wait status.
int run_until(const std::vector<std::string>& arguments, const std::string& trigger, int signal,
              double* seconds_after_signal = nullptr) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv = {const_cast<char*>(PATCHFIELD_TOOL)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, PATCHFIELD_TOOL, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::FILE* err = ::fdopen(pipe_fds[0], "r");
  char* line = nullptr;
  std::size_t capacity = 0;
  bool sent = false;
  std::chrono::steady_clock::time_point sent_at;
  while (::getline(&line, &capacity, err) > 0)
    if (!sent && std::string(line).find(trigger) != std::string::npos) {
      sent = ::kill(pid, signal) == 0;
      sent_at = std::chrono::steady_clock::now();
    }
  std::free(line);
  std::fclose(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (seconds_after_signal)
    *seconds_after_signal =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count();
  return status;
}

// The files are written side by side and the pictures' rows filtered in
// stripes, one per thread: the same files come out on any number of threads.
TEST_F(PatchfieldTool, TheFilesDoNotDependOnTheThreads) {
  const std::string images = testing::images_folder();
  io::write_png(
      path("a.png"),
      crop(io::read_image(images + "/mbt-depth/castel/castel/image_0000.pgm"), 20, 20, 400, 300));
  write_pgm(path("b.pgm"), crop(io::read_image(images + "/mbt-depth/castel/castel/image_0005.pgm"),
                                20, 20, 400, 300));
  std::map<std::string, std::string> first;
  for (const int threads : {1, 2, 7}) {
    const std::string out = "out" + std::to_string(threads);
    ASSERT_EQ(run("match " + pair() + "-o '" + path(out) + "' --seed 3 --threads " +
                  std::to_string(threads)).status, 0);
    for (const auto& entry : fs::directory_iterator(path(out))) {
      const std::string name = entry.path().filename().string();
      if (name == "summary.txt" || name == "report.html") continue;  // the times differ
      const std::string bytes = slurp(entry.path());
      if (threads == 1)
        first[name] = bytes;
      else
        EXPECT_TRUE(bytes == first[name]) << name << " on " << threads << " threads";
    }
  }
  EXPECT_EQ(first.size(), 9u);
}

TEST_F(PatchfieldTool, ASignalLeavesTheOutputAsItWas) {
  // Frames large enough that a search iteration lasts a while.
  const std::string images = testing::images_folder();
  io::write_png(
      path("a.png"),
      crop(io::read_image(images + "/mbt-depth/castel/castel/image_0000.pgm"), 100, 100, 160, 200));
  write_pgm(path("b.pgm"), crop(io::read_image(images + "/mbt-depth/castel/castel/image_0005.pgm"),
                                100, 100, 160, 200));
  ASSERT_EQ(run("match " + pair() + "-o '" + path("out") + "' --seed 1").status, 0);
  const std::string old_offsets = slurp(path("out/hash_parameters.txt"));
  struct Case {
    int signal;
    std::string trigger;
  };
  int interrupted = 0;
  for (const Case& c : std::vector<Case>{{SIGINT, "search, iteration 2 of 3"},
                                         {SIGTERM, "writing rows.npy"},
                                         {SIGHUP, "writing rebuilt.png"}}) {
    const int status = run_until({"match", path("a.png"), path("b.pgm"), "-o", path("out"),
                                  "--seed", "2", "-i", "3", "--progress"},
                                 c.trigger, c.signal);
    const std::string offsets = slurp(path("out/hash_parameters.txt"));
    if (WIFSIGNALED(status)) {  // the old output, whole
      ++interrupted;
      EXPECT_EQ(WTERMSIG(status), c.signal) << c.trigger;
      EXPECT_EQ(offsets, old_offsets) << c.trigger;
    } else {  // the run ended before the signal came: the new output, whole
      EXPECT_EQ(WEXITSTATUS(status), 0) << c.trigger;
      EXPECT_NE(offsets, old_offsets) << c.trigger;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "out"), {}), 11) << c.trigger;
    expect_nothing_beside();
  }
  EXPECT_GE(interrupted, 1);
}

TEST_F(PatchfieldTool, ProgressShowsOnATerminal) {
  const std::string command =
      std::string("'") + PATCHFIELD_TOOL + "' match " + pair() + "-i 2 -o '" + path("out") + "'";
  // `script` gives the tool a pseudo-terminal; both streams land in its output.
  const ToolRun terminal = run_command("script -qec \"" + command + "\" /dev/null");
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  std::size_t at = 0;
  for (const char* stage :
       {"reading ", "reading ", "projections", "hashing", "search, iteration 1 of 2",
        "search, iteration 2 of 2", "patch errors"}) {
    const std::size_t found = terminal.out.find(stage, at);
    ASSERT_NE(found, std::string::npos) << stage << "\n" << terminal.out;
    at = found + 1;
  }
  // The files are written side by side, so their lines come in any order.
  const std::size_t done = terminal.out.find("done", at);
  ASSERT_NE(done, std::string::npos) << terminal.out;
  for (const char* file : {"writing rows.npy", "writing hash_parameters.txt"}) {
    const std::size_t found = terminal.out.find(file, at);
    EXPECT_LT(found, done) << file << "\n" << terminal.out;
  }
  EXPECT_NE(terminal.out.find("patch SSD: mean", done), std::string::npos) << terminal.out;
  EXPECT_EQ(run_command("script -qec \"" + command + " -q\" /dev/null").out, "");

  const ToolRun redirected = run("match " + pair() + "-o '" + path("out") + "'");
  EXPECT_EQ(redirected.err.find("projections"), std::string::npos) << redirected.err;
  const ToolRun forced = run("match " + pair() + "-i 2 -o '" + path("out") + "' --progress");
  EXPECT_NE(forced.err.find("search, iteration 2 of 2"), std::string::npos) << forced.err;
}

// Within a search iteration, the tool shows how far it is on a terminal, in
// place; a log (standard error not a terminal) gets only the steps.
TEST_F(PatchfieldTool, ProgressWithinAnIterationShowsOnlyOnATerminal) {
  Image noise{900, 900, 1, std::vector<uint8_t>(900 * 900)};
  std::mt19937 random(7);
  for (uint8_t& pixel : noise.pixels) pixel = static_cast<uint8_t>(random());
  write_pgm(path("noise.pgm"), noise);
  const std::string arguments = "match '" + path("noise.pgm") + "' '" + path("noise.pgm") +
                                "' --threads 1 --no-pictures -o '" + path("out") + "'";
  const ToolRun terminal = run_command("script -qec \"'" + std::string(PATCHFIELD_TOOL) + "' " +
                                       arguments + "\" /dev/null");
  ASSERT_EQ(terminal.status, 0) << terminal.err;
  const std::size_t shown = terminal.out.find("search, iteration 1 of 1, ");
  ASSERT_NE(shown, std::string::npos) << terminal.out;
  EXPECT_EQ(terminal.out.rfind("\rpatchfield:", shown), terminal.out.rfind("patchfield:", shown) - 1);
  EXPECT_LT(shown, terminal.out.find("patch errors")) << terminal.out;

  const ToolRun log = run(arguments + " --progress");
  ASSERT_EQ(log.status, 0) << log.err;
  EXPECT_NE(log.err.find("search, iteration 1 of 1\n"), std::string::npos) << log.err;
  EXPECT_EQ(log.err.find(" %"), std::string::npos) << log.err;
  EXPECT_EQ(log.err.find('\r'), std::string::npos) << log.err;
}

// A sequential pass (patch side 16, --sequential) stops within a few columns
// of a Ctrl-C, where a pass of this image takes 4 s or more on one thread.
TEST_F(PatchfieldTool, CtrlCStopsASequentialPass) {
  Image noise{2000, 2000, 1, std::vector<uint8_t>(2000 * 2000)};
  std::mt19937 random(7);
  for (uint8_t& pixel : noise.pixels) pixel = static_cast<uint8_t>(random());
  write_pgm(path("noise.pgm"), noise);
  for (const char* option : {"-p 16", "--sequential -k 4"}) {
    std::vector<std::string> arguments = {"match", path("noise.pgm"), path("noise.pgm"), "-o",
                                          path("out"), "--threads", "1", "--progress"};
    std::istringstream words(option);
    for (std::string word; words >> word;) arguments.push_back(word);
    double seconds = 0;
    const int status = run_until(arguments, "search, iteration 1 of", SIGINT, &seconds);
    ASSERT_TRUE(WIFSIGNALED(status)) << option;
    EXPECT_EQ(WTERMSIG(status), SIGINT) << option;
    EXPECT_LT(seconds, 5) << option;
    expect_no_output("out");
  }
}

// Ignoring SIGXFSZ is inherited by the tool, so a write beyond the limit returns an error and does
// not kill it. rows.npy holds 33 * 49 = 1617 values of 4 bytes, 6468 bytes and a header, which
// exceeds 4 blocks of 512 or 1024 bytes.
TEST_F(PatchfieldTool, AFailedWriteGivesTheSystemsReason) {
  // Files larger than 4 blocks cannot be written: rows.npy is the first.
  const ToolRun r =
      run("match " + pair() + "-o '" + path("out") + "'", "trap '' XFSZ; ulimit -f 4; ");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write "), std::string::npos) << r.err;
  // The path is matched from the slash on, since the file is being written in a staging folder and
  // not yet under the output's own name.
  EXPECT_NE(r.err.find("/rows.npy: File too large"), std::string::npos) << r.err;
  // The failed run has to remove its staging folder and its lock as well.
  expect_no_output("out");
}

// An allocation that fails says at which step and what to do, not only
// "std::bad_alloc". (AddressSanitizer reserves more address space than any
// such limit allows.)
TEST_F(PatchfieldTool, RunningOutOfMemorySaysWhatToDo) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit stops a sanitized tool from starting";
#endif
  Image noise{2000, 2000, 1, std::vector<uint8_t>(2000 * 2000)};
  std::mt19937 random(7);
  for (uint8_t& pixel : noise.pixels) pixel = static_cast<uint8_t>(random());
  write_pgm(path("noise.pgm"), noise);
  // The tool starts in about 500 MB of address space; this run needs 2 GB more.
  const ToolRun r = run("match '" + path("noise.pgm") + "' '" + path("noise.pgm") +
                            "' -k 16 --threads 1 --no-pictures -o '" + path("out") + "'",
                        "ulimit -v 800000; ");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("patchfield: out of memory at '"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MiB beside its images"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--max-memory"), std::string::npos) << r.err;
  expect_no_output("out");
}

// An output folder that this user may not write is a run that fails
// (status 1), not a usage error. Root writes anywhere: as root, the tool
// runs as nobody.
TEST_F(PatchfieldTool, AnOutputThatCannotBeWrittenIsAFailedRun) {
  fs::create_directories(folder_ / "locked");
  fs::permissions(folder_ / "locked", fs::perms(0555));
  const std::string as_user =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  struct Case {
    std::string arguments, message;
  };
  std::ofstream(path("list.txt")) << path("a.png") << " " << path("b.pgm") << "\n";
  for (const Case& c : std::vector<Case>{
           {"match " + pair() + "-o '" + path("locked") + "'",
            "output folder " + path("locked") + " cannot be written: Permission denied"},
           {"match " + pair() + "-o '" + path("locked/out") + "'",
            "output folder " + path("locked/out") + " cannot be created in " + path("locked") +
                ": Permission denied"},
           {"batch '" + path("list.txt") + "' -o '" + path("locked") + "'",
            "output folder " + path("locked") + " cannot be written: Permission denied"}}) {
    const ToolRun r = run(c.arguments, as_user);
    EXPECT_EQ(r.status, 1) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "locked"), {}), 0);
  }
  fs::permissions(folder_ / "locked", fs::perms(0755));
}

// A signal that comes as the finished output is swapped into place, after
// the run's last look for one, is too late to leave the old output: the run
// says so, and that the new output is complete.
TEST_F(PatchfieldTool, ASignalAtTheSwapIsReported) {
  const std::string out = "-o '" + path("out") + "' --no-pictures";
  ASSERT_EQ(run("match " + pair() + out).status, 0);
  const std::string old_offsets = slurp(path("out/hash_parameters.txt"));
  const ToolRun r = run("match " + pair() + out + " --seed 9",
                        std::string("LD_PRELOAD='") + PATCHFIELD_SIGNAL_AT_EXCHANGE + "' ");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("patchfield: SIGHUP came as the run ended; " + path("out") +
                       " holds this run's output, complete"),
            std::string::npos)
      << r.err;
  EXPECT_NE(slurp(path("out/hash_parameters.txt")), old_offsets);
  expect_nothing_beside();
  // A batch whose last pair saw it stops before its table, as it stops
  // between pairs.
  std::ofstream(path("list.txt")) << path("a.png") << " " << path("b.pgm") << " out\n";
  const ToolRun batch = run("batch '" + path("list.txt") + "' --force --no-pictures -o '" +
                                folder_.string() + "'",
                            std::string("LD_PRELOAD='") + PATCHFIELD_SIGNAL_AT_EXCHANGE + "' ");
  EXPECT_NE(batch.status, 0);
  EXPECT_NE(batch.err.find("interrupted by SIGHUP after 1 of 1 pairs"), std::string::npos)
      << batch.err;
  EXPECT_FALSE(fs::exists(folder_ / "batch.csv"));
  EXPECT_TRUE(fs::exists(folder_ / "out" / "pair.json"));
}

// The tool never sets the umask (process-wide, while its threads create
// files), and its files and folders get the usual modes under it.
TEST_F(PatchfieldTool, FilesGetTheUsualModesWithoutTheUmaskBeingSet) {
  const std::string shell =
      std::string("umask 027; LD_PRELOAD='") + PATCHFIELD_NO_UMASK + "' ";
  ASSERT_EQ(run("match " + pair() + "-o '" + path("out") + "'", shell).status, 0);
  std::ofstream list(path("list.txt"));
  for (const char* name : {"one", "two", "three"})
    list << path("a.png") << " " << path("b.pgm") << " " << name << "\n";
  list.close();
  const ToolRun batch =
      run("batch '" + path("list.txt") + "' --jobs 3 --no-pictures -o '" + path("many") + "'",
          shell);
  ASSERT_EQ(batch.status, 0) << batch.err;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  for (const fs::path& folder : {folder_ / "out", folder_ / "many" / "two"}) {
    EXPECT_EQ(mode(folder), fs::perms(0750)) << folder;
    for (const auto& entry : fs::directory_iterator(folder))
      EXPECT_EQ(mode(entry.path()), fs::perms(0640)) << entry.path();
  }
  EXPECT_EQ(mode(folder_ / "many" / "batch.csv"), fs::perms(0640));
}

TEST_F(PatchfieldTool, HelpDocumentsEveryOption) {
  const ToolRun r = run("match --help");
  EXPECT_EQ(r.status, 0);
  for (const char* option :
       {"--patch",      "--matches",     "--iterations",   "--kernels",  "--chroma-kernels",
        "--colour",     "--color",       "--table-bits",   "--seed",     "--list",
        "--four-way",   "--self",        "--min-distance", "--output",   "--max-pixels",
        "--only",       "--no-pictures", "--quiet",        "--progress", "--vote-k",
        "--vote-sigma", "--exact",       "--mask-a",       "--mask-b",   "--max-offset",
        "--init",       "--version"})
    EXPECT_NE(r.out.find(option), std::string::npos) << option;
  // ExitStatusTellsTheKindOfFailure checks that the option is still accepted.
  EXPECT_EQ(r.out.find("--rotation"), std::string::npos) << "the former name stays out of the help";
  EXPECT_NE(r.out.find("default: the patch side"), std::string::npos);
}

// ---- patchfield inpaint ----------------------------------------------------

TEST_F(PatchfieldTool, InpaintFillsTheHoleAndKeepsTheRest) {
  Image mask{a_.rows, a_.cols, 1, std::vector<uint8_t>(a_.pixels.size(), 0)};
  for (int32_t c = 20; c < 32; ++c)
    for (int32_t r = 14; r < 24; ++r) mask.at(r, c, 0) = 128;  // any nonzero value is the hole
  io::write_png(path("hole.png"), mask);
  const ToolRun r = run("inpaint '" + path("a.png") + "' '" + path("hole.png") + "' -o '" +
                        path("out.png") + "' -v --patch 5 --threads 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: patch side 5"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("hole: " + path("hole.png") + " (120 pixels)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("patch side: 4"), std::string::npos) << r.out;
  const Image out = io::read_image(path("out.png"));
  ASSERT_EQ(out.pixels.size(), a_.pixels.size());
  int changed = 0;
  for (std::size_t i = 0; i < out.pixels.size(); ++i) {
    if (!mask.pixels[i]) ASSERT_EQ(out.pixels[i], a_.pixels[i]) << i;
    changed += out.pixels[i] != a_.pixels[i];
  }
  EXPECT_GT(changed, 0);
  // The same with one thread, byte for byte.
  ASSERT_EQ(run("inpaint '" + path("a.png") + "' '" + path("hole.png") + "' -o '" +
                path("one.png") + "' -q --patch 5 --threads 1")
                .status,
            0);
  EXPECT_EQ(slurp(path("one.png")), slurp(path("out.png")));

  // Refusals name the file and the limit, and write nothing.
  Image small{10, 10, 1, std::vector<uint8_t>(100, 255)};
  io::write_png(path("small.png"), small);
  for (const auto& [arguments, status, message] : std::vector<std::tuple<std::string, int, std::string>>{
           {"'" + path("small.png") + "'", 1, "must have the size of its image, 40 x 56"},
           {"'" + path("hole.png") + "' --source-mask '" + path("small.png") + "'", 1,
            "--source-mask " + path("small.png") + " is 10 x 10 pixels"},
           {"'" + path("hole.png") + "' --levels 13", 2, "--levels"},
       }) {
    const ToolRun bad = run("inpaint '" + path("a.png") + "' " + arguments + " -o '" +
                            path("bad.png") + "'");
    EXPECT_EQ(bad.status, status) << arguments;
    EXPECT_NE(bad.err.find(message), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(path("bad.png")));
  }
}

// ---- patchfield batch ------------------------------------------------------

// The rows of a batch table (the header first), cells split at commas: the
// test's paths hold none.
std::vector<std::vector<std::string>> read_table(const std::string& file) {
  // Cells are text and rows may differ in length; the callers index them by the columns that the
  // header names.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(slurp(file));
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> cells;
    std::istringstream fields(line);
    for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
    // getline yields no cell after a final comma. The message is the last column and is empty for
    // a pair that went well, so without this line such a row would have 10 cells and not 11.
    if (!line.empty() && line.back() == ',') cells.push_back("");
    rows.push_back(cells);
  }
  return rows;
}

// Adds video frames, list files and table readers to the fixture. The frame paths go into commands
// and lists without quotes, so the temporary folder's path may hold no spaces.
class PatchfieldBatch : public PatchfieldTool {
 protected:
  // Frames 0..count-1 of castel, cropped to rows x cols, as frame_I.pgm.
  void write_frames(int count, int32_t rows = 40, int32_t cols = 56) {
    const std::string images = testing::images_folder();
    char name[64];
    for (int i = 0; i < count; ++i) {
      // The source frames are numbered with four digits, so frame 3 is image_0003.pgm.
      std::snprintf(name, sizeof name, "/mbt-depth/castel/castel/image_%04d.pgm", i);
      // All frames are cropped at the same place, so consecutive ones differ by the camera's
      // motion alone.
      write_pgm(frame(i), crop(io::read_image(images + name), 200, 280, rows, cols));
    }
  }
  std::string frame(int i) const { return path("frame_" + std::to_string(i) + ".pgm"); }
  // Pairs of frames i, i + 1 for i < count, as a list file.
  std::string frame_list(int count, const std::string& extra = "") const {
    // Count pairs need count + 1 frames. The file is the same at each call and is overwritten; the
    // stream closes when the function returns, before the caller starts the tool.
    std::ofstream list(path("pairs.txt"));
    // A comment and a blank line come first in each list, so the reader has to skip both.
    list << "# frames against the next\n\n";
    for (int i = 0; i < count; ++i) list << frame(i) << " " << frame(i + 1) << "\n";
    // Further lines, complete with their line breaks, for pairs that a test wants to fail.
    list << extra;
    return path("pairs.txt");
  }
  // name -> status, from a table.
  std::map<std::string, std::string> statuses(const std::string& file) const {
    std::map<std::string, std::string> out;
    const auto rows = read_table(file);
    // Row 0 is the header; cell 0 is the name and cell 9 the status.
    for (std::size_t r = 1; r < rows.size(); ++r) out[rows[r][0]] = rows[r][9];
    return out;
  }
  // The name a pair gets when its list line gives none: the two file names without extension,
  // joined by a hyphen.
  std::string pair_name(int i) const {
    return "frame_" + std::to_string(i) + "-frame_" + std::to_string(i + 1);
  }
};

TEST_F(PatchfieldBatch, WritesEachPairResumesAndGoesOnAfterAFailure) {
  write_frames(4);
  fs::create_directories(folder_ / "out" / "foreign");
  std::ofstream(path("out/foreign/notes.txt")) << "mine";
  const std::string list = frame_list(3, "'" + path("missing.pgm") + "' " + frame(0) + " lost\n" +
                                             frame(0) + " " + frame(1) + " foreign\n");
  const ToolRun first = run("batch '" + list + "' -o '" + path("out") + "' -k 2");
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("pair lost failed: cannot read image"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("pair foreign failed: output folder"), std::string::npos) << first.err;
  EXPECT_NE(first.out.find("5 pairs: 3 done, 0 skipped (complete), 2 failed"), std::string::npos)
      << first.out;
  const auto table = read_table(path("out/batch.csv"));
  ASSERT_EQ(table.size(), 6u);
  EXPECT_EQ(table[0],
            (std::vector<std::string>{"name", "a", "b", "a_height", "a_width", "b_height",
                                      "b_width", "seconds", "mean_ssd", "status", "message"}));
  EXPECT_EQ(table[1][0], pair_name(0));
  EXPECT_EQ((std::vector<std::string>(table[1].begin() + 1, table[1].begin() + 7)),
            (std::vector<std::string>{frame(0), frame(1), "40", "56", "40", "56"}));
  EXPECT_EQ(statuses(path("out/batch.csv")),
            (std::map<std::string, std::string>{{pair_name(0), "done"},
                                                {pair_name(1), "done"},
                                                {pair_name(2), "done"},
                                                {"lost", "failed"},
                                                {"foreign", "failed"}}));
  EXPECT_EQ(slurp(path("out/foreign/notes.txt")), "mine");
  EXPECT_FALSE(fs::exists(folder_ / "out" / "lost"));

  // Each pair's folder is what match writes, and pair.json; its field and
  // its mean SSD are match's.
  ASSERT_EQ(run("match " + frame(1) + " " + frame(2) + " -k 2 -o '" + path("single") + "'").status,
            0);
  const fs::path second = folder_ / "out" / pair_name(1);
  EXPECT_EQ(std::distance(fs::directory_iterator(second), {}), 12);
  for (const char* file :
       {"rows.npy", "cols.npy", "ssd.npy", "offsets.flo", "hash_parameters.txt", "rebuilt.png"})
    EXPECT_EQ(slurp(second / file), slurp(folder_ / "single" / file)) << file;
  std::vector<int64_t> shape;
  const auto ssd = read_npy<uint64_t>((second / "ssd.npy").string(), shape);
  double mean = 0;
  for (uint64_t v : ssd) mean += static_cast<double>(v) / ssd.size();
  EXPECT_NEAR(std::stod(table[2][8]), mean, 1e-3);
  const auto record = nlohmann::json::parse(slurp(second / "pair.json"));
  EXPECT_EQ(record["name"], pair_name(1));
  EXPECT_EQ(record["status"], "done");
  EXPECT_EQ(record["options"]["k"], 2);
  EXPECT_TRUE(record["options"]["hash_offsets"][0].is_array()) << record;

  // Again: the complete pairs are skipped with their rows, untouched; the
  // failed ones are tried again. A pair.json as Python's batch writes it
  // (json.dumps: non-ASCII characters escaped) serves as well.
  const auto before = fs::last_write_time(second / "rows.npy");
  std::ofstream(folder_ / "out" / pair_name(2) / "pair.json")
      << "{\"name\": \"" << pair_name(2)
      << "\", \"a\": \"caf\\u00e9 \\ud83d\\ude00.pgm\", \"b\": \"b\", "
      << "\"a_height\": 40, \"a_width\": 56, \"b_height\": 40, \"b_width\": 56, \"seconds\": 0.5000, "
      << "\"mean_ssd\": 12.25, \"status\": \"done\", \"message\": \"\", "
      << "\"options\": {\"patch\": 8, \"colour\": \"luma\", \"hash_offsets\": [[1, 2], [3, 4]]}}\n";
  const ToolRun again = run("batch '" + list + "' -o '" + path("out") + "' -k 2");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.out.find("5 pairs: 0 done, 3 skipped (complete), 2 failed"), std::string::npos)
      << again.out;
  const auto resumed = read_table(path("out/batch.csv"));
  EXPECT_EQ(resumed[2][7], table[2][7]);  // the seconds it was done in
  EXPECT_EQ(resumed[2][9], "skipped");
  EXPECT_EQ(resumed[3],
            (std::vector<std::string>{pair_name(2), "caf\u00e9 \U0001F600.pgm", "b", "40", "56",
                                      "40", "56", "0.5000", "12.25", "skipped", ""}));  // numbers as written
  EXPECT_EQ(fs::last_write_time(second / "rows.npy"), before);

  // --force redoes them, with several jobs and the field unchanged; without
  // the failing pairs the batch succeeds.
  const ToolRun forced = run("batch '" + frame_list(3) + "' -o '" + path("out") +
                             "' -k 2 --force --jobs 3 --no-pictures");
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_NE(forced.out.find("3 pairs: 3 done, 0 skipped"), std::string::npos) << forced.out;
  EXPECT_EQ(slurp(second / "rows.npy"), slurp(folder_ / "single" / "rows.npy"));
  EXPECT_FALSE(fs::exists(second / "rebuilt.png"));
  EXPECT_TRUE(fs::exists(second / "pair.json"));
  for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".partial") == std::string::npos &&
                name.find(".lock") == std::string::npos)
        << name;
  }
}

// Pairs are dealt to the shards in turn: of seven pairs, shard 0 of 3 takes 0, 3 and 6, shard 1
// takes 1 and 4, and shard 2 takes 2 and 5. Each shard writes a table of its own, and --table
// joins them.
TEST_F(PatchfieldBatch, ShardsPartitionTheUnitsAndTheTablesMerge) {
  write_frames(8);
  const std::string list = frame_list(7), out = " -o '" + path("out") + "' --no-pictures -i 1";
  // Gathers the names over all shards; the insertion fails when a name comes a second time.
  std::map<std::string, std::string> all;
  for (int shard = 0; shard < 3; ++shard) {
    const ToolRun r =
        run("batch '" + list + "'" + out + " --shard " + std::to_string(shard) + "/3");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto names = statuses(path("out/batch." + std::to_string(shard) + "-of-3.csv"));
    for (const auto& [name, status] : names) {
      EXPECT_EQ(status, "done") << name;
      EXPECT_TRUE(all.emplace(name, status).second) << name << " is in two shards";
    }
    // The pairs this shard must have. With the check for repeats and the total of seven below,
    // this fixes the whole division.
    for (int i = shard; i < 7; i += 3)
      EXPECT_EQ(names.count(pair_name(i)), 1u) << shard << " " << i;
  }
  EXPECT_EQ(all.size(), 7u);
  EXPECT_FALSE(fs::exists(folder_ / "out" / "batch.csv"));  // the shards never share a file
  // A shard run again skips what it did.
  ASSERT_EQ(run("batch '" + list + "'" + out + " --shard 1/3").status, 0);
  for (const auto& [name, status] : statuses(path("out/batch.1-of-3.csv")))
    EXPECT_EQ(status, "skipped") << name;

  const ToolRun merged = run("batch --table '" + path("out") + "'");
  ASSERT_EQ(merged.status, 0) << merged.err;
  const auto rows = read_table(path("out/batch.csv"));
  // The header once and seven rows: the headers of the three tables are not repeated.
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[1][0], pair_name(0));  // shard 0's rows first: pairs 0, 3, 6
  EXPECT_EQ(rows[2][0], pair_name(3));
  EXPECT_EQ(rows[4][0], pair_name(1));
  fs::remove(folder_ / "out" / "batch.2-of-3.csv");
  const ToolRun lacking = run("batch --table '" + path("out") + "'");
  // A merge with a table missing has to fail, since the result would pass for the full list.
  EXPECT_EQ(lacking.status, 1);
  EXPECT_NE(lacking.err.find("lacks the table of shard 2 of 3"), std::string::npos) << lacking.err;

  // A --video sequence is one unit: all of it in one shard, in order.
  std::vector<std::string> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(frame(i));
  // Four frames make three pairs. The second sequence has three frames and two pairs, and no pair
  // joins frame 3 to frame 4.
  const std::string first =
      "--video " + frames[0] + " " + frames[1] + " " + frames[2] + " " + frames[3];
  const std::string second = "--video " + frame(4) + " " + frame(5) + " " + frame(6);
  for (int shard = 0; shard < 2; ++shard)
    ASSERT_EQ(run("batch " + first + " " + second + " -o '" + path("video") +
                  "' --no-pictures --shard " + std::to_string(shard) + "/2")
                  .status,
              0);
  const auto zero = read_table(path("video/batch.0-of-2.csv")),
             one = read_table(path("video/batch.1-of-2.csv"));
  // The header and three rows, then the header and two. Dealing out single pairs would have split
  // the first sequence between the shards.
  ASSERT_EQ(zero.size(), 4u);
  ASSERT_EQ(one.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zero[i + 1][0], pair_name(i));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(one[i + 1][0], pair_name(4 + i));
}

// Each pair of a --video sequence starts from the field of the pair before:
// the same field as `match --init` of that pair's folder, also when the pair
// before was complete from an earlier batch; --no-warm-start starts afresh.
TEST_F(PatchfieldBatch, AVideoHandsEachFieldToTheNextPair) {
  write_frames(4, 60, 80);
  const std::string video = "batch --video " + frame(0) + " " + frame(1) + " " + frame(2) + " " +
                            frame(3) + " -i 1 -k 2 --no-pictures -o '";
  ASSERT_EQ(run(video + path("warm") + "'").status, 0);
  ASSERT_EQ(run(video + path("cold") + "' --no-warm-start").status, 0);
  int differ = 0;
  for (int i = 1; i < 3; ++i) {
    differ += slurp(path("warm/" + pair_name(i) + "/rows.npy")) !=
              slurp(path("cold/" + pair_name(i) + "/rows.npy"));
    const std::string before = path("warm/" + pair_name(i - 1));
    const ToolRun single =
        run("match " + frame(i) + " " + frame(i + 1) + " -i 1 -k 2 --no-pictures --init '" +
            before + "' -o '" + path("single") + "'");
    ASSERT_EQ(single.status, 0) << single.err;
    const ToolRun cold = run("match " + frame(i) + " " + frame(i + 1) +
                             " -i 1 -k 2 --no-pictures -o '" + path("single_cold") + "'");
    ASSERT_EQ(cold.status, 0) << cold.err;
    for (const char* file : {"rows.npy", "cols.npy", "ssd.npy"}) {
      EXPECT_EQ(slurp(path("single/") + file), slurp(path("warm/" + pair_name(i) + "/") + file))
          << pair_name(i) << " " << file;
      EXPECT_EQ(slurp(path("single_cold/") + file),
                slurp(path("cold/" + pair_name(i) + "/") + file))
          << pair_name(i) << " " << file;
    }
  }
  EXPECT_GT(differ, 0) << "the warm start changes nothing";
  // pair.json names the pair whose field a pair started from.
  const auto warm_start = [&](const std::string& folder) {
    return nlohmann::json::parse(slurp(path(folder + "/pair.json")))["options"]["warm_start"];
  };
  EXPECT_TRUE(warm_start("warm/" + pair_name(0)).is_null());
  EXPECT_EQ(warm_start("warm/" + pair_name(2)), pair_name(1));
  EXPECT_TRUE(warm_start("cold/" + pair_name(2)).is_null());
  // Resumed: pair 0 and 1 complete, pair 2 redone from pair 1's folder.
  fs::remove_all(folder_ / "warm" / pair_name(2));
  ASSERT_EQ(run(video + path("warm") + "'").status, 0);
  const ToolRun single =
      run("match " + frame(2) + " " + frame(3) + " -i 1 -k 2 --no-pictures --init '" +
          path("warm/" + pair_name(1)) + "' -o '" + path("single") + "'");
  ASSERT_EQ(single.status, 0);
  EXPECT_EQ(slurp(path("single/rows.npy")), slurp(path("warm/" + pair_name(2) + "/rows.npy")));
}

// A video projects each frame once and keeps its buffers from pair to pair:
// every pair's field is still that of a one-off `match` with the warm start
// its pair.json names, for any thread count, also across frames of another
// size (which start afresh: they once failed, handed a field of the frame
// before that indexed past the new B).
TEST_F(PatchfieldBatch, EveryPairOfAVideoIsTheFieldOfAOneOffMatch) {
  write_frames(7, 48, 64);
  const std::string images = testing::images_folder();
  write_pgm(frame(4), crop(io::read_image(images + "/mbt-depth/castel/castel/image_0004.pgm"),
                           200, 280, 40, 56));
  std::string video = "batch --video";
  for (int i = 0; i < 7; ++i) video += " " + frame(i);
  video += " -k 2 --no-pictures -o '";
  for (const char* threads : {"1", "7"}) {
    const ToolRun batch = run(video + path(std::string("t") + threads) + "' --threads " + threads);
    ASSERT_EQ(batch.status, 0) << batch.err;
  }
  for (int i = 0; i < 6; ++i) {
    const std::string done = path("t7/" + pair_name(i));
    const auto warm =
        nlohmann::json::parse(slurp(done + "/pair.json"))["options"]["warm_start"];
    const ToolRun single =
        run("match " + frame(i) + " " + frame(i + 1) + " -k 2 --no-pictures -o '" +
            path("single") + "'" +
            (warm.is_null() ? "" : " --init '" + path("t7/" + warm.get<std::string>()) + "'"));
    ASSERT_EQ(single.status, 0) << single.err;
    for (const char* file : {"rows.npy", "cols.npy", "ssd.npy"}) {
      EXPECT_EQ(slurp(path("single/") + file), slurp(done + "/" + file))
          << pair_name(i) << " " << file;
      EXPECT_EQ(slurp(path("t1/" + pair_name(i) + "/") + file), slurp(done + "/" + file))
          << pair_name(i) << " " << file << ", 1 thread against 7";
    }
    EXPECT_EQ(warm.is_null(), i == 0 || i == 3 || i == 4 || i == 5) << pair_name(i);
  }
}

// A resumed --video whose complete pair holds a crafted field: the next pair
// starts afresh and the batch succeeds (the reader once wrote past its
// buffer here, in the worker, where nothing could catch it).
TEST_F(PatchfieldBatch, AVideoResumesPastACraftedField) {
  write_frames(3);
  const std::string video = "batch --video " + frame(0) + " " + frame(1) + " " + frame(2) +
                            " --no-pictures -i 1 -o '" + path("out") + "'";
  ASSERT_EQ(run(video).status, 0);
  const std::string crafted = npy_file(
      "{'descr': '<i4', 'fortran_order': False, 'shape': (473, 633, 393752830993983963), }\n",
      std::string(44, '\0'));
  write_field(folder_ / "out" / pair_name(0), crafted, crafted);
  fs::remove_all(folder_ / "out" / pair_name(1));
  const ToolRun resumed = run(video);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(statuses(path("out/batch.csv")),
            (std::map<std::string, std::string>{{pair_name(0), "skipped"}, {pair_name(1), "done"}}));
}

TEST_F(PatchfieldBatch, AnInterruptedBatchKeepsItsCompletePairs) {
  // Nine frames for eight pairs, larger than in the other tests, so that the batch is still at
  // work when the signal arrives.
  write_frames(9, 120, 160);
  const std::string list = frame_list(8);
  const int status = run_until({"batch", list, "-o", path("out"), "--progress", "--no-pictures"},
                               "pair 2 of 8", SIGINT);
  // The batch has to be stopped here, not merely allowed to be: had it finished, there would be
  // nothing to resume.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  // The table is not there after an interruption, so the pairs' own records must be enough to
  // resume from.
  EXPECT_FALSE(fs::exists(folder_ / "out" / "batch.csv"));
  int complete = 0;
  for (const auto& entry : fs::directory_iterator(folder_ / "out")) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.find(".partial") == std::string::npos &&
                name.find(".lock") == std::string::npos)
        << name;
    EXPECT_TRUE(fs::exists(entry.path() / "pair.json"))
        << name;  // a pair folder is complete or absent
    ++complete;
  }
  // At least two pairs must be complete once the trigger has been reported, and fewer than all
  // eight, or the signal came too late to test anything.
  EXPECT_GE(complete, 2);
  EXPECT_LT(complete, 8);
  const ToolRun rest = run("batch '" + list + "' -o '" + path("out") + "' --no-pictures");
  ASSERT_EQ(rest.status, 0) << rest.err;
  // The counts must add up to the list: with 3 pairs complete, the line reads 5 done and 3
  // skipped.
  EXPECT_NE(rest.out.find("8 pairs: " + std::to_string(8 - complete) + " done, " +
                          std::to_string(complete) + " skipped"),
            std::string::npos)
      << rest.out;
}

TEST_F(PatchfieldBatch, UsageErrorsWriteNothing) {
  write_frames(2);
  const std::string f0 = frame(0), f1 = frame(1), out = " -o '" + path("out") + "'";
  const std::string batch = "batch '" + path("list.txt") + "'" + out, pair = f0 + " " + f1 + "\n";
  struct Case {
    std::string list, arguments, message;  // the list file's text, when the arguments name it
  };
  const std::vector<Case> cases = {
      {f0 + " " + f1 + " ..\n", batch, "has the name '..'; a name is a folder of the output"},
      {f0 + " " + f1 + " /tmp/elsewhere\n", batch,
       "has the name '/tmp/elsewhere'; a name is a folder"},
      {f0 + " " + f1 + " sub/name\n", batch, "has the name 'sub/name'"},
      {f0 + " " + f1 + " .hidden\n", batch, "has the name '.hidden'"},
      {f0 + " " + f1 + " batch.0-of-2.csv\n", batch, "which is the name of a batch table"},
      {f0 + " " + f1 + " index.html\n", batch, "which is the name of a batch table or its index"},
      {f0 + " " + f1 + "\n" + pair, batch, "which another pair has too"},
      {f0 + " " + f1 + " name extra\n", batch,
       "list.txt line 1 has 4 fields; a line is \"A B [NAME]\""},
      {"\"" + pair, batch, "list.txt line 1: a quoted field is not closed"},
      {"# nothing\n", batch, "holds no pair"},
      {f0 + " " + f1 + " name\n", batch + " --self",
       "line 1 has 3 fields; a line is \"A [NAME]\" with --self"},
      {pair, batch + " --shard 3/3", "--shard is '3/3'; it takes I/N with 0 <= I < N"},
      {pair, batch + " --shard 1", "--shard is '1'"},
      {pair, batch + " --jobs 0", "--jobs is 0"},
      {pair, batch + " -p 5", "--patch is 5"},
      {pair, batch + " --min-distance 3", "--min-distance needs --self"},
      {pair, batch + " --force --resume", "--force excludes --resume"},
      {"", "batch '" + path("nowhere.txt") + "'" + out,
       "cannot read the pair list " + path("nowhere.txt")},
      {"", "batch" + out, "name the pair list LIST, or the frames of --video"},
      {pair, "batch '" + path("list.txt") + "' --video " + f0 + " " + f1 + out, "not both"},
      {"", "batch --video " + f0 + out, "--video takes at least two frames"},
      {"", "batch --video " + f0 + " " + f1 + out + " --self", "--self cannot go with it"},
      {"", "batch --video " + f0 + " " + f1, "--output is required"},
      {"", "batch --table '" + path("out") + "'" + out,
       "give no list, --video or --output with it"},
  };
  for (const Case& c : cases) {
    if (!c.list.empty()) std::ofstream(path("list.txt")) << c.list;
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2) << c.arguments << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.arguments << "\n" << r.err;
    EXPECT_FALSE(fs::exists(folder_ / "out")) << c.arguments;
  }
  EXPECT_FALSE(fs::exists("/tmp/elsewhere"));
}

// A pair that another run is writing is waited for, not failed: two batches
// on one output both succeed, and the table each leaves agrees with the
// folders. A byte-order mark before the list's first line is no part of it.
TEST_F(PatchfieldBatch, APairThatAnotherRunWritesIsWaitedFor) {
  write_frames(7);
  std::ofstream(path("pairs.txt")) << "\xEF\xBB\xBF" << frame(0) << " " << frame(1) << "\n"
                                   << frame(1) << " " << frame(2) << "\n";
  const std::string batch = "batch '" + path("pairs.txt") + "' --no-pictures -o '" + path("out") + "'";
  fs::create_directories(folder_ / "out");
  std::atomic<bool> ended{false};
  ToolRun waited{};
  {
    std::optional<HeldLock> writer(std::in_place, path("out/.") + pair_name(1) + ".lock");
    std::thread running([&] {
      waited = run(batch);
      ended = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_FALSE(ended) << "the batch did not wait for the pair's writer: " << waited.err;
    writer.reset();
    running.join();
  }
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(statuses(path("out/batch.csv")),
            (std::map<std::string, std::string>{{pair_name(0), "done"}, {pair_name(1), "done"}}));
  EXPECT_EQ(read_table(path("out/batch.csv"))[1][1], frame(0));

  const std::string list = frame_list(6);
  for (int round = 0; round < 2; ++round) {
    fs::remove_all(folder_ / "both");
    ToolRun first{}, second{};
    const std::string both = "batch '" + list + "' --no-pictures -o '" + path("both") + "'";
    std::thread other([&] { first = run_command(std::string("'") + PATCHFIELD_TOOL + "' " + both); });
    second = run_command(std::string("'") + PATCHFIELD_TOOL + "' " + both + " -q 2>&1");
    other.join();
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(second.status, 0) << second.out;
    for (const auto& [name, status] : statuses(path("both/batch.csv"))) {
      EXPECT_TRUE(status == "done" || status == "skipped") << name << " " << status;
      EXPECT_TRUE(fs::exists(folder_ / "both" / name / "pair.json")) << name;
    }
    EXPECT_EQ(statuses(path("both/batch.csv")).size(), 6u);
  }
}

// pair.json records the options a pair was done with: a run with other
// options refuses the pair, naming it and the options, and --force redoes
// it; options that leave the field as it was (the threads, a default given
// by its value) do not count.
TEST_F(PatchfieldBatch, AResumeWithOtherOptionsIsRefused) {
  write_frames(3);
  const std::string batch = "batch '" + frame_list(2) + "' --no-pictures -o '" + path("out") + "'";
  ASSERT_EQ(run(batch + " -k 2").status, 0);
  const std::string rows = slurp(path("out/" + pair_name(0) + "/rows.npy"));
  const ToolRun other = run(batch + " -k 4 -p 16");
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("pair " + pair_name(0) + " failed: " + path("out/" + pair_name(0)) +
                           " holds this pair done with other options: patch 8 (this run: 16), "
                           "k 2 (this run: 4)"),
            std::string::npos)
      << other.err;
  EXPECT_NE(other.err.find("; --force (Python: force=True) redoes it"), std::string::npos)
      << other.err;
  EXPECT_EQ(statuses(path("out/batch.csv")),
            (std::map<std::string, std::string>{{pair_name(0), "failed"}, {pair_name(1), "failed"}}));
  EXPECT_EQ(slurp(path("out/" + pair_name(0) + "/rows.npy")), rows);
  for (const char* changed : {"--seed 5", "--sequential", "--max-offset 3", "-i 2", "--list 6"}) {
    const ToolRun r = run(batch + " -k 2 " + changed);
    EXPECT_EQ(r.status, 1) << changed;
    EXPECT_NE(r.err.find("other options: "), std::string::npos) << changed << "\n" << r.err;
  }
  const ToolRun same = run(batch + " -k 2 -i 1 --list 4 --threads 3 --kernels 32 --patch 8");
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("2 pairs: 0 done, 2 skipped"), std::string::npos) << same.out;

  const ToolRun forced = run(batch + " -k 4 -p 16 --force");
  EXPECT_EQ(forced.status, 0) << forced.err;
  std::vector<int64_t> shape;
  read_npy<int32_t>(path("out/" + pair_name(0) + "/rows.npy"), shape);
  EXPECT_EQ(shape, (std::vector<int64_t>{40 - 15, 56 - 15, 4}));
  EXPECT_EQ(run(batch + " -k 4 -p 16").status, 0);
}

}  // namespace
}  // namespace patchfield
