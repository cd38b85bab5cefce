// BucketFill_SEQ: fills a hash table in place from a codebook image, adding a
// base to every stored pixel index (one frame of a sequence).
#include "modules/gateways/bucket_fill.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::bucket_fill_gateway<true>("BucketFill_SEQ", nlhs, plhs, nrhs, prhs);
}
