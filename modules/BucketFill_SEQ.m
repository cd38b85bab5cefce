% BucketFill_SEQ  Fills a hash table in place from a codebook image, with an index base.
%
%   BucketFill_SEQ(nHashTableImg32u, nCodebookImg32u, nTableBits, nRows, nCols,
%                  nCodebookOffset, nIndexBase)
%
%   As BucketFill, but every stored index is i + 1 + nIndexBase (modulo 2^32),
%   so that the pixels of several frames of a sequence can be told apart in
%   one table. With nIndexBase = 0 it fills the table exactly as BucketFill.
%   For every bin, the first entered pixel goes to column 1 and every later
%   one to column 2; the entered pixels are i = R .. (K-1)*R - 1 (0-based),
%   columns 2 to K-1 of an R x K image. Nothing else is written.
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
%                       (BucketMap_16s_SEQ and its sisters).
%     nTableBits        scalar, truncated: 0 to 30; the table has 2^nTableBits rows.
%     nRows, nCols      scalars, truncated, low 16 bits kept: the image's sides.
%     nCodebookOffset   scalar, truncated, low 16 bits kept: added to the
%                       position at which the codebook is read.
%     nIndexBase        scalar, truncated: added to every stored index.
%
%   Errors
%     There are no usage or class messages. Refused before anything is
%     written, with a message naming the argument and the limit: fewer than
%     7 arguments; nTableBits outside 0 to 30; a table with fewer than
%     2*2^nTableBits elements; a codebook shorter than (K-1)*R + offset
%     elements or holding a bin outside 1 to 2^nTableBits among those read;
%     the table and the codebook sharing their data; an empty scalar;
%     a table or codebook that is sparse, a cell, a struct or a function
%     handle, and a scalar that is a cell, a struct or a function handle.
%
%   Example
%     C = uint32 ([1 2 1 2 2 1 1 1 2]);           % frame 2 of 3 x 3 frames
%     T = zeros (2, 2, 'uint32');
%     BucketFill_SEQ (T, C, 1, 3, 3, 0, 9);       % T == uint32 ([15 0; 13 14])
%
%   See also BucketFill, BucketMap_16s_SEQ, BucketMap_32s_SEQ, hash.
