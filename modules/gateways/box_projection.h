// Gateway of the box-projection modules BoxProj8u16s and BoxProj8u32s.
#pragma once

#include "host/gateway.h"
#include "projection/box_projection.h"

namespace patchfield::gateways {

inline constexpr char kBoxProjClassMessage[] =
    "Input image must be a uint8 matrix and kernel size must be a uint16 scalar!";

// outputImage = BoxProjName(inputImage8u, nWidth16u, debugFlag(opt))
template <class Out>
void box_projection_gateway(const char* usage, int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  enum { kImage, kWidth };
  host::run([&] {
    // Exactly one output must be requested. A third input is accepted but never read.
    if (nrhs < 2 || nrhs > 3 || nlhs != 1) host::fail(usage);
    // Classes must match exactly, since the data are read in place through typed pointers: a width
    // passed as a double is refused, not converted.
    if (!host::is<uint8_t>(prhs[kImage]) || !host::is<uint16_t>(prhs[kWidth])) {
      host::fail(kBoxProjClassMessage);
    }
    const int32_t rows = host::rows(prhs[kImage], "inputImage8u");
    const int32_t cols = host::cols(prhs[kImage], "inputImage8u");
    host::numel(prhs[kImage], "inputImage8u");  // rows x cols, the projection's index range
    const int32_t width = host::first<uint16_t>(prhs[kWidth], "nWidth16u");
    validate_box_projection(rows, cols, width, "nWidth16u");
    mxArray* out = host::create_matrix<Out>(rows, cols);
    // The output has the size of the input, and its element type Out is the type the sums are
    // written in.
    box_projection(host::data<uint8_t>(prhs[kImage]), rows, cols, width, host::data<Out>(out));
    plhs[0] = out;
  });
}

}  // namespace patchfield::gateways
