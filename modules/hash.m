% hash  A 32-bit integer hash function on every element, keeping the low bits.
%
%   hashed = hash(values, selector, nBits)
%
%   hashed(i) = f(values(i)) AND (2^nBits - 1), with f chosen by selector:
%     1     multiplicative shift hash (Thomas Wang's, multiplier 0x27d4eb2d)
%     2, 7  six-step add/xor hash (Robert Jenkins' 32-bit integer hash)
%     3, 8  seven-step subtract/xor shift hash
%     4, 9  six-step complement-add shift hash
%     5     four-step xor-constant hash
%     6     three-step xor-constant hash
%   on unsigned 32-bit words (wrapping arithmetic, logical shifts). The
%   results run from 0 to 2^nBits - 1: the 0-based rows of a hash table with
%   2^nBits rows.
%
%   Arguments
%     values    M x N array, read as 32-bit unsigned words (uint32 or int32;
%               the first M*N words of the data of any other class, so a
%               double array gives meaningless results).
%     selector  scalar, truncated toward zero (2.9 acts as 2): 1 to 9.
%     nBits     scalar, truncated toward zero: 0 to 31 (0 gives all zeros,
%               31 keeps all but the top bit). Values outside 0 to 31 are
%               refused, not reduced to their low five bits.
%
%   Output
%     hashed    uint32, M x N (further dimensions folded into N).
%
%   Errors
%     There are no usage or class messages. Refused with a message naming
%     the argument and the limit: fewer than 3 arguments, a selector outside
%     1 to 9, nBits outside 0 to 31, values with elements narrower than 32
%     bits, an empty selector or nBits; values that are sparse, a cell, a
%     struct or a function handle, and a selector or nBits that is a cell, a
%     struct or a function handle. Any numeric class is read as 32-bit words.
%
%   Example
%     h = hash (uint32 ([0 1]), 1, 31);   % 0x40a9496a and 0x27922c9d
%
%   The name
%     The module's name is fixed, and it shadows Octave's built-in hash:
%     Octave warns when the module's folder is added to the path, and
%     hash ('md5', 'abc') reaches this module (and is refused) until the
%     folder leaves the path again (rmpath, or pkg unload patchfield). The
%     Octave package silences that one warning when it loads.
%
%   See also BucketFill, BucketMap_16s.
