// MapCost_Grey_C1: patch error of a mapping between two single-channel uint8 images.
#include "modules/gateways/map_cost.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::map_cost_gateway(1, nlhs, plhs, nrhs, prhs);
}
