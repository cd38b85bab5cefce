% resample2_mt in Octave: against interp2, OpenCV's own warps of a real
% image, and the argument checks.

%!shared A, X, Y
%! A = reshape (mod ((1:7*9) * 37, 101), 7, 9) / 3;
%! [X, Y] = meshgrid (linspace (0.3, 9.7, 23), linspace (0.2, 7.9, 17));
%! X(3, 4) = 9; Y(3, 4) = 7;          % the corner, reached only exactly
%! X(5, 6) = NaN;

%!test
%! % Bilinear by default, NaN outside, double: interp2's linear on the same domain.
%! B = resample2_mt (A, X, Y);
%! assert (class (B), "double");
%! assert (size (B), size (X));
%! R = interp2 (A, X, Y, "linear");
%! R(isnan (R)) = NaN;                 % interp2 marks extrapolated points NA
%! assert (B, R, 1e-12);
%! assert (B(3, 4), A(7, 9));

%!test
%! % Nearest inside [1, N] x [1, M], where interp2 also answers.
%! inside = X >= 1 & X <= 9 & Y >= 1 & Y <= 7;
%! B = resample2_mt (A, X, Y, "nearest");
%! R = interp2 (A, X, Y, "nearest");
%! assert (B(inside), R(inside));
%! assert (resample2_mt (A, [0.5 9.4999 9.5 0.4999], [1 1 1 1], "nearest"), [A(1, 1) A(1, 9) NaN NaN]);

%!test
%! % Bicubic reproduces the elements at integer points and leaves the border out.
%! [x, y] = meshgrid (1:9, 1:7);
%! B = resample2_mt (A, x, y, "*bicubic", -1);
%! inner = x >= 2 & x < 8 & y >= 2 & y < 6;
%! assert (B(inner), A(inner));
%! assert (all (B(! inner) == -1));

%!test
%! % Planes, output classes and shapes.
%! I = uint8 (reshape (0:5*6*3-1, 5, 6, 3) * 2);
%! x = [1 2.5; 3 4; 10 1];                     % 3 x 2
%! y = [1 1.5 2 2.25 1 NaN];                   % 1 x 6
%! B = resample2_mt (I, x, y, "linear", uint8 (7));
%! assert (class (B), "uint8");
%! assert (size (B), [3 2 3]);
%! for k = 1:3
%!   R = interp2 (double (I(:, :, k)), x, reshape (y, 3, 2));
%!   R(isnan (R)) = 7;
%!   assert (B(:, :, k), uint8 (R));   % uint8 () rounds halves up, as B does
%! end
%! assert (class (resample2_mt (I, 1, 1, "n", true)), "logical");
%! assert (class (resample2_mt (I, 1, 1, "n", single (0))), "single");
%! assert (class (resample2_mt (I, 1, 1, "n", uint16 (0))), "uint16");
%! assert (size (resample2_mt (I, zeros (0, 3), zeros (3, 0))), [0 3 3]);

%!test
%! % The definitions: single neighbour differences, low bits, saturation.
%! assert (resample2_mt (single ([1e8 1]), 1.5, 1), 5e7);
%! assert (resample2_mt (int16 (-1), 1, 1, "nearest", uint8 (0)), uint8 (255));
%! assert (resample2_mt (int16 (-1), 1, 1, "linear", uint8 (0)), uint8 (0));
%! assert (resample2_mt ([2 3], 1.5, 1, "linear", uint8 (0)), uint8 (3));
%! assert (resample2_mt ([0 0.002], 1.5, 1, "linear", false), true);

%!test
%! % A large call on a team of threads equals small calls on the calling
%! % thread alone (100 bicubic points or fewer never start a team).
%! I = single (reshape (mod ((1:300*200) * 7919, 1013), 300, 200));
%! x = 1 + 199 * mod ((1:40000) * 0.6180339887, 1);
%! y = 1 + 299 * mod ((1:40000) * 0.4142135623, 1);
%! whole = resample2_mt (I, x, y, "bicubic", uint16 (0));
%! parts = zeros (1, 0, "uint16");
%! for k = 1:100:40000
%!   parts = [parts, resample2_mt(I, x(k:k+99), y(k:k+99), "bicubic", uint16 (0))];
%! end
%! assert (isequal (whole, parts));

