// SeedRelay16s_KBest: one pass of the k-best search, int16 projections.
#include "modules/gateways/seed_relay.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::seed_relay_gateway<int16_t>(patchfield::gateways::kKBest, nlhs, plhs, nrhs,
                                                    prhs);
}
