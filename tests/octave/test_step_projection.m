% Gray-code step modules in Octave, against the step rule written with loops
% and against conv2 with Walsh-Hadamard kernels.

%!function out = step_reference (in, c, plus, d, horiz, blocks, gap, bits)
%!  % The rule position by position, in doubles, wrapped to int16 or int32.
%!  [M, N] = size (in);
%!  in = double (in);
%!  out = zeros (M, N);
%!  e = N;
%!  if (blocks == 3)
%!    e = floor (N / 3);
%!  end
%!  s = 2 * plus - 1;
%!  for b = 0:blocks-1
%!    for j = 0:e-1
%!      for i = 0:M-1
%!        if (horiz)
%!          inside = i >= 1 && j >= c && j <= e - c - gap;
%!          pi = i; pj = j - d;
%!        else
%!          inside = i >= c && i <= M - c - gap && j >= 1;
%!          pi = i - d; pj = j;
%!        end
%!        if (inside)
%!          q = b * e;
%!          v = in(i+1, q+j+1) + s * (in(pi+1, q+pj+1) + out(pi+1, q+pj+1));
%!          v = mod (v + 2^(bits-1), 2^bits) - 2^(bits-1);
%!          out(i+1, q+j+1) = v;
%!        end
%!      end
%!    end
%!  end
%!endfunction

%!test
%! members = {"StepProj16s_C3", @int16, 16, 3, 0; "StepProj32s_C3", @int32, 32, 3, 1;
%!            "StepProj16s_Luma_C3_V2", @int16, 16, 1, 1; "StepProj32s_C3_Luma", @int32, 32, 1, 1};
%! rand ("seed", 3);
%! for m = 1:rows (members)
%!   [name, cls, bits, blocks, gap] = members{m, :};
%!   in = cls (round ((rand (11, 25) - 0.5) * 2^(bits - 1) * 1.9));
%!   for horiz = [false true]
%!     for plus = [false true]
%!       for cd = [3 1; 3 3; 2 0]'
%!         out = feval (name, in, uint16 (cd(1)), plus, uint16 (cd(2)), horiz);
%!         assert (class (out), class (in));
%!         assert (double (out), step_reference (in, cd(1), plus, cd(2), horiz, blocks, gap, bits));
%!       end
%!     end
%!   end
%! end

%!test
%! % int16 wrap at the first position, and a debugFlag changes nothing.
%! in = zeros (8, 4, "int16");
%! in(2, 2) = 30000; in(4, 2) = 20000;
%! out = StepProj16s_Luma_C3_V2 (in, uint16 (3), true, uint16 (2), false, "debug");
%! assert (out(4, 2), int16 (50000 - 65536));
%! assert (StepProj16s_Luma_C3_V2 (in, uint16 (3), true, uint16 (2), false, {1, 2}), out);

%!test
%! % Box projection and three steps on a padded image give the Walsh-Hadamard
%! % projections of side 4 (up to the sign each step brings).
%! n = 4;
%! I = uint8 (reshape (mod ((1:30*20) * 71, 256), 30, 20));
%! C = zeros (30 + 3*n - 1, 20 + 3*n - 1, "uint8");
%! C(2*n:2*n+29, 2*n:2*n+19) = I;
%! H = hadamard (4);   % rows: sequency 0, 3, 1, 2
%! W = H([1 3 4 2], :);
%! P0 = BoxProj8u32s (C, uint16 (n));
%! P1 = StepProj32s_C3_Luma (P0, uint16 (n), false, uint16 (2), true);   % (0, 1)
%! P2 = StepProj32s_C3_Luma (P0, uint16 (n), false, uint16 (2), false);  % (1, 0)
%! P3 = StepProj32s_C3_Luma (P2, uint16 (n), false, uint16 (1), false);  % (2, 0)
%! kernels = {W(1,:)' * W(2,:), W(2,:)' * W(1,:), W(3,:)' * W(1,:)};
%! got = {P1, P2, P3};
%! signs = [-1 -1 1];
%! for k = 1:3
%!   % conv2 flips its kernel; flipping it first gives the correlation.
%!   ref = conv2 (double (C), rot90 (kernels{k}, 2), "full")(n:end, n:end);
%!   assert (double (got{k}), signs(k) * ref);
%! end

%!error <Usage: outputImage=StepProj16s_C3> P = StepProj16s_C3 (int16 (1), uint16 (1), true, uint16 (1))
%!error <Usage: outputImage=StepProj16s_C3> [a, b] = StepProj16s_Luma_C3_V2 (int16 (1), uint16 (1), true, uint16 (1), true)
%!error <Usage: outputImage=StepProj32s_C3> P = StepProj32s_C3_Luma (int32 (1), uint16 (1), true, uint16 (1), true, 0, 0)
%!error <Input image must be a int16 matrix> P = StepProj16s_C3 (int32 (ones (9)), uint16 (1), true, uint16 (1), true)
%!error <Input image must be a int32 matrix> P = StepProj32s_C3 (int32 (ones (9)), uint16 (1), 1, uint16 (1), true)
%!error <Input image must be a int32 matrix> P = StepProj32s_C3_Luma (int32 (ones (9)), uint16 (1), true, 1, true)
%!error <nWidth16u is 0> P = StepProj32s_C3_Luma (int32 (ones (9)), uint16 (0), true, uint16 (0), true)
%!error <nDelta is 3; it must not exceed nWidth16u \(2\)> P = StepProj16s_C3 (int16 (ones (9)), uint16 (2), true, uint16 (3), true)
%!error <has 5 rows; a vertical step of width 3 needs at least 6> P = StepProj16s_Luma_C3_V2 (int16 (ones (5)), uint16 (3), true, uint16 (1), false)

%!test
%! for name = {"StepProj16s_C3", "StepProj32s_C3", "StepProj16s_Luma_C3_V2", "StepProj32s_C3_Luma"}
%!   assert (! isempty (strfind (help (name{1}), ["outputImage = " name{1} "(inputImage"])));
%! end
