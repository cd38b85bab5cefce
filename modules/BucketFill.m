% BucketFill  Fills a hash table in place from a codebook image.
%
%   BucketFill(nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, nCols, nCodebookOffset)
%
%   For every bin of the table, the first and the last pixel whose codebook
%   value is that bin. The pixels entered are i = R .. (K-1)*R - 1 (0-based,
%   column-major), with R = nRows and K = nCols: all of columns 2 to K-1 of
%   an R x K image; the first and the last column are left out. Pixel i reads
%   its bin b = nCodebookImg32u(i + nCodebookOffset + 1) and is stored as the
%   1-based index i + 1:
%     the first pixel of bin b    -> nHashTableImg32u(b, 1)
%     every later pixel of bin b  -> nHashTableImg32u(b, 2)  (ends with the last)
%   Nothing else is written: a bin reached by one pixel keeps its column 2, a
%   bin reached by none keeps both; further columns are never touched.
%
%   The table is written IN PLACE: pass an array that no other variable
%   shares (create it right before the call), and no output is returned.
%   The searches (SeedRelay32s_KBest and its sisters) read every entry of a
%   bin that a codebook names and refuse entries that are not pixels of
%   their image: create a table for them with ones (pixel 1 stands in for
%   the entries a fill leaves alone), not with zeros.
%
%   Arguments
%     nHashTableImg32u  uint32, 2^nTableBits x (2 or more): the table, written.
%     nCodebookImg32u   uint32: the codebook image, 1-based bins
%                       (BucketMap_16s and its sisters).
%     nTableBits        scalar, truncated: 0 to 30; the table has 2^nTableBits rows.
%     nRows, nCols      scalars, truncated, low 16 bits kept: the image's sides.
%     nCodebookOffset   scalar, truncated, low 16 bits kept: added to the
%                       position at which the codebook is read (0 normally).
%
%   Errors
%     There are no usage or class messages. Refused before anything is
%     written, with a message naming the argument and the limit: fewer than
%     6 arguments; nTableBits outside 0 to 30; a table with fewer than
%     2*2^nTableBits elements; a codebook shorter than (K-1)*R + offset
%     elements or holding a bin outside 1 to 2^nTableBits among those read;
%     the table and the codebook sharing their data; an empty scalar;
%     a table or codebook that is sparse, a cell, a struct or a function
%     handle, and a scalar that is a cell, a struct or a function handle.
%
%   Example
%     C = uint32 ([1 2 1 2 2 1 1 1 2]);           % a 3 x 3 image, column-major
%     T = zeros (2, 2, 'uint32');
%     BucketFill (T, C, 1, 3, 3, 0);              % enters pixels 3, 4, 5 (0-based)
%     % T == uint32 ([6 0; 4 5]): bin 1 holds pixel 6 (1-based) only,
%     % bin 2 first 4 then 5
%
%   See also BucketFill_SEQ, BucketMap_16s, BucketMap_32s, hash.