%!function [I, X, Y, folder] = klimt_rotation ()
%!  % OpenCV's warpAffine with M (source to destination, 0-based pixel
%!  % centres): destination pixel (x0, y0) samples the source at M^-1 (x0, y0).
%!  folder = fullfile (getenv ("PATCHFIELD_IMAGES"), "warp");
%!  I = imread (fullfile (getenv ("PATCHFIELD_IMAGES"), "Klimt", "Klimt.ppm"));
%!  [H, W, ~] = size (I);
%!  a = pi / 4;
%!  M = [cos(a) -sin(a) W/2; sin(a) cos(a) H/2; 0 0 1];
%!  Minv = inv (M);
%!  [x0, y0] = meshgrid (0:W-1, 0:H-1);
%!  X = Minv(1, 1) * x0 + Minv(1, 2) * y0 + Minv(1, 3) + 1;
%!  Y = Minv(2, 1) * x0 + Minv(2, 2) * y0 + Minv(2, 3) + 1;
%!endfunction

%!test
%! % OpenCV interpolates at positions rounded to 1/32 pixel with fixed-point
%! % weights: away from the border (where OpenCV blends in the zero border and
%! % this domain ends) the results differ by at most 3 (mean 0.22 to 0.25).
%! [I, X, Y, folder] = klimt_rotation ();
%! ref = imread (fullfile (folder, "cv_warp_affine_rot_45_color_bilinear.png"));
%! B = resample2_mt (I, X, Y, "bilinear", uint8 (0));
%! [H, W, ~] = size (I);
%! inner = X >= 2 & X <= W - 1 & Y >= 2 & Y <= H - 1;
%! for k = 1:3
%!   D = abs (double (B(:, :, k)) - double (ref(:, :, k)))(inner);
%!   assert (max (D) <= 4);
%!   assert (mean (D) <= 0.35);
%! end

%!test
%! % Nearest: OpenCV rounds positions held in 1/1024 pixel, so it can differ
%! % only where a coordinate lies that close to a rounding tie.
%! [I, X, Y, folder] = klimt_rotation ();
%! ref = imread (fullfile (folder, "cv_warp_affine_rot_45_color_NN.png"));
%! B = resample2_mt (I, X, Y, "nearest", uint8 (0));
%! differing = any (B != ref, 3);
%! tie = min (abs (mod (X, 1) - 0.5), abs (mod (Y, 1) - 0.5));
%! assert (all (tie(differing) < 2^-10));
%! assert (nnz (differing) < 0.001 * numel (X));

%!error <Unexpected number of input arguments.> B = resample2_mt (1, 1)
%!error <Unexpected number of output arguments.> [B, C] = resample2_mt (1, 1, 1)
%!error <X and Y must be doubles> B = resample2_mt (1 + 2i, single (1), 1)
%!error <Inputs cannot be complex.> B = resample2_mt (1, 1, 1, "linear", 1i)
%!error <A is sparse; it must be full> B = resample2_mt (sparse (eye (3)), 2, 2)
%!error <Y is sparse; it must be full> B = resample2_mt (eye (3), 2, sparse (2))
%!error <X and Y must have the same dimensions> B = resample2_mt (1, [1 1], 1)
%!error <A has an unsupported number of dimensions> B = resample2_mt (ones ([ones(1, 20) 2]), 1, 1)
%!error <Unsupported interpolation method> B = resample2_mt (1, 1, 1, "LINEAR")
%!error <Unsupported interpolation method> B = resample2_mt (1, 1, 1, "bi")
%!error <Unsupported interpolation method> B = resample2_mt (1, 1, 1, 3)
%!error <oobv must be a scalar.> B = resample2_mt (1, 1, 1, "linear", [1 2])
%!error <oobv must be a scalar.> B = resample2_mt (1, 1, 1, "linear", [])
%!error <A is of an unsupported type> B = resample2_mt (int32 (1), 1, 1, "linear", int16 (0))
%!error <Unsupported output type> B = resample2_mt (int16 (1), 1, 1, "linear", int16 (0))

%!test
%! assert (size (resample2_mt (ones ([ones(1, 19) 2]), 1, 1)), [1 ones(1, 18) 2]);
%! assert (resample2_mt ([1 2], 1.5, 1, ["nearest" repmat("x", 1, 60)]), 2);
%! assert (resample2_mt ([1 2], 1.5, 1, "lanczos"), 1.5);
%! assert (! isempty (strfind (help ("resample2_mt"), "B = resample2_mt(A, X, Y, method, oobv)")));
