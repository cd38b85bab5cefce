// StepProj32s_C3: one Gray-code kernel step on a projection image,
// int32, three channel blocks.
#include "modules/gateways/step_projection.h"

using patchfield::StepRegionEnd;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::step_projection_gateway<int32_t, 3, StepRegionEnd::one_before>(nlhs, plhs,
                                                                                       nrhs, prhs);
}
