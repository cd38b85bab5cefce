// Gateway of the single-step Gray-code kernel modules: StepProj16s_C3,
// StepProj32s_C3, StepProj16s_Luma_C3_V2 and StepProj32s_C3_Luma.
#pragma once

#include "host/gateway.h"
#include "projection/gray_code_step.h"

namespace patchfield::gateways {

// Runs one Gray-code kernel step as a MEX call. The gateway checks the argument count and classes,
// reads the scalars into a GrayCodeStep, has validate_gray_code_step check them against the image,
// and only then allocates the output and computes into it. The element type T picks the message
// texts through StepProjTexts, while the block count and region end are fixed by whoever
// instantiates the template.
inline constexpr char kStepProj16sUsage[] =
    "Usage: outputImage=StepProj16s_C3(inputImage16s, nWidth16u, bCurAlphaPos, nDelta, "
    "bHorizMovement, debugFlag(opt));\n";
inline constexpr char kStepProj32sUsage[] =
    "Usage: outputImage=StepProj32s_C3(inputImage32s, nWidth16u, bCurAlphaPos, nDelta, "
    "bHorizMovement, debugFlag(opt));\n";
inline constexpr char kStepProj16sClassMessage[] =
    "Input image must be a int16 matrix, kernel size must be a uint16 scalar, current alpha "
    "related kernel must be boolean, the delta step must be uint16, and the horizontal movement "
    "must be boolean!";
inline constexpr char kStepProj32sClassMessage[] =
    "Input image must be a int32 matrix, kernel size must be a uint16 scalar, current alpha "
    "related kernel must be boolean, the delta step must be uint16, and the horizontal movement "
    "must be boolean!";

// The texts and the image argument's name of each element class.
template <class T> struct StepProjTexts;
// The primary template is declared but not defined, so instantiating the gateway with an element
// type that has no specialization fails to compile.
template <> struct StepProjTexts<int16_t> {
  static constexpr const char* usage = kStepProj16sUsage;
  static constexpr const char* class_message = kStepProj16sClassMessage;
  static constexpr const char* image = "inputImage16s";
};
template <> struct StepProjTexts<int32_t> {
  static constexpr const char* usage = kStepProj32sUsage;
  static constexpr const char* class_message = kStepProj32sClassMessage;
  static constexpr const char* image = "inputImage32s";
};

// outputImage = StepProjName(inputImage, nWidth16u, bCurAlphaPos, nDelta,
//                            bHorizMovement, debugFlag(opt))
template <class T, int kBlocks, StepRegionEnd kEnd>
void step_projection_gateway(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using Texts = StepProjTexts<T>;
  // Positions in prhs, so the order must follow the usage text. The optional sixth argument,
  // debugFlag, has no name here because it is accepted but not read.
  enum { kImage, kWidth, kAlphaPositive, kDelta, kHorizontal };
  host::run([&] {
    // A call that assigns no output arrives with nlhs 0 and gets the usage text too. At least five
    // arguments must be present before the class tests index prhs[0] to prhs[4].
    if (nrhs < 5 || nrhs > 6 || nlhs != 1) host::fail(Texts::usage);
    if (!host::is<T>(prhs[kImage]) || !host::is<uint16_t>(prhs[kWidth]) ||
        !host::is<host::Logical>(prhs[kAlphaPositive]) || !host::is<uint16_t>(prhs[kDelta]) ||
        !host::is<host::Logical>(prhs[kHorizontal])) {
      host::fail(Texts::class_message);
    }
    const int32_t rows = host::rows(prhs[kImage], Texts::image);
    const int32_t cols = host::cols(prhs[kImage], Texts::image);
    // The count is dropped; the call is there for whatever host::numel itself checks of the image
    // under that name.
    host::numel(prhs[kImage], Texts::image);
    const GrayCodeStep step{host::first<uint16_t>(prhs[kWidth], "nWidth16u"),
                            host::first<host::Logical>(prhs[kAlphaPositive], "bCurAlphaPos") != 0,
                            host::first<uint16_t>(prhs[kDelta], "nDelta"),
                            host::first<host::Logical>(prhs[kHorizontal], "bHorizMovement") != 0};
    GrayCodeStepNames names;
    names.image = Texts::image;
    names.width = "nWidth16u";
    names.delta = "nDelta";
    validate_gray_code_step(rows, cols, kBlocks, kEnd, step, names);
    mxArray* out = host::create_matrix<T>(rows, cols);
    gray_code_step<T, kBlocks, kEnd>(host::data<T>(prhs[kImage]), rows, cols, step,
                                     host::data<T>(out));
    // Set last, so a failure in any step above leaves plhs[0] unassigned.
    plhs[0] = out;
  });
}

}  // namespace patchfield::gateways
