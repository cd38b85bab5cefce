// BucketMap_16s: codebook images of the two images of a matching run, by bin-table lookup of int16 index images.
#include "modules/gateways/bucket_map.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::bucket_map_gateway<int16_t, 2>("BucketMap_16s", nlhs, plhs, nrhs, prhs);
}
