% crop_grid in Octave, against patches cut by plain indexing.

%!function P = by_indexing (I, L, cols, rows)
%!  P = zeros (3 * L^2, numel (cols), "uint8");
%!  for n = 1:numel (cols)
%!    patch = I(rows(n):rows(n)+L-1, cols(n):cols(n)+L-1, :);
%!    for k = 1:3
%!      P((k-1)*L^2 + (1:L^2), n) = reshape (patch(:, :, k).', [], 1);   % row-major
%!    end
%!  end
%!endfunction

%!test
%! I = uint8 (randi ([0 255], 23, 31, 3));
%! J = uint8 (randi ([0 255], 12, 9, 3));
%! for L = [1 2 5]
%!   ca = int32 ([1, 31-L+1, 7, 1, 12]);   ra = int32 ([1, 23-L+1, 3, 23-L+1, 8]);
%!   cb = uint32 ([9-L+1, 2, 3]);         rb = uint32 ([1, 12-L+1, 4]);
%!   [PA, PB] = crop_grid (I, J, L, ca, ra, cb, rb);
%!   assert (PA, by_indexing (I, L, ca, ra));
%!   assert (PB, by_indexing (J, L, cb, rb));
%!   [QA, QB] = crop_grid (I, J, L, ca, ra, cb, rb, 1);
%!   assert (size (QA), [L^2, 5, 3]);
%!   assert (size (QB), [L^2, 3, 3]);
%!   for k = 1:3
%!     assert (QA(:, :, k), PA((k-1)*L^2 + (1:L^2), :));
%!     assert (QB(:, :, k), PB((k-1)*L^2 + (1:L^2), :));
%!   end
%! end

%!test
%! % Patch (1, 1) of side 2: pixels (1,1), (1,2), (2,1), (2,2) of each channel.
%! I = uint8 (reshape (1:4*4*3, 4, 4, 3));
%! P = crop_grid (I, I, 2, int32 (1), int32 (1), int32 ([]), int32 ([]));
%! assert (P', uint8 ([1 5 2 6 17 21 18 22 33 37 34 38]));
%! [P, Q] = crop_grid (I, I, 3, int32 (zeros (1, 0)), int32 ([]), int32 (zeros (1, 0)), int32 ([]), 1);
%! assert (size (P), [9 0 3]);

%!error <crop_grid called with < 7 input arguments> [a, b] = crop_grid (1, 2, 3, 4, 5, 6)
%!error <dims != 3> [a, b] = crop_grid (uint8 (ones (4)), uint8 (ones (4, 4, 3)), 1, int32 (1), int32 (1), int32 (1), int32 (1))
%!error <color channels != 3> [a, b] = crop_grid (uint8 (ones (4, 4, 3)), uint8 (ones (4, 4, 4)), 1, int32 (1), int32 (1), int32 (1), int32 (1))
%!error <bitmap not uint8> [a, b] = crop_grid (ones (4, 4, 3), uint8 (ones (4, 4, 3)), 1, int32 (1), int32 (1), int32 (1), int32 (1))
%!error <colsA must be of class int32 or uint32> [a, b] = crop_grid (uint8 (ones (4, 4, 3)), uint8 (ones (4, 4, 3)), 1, 1, int32 (1), int32 (1), int32 (1))
%!error <rowsB has 1 elements, fewer than the 2 patches> [a, b] = crop_grid (uint8 (ones (4, 4, 3)), uint8 (ones (4, 4, 3)), 1, int32 (1), int32 (1), int32 ([1 1]), int32 (1))
%!error <patchSide is 0> [a, b] = crop_grid (uint8 (ones (4, 4, 3)), uint8 (ones (4, 4, 3)), 0, int32 (1), int32 (1), int32 (1), int32 (1))
%!error <colsA\(2\) is 4: patch 2 of side 2 leaves imageA> [a, b] = crop_grid (uint8 (ones (4, 4, 3)), uint8 (ones (4, 4, 3)), 2, int32 ([1 4]), int32 ([1 1]), int32 (1), int32 (1))

%!test
%! assert (! isempty (strfind (help ("crop_grid"), "[patchesA, patchesB] = crop_grid(imageA, imageB")));
