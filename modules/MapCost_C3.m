% MapCost_C3  Patch error of a mapping between two three-channel uint8 images.
%
%   outputImage = MapCost_C3(inputRefImage8u_C3, inputTargetImage8u_C3,
%       rowMapping16u, colMapping16u, TLboundary16u, BRboundary16u, nWidth16u)
%   outputImage = MapCost_C3(..., nWidth16u, debugFlag)
%
%   For every patch of the reference image A inside the measured region, the
%   Euclidean distance between its pixels, in all three channels, and those
%   of the patch of the target image B that the mapping sends it to: the
%   square root of the sum of squared pixel differences over the c x c patch
%   and the channels, not normalised.
%
%   Arguments
%     inputRefImage8u_C3     uint8, M x 3W: A's three channel images side by
%                            side (an M x W x 3 array is the same).
%     inputTargetImage8u_C3  uint8, MB x 3WB: B, laid out the same way.
%     rowMapping16u          uint16, M x W: for each pixel of A, the 1-based
%                            row of the top-left pixel of its patch in B.
%     colMapping16u          uint16, M x W: the 1-based column of that pixel.
%     TLboundary16u          uint16 scalar t: the first row and column
%                            measured are t+1 (1-based).
%     BRboundary16u          uint16 scalar r: the last r rows and columns are
%                            not measured; r >= c-1 keeps patches inside A.
%     nWidth16u              uint16 scalar c: the patch side.
%     debugFlag              optional, any class; it has no effect.
%
%   Output
%     outputImage            single, M x W: the error of every measured pixel,
%                            the square root taken in double and rounded to
%                            single; 0 outside rows and columns t+1 to end-r.
%
%   Errors
%     Wrong numbers of inputs (7 or 8) or outputs (1) give the usage line;
%     arguments of other classes give "input and target images must be uint8
%     matrices, ...". When anything is measured: r < c-1, a mapped row outside
%     1..MB-c+1 or column outside 1..WB-c+1, and mapping images too short for
%     the measured region are refused with a message naming the argument.
%
%   Example
%     A = uint8 (randi (255, 20, 30, 3));
%     [C, R] = meshgrid (uint16 (1:30), uint16 (1:20));   % identity mapping
%     E = MapCost_C3 (A, A, R, C, uint16 (0), uint16 (7), uint16 (8));
%     all (E(:) == 0)                                     % true
%
%   See also MapCost_Grey_C1, SeedRelay16s_KBest, SeedRelay32s_Best.
