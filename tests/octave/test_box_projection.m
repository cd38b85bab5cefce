% Box projection modules in Octave, against direct patch sums.

%!function S = box_reference (I, c)
%!  [M, N] = size (I);
%!  S = zeros (M, N);
%!  full = conv2 (double (I), ones (c), "valid");
%!  S(1:M-c+1, 1:N-c+1) = full;
%!endfunction

%!test
%! I = uint8 (reshape (mod ((1:63) * 37, 256), 7, 9));
%! for c = [1 2 3 7]
%!   P = BoxProj8u32s (I, uint16 (c));
%!   assert (class (P), "int32");
%!   assert (double (P), box_reference (I, c));
%!   P16 = BoxProj8u16s (I, uint16 (c), "debug");
%!   assert (class (P16), "int16");
%!   assert (double (P16), box_reference (I, c));
%! end

%!test
%! % 12 x 12 of 255: the int16 sum wraps, the int32 sum does not.
%! I = uint8 (255 * ones (12));
%! assert (BoxProj8u32s (I, uint16 (12))(1, 1), int32 (255 * 144));
%! assert (BoxProj8u16s (I, uint16 (12))(1, 1), int16 (255 * 144 - 65536));

%!test
%! % A three-dimensional image is one M x (N*P) matrix.
%! I = uint8 (randi (255, 5, 4, 3));
%! P = BoxProj8u32s (I, uint16 (2));
%! assert (size (P), [5 12]);
%! assert (double (P), box_reference (reshape (I, 5, 12), 2));

%!error <Usage: outputImage=BoxProj8u16s> P = BoxProj8u16s (uint8 (1))
%!error <Usage: outputImage=BoxProj8u32s> P = BoxProj8u32s (uint8 (1), uint16 (1), 0, 0)
%!error <Usage: outputImage=BoxProj8u16s> [a, b] = BoxProj8u16s (uint8 (1), uint16 (1))
%!error <Input image must be a uint8 matrix and kernel size must be a uint16 scalar!> P = BoxProj8u16s (double (1), uint16 (1))
%!error <Input image must be a uint8 matrix and kernel size must be a uint16 scalar!> P = BoxProj8u32s (uint8 (1), 1)
%!error <nWidth16u is 0> P = BoxProj8u32s (uint8 (ones (4)), uint16 (0))
%!error <nWidth16u is 5> P = BoxProj8u16s (uint8 (ones (4, 6)), uint16 (5))

%!test
%! % The help text sits beside the module.
%! assert (! isempty (strfind (help ("BoxProj8u16s"), "outputImage = BoxProj8u16s(inputImage8u, nWidth16u)")));
