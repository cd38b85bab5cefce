// report.html: one run to look at in a browser, in one file that loads
// nothing (images and pictures as embedded PNG, the field as compressed
// offsets, script and style inline). Hovering over A outlines a patch and
// its k matches in B with their coordinates, offsets and SSD; the run's
// pictures lie over A; the SSD histogram and the summary follow. A filled
// hole gets a before/after slider instead, and a batch an index.html of its
// pairs. The page is output/report.html, filled here at its two markers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "output/batch_pairs.h"
#include "output/outputs.h"

namespace patchfield::tool {

inline constexpr const char* kReportFile = "report.html";

// A picture of the run as its PNG file holds it.
struct ReportPicture {
  std::string key, file, description;  // as output_kinds() names it
  std::vector<uint8_t> png;
};

// What the page of a field run shows.
struct FieldReport {
  std::string a_name, b_name;  // as the user named the images
  const Image& a;
  const Image& b;  // A itself in the same-image mode
  bool same_image = false;
  const Field& field;
  std::string summary;                  // summary.txt's text
  std::vector<ReportPicture> pictures;  // laid over A, in this order
  // Column-major, nonzero = allowed (MatchOptions::mask_a, mask_b), or none.
  const uint8_t* mask_a = nullptr;
  const uint8_t* mask_b = nullptr;
  int32_t threads = 1;  // that compress the field and the images
};

// The page written to `path` (through OutputFile), or returned as text.
void write_field_report(const std::string& path, const FieldReport& report);
std::string field_report_html(const FieldReport& report);

// The report of a run of the tool, written to `path` part after part as
// the parts are made, while the run writes its other files: its tasks
// (the field compressed in blocks, the images and masks encoded, the
// histogram), which may run side by side with each other and with the
// files, and the pictures and the summary as the run wrote them (keep();
// `pictures` names the pictures the run writes, in their order). finish()
// adds the record, once every task has run and every picture is kept (the
// summary drawn up again when the run wrote no summary.txt), and closes
// the file.
class RunReport {
 public:
  RunReport(const MatchRun& run, const std::string& path, std::vector<OutputKind> pictures);
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  std::size_t tasks() const;
  void run_task(std::size_t task);
  // A file of the run as written (from any thread).
  void keep(const std::string& file, const std::vector<uint8_t>& bytes);
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// All of it on the calling thread, without pictures.
void write_run_report(const MatchRun& run, const std::string& path);

// field.error of a field read back (Python's, a folder's) from its SSD, as
// match() reports it: the square root in single precision, infinity for a
// slot without a match.
void set_errors_from_ssd(Field& field);

// The pictures that report.html shows, drawn from the field as the run's
// files would be (for a field that has none at hand, as Python's).
std::vector<ReportPicture> drawn_pictures(const MatchRun& run);

// The page of a filled hole: the image before and after, the hole
// (column-major, nonzero = filled) and the run's summary. Put in place of
// `path` in one step.
struct InpaintPage {
  std::string image_name;
  const Image& before;
  const Image& after;
  const uint8_t* hole;
  std::string summary;
  int32_t threads = 1;
};
void write_inpaint_report(const std::string& path, const InpaintPage& page);

// index.html of a batch folder: a row per pair of `rows` (name, sizes, mean
// SSD, status, a thumbnail) linking to NAME/report.html where it exists.
// Put in place of `path` in one step.
void write_batch_index(const std::string& path, const std::string& folder,
                       const std::vector<BatchRow>& rows);

// The index of the table `table_path` (DIR/batch.csv: DIR/index.html;
// DIR/batch.I-of-N.csv: DIR/index.I-of-N.html).
std::string index_path_of_table(const std::string& table_path);

}  // namespace patchfield::tool

namespace patchfield::tool {

// The images of an output folder's run, as its summary.txt names them (as
// the user named them: a relative path is read from the current folder).
struct FolderImages {
  std::string a, b;         // empty: summary.txt does not name it
  bool same_image = false;  // "B: A itself"
  int32_t patch_side = 0;   // of its field line; 0 when it has none
};
FolderImages folder_images(const std::string& folder);

// FOLDER/report.html made again from the folder's files: the field of
// rows.npy and cols.npy (arrays of the image's size, as --full-size writes
// them, cut to the patch positions of summary.txt's patch side), its SSD
// measured on the images as the run measured
// it, the pictures the folder holds and its summary.txt. Throws
// std::runtime_error naming the file for a field that does not fit the
// images. Put in place in one step.
struct FolderReport {
  std::string folder, a_name, b_name;
  const Image& a;
  const Image& b;
  bool same_image = false;
  const uint8_t* mask_a = nullptr;
  const uint8_t* mask_b = nullptr;
  int32_t threads = 1;
};
void write_folder_report(const FolderReport& folder);

}  // namespace patchfield::tool
