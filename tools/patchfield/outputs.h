// What the tool writes from a field: the field for other programs (NumPy
// .npy, Middlebury .flo) and pictures for people (colour-wheel offsets, A
// rebuilt from B's patches, a heat map of the patch errors), and the folder
// transaction that keeps a failed run from leaving output that looks complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "tools/patchfield/image_io.h"

namespace patchfield::tool {

// A .npy file (format 1.0, little-endian, C order) of shape `shape` whose
// element (i0, i1, ...) is value(i0, i1, ...) in row-major order of `values`.
template <class T>
void write_npy(const std::string& path, const std::vector<int64_t>& shape, const std::vector<T>& values);

// The field's slots as row-major arrays of shape rows x cols (k = 1) or
// rows x cols x k: 0-based matched rows, matched columns, and patch SSD.
void write_field_npy(const std::string& folder, const Field& field);

// Offsets of the best match (u = column offset, v = row offset) as a
// Middlebury .flo file of cols x rows vectors.
void write_flo(const std::string& path, const Field& field);

// Offsets of the best matches in the Middlebury colour coding, scaled to the
// 95th percentile of the lengths (patchfield::flow_to_color).
Image offsets_picture(const Field& field);

// A rebuilt from B's patches (best matches), by patchfield::rebuild.
Image rebuilt_picture(const Field& field, const Image& a, const Image& b);

// Root-mean-square pixel error of every patch on a black-red-yellow-white scale,
// white at the largest error.
Image error_picture(const Field& field, int32_t channels);

// Output written into a fresh folder next to the destination and moved into
// place by commit(); without commit() (an error) the folder is removed.
class OutputFolder {
 public:
  // Throws std::runtime_error when the destination cannot be created or written.
  explicit OutputFolder(const std::string& destination);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  std::string path(const std::string& file) const;  // in the temporary folder
  void commit();  // moves every written file into the destination

 private:
  std::string destination_, staging_;
  bool committed_ = false;
};

}  // namespace patchfield::tool
