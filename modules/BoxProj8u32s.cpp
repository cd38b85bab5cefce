// BoxProj8u32s: box (plus-kernel) projection of a uint8 image, int32 sums.
#include "modules/gateways/box_projection.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::box_projection_gateway<int32_t>(
      "Usage: outputImage=BoxProj8u32s(inputImage8u, nWidth16u, debugFlag(opt));\n", nlhs, plhs,
      nrhs, prhs);
}
