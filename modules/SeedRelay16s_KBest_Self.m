% SeedRelay16s_KBest_Self  One k-best search pass within one image, int16.
%
%   SeedRelay16s_KBest_Self(nBestErrorsImg32u, nBestMapping32u,
%       nCurrFiltImgs_A16s, nCurrFiltImgs_B16s, nCodebookImgA32u,
%       nCodebookImgB32u, nHashTableImgA32u, nHashTableImgB32u,
%       nHashsNoe16u, nSequencyOrder16u, nSequencyLevels16u,
%       bDownwardFlag, kOfKNN)
%
%   Improves, in place, the k best matches in an image B of every patch of an
%   image A, by one scan pass over A. A downward pass visits columns 2 to end
%   and, within each, rows 2 to end in increasing order; an upward pass visits
%   columns end-1 down to 1 and rows end-1 down to 1. Each visited pixel
%   tries, in this order: the pixels of B listed in its bin of B's hash table;
%   the matches of the pixels of A listed in its bin of A's table; the matches
%   of its left and upper neighbours (right and lower in an upward pass),
%   moved one step on; each moved match is followed by the pixels of its bin
%   in B; last, the matches of its own matches (within one image these are
%   candidates too, and p itself is never offered by them). A candidate is
%   taken when its squared distance is at most the largest error of the list,
%   equal distances included. A candidate that enters takes slot 1, and the
%   entry it moves from there takes the slot of the largest error; a candidate
%   already in the list is skipped. The distance test stops as soon as the
%   candidate cannot win. Call it again and again with bDownwardFlag
%   alternating: good matches travel along the scan.
%
%   Pass one image as both A and B (its projections, codebook and hash table
%   twice); A and B must be on one pixel grid.
%
%   Arguments (A has nA = H*W pixels, B has nB)
%     nBestErrorsImg32u   uint32, k x nA: squared distances of the matches;
%                         read and updated in place.
%     nBestMapping32u     uint32, k x nA: the matches, 0-based linear indices
%                         of B (0 to nB-1); read and updated in place.
%     nCurrFiltImgs_A16s  int16, nProj x nA: the nProj >= 1 projections of
%                         every patch of A, one column per pixel (column-major
%                         pixel order).
%     nCurrFiltImgs_B16s  int16, nProj x nB: the same for B, with as many rows.
%     nCodebookImgA32u    uint32, H x W: the 1-based hash bin of every pixel of
%                         A; its size gives A's size.
%     nCodebookImgB32u    uint32, HB x WB: the bins of B; its size gives B's
%                         size, nB = HB*WB.
%     nHashTableImgA32u   uint32, nBins x (at least max(n,1)) columns: per bin,
%                         1-based pixel indices of A (BucketFill).
%     nHashTableImgB32u   uint32, nBins x (at least max(n,1)): the same for B.
%     nHashsNoe16u        uint16 scalar n: table entries tried per bin (0 tries
%                         one).
%     nSequencyOrder16u   uint16 column vector: not used by the search.
%     nSequencyLevels16u  uint16 column vector: not used by the search.
%     bDownwardFlag       logical: true for a downward pass, false for an
%                         upward one.
%     kOfKNN              uint32 scalar k >= 1: matches kept per pixel.
%
%   Results
%     Nothing is returned: nBestErrorsImg32u and nBestMapping32u change in
%     place, and every variable that shares them (y = x) sees the change: pass
%     arrays that the driver alone holds. A slot's error is the sum over the
%     projections of (a - b)^2, exact for int16 projections and modulo 2^32
%     for int32. Initialise the errors with the true distances of the initial
%     matches, or with intmax("uint32") to take the first candidate.
%
%   Errors
%     A wrong number of inputs or any output gives the usage line "Usage:
%     SeedRelay16s(..., kOfKNN));" (the same in every member); an argument of
%     the wrong class gives "Input best errors image must be a uint32 matrix,
%     ..."; stacks with different row counts give "Number of projection images
%     for input and target images must be the same!"; sequency arrays of more
%     than one column give "Input sequency order of GCK kernels and sequency
%     levels of GCK kernels must be column vectors!".
%
%     These texts are fixed, word for word, for the callers that match
%     them: the classes that the class message names for the stacks, n and
%     the sequency vectors are not the ones tested; those under Arguments
%     are (plain matrices, no cell arrays; uint16 for n and the sequency
%     vectors).
%
%     A list that is also passed for another array argument, or that shares
%     data with one, is refused before anything changes, for instance
%     "nBestErrorsImg32u and nCodebookImgB32u share their data; pass two
%     arrays". One stack, codebook and table passed as both A and B is read
%     only and accepted. A sparse bDownwardFlag is refused.
%
%     Calls that would read or write outside an array are refused before
%     anything changes, with a message naming the argument and the limit: k =
%     0, lists shorter than k*nA, no projections, stacks not covering A or B,
%     tables with different row counts or fewer than max(n,1) columns, bins
%     outside 1..nBins, table entries of bins that a codebook names which are
%     not 1-based pixels of their image, matches outside 0..nB-1, A and B not
%     on one grid. Bins that no pixel reached keep the table's initial values,
%     so fill the tables into arrays initialised with a valid index (ones)
%     rather than zeros. A moved match that leaves B is skipped together with
%     its bin.
%
%   Example
%     P = int16 (randi ([-20 20], 3, 48));     % 6 x 8 image, 3 projections
%     cb = ones (6, 8, 'uint32');  tab = uint32 ([1 48]);   % one bin
%     k = 2;  err = repmat (intmax ('uint32'), k, 48);
%     map = uint32 (randi ([0 47], k, 48));
%     s = zeros (3, 1, 'uint16');
%     for pass = 1:4
%       SeedRelay16s_KBest_Self (err, map, P, P, cb, cb, tab, tab, ...
%           uint16 (2), s, s, mod (pass, 2) == 1, uint32 (k));
%     end
%
%   See also SeedRelay32s_KBest_Self, SeedRelay16s_KBest,
%     SeedRelay16s_KBest_Turn_Dist.
