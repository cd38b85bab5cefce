% The candidate-search modules in Octave: in-place passes on arrays made here,
% checked against distances computed from the projections, and the error paths.

%!function s = scene (proj_class, k, single, same)
%!  % A: 7 x 6, B: 8 x 5 (or A itself), 3 projections, 4 bins, n = 2.
%!  rand ("seed", 3); randn ("seed", 3);
%!  s.H = 7; s.W = 6; s.nA = 42;
%!  if (same) s.HB = 7; s.WB = 6; else s.HB = 8; s.WB = 5; end
%!  s.nB = s.HB * s.WB;
%!  s.PA = cast (round (20 * randn (3, s.nA)), proj_class);
%!  s.cbA = uint32 (randi (4, s.H, s.W));
%!  if (same)
%!    s.PB = s.PA; s.cbB = s.cbA;
%!  else
%!    s.PB = cast (round (20 * randn (3, s.nB)), proj_class);
%!    s.cbB = uint32 (randi (4, s.HB, s.WB));
%!  end
%!  s.tA = uint32 (randi (s.nA, 4, 2));
%!  s.tB = uint32 (randi (s.nB, 4, 2));
%!  if (same) s.tB = s.tA; end
%!  if (single)
%!    s.err = repmat (intmax ("uint32"), s.H, s.W);
%!    s.map = uint32 (randi ([0, s.nB - 1], s.H, s.W));
%!  else
%!    s.err = repmat (intmax ("uint32"), k, s.nA);
%!    s.map = uint32 (randi ([0, s.nB - 1], k, s.nA));
%!  end
%!  s.seq = zeros (3, 1, "uint16");
%!endfunction

%!function d = true_distance (s, p, m)
%!  d = sum ((double (s.PA(:, p + 1)) - double (s.PB(:, m + 1))) .^ 2);
%!endfunction

%!function check_passes (name, proj_class, k, single, same, extra)
%!  s = scene (proj_class, k, single, same);
%!  err = s.err; map = s.map;
%!  worst = double (max (reshape (err, k, []), [], 1));
%!  for pass = 1:4
%!    args = {err, map, s.PA, s.PB, s.cbA, s.cbB, s.tA, s.tB, uint16(2), s.seq, s.seq, mod(pass, 2) == 1};
%!    if (! single) args{end + 1} = uint32 (k); end
%!    args = [args, extra];
%!    feval (name, args{:});
%!    % The module wrote into err and map themselves: args holds the same arrays.
%!    err = args{1}; map = args{2};
%!    E = double (reshape (err, k, [])); M = double (reshape (map, k, []));
%!    new_worst = max (E, [], 1);
%!    assert (all (new_worst <= worst), "%s: a largest error grew", name);
%!    worst = new_worst;
%!    for p = 0:s.nA - 1
%!      for i = 1:k
%!        if (E(i, p + 1) != double (intmax ("uint32")))
%!          assert (E(i, p + 1), true_distance (s, p, M(i, p + 1)));
%!        end
%!      end
%!    end
%!  end
%!  assert (any (err(:) != intmax ("uint32")), "%s found nothing", name);
%!endfunction

%!test check_passes ("SeedRelay16s_KBest", "int16", 3, false, false, {});
%!test check_passes ("SeedRelay32s_KBest", "int32", 2, false, false, {});
%!test check_passes ("SeedRelay16s_KBest_Self", "int16", 2, false, true, {});
%!test check_passes ("SeedRelay32s_KBest_Self", "int32", 3, false, true, {});
%!test check_passes ("SeedRelay16s_KBest_Turn", "int16", 2, false, false, {});
%!test check_passes ("SeedRelay16s_KBest_Turn_Dist", "int16", 2, false, true, {2});
%!test check_passes ("SeedRelay32s_Best", "int32", 1, true, false, {});
%!test check_passes ("SeedRelay16s_Best_Turn", "int16", 1, true, false, {});
%!test check_passes ("SeedRelay16s_Best_Turn_Dist", "int16", 1, true, true, {int8(2)});

