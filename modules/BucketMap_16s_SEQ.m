% BucketMap_16s_SEQ  Codebook image of one image by bin-table lookup (int16 indices).
%
%   nCodebookImg32u = BucketMap_16s_SEQ(nBinTable32u, nIndexImg16s)
%
%   Every element of the index image is a 1-based position in the bin table;
%   the codebook image holds the table entry found there:
%   nCodebookImg32u(i) = nBinTable32u(nIndexImg16s(i)). For one image, for
%   instance one frame of a sequence; the codebook image feeds BucketFill_SEQ.
%
%   Arguments
%     nBinTable32u     the bin table, read as 32-bit unsigned words whatever
%                      its class (uint32 in the pipeline: 1-based bin numbers).
%     nIndexImg16s    M x N index image, read as 16-bit signed integers
%                      whatever its class (int16 in the pipeline).
%
%   Output
%     nCodebookImg32u  uint32, M x N (further dimensions folded into N).
%
%   Errors
%     There are no usage or class messages. Refused, with a message naming
%     the argument and the limit: fewer than 2 arguments; an index outside
%     1 to the table length (in 32-bit words); an index image whose elements
%     are narrower than 16 bits or a table narrower than 32 bits; a table or
%     index image that is sparse, a cell, a struct or a function handle.
%
%   Example
%     C = BucketMap_16s_SEQ (uint32 ([3 1 2]), int16 ([1 2; 3 1]));   % uint32 ([3 1; 2 3])
%
%   See also BucketMap_16s, BucketMap_32s, BucketMap_32s_SEQ, BucketFill.
