% patchfield_field, the native pipeline in one MEX call: its exact field with
% masks and a window against a naive search written here, its fields against
% the patchfield tool's on the same options (masks given to the tool as
% images), and with Sequential against the module-chaining driver.

%!# The tool's field for images (and masks, as files) A, B; its 0-based
%!# rows and cols, SSDs and hash parameters.
%!function [rows, cols, ssd, P] = tool_field (A, B, mask_a, mask_b, options)
%!  folder = tempname ();
%!  mkdir (folder);
%!  write_pnm (fullfile (folder, "a.pnm"), A);
%!  write_pnm (fullfile (folder, "b.pnm"), B);
%!  masks = "";
%!  if (! isempty (mask_a))
%!    write_pnm (fullfile (folder, "ma.pnm"), uint8 (255 * (mask_a != 0)));
%!    masks = [masks " --mask-a '" fullfile(folder, "ma.pnm") "'"];
%!  end
%!  if (! isempty (mask_b))
%!    write_pnm (fullfile (folder, "mb.pnm"), uint8 (255 * (mask_b != 0)));
%!    masks = [masks " --mask-b '" fullfile(folder, "mb.pnm") "'"];
%!  end
%!  out = fullfile (folder, "out");
%!  [status, text] = system (sprintf ("'%s' match '%s' '%s' %s %s -q -o '%s'", getenv ("PATCHFIELD_TOOL"), ...
%!                                    fullfile (folder, "a.pnm"), fullfile (folder, "b.pnm"), masks, options, out));
%!  assert (status, 0, text);
%!  rows = double (read_npy (fullfile (out, "rows.npy")));
%!  cols = double (read_npy (fullfile (out, "cols.npy")));
%!  ssd = read_npy (fullfile (out, "ssd.npy"));
%!  P = [];
%!  if (isempty (strfind (options, "--exact")))
%!    P = load (fullfile (out, "hash_parameters.txt"));
%!  end
%!  confirm_recursive_rmdir (false, "local");
%!  rmdir (folder, "s");
%!endfunction

%!# The MEX's outputs as the tool writes them: 0-based, -1 for no match.
%!function check_same (r, c, e, info, rows, cols, ssd)
%!  none = isnan (r);
%!  assert (isequal (none, isnan (c), rows == -1, isinf (e), isinf (info.ssd)));
%!  assert (r(! none) - 1, rows(! none));
%!  assert (c(! none) - 1, cols(! none));
%!  assert (info.ssd(! none), double (ssd(! none)));
%!  assert (e(! none), single (sqrt (double (ssd(! none)))));
%!endfunction

%!# The k smallest patch SSDs of every position over the patches of B that
%!# the masks and the window allow, by direct summation (Inf where fewer).
%!function D = naive_ssds (A, B, side, k, mask_a, mask_b, radius)
%!  [MA, NA, ch] = size (A);
%!  [MB, NB, ~] = size (B);
%!  HA = MA - side + 1;  WA = NA - side + 1;  HB = MB - side + 1;  WB = NB - side + 1;
%!  % usable(br, bc): every pixel of the patch of B is usable.
%!  usable = conv2 (double (mask_b == 0), ones (side), "valid") == 0;
%!  D = inf (HA, WA, k);
%!  a = double (A);  b = double (B);
%!  for c = 1:WA
%!    for r = 1:HA
%!      if (! mask_a(r, c)) continue; end
%!      d = inf (HB, WB);
%!      cr = fix ((r - 1) * (HB - 1) / (HA - 1)) + 1;  cc = fix ((c - 1) * (WB - 1) / (WA - 1)) + 1;
%!      for bc = 1:WB
%!        for br = 1:HB
%!          if (! usable(br, bc) || (radius >= 0 && max (abs (br - cr), abs (bc - cc)) > radius)) continue; end
%!          x = a(r:r+side-1, c:c+side-1, :) - b(br:br+side-1, bc:bc+side-1, :);
%!          d(br, bc) = sum (x(:) .^ 2);
%!        end
%!      end
%!      d = sort (d(:));
%!      D(r, c, :) = d(1:k);
%!    end
%!  end
%!endfunction