%!test
%! % In place: the caller's own arrays change; the pixel in row 1 of the last
%! % column and the one in the last row of column 1 are never visited.
%! s = scene ("int32", 1, true, false);
%! err = s.err; map = s.map;
%! SeedRelay32s_Best (err, map, s.PA, s.PB, s.cbA, s.cbB, s.tA, s.tB, uint16 (2), s.seq, s.seq, true);
%! SeedRelay32s_Best (err, map, s.PA, s.PB, s.cbA, s.cbB, s.tA, s.tB, uint16 (2), s.seq, s.seq, false);
%! assert (nnz (err != intmax ("uint32")) >= 38);
%! assert (err(1, end), intmax ("uint32"));
%! assert (err(end, 1), intmax ("uint32"));
%! assert (map(1, end), s.map(1, end));

%!test
%! % The exclusion radius: within one image and with R = 1 no pixel keeps itself.
%! s = scene ("int16", 1, true, true);
%! err = s.err; map = s.map;
%! for pass = 1:4
%!   SeedRelay16s_Best_Turn_Dist (err, map, s.PA, s.PA, s.cbA, s.cbA, s.tA, s.tA, uint16 (2), s.seq, s.seq, mod (pass, 2) == 1, 1.5);
%! end
%! visited = err != intmax ("uint32");
%! self = reshape (0:41, 7, 6);
%! assert (! any (map(visited) == self(visited)));

%!shared s, usageK, usage1, cls
%! s = scene ("int16", 2, false, false);
%! % fail() matches a regular expression: fragments of the usage lines.
%! usageK = "Usage: SeedRelay16s\\(nBestErrorsImg32u, .*, bDownwardFlag, kOfKNN\\)\\);";
%! usage1 = "Usage: SeedRelay16s\\(nBestErrorsImg32u, .*, nSequencyLevels16u, bDownwardFlag\\)\\);";
%! cls = "Input best errors image must be a uint32 matrix";

%!test
%! % Wrong counts, an output, wrong classes, in the order of the tests.
%! a = {s.err, s.map, s.PA, s.PB, s.cbA, s.cbB, s.tA, s.tB, uint16(2), s.seq, s.seq, true, uint32(2)};
%! fail ("SeedRelay16s_KBest (a{1:12})", usageK);
%! fail ("x = SeedRelay16s_KBest (a{:})", usageK);
%! fail ("SeedRelay16s_KBest_Turn_Dist (a{:})", usageK);
%! fail ("SeedRelay16s_Best_Turn (a{:})", usage1);
%! for i = 1:13
%!   b = a; b{i} = double (b{i});
%!   fail ("SeedRelay16s_KBest (b{:})", cls);
%! end
%! b = a; b{3} = int32 (b{3}); b{4} = int32 (b{4});
%! fail ("SeedRelay16s_KBest (b{:})", cls);
%! b{1} = uint32 (double (s.err)); b{2} = uint32 (double (s.map));  % arrays of this test alone
%! SeedRelay32s_KBest (b{:});
%! assert (any (b{1}(:) != s.err(:)));
%! b = a; b{13} = uint16 (2);
%! fail ("SeedRelay16s_KBest (b{:})", cls);
%! b = a; b{4} = b{4}(1:2, :);
%! fail ("SeedRelay16s_KBest (b{:})", "Number of projection images for input and target images must be the same!");
%! b = a; b{10} = zeros (1, 3, "uint16");
%! fail ("SeedRelay16s_KBest (b{:})", "must be column vectors!");
%! b = a(1:12); b{1} = s.err(1, :); b{2} = s.map(1, :); b{10} = zeros (1, 3, "uint16");
%! SeedRelay16s_Best_Turn (b{:});

