% BucketMap_16s  Codebook images of two images by bin-table lookup (int16 indices).
%
%   [nCodebookImgA32u, nCodebookImgB32u] = BucketMap_16s(nBinTable32u, nIndexImgA16s, nIndexImgB16s)
%
%   Every element of an index image is a 1-based position in the bin table;
%   the codebook image holds the table entry found there:
%   nCodebookImgA32u(i) = nBinTable32u(nIndexImgA16s(i)), and likewise for B.
%   The codebook images feed BucketFill and the candidate searches.
%
%   Arguments
%     nBinTable32u     the bin table, read as 32-bit unsigned words whatever
%                      its class (uint32 in the pipeline: 1-based bin numbers).
%     nIndexImgA16s   M x N index image of A, read as 16-bit signed
%                      integers whatever its class (int16 in the pipeline).
%     nIndexImgB16s   the same for B; its size may differ from A's.
%
%   Outputs
%     nCodebookImgA32u uint32, M x N (further dimensions folded into N) from
%                      the first index image; nCodebookImgB32u from the second.
%                      A caller that asks for one output gets the first only.
%
%   Errors
%     There are no usage or class messages. Refused, with a message naming
%     the argument and the limit: fewer than 3 arguments; an index outside
%     1 to the table length (in 32-bit words); an index image whose elements
%     are narrower than 16 bits or a table narrower than 32 bits; a table or
%     index image that is sparse, a cell, a struct or a function handle.
%
%   Example
%     T = uint32 ([3 1 2]);
%     [A, B] = BucketMap_16s (T, int16 ([1 2; 3 1]), int16 ([3 3 3]));
%     % A == uint32 ([3 1; 2 3]), B == uint32 ([2 2 2])
%
%   See also BucketMap_32s, BucketMap_16s_SEQ, BucketMap_32s_SEQ, BucketFill.
