% patchfield_rebuild (voting) against a direct formula on small fields, the
% identity field, and the native rebuild: the patchfield tool's rebuilt.png
% for the same field, uniform, weighted and with underflowing weights.

%!# The tool's field (1-based, NaN for no match) and its rebuilt.png.
%!function [r, c, R] = tool_rebuild (A, B, options)
%!  folder = tempname ();
%!  mkdir (folder);
%!  write_pnm (fullfile (folder, "a.pnm"), A);
%!  write_pnm (fullfile (folder, "b.pnm"), B);
%!  out = fullfile (folder, "out");
%!  [status, text] = system (sprintf ("'%s' match '%s' '%s' %s --only rows,cols,rebuilt -q -o '%s'", getenv ("PATCHFIELD_TOOL"), ...
%!                                    fullfile (folder, "a.pnm"), fullfile (folder, "b.pnm"), options, out));
%!  assert (status, 0, text);
%!  r = read_npy (fullfile (out, "rows.npy")) + 1;
%!  c = read_npy (fullfile (out, "cols.npy")) + 1;
%!  r(r == 0) = NaN;
%!  c(c == 0) = NaN;
%!  R = imread (fullfile (out, "rebuilt.png"));
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (folder, "s");
%!endfunction

%!# Every pixel's weighted mean, vote by vote (before rounding), NaN where no vote lands.
%!function M = direct_mean (A, B, r, c, k, sigma)
%!  [H, W, ~] = size (r);
%!  side = rows (A) - H + 1;
%!  num = zeros (size (A));  den = zeros (rows (A), columns (A));
%!  for y = 1:H
%!    for x = 1:W
%!      for s = 1:k
%!        if (isnan (r(y, x, s))) continue; end
%!        P = double (B(r(y, x, s):r(y, x, s)+side-1, c(y, x, s):c(y, x, s)+side-1, :));
%!        Q = double (A(y:y+side-1, x:x+side-1, :));
%!        w = 1;
%!        if (sigma > 0) w = exp (-sum ((P(:) - Q(:)) .^ 2) / (2 * sigma ^ 2 * side ^ 2)); end
%!        num(y:y+side-1, x:x+side-1, :) += w * P;
%!        den(y:y+side-1, x:x+side-1) += w;
%!      end
%!    end
%!  end
%!  M = num ./ den;
%!endfunction

%!shared A, B, K, W
%! [A, B, K, W] = image_crops ();

%!test
%! % A direct formula on small random fields: uniform votes, weighted votes
%! % (rounded half up from the exact mean), no-match slots, grey and colour.
%! rand ("state", 1);
%! for t = 1:4
%!   side = [2 3 4 2](t);  channels = [1 1 3 3](t);  L = [1 3 2 2](t);
%!   a = uint8 (randi ([0 255], 9, 11, channels));
%!   b = uint8 (randi ([0 255], 8, 10, channels));
%!   h = 10 - side;  w = 12 - side;
%!   r = randi (9 - side, h, w, L);  c = randi (11 - side, h, w, L);
%!   none = rand (h, w, L) < 0.2;
%!   r(none) = NaN;  c(none) = NaN;
%!   for sigma = [0 20 60]
%!     k = min (L, 2);
%!     M = direct_mean (a, b, r, c, k, sigma);
%!     R = patchfield_rebuild (a, b, r, c, "K", k, "Sigma", sigma);
%!     voted = ! isnan (M);
%!     assert (R(! voted), a(! voted));   % no vote: A's pixel
%!     if (sigma == 0)
%!       assert (double (R(voted)), floor (M(voted) + 0.5));
%!     else
%!       assert (abs (double (R(voted)) - M(voted)) <= 0.5 + 1e-9);
%!     end
%!   end
%! end

%!test
%! % The identity field rebuilds A from itself exactly, weighted or not.
%! [y, x] = ndgrid (1:size (K, 1) - 7, 1:size (K, 2) - 7);
%! assert (patchfield_rebuild (K, K, y, x), K);
%! assert (patchfield_rebuild (K, K, cat (3, y, y), cat (3, x, x), "K", 2, "Sigma", 3), K);

%!test
%! % A field without a match leaves A.
%! r = NaN (53, 73, 2);
%! assert (patchfield_rebuild (A, B, r, r, "K", 2, "Sigma", 5), A);

%!test
%! % The native rebuild (the tool's rebuilt.png) for the same field, pixel for pixel.
%! runs = {{A, B, "-k 3 --vote-k 3", {"K", 3}}, ...
%!         {A, B, "-k 2 --vote-k 2 --vote-sigma 10", {"K", 2, "Sigma", 10}}, ...
%!         {A, B, "-k 4 --vote-k 3 --vote-sigma 0.05", {"K", 3, "Sigma", 0.05}}, ...  % weights underflow
%!         {K, W, "-k 2 --vote-k 2 --vote-sigma 4", {"K", 2, "Sigma", 4}}, ...
%!         {K, W, "-p 4", {}}};
%! for i = 1:numel (runs)
%!   [a, b, tool_options, options] = runs{i}{:};
%!   [r, c, R] = tool_rebuild (a, b, tool_options);
%!   assert (patchfield_rebuild (a, b, r, c, options{:}), R);
%! end

%!test
%! % Masked positions of an exact field leave A's pixels where no other patch reaches.
%! mask = false (size (A));
%! mask(1:20, :) = true;
%! [r, c] = patchfield_field (A, B, "Exact", true, "MaskA", mask);
%! R = patchfield_rebuild (A, B, r, c);
%! assert (R(28:end, :), A(28:end, :));
%! assert (! isequal (R(1:20, :), A(1:20, :)));

%!error <K is 3; the field has 2 slots> patchfield_rebuild (A, B, ones (53, 73, 2), ones (53, 73, 2), "K", 3);
%!error <Sigma must be 0 \(uniform weights\) or a positive number> patchfield_rebuild (A, B, ones (53, 73), ones (53, 73), "Sigma", -1);
%!error <no patch side fits> patchfield_rebuild (A, B, ones (53, 72), ones (53, 72));
%!error <match \(58, 1\) is not a patch position of B> patchfield_rebuild (A, B, 58 * ones (53, 73), ones (53, 73));
%!error <NaN at the same slots> patchfield_rebuild (A, B, NaN (53, 73), ones (53, 73));
%!error <both grey \(M x N\) or both colour> patchfield_rebuild (A, K, ones (53, 73), ones (53, 73));
%!error <unknown option "Weights"> patchfield_rebuild (A, B, ones (53, 73), ones (53, 73), "Weights", 1);
