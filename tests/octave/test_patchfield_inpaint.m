% patchfield_inpaint: the pixels it keeps, the same fill as the tool's
% patchfield inpaint, its mask rules and its refusals.

%!test
%! [~, ~, K] = image_crops ();
%! hole = false (rows (K), columns (K));
%! hole(15:30, 20:38) = true;
%! [filled, info] = patchfield_inpaint (K, hole, "Threads", 2);
%! assert (class (filled), "uint8");
%! assert (size (filled), size (K));
%! keep = repmat (! hole, [1 1 3]);
%! assert (filled(keep), K(keep));
%! assert (any (filled(! keep) != K(! keep)));
%! assert (info.hole_pixels, nnz (hole));
%! assert (info.patch_side, 8);
%! % The same with one thread, and with a mask of other nonzero values.
%! assert (patchfield_inpaint (K, 7 * double (hole), "threads", 1), filled);

%!test
%! % The tool's fill, byte for byte.
%! [A] = image_crops ();
%! hole = zeros (size (A), "uint8");
%! hole(20:32, 30:45) = 255;
%! folder = tempname ();
%! mkdir (folder);
%! imwrite (A, fullfile (folder, "a.png"));
%! imwrite (hole, fullfile (folder, "hole.png"));
%! out = fullfile (folder, "out.png");
%! [status, text] = system (sprintf ("'%s' inpaint '%s' '%s' -o '%s' -q --patch 4", getenv ("PATCHFIELD_TOOL"), ...
%!                                   fullfile (folder, "a.png"), fullfile (folder, "hole.png"), out));
%! assert (status, 0, text);
%! assert (patchfield_inpaint (A, hole, "PatchSide", 4), imread (out));
%! confirm_recursive_rmdir (false, "local");
%! rmdir (folder, "s");

%!test
%! [A] = image_crops ();
%! assert (patchfield_inpaint (A, false (size (A))), A);
%! [~, info] = patchfield_inpaint (A, A > 250 | (1:rows (A))' == 30, "PatchSide", 15);
%! assert (info.patch_side, 16);
%! assert (! isempty (strfind (info.notice, "using 16")));

%!error <mask is 3 x 3; it must be 60 x 80> patchfield_inpaint (image_crops (), false (3))
%!error <every one of the 4800 pixels> patchfield_inpaint (image_crops (), true (60, 80))
%!error <must not be empty> patchfield_inpaint (zeros (0, 0, "uint8"), false (0, 0))
%!error <must be of class uint8> patchfield_inpaint (double (image_crops ()), false (60, 80))
%!error <Levels is 13> patchfield_inpaint (image_crops (), false (60, 80), "Levels", 13)
%!error <unknown option "Radius"> patchfield_inpaint (image_crops (), false (60, 80), "Radius", 3)
%!error <SourceMask is 2 x 2> patchfield_inpaint (image_crops (), false (60, 80), "SourceMask", true (2))
