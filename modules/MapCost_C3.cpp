// MapCost_C3: patch error of a mapping between two three-channel uint8 images.
#include "modules/gateways/map_cost.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::map_cost_gateway(3, nlhs, plhs, nrhs, prhs);
}
