// BucketMap_32s_SEQ: the codebook image of one image, by bin-table lookup of int32 index images.
#include "modules/gateways/bucket_map.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::bucket_map_gateway<int32_t, 1>("BucketMap_32s_SEQ", nlhs, plhs, nrhs, prhs);
}
