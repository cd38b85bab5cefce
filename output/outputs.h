// What the tool writes from a field: the field for other programs (NumPy
// .npy, Middlebury .flo) and pictures for people (colour-wheel offsets, A
// rebuilt from B's patches, a heat map of the patch errors), and the folder
// table of those files, which a run writes into its OutputFolder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/field_statistics.h"
#include "pipeline/large_buffer.h"
#include "pipeline/match.h"
#include "pipeline/rebuild.h"
#include "tools/image_io/image_io.h"
#include "output/output_folder.h"

namespace patchfield::tool {

using io::Image;

inline ImageView view(const Image& image) {
  return ImageView{image.pixels.data(), image.rows, image.cols, image.channels};
}

// A .npy file (format 1.0, little-endian, C order) of shape `shape` whose
// element (i0, i1, ...) is value(i0, i1, ...) in row-major order of the
// `count` values.
template <class T>
void write_npy(const std::string& path, const std::vector<int64_t>& shape, const T* values,
               std::size_t count);

// One value per slot of the field as a row-major array of shape rows x cols
// (k = 1) or rows x cols x k, turned on up to `threads` threads.
template <class T>
void write_field_npy(const std::string& path, const Field& field, const std::vector<T>& slots,
                     int32_t threads = 1);

// The offsets of the best matches (best_offsets: u = column offset, v = row
// offset) as a Middlebury .flo file of cols x rows vectors, turned on up to
// `threads` threads.
void write_flo(const std::string& path, const Field& field, const float* offsets,
               int32_t threads = 1);

// A rebuilt from B's matched patches, by patchfield::rebuild on up to
// `threads` threads.
Image rebuilt_picture(const Field& field, const Image& a, const Image& b,
                      const RebuildOptions& voting, int32_t threads = 1);

// Where the files a run writes that its report shows (the pictures' PNG,
// summary.txt) go as written, by file name (report.h).
struct KeptFiles {
  std::function<void(const std::string& file, const std::vector<uint8_t>& bytes)> keep;  // any thread
  bool without_files = false;  // the pictures drawn and kept, but no file written
};

struct MatchRun;

// What several files read of the field, each figure computed once, on the
// run's threads, by the first file that asks for it (others that ask
// meanwhile wait for it; the rest go on).
class SharedFigures {
 public:
  // The best matches' offsets (best_offsets): offsets.flo, offsets.png.
  const float* offsets(const MatchRun& run);
  // The scales of offsets.png and error.png (pictures.h).
  double offsets_scale(const MatchRun& run);
  double error_scale(const MatchRun& run);
  // The SSD figures of summary.txt, the report and the batch tables.
  const MatchedSsd& ssd(const MatchRun& run);

 private:
  std::once_flag offsets_once_, offsets_scale_once_, error_scale_once_, ssd_once_;
  LargeArray<float> offsets_;
  double offsets_scale_ = 1, error_scale_ = 1;
  MatchedSsd ssd_;
};

// What one run gives the writers.
struct MatchRun {
  std::string a_path, b_path;  // as the user named them
  const Image& a;
  const Image& b;  // A itself in the same-image mode
  const MatchOptions& options;
  const Field& field;
  // The scales of offsets.png (pixels) and error.png (RMS pixel error); 0
  // lets each picture choose its own (see pictures.h).
  double flow_scale = 0;
  double error_scale = 0;
  RebuildOptions voting;  // of rebuilt.png
  // The field of the arrays (rows.npy, cols.npy, ssd.npy, offsets.flo) when
  // it is not `field`: full_size_field(field, ...) for --full-size.
  const Field* arrays = nullptr;
  std::shared_ptr<SharedFigures> figures = std::make_shared<SharedFigures>();
  // Where the pictures and the summary keep their bytes for the report; set
  // by write_outputs() when it writes one.
  KeptFiles* kept = nullptr;
};

// The text of summary.txt: the images, the settings the run used, the time
// per stage, the mean and median patch SSD.
std::string summary_text(const MatchRun& run);

// One file of a run's output. `key` names it for --only.
struct OutputKind {
  const char* key;
  const char* file;
  bool picture;  // left out by --no-pictures
  const char* description;
  void (*write)(const MatchRun& run, const std::string& path);
};

// Every file a run can write, in the order it writes them.
const std::vector<OutputKind>& output_kinds();
// Their names, which a later run may replace: run_files() (run_files.h),
// which the table must match.
std::vector<std::string> output_files();

// The outputs to write: those named in `only` (keys or file names; all when
// empty), without the pictures when `no_pictures` and without report.html
// when `no_report`. Throws UsageError for an unknown name or a selection of
// no file.
std::vector<OutputKind> select_outputs(const std::vector<std::string>& only, bool no_pictures,
                                       bool no_report = false);

// Writes `outputs` into the folder's staging folder, side by side on the
// run's threads (run.options.threads, or default_threads()), the report
// last (it shows the pictures as they were written), telling
// `writing` (when given; one call at a time) the name of each file before it
// starts and looking for an interruption before each file and after the
// last. The caller commits the folder, after any file of its own (a batch's
// pair.json).
void write_outputs(OutputFolder& folder, const std::vector<OutputKind>& outputs,
                   const MatchRun& run,
                   const std::function<void(const std::string& file)>& writing);

}  // namespace patchfield::tool