%!shared A, B, K, W, MA, MB
%! [A, B, K, W] = image_crops ();
%! rand ("state", 3);
%! MA = rand (size (A)) > 0.3;
%! MB = rand (rows (B), columns (B)) > 0.02;   % numeric and logical masks alike
%! MB(20:40, 30:50) = 0;                       % a hole

%!test
%! % The exact field is the naive nearest: every slot's SSD, masks and window honoured.
%! [u, v] = meshgrid (1:23, 1:19);
%! S = uint8 (mod (u .* v * 13 + 7 * u + v .^ 2, 256));
%! T = uint8 (mod ((u + 2) .* (v + 1) * 13 + 5 * u, 256))(1:17, :);
%! rand ("state", 5);
%! C = cat (3, S, S, 255 - S)(:, 1:19, :);
%! D = cat (3, T, 255 - T, T);
%! % image A, image B, side, k, MaskA, MaskB, MaxOffset (-1: none)
%! cases = {{S, T, 4, 3, rand(size(S)) > 0.3, rand(size(T)) > 0.1, -1}, ...
%!          {S, T, 4, 2, rand(size(S)) > 0.5, double(rand(size(T)) > 0.2), 2}, ...
%!          {S, S', 8, 1, true(size(S)), true(size(S')), -1}, ...
%!          {C, D, 4, 2, true(19), rand(size(T)) > 0.1, 0}};
%! for i = 1:numel (cases)
%!   [a, b, side, k, ma, mb, radius] = cases{i}{:};
%!   options = {"Exact", true, "PatchSide", side, "K", k, "MaskA", ma, "MaskB", mb};
%!   if (radius >= 0) options(end + 1:end + 2) = {"MaxOffset", radius}; end
%!   [r, c, e, info] = patchfield_field (a, b, options{:});
%!   D = naive_ssds (a, b, side, k, ma, mb, radius);
%!   assert (info.ssd, D);
%!   assert (isequal (isnan (r), isnan (c), isinf (D)));
%!   % each named patch has the SSD reported
%!   for j = find (! isnan (r(:)))'
%!     [y, x, s] = ind2sub (size (r), j);
%!     d = double (a(y:y+side-1, x:x+side-1, :)) - double (b(r(j):r(j)+side-1, c(j):c(j)+side-1, :));
%!     assert (sum (d(:) .^ 2), info.ssd(j));
%!   end
%! end

%!test
%! % The tool's exact field, with masks and a window, is the MEX's.
%! [rows, cols, ssd] = tool_field (A, B, MA, MB, "--exact -k 2 --max-offset 6");
%! [r, c, e, info] = patchfield_field (A, B, "Exact", true, "K", 2, "MaxOffset", 6, "MaskA", MA, "MaskB", double (MB));
%! check_same (r, c, e, info, rows, cols, ssd);
%! assert (any (isnan (r(:))));
%! % no match touches the hole of B
%! touches = r <= 40 & r + 7 >= 20 & c <= 50 & c + 7 >= 30;
%! assert (! any (touches(:)));

%!test
%! % The tool's default (tiled, refined) field, grey and colour, with masks
%! % and a window or without, given its hash parameters.
%! pairs = {{A, B, [], [], "-k 2", {"K", 2}}, ...
%!          {A, B, MA, MB, "-k 2 --max-offset 10", {"K", 2, "MaskA", MA, "MaskB", MB, "MaxOffset", 10}}, ...
%!          {K, W, [], [], "--four-way -i 3", {"FourWay", true, "Iterations", 3}}};
%! for i = 1:numel (pairs)
%!   [a, b, ma, mb, tool_options, options] = pairs{i}{:};
%!   [rows, cols, ssd, P] = tool_field (a, b, ma, mb, tool_options);
%!   [r, c, e, info] = patchfield_field (a, b, options{:}, "HashWidths", P(1, :), "HashOffsets", P(2:end, :), "Threads", 3);
%!   check_same (r, c, e, info, rows, cols, ssd);
%!   assert (info.hash_widths, P(1, :));
%!   assert (info.hash_offsets, P(2:end, :));
%! end

