% The mapping-error modules in Octave, against patch distances computed here.

%!function E = reference (A, B, R, C, t, r, c)
%!  % A, B: M x W x channels (double); R, C: 1-based top-left of each match.
%!  [M, W, ~] = size (A);
%!  E = zeros (M, W, "single");
%!  for j = t + 1:W - r
%!    for i = t + 1:M - r
%!      pa = A(i:i + c - 1, j:j + c - 1, :);
%!      pb = B(R(i, j):R(i, j) + c - 1, C(i, j):C(i, j) + c - 1, :);
%!      E(i, j) = single (sqrt (sum ((pa(:) - pb(:)) .^ 2)));
%!    end
%!  end
%!endfunction

%!test
%! rand ("seed", 1);
%! c = 4; t = 1; r = 3;
%! A = uint8 (randi ([0 255], 12, 10, 3)); B = uint8 (randi ([0 255], 9, 11, 3));
%! R = uint16 (randi (9 - c + 1, 12, 10)); C = uint16 (randi (11 - c + 1, 12, 10));
%! E = MapCost_C3 (A, reshape (B, 9, 33), R, C, uint16 (t), uint16 (r), uint16 (c));
%! assert (class (E), "single");
%! assert (size (E), [12 10]);
%! assert (E, reference (double (A), double (B), R, C, t, r, c));
%! G = MapCost_Grey_C1 (A(:, :, 2), B(:, :, 2), R, C, uint16 (t), uint16 (r), uint16 (c), {"any"});
%! assert (G, reference (double (A(:, :, 2)), double (B(:, :, 2)), R, C, t, r, c));

%!test
%! % The identity on one image is 0; t >= W - r measures nothing.
%! A = uint8 (magic (8));
%! [C, R] = meshgrid (uint16 (1:8), uint16 (1:8));
%! assert (MapCost_Grey_C1 (A, A, R, C, uint16 (0), uint16 (2), uint16 (3)), zeros (8, "single"));
%! assert (MapCost_Grey_C1 (A, A, R * 0, C * 0, uint16 (5), uint16 (3), uint16 (3)), zeros (8, "single"));

%!shared A, R, C
%! A = uint8 (magic (8)); R = ones (8, "uint16"); C = ones (8, "uint16");
%!error <Usage: outputImage=MapCost_C3> E = MapCost_Grey_C1 (A, A, R, C, uint16 (0), uint16 (2))
%!error <Usage: outputImage=MapCost_C3> MapCost_C3 (A, A, R, C, uint16 (0), uint16 (2), uint16 (3))
%!error <input and target images must be uint8 matrices> E = MapCost_Grey_C1 (A, A, R, double (C), uint16 (0), uint16 (2), uint16 (3))
%!error <input and target images must be uint8 matrices> E = MapCost_C3 (double (A), A, R, C, uint16 (0), uint16 (2), uint16 (3))
%!error <BRboundary16u is 1> E = MapCost_Grey_C1 (A, A, R, C, uint16 (0), uint16 (1), uint16 (3))
%!error <rowMapping16u\(1\) is 7> E = MapCost_Grey_C1 (A, A, R * 7, C, uint16 (0), uint16 (2), uint16 (3))
%!error <colMapping16u has 10 elements> E = MapCost_Grey_C1 (A, A, R, C(1:10), uint16 (0), uint16 (2), uint16 (3))

%!test
%! assert (! isempty (strfind (help ("MapCost_C3"), "outputImage = MapCost_C3(inputRefImage8u_C3")));
%! assert (! isempty (strfind (help ("MapCost_Grey_C1"), "outputImage = MapCost_Grey_C1(inputRefImage8u_C3")));
