// BucketFill: fills a hash table in place from a codebook image.
#include "modules/gateways/bucket_fill.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::bucket_fill_gateway<false>("BucketFill", nlhs, plhs, nrhs, prhs);
}
