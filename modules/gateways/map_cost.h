// Gateway of the mapping-error modules MapCost_C3 and MapCost_Grey_C1.
#pragma once

#include "evaluate/mapping_error.h"
#include "host/gateway.h"

namespace patchfield::gateways {

// Both members print these texts.
inline constexpr char kMapCostUsage[] =
    "Usage: outputImage=MapCost_C3(inputRefImage8u_C3, inputTargetImage8u_C3, rowMapping16u, "
    "colMapping16u, TLboundary16u, BRboundary16u, nWidth16u, debugFlag(opt));\n";
inline constexpr char kMapCostClassMessage[] =
    "input and target images must be uint8 matrices, row and column mapping images must be a "
    "uint16 matrices, top-left and bottom-right of ROI must be a uint16 scalars and kernel size "
    "must be a uint16 scalar!";

// outputImage = MapCostName(inputRefImage8u_C3, inputTargetImage8u_C3, rowMapping16u,
//                           colMapping16u, TLboundary16u, BRboundary16u, nWidth16u, debugFlag(opt))
// channels: 3 (channel images side by side) or 1.
inline void map_cost_gateway(int channels, int nlhs, mxArray* plhs[], int nrhs,
                             const mxArray* prhs[]) {
  // Positions in prhs. The optional eighth argument, debugFlag, is accepted by the count test but
  // has no slot here and is not read.
  enum { kRef, kTarget, kRowMap, kColMap, kTopLeft, kBottomRight, kWidth };
  host::run([&] {
    // Exactly one output must be requested; a call that assigns no result gets the usage text too.
    if (nrhs < 7 || nrhs > 8 || nlhs != 1) host::fail(kMapCostUsage);
    // These tests come before the typed reads below, which take the data as uint8 or uint16
    // according to the class established here. One message serves all seven arguments.
    if (!host::is<uint8_t>(prhs[kRef]) || !host::is<uint8_t>(prhs[kTarget]) ||
        !host::is<uint16_t>(prhs[kRowMap]) || !host::is<uint16_t>(prhs[kColMap]) ||
        !host::is<uint16_t>(prhs[kTopLeft]) || !host::is<uint16_t>(prhs[kBottomRight]) ||
        !host::is<uint16_t>(prhs[kWidth])) {
      host::fail(kMapCostClassMessage);
    }
    // The channel blocks side by side, each floor(N / channels) columns wide.
    const ImageView a{host::data<uint8_t>(prhs[kRef]), host::rows(prhs[kRef], "inputRefImage8u_C3"),
                      host::cols(prhs[kRef], "inputRefImage8u_C3") / channels, channels};
    // The column count is that of one channel block: with 3 channels, an array 1920 columns wide
    // gives 640, and so does one of 1921, the remainder being dropped by the division. The
    // target's size is read separately from the reference's.
    const ImageView b{host::data<uint8_t>(prhs[kTarget]),
                      host::rows(prhs[kTarget], "inputTargetImage8u_C3"),
                      host::cols(prhs[kTarget], "inputTargetImage8u_C3") / channels, channels};
    // The maps are passed as pointers into the input arrays, with their element counts beside them
    // because the pointers carry no length. Their values stay 1-based, as given.
    PatchField field;
    field.rows_1based = host::data<uint16_t>(prhs[kRowMap]);
    field.rows_elements = host::numel(prhs[kRowMap], "rowMapping16u");
    field.cols_1based = host::data<uint16_t>(prhs[kColMap]);
    field.cols_elements = host::numel(prhs[kColMap], "colMapping16u");
    field.top_left = host::first<uint16_t>(prhs[kTopLeft], "TLboundary16u");
    field.bottom_right = host::first<uint16_t>(prhs[kBottomRight], "BRboundary16u");
    field.patch = host::first<uint16_t>(prhs[kWidth], "nWidth16u");
    // Gives the validation the argument names of the usage text.
    PatchFieldNames names;
    names.rows = "rowMapping16u";
    names.cols = "colMapping16u";
    names.bottom_right = "BRboundary16u";
    // Has to precede the allocation and the computation, which use the sizes and maps as they were
    // given.
    validate_mapping_error(a, b, field, names);
    // One float per pixel of the reference, not per channel: a 480 x 1920 three-channel input
    // gives a 480 x 640 result.
    mxArray* out = host::create_matrix<float>(a.rows, a.cols);
    mapping_error(a, b, field, host::data<float>(out));
    plhs[0] = out;
  });
}

}  // namespace patchfield::gateways
