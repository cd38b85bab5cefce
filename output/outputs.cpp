/*
 * Turns a finished match into its output files. One table gives each output a key, a file name, a
 * picture flag and a writer function; select_outputs filters it by the command-line choices, and
 * write_outputs runs the chosen writers as tasks on several threads. Arrays are first turned from
 * the field's column-major order to row-major order, while pictures are encoded in memory so that
 * the same bytes can also go into the report. Figures that several outputs need are computed once
 * and shared through the run's SharedFigures. The files land in the staging folder of the
 * OutputFolder passed in, and committing that folder is left to the caller.
 */
#include "output/outputs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "output/errors.h"

#include "pipeline/field_statistics.h"
#include "pipeline/flow_color.h"
#include "pipeline/match_options.h"  // default_threads
#include "pipeline/rebuild.h"
#include "output/pictures.h"
#include "output/report.h"
#include "output/thread_team.h"

namespace patchfield::tool {

namespace {

// The field that the array files hold.
const Field& arrays_of(const MatchRun& run) { return run.arrays ? *run.arrays : run.field; }

// A thread count of 0 or less in the options stands for default_threads().
int32_t run_threads(const MatchRun& run) {
  return run.options.threads > 0 ? run.options.threads : default_threads();
}

// Only the three specialisations below have a body, so write_npy for another element type does not
// link. The "<" declares little-endian values, and write_npy copies the values as they lie in
// memory, so these strings fit a little-endian host.
template <class T> const char* npy_descr();
template <> const char* npy_descr<int32_t>() { return "<i4"; }
template <> const char* npy_descr<float>() { return "<f4"; }
template <> const char* npy_descr<uint64_t>() { return "<u8"; }

// Calls visit(row, col) for every position of the field, in bands of 64
// rows on up to `threads` threads, each band in tiles of 64 x 64 positions
// (a turn from the field's column-major order to row-major order that
// stays in the cache).
template <class Visit> void in_tiles(const Field& field, int32_t threads, const Visit& visit) {
  // Rounding up gives the last, partial band its own turn: 130 rows make (130 + 63) / 64 = 3
  // bands, of rows 0-63, 64-127 and 128-129.
  constexpr int32_t kTile = 64;
  const int32_t bands = (field.rows + kTile - 1) / kTile;
  const int64_t positions = int64_t(field.rows) * field.cols;
  // One thread per 2^18 positions, so small fields do not pay for a team: 512 x 512 positions give
  // 1 thread, 1024 x 1024 give 4, if `threads` allows. The clamp needs `threads` to be at least 1.
  const int32_t team = static_cast<int32_t>(std::clamp<int64_t>(positions >> 18, 1, threads));
#pragma omp parallel for num_threads(team) schedule(static)
  // Bands run at the same time, so visit may write only what belongs to its own position, and it
  // must not throw, as an exception cannot leave an OpenMP parallel region.
  for (int32_t band = 0; band < bands; ++band)
    for (int32_t c0 = 0; c0 < field.cols; c0 += kTile)
      for (int32_t r = band * kTile; r < std::min(field.rows, (band + 1) * kTile); ++r)
        for (int32_t c = c0; c < std::min(field.cols, c0 + kTile); ++c) visit(r, c);
}

// A large array for the turned field of up to `threads` threads, which
// fill it (and so first touch it) band by band.
template <class Value> LargeArray<Value> turned_array(std::size_t count, int32_t threads) {
  // `count` is in elements, whereas pages_for is given bytes.
  return LargeArray<Value>(count, pages_for(count * sizeof(Value), threads));
}

// The slots of every position, in row-major (image) order.
template <class Value>
LargeArray<Value> row_major_slots(const Field& field, const std::vector<Value>& slots,
                                  int32_t threads) {
  // The cast comes first so that the whole product is computed in size_t and not in int32_t.
  LargeArray<Value> out =
      turned_array<Value>(static_cast<std::size_t>(field.rows) * field.cols * field.k, threads);
  in_tiles(field, threads, [&](int32_t r, int32_t c) {
    // The slots of one position stay together: with 5 columns and k = 2, position (1, 3) starts at
    // (1 * 5 + 3) * 2 = 16 and fills 16 and 17. No two positions share an element, which lets the
    // bands write without a lock.
    const std::size_t at = (static_cast<std::size_t>(r) * field.cols + c) * field.k;
    for (int32_t s = 0; s < field.k; ++s) out[at + s] = slots[field.slot(r, c, s)];
  });
  return out;
}

}  // namespace

// `values` must hold `count` elements in row-major order, and `count` must be the product of
// `shape`; neither is checked here.
template <class T>
void write_npy(const std::string& path, const std::vector<int64_t>& shape, const T* values,
               std::size_t count) {
  std::string header =
      "{'descr': '" + std::string(npy_descr<T>()) + "', 'fortran_order': False, 'shape': (";
  // The shape is written as a Python tuple, in which a single dimension needs its comma: {5} gives
  // "(5, )", while {3, 4} gives "(3, 4)".
  for (std::size_t i = 0; i < shape.size(); ++i)
    header += std::to_string(shape[i]) + (shape.size() == 1 || i + 1 < shape.size() ? ", " : "");
  header += "), }";
  // Magic (6) + version (2) + header length (2) + header, padded with spaces
  // and ended by a newline to a multiple of 64 bytes.
  const std::size_t unpadded = 10 + header.size() + 1;
  // For int32 values of shape (100, 200) the dictionary has 63 characters, so unpadded is 10 + 63
  // + 1 = 74 and 54 spaces bring the total to 128. The outer % 64 adds nothing when the total is
  // already a multiple of 64.
  header.append((64 - unpadded % 64) % 64, ' ');
  header += '\n';
  OutputFile out(path);
  // Taken only now because the stored length counts the padding and the newline: 63 + 54 + 1 = 118
  // in the example above. The field has 16 bits, far more than the short shapes written here need.
  const uint16_t length = static_cast<uint16_t>(header.size());
  // The size is given as a number because the last byte of the version is zero, where a string
  // length would stop.
  out.write("\x93NUMPY\x01\x00", 8);
  // Low byte first, whatever the host's byte order: 118 is stored as 0x76, 0x00.
  const char length_bytes[2] = {static_cast<char>(length & 0xff), static_cast<char>(length >> 8)};
  out.write(length_bytes, 2);
  out.write(header.data(), header.size());
  out.write(values, count * sizeof(T));
  // Closed by hand, since the destructor of OutputFile neither syncs the data nor reports an
  // error.
  out.close();
}

// The template's body is in this source file, so other files can link only to the element types
// instantiated here.
template void write_npy<int32_t>(const std::string&, const std::vector<int64_t>&, const int32_t*,
                                 std::size_t);
template void write_npy<float>(const std::string&, const std::vector<int64_t>&, const float*,
                               std::size_t);
template void write_npy<uint64_t>(const std::string&, const std::vector<int64_t>&,
                                  const uint64_t*, std::size_t);

// `slots` must be in the slot layout of this same `field`, because field.slot() computes the
// indices. The turned copy is complete in memory before the file is opened.
template <class T>
void write_field_npy(const std::string& path, const Field& field, const std::vector<T>& slots,
                     int32_t threads) {
  std::vector<int64_t> shape = {field.rows, field.cols};
  // With k = 1 the file has two dimensions and not a third of size 1; the number of values, rows *
  // cols * k, is the same either way.
  if (field.k > 1) shape.push_back(field.k);
  const LargeArray<T> values = row_major_slots(field, slots, threads);
  write_npy(path, shape, values.data(), values.size());
}

template void write_field_npy<int32_t>(const std::string&, const Field&,
                                       const std::vector<int32_t>&, int32_t);
template void write_field_npy<uint64_t>(const std::string&, const Field&,
                                        const std::vector<uint64_t>&, int32_t);

// `offsets` holds two column-major planes of rows * cols floats, first u and then v, as the
// indices below read them.
void write_flo(const std::string& path, const Field& field, const float* offsets,
               int32_t threads) {
  OutputFile out(path);
  const float magic = 202021.25f;
  // The width precedes the height in this format, the reverse of the order in Field.
  const int32_t size[2] = {field.cols, field.rows};
  out.write(&magic, 4);
  out.write(size, 8);
  // .flo holds (u, v) pairs row by row.
  const std::size_t plane = static_cast<std::size_t>(field.rows) * field.cols;
  LargeArray<float> uv = turned_array<float>(2 * plane, threads);
  in_tiles(field, threads, [&](int32_t r, int32_t c) {
    // With 4 rows and 3 columns, position (1, 2) reads u at 1 + 4 * 2 = 9 and v at 9 + 12 = 21,
    // and writes them to 2 * (1 * 3 + 2) = 10 and 11.
    const std::size_t from = r + static_cast<std::size_t>(field.rows) * c;
    const std::size_t to = 2 * (static_cast<std::size_t>(r) * field.cols + c);
    uv[to] = offsets[from];
    uv[to + 1] = offsets[from + plane];
  });
  out.write(uv.data(), uv.size() * sizeof(float));
  out.close();
}

// The picture has A's size but B's channel count, since its pixels are made from B's.
Image rebuilt_picture(const Field& field, const Image& a, const Image& b,
                      const RebuildOptions& voting, int32_t threads) {
  Image image;
  image.rows = a.rows;
  image.cols = a.cols;
  image.channels = b.channels;
  // The buffer must have its full size before rebuild gets a bare pointer into it.
  image.pixels.assign(static_cast<std::size_t>(a.rows) * a.cols * b.channels, 0);
  rebuild(field, ImageView{a.pixels.data(), a.rows, a.cols, a.channels},
          ImageView{b.pixels.data(), b.rows, b.cols, b.channels}, image.pixels.data(), voting,
          threads);
  return image;
}

namespace {

// The bytes of a file written, for the run's report.
void keep(const MatchRun& run, const std::string& path, const std::vector<uint8_t>& bytes) {
  // The bytes are passed on under the bare file name, "out/error.png" as "error.png". Without a
  // slash rfind returns npos, and npos + 1 wraps to 0, so the whole path is the name.
  if (run.kept && run.kept->keep) run.kept->keep(path.substr(path.rfind('/') + 1), bytes);
}

// Its rows filtered on the run's threads: the pictures are drawn in
// different times, so their filters seldom meet.
void write_picture(const MatchRun& run, const std::string& path, const Image& picture) {
  // Encoded once for both uses. With without_files set nothing reaches the disk, but the bytes are
  // still kept. Several pictures can be finished at the same time, so the keep function must bear
  // calls from several threads.
  std::vector<uint8_t> png = io::encode_png(picture, run_threads(run));
  if (!(run.kept && run.kept->without_files)) write_file(path, png.data(), png.size());
  keep(run, path, png);
}

void write_text(const std::string& path, const std::string& text) {
  write_file(path, text.data(), text.size());
}

// The hash parameters of the run, so that it can be repeated exactly
// (patchfield_match in Octave takes them as HashWidths and HashOffsets).
std::string hash_parameters(const Field& field) {
  std::ostringstream out;
  out << "# first row: quantisation widths; then one row of offsets per iteration\n";
  for (std::size_t j = 0; j < field.hash_widths.size(); ++j)
    out << (j ? " " : "") << field.hash_widths[j];
  out << "\n";
  // These rows follow the iterations' order, so a row's place tells which iteration it belongs to.
  for (const auto& offsets : field.hash_offsets) {
    for (std::size_t j = 0; j < offsets.size(); ++j) out << (j ? " " : "") << offsets[j];
    out << "\n";
  }
  return out.str();
}

}  // namespace

namespace {

// Any channel count other than 1 is called colour.
std::string describe(const std::string& path, const Image& image) {
  std::ostringstream text;
  text << path << ", " << image.rows << " x " << image.cols << " pixels (rows x columns), "
       << (image.channels == 1 ? "grey" : "colour");
  return text.str();
}

}  // namespace

// The first caller computes and callers on other threads wait for it; if the computation throws,
// the next call tries again. Later calls ignore their argument, so one SharedFigures must serve
// one run only. The pointer is valid as long as this object keeps its array.
const float* SharedFigures::offsets(const MatchRun& run) {
  std::call_once(offsets_once_, [&] {
    const std::size_t count = 2 * static_cast<std::size_t>(run.field.rows) * run.field.cols;
    offsets_ = LargeArray<float>(count, pages_for(count * sizeof(float), run_threads(run)));
    best_offsets(run.field, offsets_.data(), run_threads(run));
  });
  return offsets_.data();
}

// Calls offsets() from inside its own call_once, which cannot deadlock because each figure has its
// own flag. The tool:: prefix is needed to reach the free function, which the member of the same
// name hides.
double SharedFigures::offsets_scale(const MatchRun& run) {
  std::call_once(offsets_scale_once_, [&] {
    offsets_scale_ =
        tool::offsets_scale(run.field, offsets(run), run.flow_scale, run_threads(run));
  });
  return offsets_scale_;
}

double SharedFigures::error_scale(const MatchRun& run) {
  std::call_once(error_scale_once_, [&] {
    error_scale_ =
        tool::error_scale(run.field, run.a.channels, run.error_scale, run_threads(run));
  });
  return error_scale_;
}

const MatchedSsd& SharedFigures::ssd(const MatchRun& run) {
  std::call_once(ssd_once_, [&] { ssd_ = matched_ssd(run.field, run_threads(run)); });
  return ssd_;
}

// The scales come from the same SharedFigures as the pictures, so the text states the values the
// pictures were drawn with. The lines on offsets.png and error.png are written even when those
// pictures are not selected.
std::string summary_text(const MatchRun& run) {
  const Field& field = run.field;
  const Image& a = run.a;
  SharedFigures& figures = *run.figures;
  const MatchedSsd& ssd = figures.ssd(run);
  const StageTimes& t = field.times;
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text << "A: " << describe(run.a_path, a) << "\n";
  if (!run.options.same_image)
    text << "B: " << describe(run.b_path, run.b) << "\n";
  else
    text << "B: A itself, matches at least " << field.min_distance << " pixels away\n";
  text << "field: " << field.rows << " x " << field.cols << " patch positions (rows x columns) of "
       << field.patch_side << " x " << field.patch_side << " pixels, k = " << field.k;
  if (run.options.exact) {
    text << ", exact (every allowed patch of B measured)";
  } else {
    text << " (of " << field.list_length << " kept), " << field.iterations
         << (field.iterations == 1 ? " iteration, " : " iterations, ")
         << field.kernels << " kernels";
    if (a.channels == 3) text << " (" << field.chroma_kernels << " per chroma channel)";
    text << ", 2^" << field.table_bits << " bins"
         << (run.options.four_way_propagation ? ", four-way propagation" : "");
  }
  if (run.options.mask_a || run.options.mask_b) text << ", masks";
  // A negative max_offset means no window; 0 is a real window and is printed.
  if (run.options.max_offset >= 0) text << ", window of " << run.options.max_offset << " positions";
  text << "\n";
  // With the fixed format, precision counts the digits after the point: three for the times here,
  // one for the SSD figures from the next change on.
  text.precision(3);
  text << "time: projection " << t.projection << " s, hashing " << t.hashing << " s, search "
       << t.search << " s, error " << t.error << " s, total " << t.total() << " s\n";
  text.precision(1);
  text << "patch SSD" << (field.k > 1 ? " (all k matches)" : "") << ": mean " << ssd.mean
       << ", median " << ssd.median;
  // Slots without a match would otherwise go unnoticed in the mean: with 1000 slots and 990
  // matched, the text reports 10 left out.
  if (ssd.matched < ssd.slots)
    text << " (" << ssd.slots - ssd.matched << " slots without a match left out)";
  text << "\n";
  text << "offsets.png: full colour at offsets of "
       << scale_text(figures.offsets_scale(run)) << " px ("
       << (run.flow_scale > 0 ? "--flow-scale" : "90th percentile of the offsets")
       << "), saturation the square root of offset / scale\n";
  text << "error.png: white at an RMS pixel error of "
       << scale_text(figures.error_scale(run)) << " ("
       << (run.error_scale > 0 ? "--error-scale" : "99th percentile of the errors") << ")\n";
  return text.str();
}

// The table is built on the first call and lives to the end of the program, so pointers and
// references to its entries stay valid. Its order carries meaning: selected outputs keep it, and
// write_outputs uses it to decide which of several failures is reported.
const std::vector<OutputKind>& output_kinds() {
  static const std::vector<OutputKind> kinds = {
      {"rows", "rows.npy", false,
       "0-based top-left row of each match in B, shape (rows, cols) of A's patch positions, or (rows, cols, k)",
       [](const MatchRun& run, const std::string& path) {
         write_field_npy(path, arrays_of(run), arrays_of(run).match_row, run_threads(run));
       }},
      {"cols", "cols.npy", false, "0-based top-left column of each match in B, of the same shape",
       [](const MatchRun& run, const std::string& path) {
         write_field_npy(path, arrays_of(run), arrays_of(run).match_col, run_threads(run));
       }},
      {"ssd", "ssd.npy", false, "sum of squared pixel differences of each match (uint64)",
       [](const MatchRun& run, const std::string& path) {
         write_field_npy(path, arrays_of(run), arrays_of(run).ssd, run_threads(run));
       }},
      {"flo", "offsets.flo", false, "Middlebury flow of the best matches (u = columns, v = rows)",
       [](const MatchRun& run, const std::string& path) {
         // The shared offsets belong to run.field, so when the array files hold another field, its
         // offsets are computed afresh to agree with rows.npy and cols.npy. The temporary that
         // best_offsets returns lives until write_flo is done.
         if (run.arrays)
           write_flo(path, *run.arrays, best_offsets(*run.arrays).data(), run_threads(run));
         else
           write_flo(path, run.field, run.figures->offsets(run), run_threads(run));
       }},
      {"offsets", "offsets.png", true,
       "the offsets in the Middlebury colour coding (hue: direction, saturation: length), with a key "
       "wheel and its scale in pixels",
       [](const MatchRun& run, const std::string& path) {
         write_picture(run, path,
                       offsets_picture(run.field, run.figures->offsets(run),
                                       run.figures->offsets_scale(run), run_threads(run)));
       }},
      {"coords", "coords.png", true,
       "where each match lies in B: red = its column, green = its row",
       [](const MatchRun& run, const std::string& path) {
         write_picture(run, path, coords_picture(run.field, run_threads(run)));
       }},
      {"rebuilt", "rebuilt.png", true,
       "A rebuilt from B's matched patches (each pixel the mean of the pixels its patches' matches put on it; --vote-k, --vote-sigma)",
       [](const MatchRun& run, const std::string& path) {
         write_picture(run, path,
                       rebuilt_picture(run.field, run.a, run.b, run.voting, run_threads(run)));
       }},
      {"error", "error.png", true,
       "heat map of the per-patch RMS pixel error, with a colour bar and its scale",
       [](const MatchRun& run, const std::string& path) {
         write_picture(run, path,
                       error_picture(run.field, run.a.channels, run.figures->error_scale(run),
                                     run_threads(run)));
       }},
      {"summary", "summary.txt", false,
       "sizes, settings, time per stage, mean and median patch SSD",
       [](const MatchRun& run, const std::string& path) {
         // The text is made once, so the file and the copy kept for the report cannot differ, not
         // even in the times.
         const std::string text = summary_text(run);
         write_text(path, text);
         keep(run, path, {text.begin(), text.end()});
       }},
      {"hash_parameters", "hash_parameters.txt", false,
       "the hash widths and per-iteration offsets, to repeat the run exactly",
       [](const MatchRun& run, const std::string& path) {
         write_text(path, hash_parameters(run.field));
       }},
      {"report", kReportFile, false,
       "the run to look at in a browser: A and B, each patch's matches on hovering, the pictures "
       "over A, the SSD histogram and the summary, in one file that loads nothing (--no-report: "
       "none)",
       write_run_report},
  };
  return kinds;
}

// Lists the whole table, whatever a particular run selects.
std::vector<std::string> output_files() {
  std::vector<std::string> files;
  for (const OutputKind& kind : output_kinds()) files.push_back(kind.file);
  return files;
}

// An empty `only` means all outputs. A name may be the key or the file name, "rows" or "rows.npy".
std::vector<OutputKind> select_outputs(const std::vector<std::string>& only, bool no_pictures,
                                       bool no_report) {
  // Names are checked before any filtering, so a misspelt one is an error even when other names
  // are valid.
  for (const std::string& name : only) {
    const bool known =
        std::any_of(output_kinds().begin(), output_kinds().end(),
                    [&](const OutputKind& kind) { return name == kind.key || name == kind.file; });
    if (!known) {
      std::string keys;
      for (const OutputKind& kind : output_kinds())
        keys += std::string(keys.empty() ? "" : ", ") + kind.key;
      throw UsageError("--only names " +
                       (name.empty() ? std::string("an empty output") : "'" + name + "'") +
                       "; the outputs are " + keys);
    }
  }
  // Going through the table and not through `only` keeps the table's order and yields an output
  // once even if it is named twice, say as "rows" and "rows.npy".
  std::vector<OutputKind> selected;
  for (const OutputKind& kind : output_kinds()) {
    const bool named =
        only.empty() || std::any_of(only.begin(), only.end(), [&](const std::string& name) {
          return name == kind.key || name == kind.file;
        });
    const bool report = std::string(kind.key) == "report";
    if (named && !(no_pictures && kind.picture) && !(no_report && report)) selected.push_back(kind);
  }
  // Reached, for example, when `only` names just "error" and no_pictures drops it.
  if (selected.empty())
    throw UsageError("--only, --no-pictures and --no-report leave no output to write");
  return selected;
}

void write_outputs(OutputFolder& folder, const std::vector<OutputKind>& outputs,
                   const MatchRun& given_run,
                   const std::function<void(const std::string& file)>& writing) {
  check_interrupt();
  std::vector<OutputKind> files;
  const OutputKind* report = nullptr;
  for (const OutputKind& kind : outputs) {
    if (std::string(kind.key) == "report")
      report = &kind;
    else
      files.push_back(kind);
  }
  // All paths are fetched here on the calling thread, because folder.path() creates the staging
  // folder without a lock; the tasks then only read this vector.
  std::vector<std::string> paths;  // the first makes the staging folder
  for (const OutputKind& kind : files) paths.push_back(folder.path(kind.file));
  // The report is written as its parts are made, its pictures and summary
  // as the run writes them.
  MatchRun run = given_run;
  // `kept` and `page` are used by the tasks through a pointer and a reference, so both must
  // outlive the team's run below. The pointer is set in the local copy of the run, which leaves
  // the caller's own run unchanged.
  KeptFiles kept;
  std::optional<RunReport> page;
  if (report) {
    std::vector<OutputKind> pictures;
    for (const OutputKind& kind : files)
      if (kind.picture) pictures.push_back(kind);
    page.emplace(run, folder.path(report->file), std::move(pictures));
    kept.keep = [&page](const std::string& file, const std::vector<uint8_t>& bytes) {
      page->keep(file, bytes);
    };
    run.kept = &kept;
  }
  // The files and the report's tasks on a team of the run's threads, each
  // on one of them, the longest first: the pictures (drawing and
  // compressing), the report's, the other files. A failure stops the tasks
  // not yet started of the files after it in the table (the report last);
  // the first file of the table that failed is the one reported, as when
  // they were written one after the other.
  constexpr std::size_t kReportTask = std::numeric_limits<std::size_t>::max();
  struct Task {
    std::size_t file;    // in `files`, or kReportTask
    std::size_t number;  // of the report's task
  };
  // With rows, error, summary and a report of two tasks, `files` is rows 0, error 1, summary 2,
  // and the tasks run in the order error, report 0, report 1, rows, summary.
  std::vector<Task> tasks;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].picture) tasks.push_back({i, 0});
  for (std::size_t t = 0; page && t < page->tasks(); ++t) tasks.push_back({kReportTask, t});
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].picture) tasks.push_back({i, 0});
  std::size_t next = 0;  // the next task to take, under `taking`
  // Starts above every index in use, the report's being files.size(), so nothing is skipped until
  // something fails.
  std::atomic<std::size_t> failed{files.size() + 1};  // the first in the table
  std::mutex taking, failing;
  bool report_told = false;
  std::vector<std::exception_ptr> failures(files.size() + 1);  // the report's last
  // To be called only inside a catch block, where current_exception() is the failure at hand. Each
  // entry keeps its first exception. The mutex makes the read and the write of `failed` one step,
  // so a lower index is never overwritten by a higher one.
  const auto fail = [&](std::size_t table) {
    const std::lock_guard<std::mutex> lock(failing);
    if (!failures[table]) failures[table] = std::current_exception();
    failed = std::min<std::size_t>(failed, table);
  };
  // Runs on each thread of the team until no task is left.
  const auto work = [&] {
    for (;;) {
      Task task{};
      // Declared outside the try block so that the handler can tell which entry failed.
      std::size_t table = 0;
      try {
        // Taken, and told to `writing`, in their order.
        const std::lock_guard<std::mutex> lock(taking);
        if (next == tasks.size()) return;
        task = tasks[next++];
        table = task.file == kReportTask ? files.size() : task.file;
        // Say error, index 1, has failed: summary (2) and the report (3) are skipped, but rows (0)
        // still runs, because its failure would be the one to report.
        if (table > failed) continue;
        check_interrupt();
        // The report consists of several tasks but is announced once, at its first. The calls of
        // `writing` come one at a time, though from whichever thread took the task.
        if (writing && (task.file != kReportTask || !report_told))
          writing(task.file == kReportTask ? report->file : files[task.file].file);
        report_told = report_told || task.file == kReportTask;
      } catch (...) {
        // Unwinding has already released `taking` here, so the two mutexes are never held
        // together.
        fail(table);
        continue;
      }
      // Outside the lock, so that the tasks themselves run side by side.
      try {
        if (task.file == kReportTask)
          page->run_task(task.number);
        else
          files[task.file].write(run, paths[task.file]);
      } catch (...) {
        // Stored and not thrown on, so this thread goes on to the next task and the calling thread
        // can rethrow it at the end.
        fail(table);
      }
    }
  };
  // The figures that several files read, first, each on the calling
  // thread's whole team: computed inside the files, beside each other's
  // teams, their many short parallel steps waited on threads that had no
  // processor (offsets.png's scale took 5 times as long at 4096 x 4096).
  const auto selected = [&](const char* key) {
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const OutputKind& kind) { return std::string(kind.key) == key; });
  };
  // The report counts as a reader of the summary's figures even when summary.txt itself is not
  // selected.
  const bool summary = selected("summary") || selected("report");
  // This also computes the offsets themselves, which the scale is taken from. The writers later
  // find the stored values and compute nothing.
  if (summary || selected("offsets")) run.figures->offsets_scale(run);
  if (summary || selected("error")) run.figures->error_scale(run);
  if (summary) run.figures->ssd(run);
  const int32_t threads = run_threads(run);
  // No more threads than tasks: 5 tasks on a run of 16 threads use 5.
  ThreadTeam::of_this_thread().run(std::min<std::size_t>(tasks.size(), std::max(threads, 1)),
                                   work);
  // Goes by the table and not by time: if error failed first and rows after it, the exception of
  // rows is thrown. It leaves the function before the report is finished.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  if (page) {
    check_interrupt();
    // Only after all tasks, since the pictures and the summary reach the page while they run.
    page->finish();
  }
  check_interrupt();
}
}  // namespace patchfield::tool
