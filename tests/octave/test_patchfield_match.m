% The Octave driver patchfield_match against the native pipeline (through the
% patchfield tool, scanning sequentially with --sequential): with the tool's hash widths and offsets, the same field,
% bit for bit, for every search member the options reach.

%!function check_against_tool (A, B, tool_options, driver_options)
%!  folder = tempname ();
%!  mkdir (folder);
%!  write_pnm (fullfile (folder, "a.pnm"), A);
%!  images = ["'" fullfile(folder, "a.pnm") "'"];
%!  if (! isempty (B))
%!    write_pnm (fullfile (folder, "b.pnm"), B);
%!    images = [images " '" fullfile(folder, "b.pnm") "'"];
%!  end
%!  out = fullfile (folder, "out");
%!  [status, text] = system (sprintf ("'%s' match %s %s --sequential -q -o '%s'", getenv ("PATCHFIELD_TOOL"), images, tool_options, out));
%!  assert (status, 0, text);
%!  P = load (fullfile (out, "hash_parameters.txt"));
%!  [r, c, e, info] = patchfield_match (A, B, driver_options{:}, "HashWidths", P(1, :), "HashOffsets", P(2:end, :));
%!  assert (r - 1, read_npy (fullfile (out, "rows.npy")));
%!  assert (c - 1, read_npy (fullfile (out, "cols.npy")));
%!  assert (e, single (sqrt (read_npy (fullfile (out, "ssd.npy")))));
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (folder, "s");
%!endfunction

%!shared A, B, K, W
%! [A, B, K, W] = image_crops ();

%!test check_against_tool (A, B, "", {});
%!test check_against_tool (A, B, "-p 4 -k 3 -i 2", {"PatchSide", 4, "K", 3, "Iterations", 2});
%!test check_against_tool (A, B, "-p 16 --kernels 20", {"PatchSide", 16, "Kernels", 20});
%!test check_against_tool (A, B, "-p 16 --list 1", {"PatchSide", 16, "ListLength", 1});
%!test check_against_tool (A, B, "--list 1", {"ListLength", 1});
%!test check_against_tool (A, B, "-p 16 -k 2", {"PatchSide", 16, "K", 2});
%!test check_against_tool (A, B, "--four-way", {"FourWay", true});
%!test check_against_tool (A, B, "--rotation", {"Rotation", true});   % the former names
%!test check_against_tool (A, B, "--four-way --list 1", {"FourWay", true, "ListLength", 1});
%!test check_against_tool (A, B, "--four-way -k 2", {"FourWay", true, "K", 2});
%!test check_against_tool (A, [], "--self -k 2", {"SameImage", true, "K", 2});
%!test check_against_tool (A, [], "--self -p 4 --list 1", {"SameImage", true, "PatchSide", 4, "ListLength", 1});
%!test check_against_tool (A, [], "--self --min-distance 4", {"SameImage", true, "MinDistance", 4});
%!test check_against_tool (A, [], "--self --min-distance 4 --list 1", {"SameImage", true, "MinDistance", 4, "ListLength", 1});
%!test check_against_tool (A, [], "--self --min-distance 3 -k 2", {"SameImage", true, "MinDistance", 3, "K", 2});
%!test check_against_tool (K, W, "", {});
%!test check_against_tool (K, W, "--colour rgb --kernels 6 -k 2", {"Colour", "rgb", "Kernels", 6, "K", 2});
%!test check_against_tool (K, W, "--four-way --kernels 4 --chroma-kernels 6 --list 1", {"FourWay", true, "Kernels", 4, "ChromaKernels", 6, "ListLength", 1});
%!test check_against_tool (K, W, "-k 2 --list 3 -i 3", {"K", 2, "ListLength", 3, "Iterations", 3});

%!# A warm start of k slots per position over A's patch positions (side n)
%!# for B: random rows and columns of B, a tenth of them NaN (empty), some
%!# past B's patch positions (dropped), and some near the position itself
%!# (refused in the same-image mode).
%!function [r, c] = random_start (A, B, n, k)
%!  h = rows (A) - n + 1;  w = columns (A) - n + 1;
%!  r = randi (rows (B), h, w, k);
%!  c = randi (columns (B), h, w, k);
%!  [y, x] = ndgrid (1:h, 1:w);
%!  near = rand (h, w, k) < 0.2;
%!  y = repmat (y, [1 1 k]);  x = repmat (x, [1 1 k]);
%!  r(near) = min (y(near) + randi ([0 2], nnz (near), 1), rows (B));
%!  c(near) = min (x(near) + randi ([0 2], nnz (near), 1), columns (B));
%!  empty = rand (h, w, k) < 0.1;
%!  r(empty) = NaN;  c(empty) = NaN;
%!endfunction

