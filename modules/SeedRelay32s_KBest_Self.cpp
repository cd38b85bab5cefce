// SeedRelay32s_KBest_Self: one pass of the k-best search within one image, int32 projections.
#include "modules/gateways/seed_relay.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::seed_relay_gateway<int32_t>(patchfield::gateways::kKBestSelf, nlhs, plhs,
                                                    nrhs, prhs);
}
