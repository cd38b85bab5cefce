% crop_grid  Cut square patches of two colour images into columns.
%
%   [patchesA, patchesB] = crop_grid(imageA, imageB, patchSide, colsA, rowsA, colsB, rowsB)
%   [patchesA, patchesB] = crop_grid(..., layout)
%
%   Copies the patchSide x patchSide patches whose top-left pixels are
%   (rowsA(n), colsA(n)) of imageA and (rowsB(n), colsB(n)) of imageB, in the
%   order listed, one patch per column. Within a patch the pixels of each
%   channel are in row-major order: entry j*L + k + 1 is pixel
%   (row + j, col + k), L = patchSide.
%
%   Arguments
%     imageA, imageB  uint8, M x N x 3 (the two may differ in size).
%     patchSide       L, a scalar of any numeric class, truncated; L >= 1.
%     colsA, rowsA    int32 or uint32, 1-based top-left column and row of each
%                     patch of imageA; the number of patches nA is
%                     size(colsA, 2), and rowsA holds at least nA values.
%     colsB, rowsB    the same for imageB (nB patches).
%     layout          optional, read only as the eighth of exactly eight
%                     inputs: nonzero selects the three-dimensional layout.
%
%   Outputs
%     layout 0 or absent: patchesA is uint8 3*L^2 x nA, the three channel
%       vectors of a patch one below the other; patchesB is 3*L^2 x nB.
%     layout nonzero: patchesA is uint8 L^2 x nA x 3, channel k in plane k;
%       patchesB is L^2 x nB x 3.
%     patchesB is made only when two outputs are asked for.
%
%   Errors
%     "crop_grid called with < 7 input arguments"; for imageA, then imageB:
%     "dims != 3" (not three-dimensional), "color channels != 3" (a third
%     dimension other than 3), "bitmap not uint8" (another class); these
%     texts are fixed for the callers that match them. After the images: a
%     patchSide or layout that is a cell, a struct or a function handle;
%     a patch larger than its image is said not to fit. Coordinates
%     of another class than int32 or uint32, fewer rows than patches, a
%     patchSide below 1 and a patch that leaves its image are refused with a
%     message naming the argument and the first offending patch, before any
%     output is made.
%
%   Example
%     I = uint8(randi(255, 64, 64, 3));
%     [x, y] = meshgrid(int32(1:8:57));
%     P = crop_grid(I, I, 8, x(:)', y(:)', int32([]), int32([]));
%     % P(:, n) is [reshape(I(r:r+7, c:c+7, 1).', [], 1); ... channels 2, 3]
%
%   See also resample2_mt.
