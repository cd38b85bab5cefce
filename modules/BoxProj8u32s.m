% BoxProj8u32s  Box (plus-kernel) projection of a uint8 image, as int32.
%
%   outputImage = BoxProj8u32s(inputImage8u, nWidth16u)
%   outputImage = BoxProj8u32s(inputImage8u, nWidth16u, debugFlag)
%
%   Sums every nWidth x nWidth patch of the image with running sums,
%   at constant cost per pixel whatever the width. This is the projection onto
%   the first (all-plus) Walsh-Hadamard kernel; StepProj32s_C3 and its sisters
%   derive the further kernels from it.
%
%   Arguments
%     inputImage8u  uint8, M x N (further dimensions are folded into N).
%     nWidth16u     uint16; its first element is the patch side c,
%                   1 <= c <= min(M, N).
%     debugFlag     optional, any class; it has no effect.
%
%   Output
%     outputImage   int32, M x N. Cell (i, j) (1-based) with i <= M-c+1 and
%                   j <= N-c+1 holds the sum of the patch whose top-left pixel
%                   it is, as int32 (exact while the sum stays below 2^31).
%                   The last c-1 rows and columns are 0.
%
%   Errors
%     Wrong numbers of arguments give the usage line; an image that is not
%     uint8 or a width that is not uint16 give "Input image must be a uint8
%     matrix and kernel size must be a uint16 scalar!"; a width of 0 or larger
%     than the image is refused with a message naming nWidth16u.
%
%   Example
%     I = uint8(magic(6));
%     P = BoxProj8u32s(I, uint16(3));   % P(1,1) == sum(sum(I(1:3,1:3)))
%
%   See also BoxProj8u16s, StepProj32s_C3, StepProj32s_C3_Luma.
