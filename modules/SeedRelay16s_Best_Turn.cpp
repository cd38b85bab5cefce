// SeedRelay16s_Best_Turn: one pass of the rotation-invariant single-best search, int16 projections.
#include "modules/gateways/seed_relay.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::seed_relay_gateway<int16_t>(patchfield::gateways::kBestTurn, nlhs, plhs,
                                                    nrhs, prhs);
}
