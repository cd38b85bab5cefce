% StepProj16s_C3  One Gray-code kernel step, int16, three channel blocks.
%
%   outputImage = StepProj16s_C3(inputImage16s, nWidth16u, bCurAlphaPos,
%                     nDelta, bHorizMovement)
%   outputImage = StepProj16s_C3(inputImage16s, nWidth16u, bCurAlphaPos,
%                     nDelta, bHorizMovement, debugFlag)
%
%   From the projection image of one kernel, the projection image of the next
%   kernel of a Gray-code sequence, at two additions per pixel whatever the
%   kernel size. With P the step partner of a pixel (nDelta rows above it, or
%   nDelta columns to its left when bHorizMovement is true) and out(P) what
%   the output holds there (0 outside the written region):
%     bCurAlphaPos true:   out = in + in(P) + out(P)
%     bCurAlphaPos false:  out = in - in(P) - out(P)
%   in int16 wrap-around arithmetic (no saturation). docs/projections.md tells
%   which arguments give the Walsh-Hadamard kernels and how to pad the image.
%
%   Arguments
%     inputImage16s  int16, M x N: the projection image of the current kernel
%                   (further dimensions are folded into N).
%                   It holds three channel images side by side, each
%                   e = floor(N/3) columns wide; the last mod(N,3) columns
%                   belong to none and stay 0.
%     nWidth16u     uint16; first element: the kernel side c >= 1.
%     bCurAlphaPos  logical; first element: the sign form (true: plus).
%     nDelta        uint16; first element: the step, 0 <= nDelta <= c.
%     bHorizMovement logical; first element: true steps along the rows,
%                   false down the columns.
%     debugFlag     optional, any class; it has no effect.
%
%   Output
%     outputImage   int16, M x N. Written region of each block, 1-based, with
%                   e the block width (N for a single image):
%                   down the columns: rows c+1 to M-c+1, columns 2 to e;
%                   along the rows:   rows 2 to M, columns c+1 to e-c+1.
%                   Every other cell is 0.
%
%   Errors
%     Wrong numbers of arguments give the usage line
%     "Usage: outputImage=StepProj16s_C3(...)"; wrong classes give "Input image must
%     be a int16 matrix, kernel size must be a uint16 scalar, ...". Refused
%     with a message naming the argument and the limit: nWidth16u of 0,
%     nDelta larger than nWidth16u, an empty scalar argument, and fewer than
%     2c-1 rows (down the columns) or block columns (along the rows).
%
%   Example
%     I = uint8 (randi (255, 40, 40, 3));              % three channels
%     B = BoxProj8u16s (reshape (I, 40, 120), uint16 (4));
%     P = StepProj16s_C3 (B, uint16 (4), false, uint16 (2), true);
%
%   See also BoxProj8u16s, BoxProj8u32s, StepProj32s_C3, StepProj16s_Luma_C3_V2,
%   StepProj32s_C3_Luma.
