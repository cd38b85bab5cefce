% StepProj32s_C3_Luma  One Gray-code kernel step, int32, one image.
%
%   outputImage = StepProj32s_C3_Luma(inputImage32s, nWidth16u, bCurAlphaPos,
%                     nDelta, bHorizMovement)
%   outputImage = StepProj32s_C3_Luma(inputImage32s, nWidth16u, bCurAlphaPos,
%                     nDelta, bHorizMovement, debugFlag)
%
%   From the projection image of one kernel, the projection image of the next
%   kernel of a Gray-code sequence, at two additions per pixel whatever the
%   kernel size. With P the step partner of a pixel (nDelta rows above it, or
%   nDelta columns to its left when bHorizMovement is true) and out(P) what
%   the output holds there (0 outside the written region):
%     bCurAlphaPos true:   out = in + in(P) + out(P)
%     bCurAlphaPos false:  out = in - in(P) - out(P)
%   in int32 wrap-around arithmetic (no saturation). docs/projections.md tells
%   which arguments give the Walsh-Hadamard kernels and how to pad the image.
%
%   Arguments
%     inputImage32s  int32, M x N: the projection image of the current kernel
%                   (further dimensions are folded into N).
%     nWidth16u     uint16; first element: the kernel side c >= 1.
%     bCurAlphaPos  logical; first element: the sign form (true: plus).
%     nDelta        uint16; first element: the step, 0 <= nDelta <= c.
%     bHorizMovement logical; first element: true steps along the rows,
%                   false down the columns.
%     debugFlag     optional, any class; it has no effect.
%
%   Output
%     outputImage   int32, M x N. Written region of each block, 1-based, with
%                   e the block width (N for a single image):
%                   down the columns: rows c+1 to M-c, columns 2 to e;
%                   along the rows:   rows 2 to M, columns c+1 to e-c.
%                   Every other cell is 0.
%
%   Errors
%     Wrong numbers of arguments give the usage line
%     "Usage: outputImage=StepProj32s_C3(...)"; wrong classes give "Input image must
%     be a int32 matrix, kernel size must be a uint16 scalar, ...". Refused
%     with a message naming the argument and the limit: nWidth16u of 0,
%     nDelta larger than nWidth16u, an empty scalar argument, and fewer than
%     2c rows (down the columns) or columns (along the rows).
%
%   Example
%     B = BoxProj8u32s (uint8 (magic (20)), uint16 (4));
%     P = StepProj32s_C3_Luma (B, uint16 (4), false, uint16 (2), false);
%
%   See also BoxProj8u16s, BoxProj8u32s, StepProj16s_C3, StepProj32s_C3,
%   StepProj16s_Luma_C3_V2.