%!test
%! % Refused calls name the argument and leave the k-lists untouched.
%! a = {s.err, s.map, s.PA, s.PB, s.cbA, s.cbB, s.tA, s.tB, uint16(2), s.seq, s.seq, true, uint32(2)};
%! cases = {13, uint32(0), "kOfKNN is 0";
%!          2, s.map(:, 1:end-1), "nBestMapping32u has 82 elements";
%!          2, s.map + 1000, "nBestMapping32u\\(1\\) is";
%!          5, s.cbA * 0, "nCodebookImgA32u\\(1\\) is 0";
%!          7, zeros(4, 2, "uint32"), "nHashTableImgA32u\\(";
%!          8, ones(5, 2, "uint32"), "nHashTableImgB32u has 5 rows";
%!          9, uint16(3), "nHashTableImgA32u has 2 columns; nHashsNoe16u = 3"};
%! for c = 1:rows (cases)
%!   b = a; b{cases{c, 1}} = cases{c, 2};
%!   err0 = uint32 (double (b{1})); map0 = uint32 (double (b{2}));
%!   try
%!     SeedRelay16s_KBest (b{:});
%!     error ("accepted: %s", cases{c, 3});
%!   catch e
%!     assert (! isempty (regexp (e.message, cases{c, 3}, "once")), e.message);
%!   end
%!   assert (isequal (b{1}, err0) && isequal (b{2}, map0));
%! end
%! fail ("SeedRelay16s_KBest_Self (a{:})", "one pixel grid");

%!test
%! % The help text sits beside every module.
%! for name = {"SeedRelay16s_KBest", "SeedRelay32s_KBest", "SeedRelay16s_KBest_Self", ...
%!             "SeedRelay32s_KBest_Self", "SeedRelay16s_KBest_Turn", "SeedRelay16s_KBest_Turn_Dist", ...
%!             "SeedRelay32s_Best", "SeedRelay16s_Best_Turn", "SeedRelay16s_Best_Turn_Dist"}
%!   assert (! isempty (strfind (help (name{1}), [name{1} "(nBestErrorsImg32u"])));
%! end

%!test
%! % One array for a k-list and another argument is refused before any write;
%! % one stack, codebook and table as A and B is the same-image call.
%! E = uint32 ([4 4 4 4]); M = uint32 ([0 1 2 3]); P = int16 (zeros (1, 4)); T = uint32 ([1; 1]);
%! fail ("SeedRelay16s_KBest (E, M, P, P, uint32 ([1 1 1 1]), E, T, T, uint16 (1), uint16 (0), uint16 (0), true, uint32 (1))", ...
%!       "nBestErrorsImg32u and nCodebookImgB32u share their data; pass two arrays");
%! fail ("SeedRelay16s_KBest (E, M, P, P, uint32 ([1 1 1 1]), M, T, T, uint16 (1), uint16 (0), uint16 (0), true, uint32 (1))", ...
%!       "nBestMapping32u and nCodebookImgB32u share their data; pass two arrays");
%! fail ("SeedRelay32s_Best (E, E, int32 (P), int32 (P), uint32 ([1 1 1 1]), uint32 ([1 1 1 1]), T, T, uint16 (1), uint16 (0), uint16 (0), true)", ...
%!       "nBestErrorsImg32u and nBestMapping32u share their data; pass two arrays");
%! assert (E, uint32 ([4 4 4 4]));
%! s = scene ("int16", 2, false, true);
%! SeedRelay16s_KBest_Self (s.err, s.map, s.PA, s.PA, s.cbA, s.cbA, s.tA, s.tA, uint16 (2), s.seq, s.seq, true, uint32 (2));
%! assert (any (s.err(:) != intmax ("uint32")));

%!error <bDownwardFlag is sparse; it must be full> SeedRelay32s_Best (uint32 (0), uint32 (0), int32 (0), int32 (0), uint32 (1), uint32 (1), uint32 ([1; 1]), uint32 ([1; 1]), uint16 (1), uint16 (0), uint16 (0), sparse (true))
