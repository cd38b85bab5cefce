% patchfield_inpaint  Fill the hole of a mask from the rest of the image (patch-based completion).
%
%   filled = patchfield_inpaint(image, mask)
%   [filled, info] = patchfield_inpaint(image, mask, name, value, ...)
%
%   Every pixel where mask is nonzero is rebuilt from patches of the rest
%   of the image by multi-scale search and vote (Wexler, Shechtman and
%   Irani): from a coarse copy of the image up to the full size, the field
%   of every patch touching the hole to the patches of the known region,
%   then every hole pixel the weighted mean of the matched pixels laid on
%   it. Every pixel outside the hole keeps its value; the result depends on
%   the seed, not on the threads. The same completion as the patchfield
%   tool's "patchfield inpaint" and Python's patchfield.inpaint.
%
%   Arguments
%     image        uint8, M x N (grey) or M x N x 3 (colour)
%     mask         logical or real numeric, M x N: nonzero = hole (any
%                  nonzero value); no nonzero value gives the image back
%     name, value  names are case-insensitive:
%       'PatchSide'   patch side (default 8); the field has kernels for 4,
%                     8 and 16, and another side is replaced by the nearest
%                     of them (halfway: the larger one), said in info.notice
%       'Levels'      pyramid levels, 1 to 12 (default 0: halve while 12
%                     patches fit across the shorter side)
%       'Iterations'  search-and-vote rounds of each level, 1 to 100
%                     (default 0: 4); the full-size level then ends with
%                     6 rounds in which each patch's best match alone votes
%       'K'           matches of each patch that vote, 1 to 8 (default 4)
%       'Seed'        seeds the field's hash offsets (default 1)
%       'Threads'     threads (default 0: OMP_NUM_THREADS, else every
%                     processor); the result does not depend on it
%       'SourceMask'  logical or real numeric, M x N: nonzero pixels are
%                     never copied from
%
%   Outputs
%     filled       uint8, the size of image
%     info         struct: patch_side, levels, k, hole_pixels,
%                  source_pixels, objective (the mean patch SSD per pixel
%                  and channel of the last round of each level, coarsest
%                  first), notice ('' or what was changed)
%
%   Errors
%     An image that is not uint8 M x N or M x N x 3, smaller than a patch or
%     whose every pixel is in the hole; a mask that is not the image's
%     M x N or holds NaN; a known region holding no whole patch to copy
%     from (said in pixels); an option out of range or unknown. Each names
%     the argument and its limit, and nothing is returned.
%
%   Example
%     [u, v] = meshgrid (1:80, 1:70);
%     image = uint8 (100 + 50 * sin (u / 3) + 40 * cos (v / 4));
%     hole = false (size (image));
%     hole(30:40, 35:50) = true;
%     filled = patchfield_inpaint (image, hole);
%     isequal (filled(~hole), image(~hole))   % true
%
%   See also patchfield_field, patchfield_rebuild.