%!test
%! % The warm start: with an initial field the driver's field is the native
%! % pipeline's (match() through patchfield_field, scanning sequentially) for
%! % the same initial field, bit for bit: fewer slots than the list, more,
%! % a single-best list, int32 stacks (side 16), the same-image exclusion, colour.
%! rand ("state", 11);
%! [r0, c0] = patchfield_match (A, B, "K", 3, "Iterations", 1, "Seed", 5);
%! X = uint8 (255 * (rand (40, 44, 3) > 0.5));
%! cases = {{A, B, r0, c0, {}}, ...
%!          {A, B, [], [], {"K", 1, "ListLength", 2}, 8, 6}, ...
%!          {A, B, [], [], {"ListLength", 1}, 8, 2}, ...
%!          {A, B, [], [], {"PatchSide", 16, "K", 2}, 16, 3}, ...
%!          {A, [], [], [], {"SameImage", true, "MinDistance", 3, "K", 2}, 8, 4}, ...
%!          {K, W, [], [], {"FourWay", true, "Iterations", 1}, 8, 1}, ...
%!          {X, 255 - X, [], [], {"PatchSide", 16, "Colour", "rgb", "ListLength", 2}, 16, 2}};   % sums past 2^32
%! for i = 1:numel (cases)
%!   [a, b, r, c, options] = cases{i}{1:5};
%!   if (isempty (r))
%!     target = b;
%!     if (isempty (b)) target = a; end
%!     [r, c] = random_start (a, target, cases{i}{6:7});
%!   end
%!   warm = [options, {"InitialRows", r, "InitialCols", c}];
%!   [r1, c1, e1] = patchfield_match (a, b, warm{:});
%!   [r2, c2, e2] = patchfield_field (a, b, "Sequential", true, warm{:});
%!   assert ({r1, c1, e1}, {r2, c2, e2});
%!   [r3, c3] = patchfield_match (a, b, options{:});
%!   assert (! isequal ({r1, c1}, {r3, c3}));   % the start shows
%! end

%!test
%! % The warm start against the tool's (--init, --sequential), empty slots included.
%! rand ("state", 12);
%! for t = {{A, B, "-k 2", {"K", 2}, 8, 3}, {K, W, "-p 4 --list 2", {"PatchSide", 4, "ListLength", 2}, 4, 1}}
%!   [a, b, tool_options, options, side, k] = t{1}{:};
%!   [r, c] = random_start (a, b, side, k);
%!   start = tempname ();
%!   mkdir (start);
%!   write_npy (fullfile (start, "rows.npy"), int32 (r) - 1);   % NaN: -1
%!   write_npy (fullfile (start, "cols.npy"), int32 (c) - 1);
%!   check_against_tool (a, b, [tool_options " --init '" start "'"], [options, {"InitialRows", r, "InitialCols", c}]);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (start, "s");
%! end

%!error <the warm start needs both InitialRows and InitialCols> patchfield_match (A, B, "InitialRows", ones (53, 73));
%!error <InitialRows is 53 x 72; it must be 53 x 73 x K> patchfield_match (A, B, "InitialRows", ones (53, 72), "InitialCols", ones (53, 72));
%!error <InitialCols\(1, 2, 1\) is 87; it must be NaN \(an empty slot\) or 1 to 86, a column of B> c = ones (53, 73);  c(1, 2) = 87;  patchfield_match (A, B, "InitialRows", ones (53, 73), "InitialCols", c);

%!test
%! % Without given offsets the driver draws its own; the errors are still the pixel errors.
%! [r, c, e, info] = patchfield_match (A, B, "K", 2);
%! assert (size (r), [53 73 2]);
%! assert (all (r(:) >= 1 & r(:) <= 57 & c(:) >= 1 & c(:) <= 79));
%! assert (all (all (e(:, :, 1) <= e(:, :, 2))));
%! for i = 1:20:numel (r(:, :, 1))
%!   [y, x] = ind2sub ([53 73], i);
%!   d = double (A(y:y+7, x:x+7)) - double (B(r(i):r(i)+7, c(i):c(i)+7));
%!   assert (e(i), single (sqrt (sum (d(:) .^ 2))));
%! end
%! assert (info.iterations, 2);
%! assert (info.list_length, 4);

%!test
%! % The same-image mode keeps matches a patch side away: no patch finds itself.
%! [r, c, e] = patchfield_match (A, [], "SameImage", true);
%! [y, x] = ndgrid (1:53, 1:73);
%! assert (all (max (abs (r(:) - y(:)), abs (c(:) - x(:))) >= 8));
%! assert (all (e(:) > 0));

%!test
%! % The caller's clock and random generators stay the caller's: the driver
%! % times its stages with its own tic handles and draws nothing at random.
%! outer = tic ();
%! tic ();
%! patchfield_match (A, B, "Iterations", 3);
%! inner = toc ();
%! assert (inner >= 0.9 * toc (outer));
%! rand ("state", 42);  randn ("state", 7);
%! patchfield_match (A, B);
%! after = [rand(1, 3), randn(1, 3)];
%! rand ("state", 42);  randn ("state", 7);
%! assert (after, [rand(1, 3), randn(1, 3)]);

%!error <both must be grey or both colour> patchfield_match (A, K);
%!error <smaller than the 8 x 8 patch> patchfield_match (A, B(1:6, :));
%!error <the Walsh-Hadamard kernels serve sides 4, 8 and 16> patchfield_match (A, B, "PatchSide", 5);
%!error <FourWay works with patch sides up to 8; PatchSide is 16> patchfield_match (A, B, "PatchSide", 16, "FourWay", true);
%!error <SameImage works with patch sides up to 8; PatchSide is 16> patchfield_match (A, [], "PatchSide", 16, "SameImage", true);
%!error <MinDistance is 0: in the same-image mode every patch would match itself> patchfield_match (A, [], "SameImage", true, "MinDistance", 0);
%!error <unknown option> patchfield_match (A, B, "Kernel", 5);
%!error <ListLength is 2; it must lie between K \(3\)> patchfield_match (A, B, "K", 3, "ListLength", 2);
