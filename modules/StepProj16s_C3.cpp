// StepProj16s_C3: one Gray-code kernel step on a projection image,
// int16, three channel blocks; its region reaches one row (or block column)
// further than its sisters do.
#include "modules/gateways/step_projection.h"

using patchfield::StepRegionEnd;

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  patchfield::gateways::step_projection_gateway<int16_t, 3, StepRegionEnd::at_extent_minus_width>(
      nlhs, plhs, nrhs, prhs);
}