%!test
%! % With Sequential, the module-chaining driver's field, bit for bit.
%! for options = {{}, {"K", 3, "PatchSide", 4}, {"SameImage", true, "K", 2}}
%!   o = options{1};
%!   [r1, c1, e1, i1] = patchfield_match (A, B, o{:});
%!   [r2, c2, e2, i2] = patchfield_field (A, B, "Sequential", true, o{:});
%!   assert ({r2, c2, e2}, {r1, c1, e1});
%!   assert (i2.hash_offsets, i1.hash_offsets);
%! end

%!test
%! % Outside MaskA, positions cost nothing and report no match; a colour B takes a grey mask.
%! ma = false (size (K, 1), size (K, 2));
%! ma(10:20, 5:30) = true;
%! [r, c, e] = patchfield_field (K, W, "Exact", true, "MaskA", ma, "Threads", 2);
%! computed = ma(1:size (r, 1), 1:size (r, 2));
%! assert (isequal (isnan (r), ! computed));
%! assert (all (isinf (e(! computed))) && all (isfinite (e(computed))));

%!test
%! % The packed form: row, column and SSD of each slot at every pixel of A,
%! % NaN, NaN, Inf where no patch lies or a mask leaves no match.
%! for t = {{A, B, {"K", 2, "MaskA", MA}}, {K, W, {"PatchSide", 4, "Exact", true}}}
%!   [a, b, options] = t{1}{:};
%!   [r, c, e, info] = patchfield_field (a, b, options{:});
%!   [F, info2] = patchfield_field ("packed", a, b, options{:});
%!   [h, w, k] = size (r);
%!   assert (size (F), [size(a)(1:2), 3, k](1:ndims (F)));
%!   assert (squeeze (F(1:h, 1:w, 1, :)), squeeze (r));
%!   assert (squeeze (F(1:h, 1:w, 2, :)), squeeze (c));
%!   assert (squeeze (F(1:h, 1:w, 3, :)), squeeze (info.ssd));
%!   assert (info2.ssd, info.ssd);
%!   outside = true (size (a)(1:2));
%!   outside(1:h, 1:w) = false;
%!   for s = 1:k
%!     assert (all (isnan (F(:, :, 1, s))(outside)) && all (isnan (F(:, :, 2, s))(outside)));
%!     assert (all (isinf (F(:, :, 3, s))(outside)));
%!   end
%! end
%!error <usage: \[field, info\] = patchfield_field \("packed", A, B> [F, info, x] = patchfield_field ("packed", A, B);
%!error <usage: \[field, info\]> patchfield_field ("packed", A);
%!error <MaskA is 64 x 86; it must be 60 x 80, the size of image A> patchfield_field (A, B, "Exact", true, "MaskA", MB);
%!error <MaskB holds NaN> patchfield_field (A, B, "Exact", true, "MaskB", NaN (size (B)));
%!error <MaskB must be a logical or real numeric array> patchfield_field (A, B, "Exact", true, "MaskB", {MB});
%!error <MaxOffset is -1; it must be a whole number from 0 to 65535> patchfield_field (A, B, "Exact", true, "MaxOffset", -1);
%!error <Threads is 2000> patchfield_field (A, B, "Threads", 2000);
%!error <unknown option "Mask"> patchfield_field (A, B, "Mask", MA);
%!error <both must be grey or both colour> patchfield_field (A, K);
%!error <usage> patchfield_field (A);

%!# HashWidths is a vector, HashOffsets a row per iteration; [] leaves either at its default.
%!error <HashOffsets is 3 x 0; it must be Iterations x 4> patchfield_field (A, B, "HashOffsets", zeros (3, 0));
%!error <HashOffsets is 1 x 0; it must be Iterations x 4> patchfield_field (A, B, "HashOffsets", zeros (1, 0));
%!error <HashOffsets is 3 x 0; it must be Iterations x 4> patchfield_plan (A, B, "HashOffsets", zeros (3, 0));
%!error <HashOffsets is 2 x 2 x 2> patchfield_field (A, B, "HashOffsets", zeros (2, 2, 2));
%!error <HashWidths is 3 x 0; it must be a vector of 4 values> patchfield_field (A, B, "HashWidths", zeros (3, 0));
%!error <HashWidths is 2 x 2; it must be a vector of 4 values> patchfield_field (A, B, "HashWidths", [4 4; 2 2]);
%!error <HashOffsets are given for 1 iterations; the run has 2> patchfield_plan (A, B, "HashOffsets", [1 2 3 4]);
%!error <HashOffsets are given for 1 iterations; the run has 2> patchfield_match (A, B, "HashOffsets", [1 2 3 4]);
%!error <HashWidths holds NaN> patchfield_plan (A, B, "HashWidths", [4 NaN 2 2]);
%!error <rows is sparse; it must be full> patchfield_plan ("best", sparse (ones (4, 2)), ones (4, 2), ones (4, 2, "single"), 1);
%!error <hashed is sparse; it must be full> patchfield_plan ("index", sparse (ones (4, 3)), [1 1 1 1], [0 0 0 0], 2);
%!test
%! [~, ~, ~, drawn] = patchfield_field (A, B, "Iterations", 2);
%! [~, ~, ~, unset] = patchfield_field (A, B, "Iterations", 2, "HashWidths", [], "HashOffsets", []);
%! assert ({unset.hash_widths, unset.hash_offsets}, {drawn.hash_widths, drawn.hash_offsets});
%! [~, ~, ~, given] = patchfield_field (A, B, "Iterations", 2, "HashWidths", [3; 1; 2; 5], "HashOffsets", [2 0 0 0; 1 1 2 3]);
%! assert ({given.hash_widths, given.hash_offsets}, {[3 1 2 5], [2 0 0 0; 1 1 2 3]});

%!test
%! % Every option with values of every wrong kind (class, empty and other
%! % shapes, limits, NaN, Inf): each call runs, or is refused with a message
%! % that names the option (FourWay for its former name Rotation).
%! rand ("seed", 18);
%! a = uint8 (255 * rand (24, 26));
%! b = uint8 (255 * rand (22, 25));
%! names = {"PatchSide", "K", "ListLength", "Kernels", "ChromaKernels", "Colour", "TableBits", ...
%!          "Iterations", "Seed", "FourWay", "Rotation", "SameImage", "MinDistance", "HashWidths", ...
%!          "HashOffsets", "InitialRows", "InitialCols", "Exact", "Sequential", "MaxOffset", ...
%!          "Threads", "MaskA", "MaskB"};
%! values = {[], zeros(3, 0), zeros(1, 0), zeros(0, 4), 1, 4, 16, NaN, Inf, -Inf, -1, 0, 0.5, ...
%!           65536, 2^31, 2^32, 1e300, [4 4 2 2], [4 4 2 2]', [4 4; 2 2], zeros(2, 2, 2), ...
%!           [1 2 3 4; 1 2 3 4], int8([1 2 3 4]), true(1, 4), single([NaN 1 1 1]), sparse([1 1 1 1]), ...
%!           sparse(1), {1}, struct("a", 1), @sin, "rgb", ["lu"; "ma"], 1 + 2i, ones(17, 19), ...
%!           ones(17, 19, 2), NaN(17, 19), 30 * ones(17, 19), single(ones(17, 19)), true(17, 19), ...
%!           sparse(ones(17, 19)), zeros(17, 19, 0), ones(9, 11), true(24, 26), NaN(22, 25), ...
%!           int64(ones(22, 25)), sparse(ones(24, 26)), zeros(24, 26, 2)};
%! for module = {"patchfield_field", "patchfield_plan"}
%!   for i = 1:numel (names)
%!     for j = 1:numel (values)
%!       try
%!         if (strcmp (module{1}, "patchfield_field"))
%!           patchfield_field (a, b, names{i}, values{j}, "Threads", 1);
%!         else
%!           patchfield_plan (a, b, names{i}, values{j});
%!         end
%!       catch failure
%!         named = strrep (names{i}, "Rotation", "FourWay");
%!         assert (! isempty (strfind (failure.message, named)), "%s, %s, value %d: %s", ...
%!                 module{1}, names{i}, j, failure.message);
%!       end
%!     end
%!   end
%! end
