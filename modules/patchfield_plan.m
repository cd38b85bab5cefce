% patchfield_plan  The plan of a matching run, as the native pipeline makes it.
%
%   plan = patchfield_plan(A, B)
%   plan = patchfield_plan(A, B, name, value, ...)
%   plan = patchfield_plan(A, [], 'SameImage', true, ...)
%   index = patchfield_plan('index', hashed, hash_widths, offsets, level_bits)
%   [rows, cols, err] = patchfield_plan('best', rows, cols, err, K)
%   [mapping, errors] = patchfield_plan('warm', stackA, stackB, A, B, name, value, ...)
%
%   Everything that the matching pipeline (the C++ match() and the
%   patchfield tool) decides before it searches, for a caller that chains
%   the modules itself: patchfield_match follows it step by step and so
%   gives the pipeline's field, bit for bit. The random hash offsets are
%   drawn from 'Seed' by the pipeline's own generator; no random generator
%   of the host is used.
%
%   Arguments
%     A, B         uint8 images, both M x N (grey) or both M x N x 3 (colour);
%                  B is ignored (and may be []) with 'SameImage'.
%     name, value  the options of patchfield_match (names case-insensitive):
%                  'PatchSide', 'K', 'ListLength', 'Kernels', 'ChromaKernels',
%                  'Colour' ('luma' or 'rgb'), 'TableBits', 'Iterations',
%                  'Seed', 'FourWay' (or its former name 'Rotation'),
%                  'SameImage', 'MinDistance',
%                  'HashWidths' (4 values), 'HashOffsets' (Iterations x 4),
%                  'InitialRows', 'InitialCols' (the warm start, checked as
%                  patchfield_match takes it).
%
%   Output: a structure with the fields
%     patch_side, k, list_length, kernels, chroma_kernels, colour, table_bits,
%     iterations, seed, four_way, same_image, min_distance
%                      the options, every default resolved for these images
%     channel_kernels  kernels projected per channel
%     planes_a, planes_b  uint8, the planes that are projected (the image, or
%                      a luma and two chroma planes); planes_b is empty with
%                      'SameImage'
%     steps            per kernel, the arguments of its Gray-code step:
%                      [source kernel (1-based), bCurAlphaPos, nDelta,
%                      bHorizMovement]; row 1 (the box kernel) is zero
%     projection_class, box_module, step_module
%                      'int16' with BoxProj8u16s and StepProj16s_Luma_C3_V2
%                      (sides 4 and 8), or the int32 modules (side 16)
%     canvas_size_a, canvas_size_b  [rows columns] of each plane's zero canvas
%     image_offset     [row column] of the canvas where the plane's pixel (1, 1) lies
%     positions_a, positions_b  [rows columns] of patch positions
%     hash_widths      1 x 4 quantisation steps of the hashed projections
%                      (the first 4 rows of the projection stack)
%     hash_offsets     iterations x 4 offsets
%     level_bits       digits per hashed projection: the index of a patch is
%                      1 + sum(mod(floor((P + offset) ./ width), 2^level_bits)
%                      .* 2.^(level_bits * (0:3)'))
%     hash_selector    the selector of hash for the bin table
%     entries_per_bin  columns of each hash table
%     empty_bins_a, empty_bins_b  uint32, per bin, the 1-based patch that a
%                      bin no patch entered holds (a bin entered once repeats
%                      its entry)
%     initial_matches  uint32, per patch position of A, the 0-based position
%                      of B that every slot of its list starts at
%     search_module    the SeedRelay member that serves the options
%     search_single_best  the member reads A's size from the errors and takes
%                      no list length
%     search_reads_min_distance  the member takes the minimum distance last
%     cost_module      MapCost_Grey_C1 or MapCost_C3
%
%   The forms with 'index', 'warm' and 'best' are the steps of a run that
%   no module performs, as the pipeline performs them. 'index' quantises the
%   4 hashed projections of N patches (4 x N, the first rows of a projection
%   stack) with one iteration's widths and offsets (1 x 4 each) into their
%   1-based bin-table positions, int32 1 x N (see level_bits below).
%   'best' is the run's last step: from the L slots of each
%   position's list measured on the pixels (L x N rows and columns of B as
%   double, errors as single), the K best distinct matches, by error, then
%   column, then row; a list with fewer than K distinct matches repeats its
%   last one. The outputs are K x N.
%   'warm' gives the lists the search starts from, uint32 L x N for the N
%   patch positions of A and the list length L, with the plan's A, B and
%   options: every slot at initial_matches with the error 2^32 - 1, then,
%   with 'InitialRows' and 'InitialCols', the pipeline's warm start: slot s
%   of a position takes the initial slot s (s up to L) when it names a patch
%   of B that 'SameImage' with 'MinDistance' does not refuse, its error the
%   search's distance on the projection stacks stackA and stackB (the plan's
%   projection_class, sum(channel_kernels) x patch positions; stackB is
%   stackA with 'SameImage'): the sum of the squared differences, modulo 2^32.
%
%   Errors
%     The refusals of patchfield_match: an unknown option, a value out of
%     range, images that differ in channels or are smaller than the patch.
%
%   Example
%     A = uint8 (mod (magic (40), 256));
%     plan = patchfield_plan (A, A', 'K', 2);
%     plan.search_module      % 'SeedRelay16s_KBest'
%     plan.hash_offsets       % 2 x 4, drawn from the seed 1
%
%   See also patchfield_match.
