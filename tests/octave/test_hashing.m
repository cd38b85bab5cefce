% Hash-coding modules in Octave: BucketMap against indexing, BucketFill
% against a loop, hash against the f(0), f(1) values and an Octave version
% of two of its functions.

%!test
%! T = uint32 ([5 9 2 7 1]);
%! A = int16 (randi (5, 6, 4, 2));
%! B = int16 (randi (5, 3, 7));
%! [CA, CB] = BucketMap_16s (T, A, B);
%! assert (CA, reshape (T(A), 6, 8));
%! assert (CB, T(B));
%! [CA, CB] = BucketMap_32s (T, int32 (A), int32 (B));
%! assert (CA, reshape (T(A), 6, 8));
%! assert (BucketMap_16s_SEQ (T, B), T(B));
%! assert (BucketMap_32s_SEQ (T, int32 (B)), T(B));
%! assert (class (BucketMap_32s_SEQ (T, zeros (0, 3, "int32"))), "uint32");
%! assert (size (BucketMap_32s_SEQ (T, zeros (0, 3, "int32"))), [0 3]);

%!error <BucketMap_16s needs 3 arguments> [a, b] = BucketMap_16s (uint32 (1), int16 (1))
%!error <nIndexImg32s holds 6 at element 2; positions must lie between 1 and 5> c = BucketMap_32s_SEQ (uint32 (1:5), int32 ([1 6]))
%!error <nIndexImgA16s holds 0> [a, b] = BucketMap_16s (uint32 (1:5), int16 (0), int16 (1))

%!function T = fill_reference (T, C, bits, R, K, off, base)
%!  % Column 1 gets the first entered pixel of a bin, column 2 every later one.
%!  seen = false (2^bits, 1);
%!  for i = R:(K-1)*R-1
%!    b = C(i + off + 1);
%!    T(b, 1 + seen(b)) = i + 1 + base;
%!    seen(b) = true;
%!  end
%!endfunction

%!test
%! C = uint32 (randi (8, 10, 12));
%! T0 = uint32 (randi (1000, 8, 3));
%! T = T0 + 0;   % a table of its own, written in place
%! BucketFill (T, C, 3, 10, 12, 0);
%! assert (T, fill_reference (T0, C, 3, 10, 12, 0, 0));
%! T = T0 + 0;
%! BucketFill (T, C, 3, 10, 11, 7);
%! assert (T, fill_reference (T0, C, 3, 10, 11, 7, 0));
%! T = T0 + 0;
%! BucketFill_SEQ (T, C, 3, 10, 12, 0, 1200);
%! assert (T, fill_reference (T0, C, 3, 10, 12, 0, 1200));
%! T = T0 + 0;
%! BucketFill (T, C, 3, 10, 2, 0);   % two columns: nothing is entered
%! assert (T, T0);

%!test
%! % A refused fill leaves the table as it was.
%! C = uint32 ([1 2 3 1 2 3]);
%! T = zeros (2, 2, "uint32");
%! try
%!   BucketFill (T, C, 1, 2, 3, 0);
%!   error ("not refused");
%! catch err
%!   assert (! isempty (strfind (err.message, "nCodebookImg32u holds 3 at element 3; bins must lie between 1 and 2")));
%! end
%! assert (T, zeros (2, 2, "uint32"));

%!error <nTableBits is 31; it must lie between 0 and 30> BucketFill (zeros (2, 2, "uint32"), uint32 (1), 31, 1, 1, 0)
%!error <nHashTableImg32u has 4 elements; a table of 2\^2 bins needs at least 8> BucketFill (zeros (2, 2, "uint32"), uint32 (ones (4)), 2, 4, 4, 0)
%!error <BucketFill_SEQ needs 7 arguments> BucketFill_SEQ (zeros (2, 2, "uint32"), uint32 (1), 1, 1, 1, 0)

%!function h = hash6_reference (x)
%!  % The three-step xor-constant hash on doubles, modulo 2^32.
%!  a = double (x);
%!  a = bitxor (a, floor (a / 2^4));
%!  a = mod (bitxor (a, hex2dec ("deadbeef")) + mod (a * 2^5, 2^32), 2^32);
%!  h = bitxor (a, floor (a / 2^11));
%!endfunction

%!function h = hash5_reference (x)
%!  a = double (x);
%!  a = mod (bitxor (a, hex2dec ("deadbeef")) + mod (a * 2^4, 2^32), 2^32);
%!  a = bitxor (a, floor (a / 2^10));
%!  a = mod (a + mod (a * 2^7, 2^32), 2^32);
%!  h = bitxor (a, floor (a / 2^13));
%!endfunction

%!test
%! f01 = {1, "c0a9496a", "27922c9d"; 2, "6b4ed927", "b48681b6"; 3, "0", "c2b73583";
%!        4, "4636b9c9", "62baf5a0"; 5, "2ba588a6", "2ba58337"; 6, "deb66b58", "deb66ab9"};
%! for r = 1:rows (f01)
%!   expected = uint32 (mod (hex2dec (f01(r, 2:3)'), 2^31));
%!   assert (hash (uint32 ([0 1]), f01{r, 1}, 31), expected');
%!   if (f01{r, 1} >= 2 && f01{r, 1} <= 4)
%!     assert (hash (uint32 ([0 1]), f01{r, 1} + 5, 31), expected');
%!   end
%! end
%! x = uint32 (randi (2^32 - 1, 7, 9));
%! assert (hash (x, 6, 20), uint32 (mod (hash6_reference (x), 2^20)));
%! assert (hash (x, 5.99, 13), uint32 (mod (hash5_reference (x), 2^13)));
%! assert (hash (x, 2, 0), zeros (7, 9, "uint32"));
%! assert (hash (zeros (0, 2, "uint32"), 1, 8), zeros (0, 2, "uint32"));

%!error <selector is 10; it must lie between 1 and 9> h = hash (uint32 (1), 10, 8)
%!error <nBits is 32; it must lie between 0 and 31> h = hash (uint32 (1), 1, 32)
%!error <hash needs 3 arguments> h = hash (uint32 (1), 1)

%!test
%! for name = {"BucketMap_16s", "BucketMap_32s", "BucketMap_16s_SEQ", "BucketMap_32s_SEQ", "BucketFill", "BucketFill_SEQ", "hash"}
%!   assert (! isempty (strfind (help (name{1}), [name{1} "("])));
%! end

% Sparse arrays, cells, structs and function handles hold no elements to read.
%!error <values is sparse; it must be full> hash (sparse (2000, 2000), 1, 8)
%!error <values is a cell array; it must be a numeric array> hash ({1, 2, 3, 4}, 1, 31)
%!error <values is a function handle; it must be a numeric array> hash (@sin, 1, 31)
%!error <nBits is a struct array; it must be a numeric scalar> hash (uint32 (1), 1, struct ("a", 1))
%!error <nBinTable32u is sparse; it must be full> c = BucketMap_32s_SEQ (sparse (1, 100000), int32 (100000))
%!error <nHashTableImg32u is sparse; it must be full> BucketFill (sparse (4, 2), uint32 ([1 2 3 4 1 2 3 4 1 2 3 4]), 2, 3, 4, 0)
%!error <nHashTableImg32u is a cell array; it must be a numeric array> BucketFill (cell (2, 2), uint32 (ones (1, 9)), 0, 3, 3, 0)
%!error <nTableBits is a cell array; it must be a numeric scalar> BucketFill (zeros (2, 2, "uint32"), uint32 (1), {1}, 1, 1, 0)
%!assert (hash (int32 ([0 1]), 1, 31), hash (uint32 ([0 1]), 1, 31))
