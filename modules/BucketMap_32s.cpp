// BucketMap_32s: codebook images of the two images of a matching run, by bin-table lookup of int32 index images.
#include "modules/gateways/bucket_map.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::bucket_map_gateway<int32_t, 2>("BucketMap_32s", nlhs, plhs, nrhs, prhs);
}
