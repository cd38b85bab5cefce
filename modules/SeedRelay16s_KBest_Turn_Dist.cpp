// SeedRelay16s_KBest_Turn_Dist: one pass of the rotation-invariant k-best search with a minimum
// distance, int16 projections.
#include "modules/gateways/seed_relay.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::seed_relay_gateway<int16_t>(patchfield::gateways::kKBestTurnDist, nlhs,
                                                    plhs, nrhs, prhs);
}
