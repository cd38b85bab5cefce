// The names of the files in a run's output folder: those a run of the tool
// may write (output/outputs.cpp writes each, in this order) and the
// record of a batch pair. A later run, of the tool or of Python's batch
// (which reads this list through its module), may replace exactly these.
#pragma once

#include <string>
#include <vector>

namespace patchfield::tool {

inline constexpr const char* kPairRecord =
    "pair.json";  // written last: its folder is a complete pair

inline const std::vector<std::string>& run_files() {
  static const std::vector<std::string> files = {
      "rows.npy",   "cols.npy",    "ssd.npy",   "offsets.flo", "offsets.png",
      "coords.png", "rebuilt.png", "error.png", "summary.txt", "hash_parameters.txt",
      "report.html"};
  return files;
}

// A batch pair's folder: a run's files and the pair's record.
inline std::vector<std::string> pair_files() {
  std::vector<std::string> files = run_files();
  files.push_back(kPairRecord);
  return files;
}

}  // namespace patchfield::tool
