// StepProj16s_Luma_C3_V2: one Gray-code kernel step on a projection image,
// int16, one image.
#include "modules/gateways/step_projection.h"

using patchfield::StepRegionEnd;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::step_projection_gateway<int16_t, 1, StepRegionEnd::one_before>(nlhs, plhs,
                                                                                       nrhs, prhs);
}
