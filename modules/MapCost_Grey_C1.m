% MapCost_Grey_C1  Patch error of a mapping between two grey uint8 images.
%
%   outputImage = MapCost_Grey_C1(inputRefImage8u_C3, inputTargetImage8u_C3,
%       rowMapping16u, colMapping16u, TLboundary16u, BRboundary16u, nWidth16u)
%   outputImage = MapCost_Grey_C1(..., nWidth16u, debugFlag)
%
%   For every patch of the reference image A inside the measured region, the
%   Euclidean distance between its pixels and those of the patch of the
%   target image B that the mapping sends it to: the square root of the sum
%   of squared pixel differences over the c x c patch, not normalised.
%
%   Arguments
%     inputRefImage8u_C3     uint8, M x W: the reference image A.
%     inputTargetImage8u_C3  uint8, MB x WB: the target image B.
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
%     Wrong numbers of inputs (7 or 8) or outputs (1) give the usage line
%     "Usage: outputImage=MapCost_C3(...)" (the same in both modules);
%     arguments of other classes give "input and target images must be uint8
%     matrices, ...". When anything is measured: r < c-1, a mapped row outside
%     1..MB-c+1 or column outside 1..WB-c+1, and mapping images too short for
%     the measured region are refused with a message naming the argument.
%
%   Example
%     A = uint8 (randi (255, 20, 30));  B = circshift (A, [0 -2]);
%     R = repmat (uint16 ((1:20)'), 1, 30);  C = repmat (uint16 (1:30), 20, 1);
%     E = MapCost_Grey_C1 (A, B, R, max (C - 2, 1), uint16 (2), uint16 (7), uint16 (8));
%     all (all (E(3:13, 3:23) == 0))      % B's patch at column j-2 is A's at j
%
%   See also MapCost_C3, SeedRelay32s_Best, SeedRelay16s_KBest.
