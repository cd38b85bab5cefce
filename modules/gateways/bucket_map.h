// Gateway of the bin-index modules BucketMap_16s, BucketMap_32s (two images)
// and BucketMap_16s_SEQ, BucketMap_32s_SEQ (one image).
#pragma once

#include <string>

#include "hashing/bucket_map.h"
#include "modules/gateways/raw_words.h"

namespace patchfield::gateways {

template <class Index> constexpr const char* index_suffix();
template <> constexpr const char* index_suffix<int16_t>() { return "16s"; }
template <> constexpr const char* index_suffix<int32_t>() { return "32s"; }

// [nCodebookImgA32u, nCodebookImgB32u] = Name(nBinTable32u, nIndexImgA, nIndexImgB)
// nCodebookImg32u = Name(nBinTable32u, nIndexImg)
template <class Index, int kImages>
void bucket_map_gateway(const char* module, int nlhs, mxArray* plhs[], int nrhs,
                        const mxArray* prhs[]) {
  static_assert(kImages == 1 || kImages == 2);
  const char* letters[2] = {kImages == 1 ? "" : "A", "B"};
  std::string names[kImages];
  for (int k = 0; k < kImages; ++k) {
    names[k] = std::string("nIndexImg") + letters[k] + index_suffix<Index>();
  }
  host::run([&] {
    if (nrhs < 1 + kImages) {
      host::fail(missing_arguments(module, 1 + kImages,
                                   kImages == 1 ? "nBinTable32u, " + names[0]
                                                : "nBinTable32u, " + names[0] + ", " + names[1],
                                   nrhs));
    }
    const Words<const uint32_t> table = words_of<const uint32_t>(prhs[0], "nBinTable32u");
    const Index* index[kImages];
    int32_t rows[kImages], cols[kImages];
    for (int k = 0; k < kImages; ++k) {
      const mxArray* image = prhs[1 + k];
      index[k] = words_of<const Index>(image, names[k].c_str()).data;
      rows[k] = host::rows(image, names[k].c_str());
      cols[k] = host::cols(image, names[k].c_str());
      validate_bin_indices(index[k], mxGetNumberOfElements(image), table.count, names[k].c_str(),
                           "nBinTable32u");
    }
    // A caller that asks for one output of a two-image member gets the first:
    // there is no slot for the second.
    const int outputs = nlhs < 1 ? 1 : (nlhs < kImages ? nlhs : kImages);
    for (int k = 0; k < outputs; ++k) {
      mxArray* out = host::create_matrix<uint32_t>(rows[k], cols[k]);
      map_bins(table.data, index[k], static_cast<std::size_t>(rows[k]) * cols[k],
               host::data<uint32_t>(out));
      plhs[k] = out;
    }
  });
}

}  // namespace patchfield::gateways
