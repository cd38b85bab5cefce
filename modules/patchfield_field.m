% patchfield_field  Dense nearest-neighbour field by the native pipeline, with masks, a window and the exact field.
%
%   [rows, cols, err, info] = patchfield_field(A, B)
%   [rows, cols, err, info] = patchfield_field(A, B, name, value, ...)
%   [rows, cols, err, info] = patchfield_field(A, [], 'SameImage', true, ...)
%   [field, info] = patchfield_field('packed', A, B, name, value, ...)
%
%   The field of the C++ match() and the patchfield tool in one call: for
%   every patch position of A, the K most similar patch positions of B.
%   It takes the options of patchfield_match, which chains the modules and
%   gives the same field, and adds what a chain of modules cannot do:
%   refuse candidates by a mask or a window (every candidate the search
%   tries), search every patch of B (the exact field), and run on several
%   threads. With 'Sequential' the field is patchfield_match's for the same
%   options, bit for bit; without it, that of the tool's default run
%   (columns scanned in strips by threads, then refined).
%
%   Arguments
%     A, B         uint8 images, both M x N (grey) or both M x N x 3 (colour);
%                  B is ignored (and may be []) with 'SameImage'.
%     name, value  names are case-insensitive:
%       the options of patchfield_match: 'PatchSide', 'K', 'ListLength',
%       'Kernels', 'ChromaKernels', 'Colour', 'TableBits', 'Iterations',
%       'Seed', 'FourWay', 'SameImage', 'MinDistance', 'HashWidths',
%       'HashOffsets', and the warm start 'InitialRows', 'InitialCols' (an
%       earlier field, H x W x K0 for any K0 >= 1, 1-based, NaN for an empty
%       slot; slots that a mask or the window forbids keep the usual start);
%       and
%       'Exact'       true: the true nearest field, every allowed patch of B
%                     measured (box sums over every displacement); equal SSDs
%                     in the order of B's column, then row. The hashing and
%                     search options are then unused.
%       'MaskA'       logical or numeric, the rows x columns of A, nonzero =
%                     compute: the patch positions to match, by their top-left
%                     pixel; the others report no match
%       'MaskB'       logical or numeric, the rows x columns of B (of A with
%                     'SameImage'), nonzero = usable: a patch of B is matched
%                     only if every pixel of it is usable
%       'MaxOffset'   R: every match lies at most R positions of B from the
%                     position, in rows and in columns (for B of another size:
%                     from its proportional position of B); default none
%       'Threads'     threads of every stage (default 0: OMP_NUM_THREADS, else
%                     every processor); the field does not depend on it. On a
%                     shared machine, start Octave with OMP_WAIT_POLICY=passive
%                     (as the patchfield tool runs), or waiting threads spin.
%       'Sequential'  true: the search scans as the modules do, one position
%                     after another (patchfield_match's field)
%       'TileScan'    true: tiles of 8 positions share their candidate
%                     offsets: a faster search, a field a little further
%                     from the exact one (unused with 'Sequential')
%       'LeanScan'    true: fewer tests where they find least and lists of
%                     max(5, 2K) by default: as good a field for fewer
%                     tests (unused with 'Sequential' and 'TileScan')
%
%   Outputs, each H x W x K for the H x W patch positions of A, slots sorted
%   by error, as patchfield_match gives them:
%     rows, cols   1-based top-left row and column of each matched patch of B
%                  (double); NaN for no match (a position outside MaskA, or
%                  one whose every patch of B a mask or the window forbids)
%     err          the patch error (single): the square root of the sum of
%                  squared pixel differences; Inf for no match
%     info         struct: hash_widths, hash_offsets (repeat the run through
%                  'HashWidths' and 'HashOffsets'), list_length, kernels,
%                  chroma_kernels, table_bits, iterations, ssd (each match's
%                  exact SSD, double, Inf for no match) and seconds (per stage:
%                  projection, hashing, search, error)
%
%   The packed form, for callers of PatchMatch's nnmex, gives the field in
%   one array of A's full size: field is M x N x 3 x K for A's M x N pixels,
%   field(r, c, :, s) = [row, column, SSD] of slot s of the patch whose
%   top-left pixel is (r, c): 1-based row and column of B (double, as rows
%   and cols; nnmex gives 0-based x, y instead), and the exact SSD (as
%   info.ssd; nnmex's distance). The last PatchSide - 1 rows and columns,
%   where no patch lies, and positions without a match hold NaN, NaN, Inf.
%   field(1:H, 1:W, 1, :) is rows, field(1:H, 1:W, 2, :) cols. The options
%   and info are those of the first form.
%
%   Errors
%     The refusals of patchfield_match (an initial field of another size
%     than A's patch positions, or with values that are not NaN or rows and
%     columns of B, among them), and a mask that is not A's (B's) rows x
%     columns or holds NaN, a MaxOffset or Threads that is not a whole
%     number in range, an unknown option; each names the argument and its
%     limit, and nothing runs.
%
%   Example
%     [u, v] = meshgrid (1:60, 1:50);
%     A = uint8 (128 + 60 * sin (u / 5) .* cos (v / 4) + 40 * sin ((u + 2 * v) / 9));
%     B = circshift (A, [3 5]);            % A moved 3 rows down, 5 columns right
%     hole = true (size (B));
%     hole(20:30, 20:30) = false;          % no match may touch these pixels
%     [r, c, e] = patchfield_field (A, B, 'Exact', true, 'MaskB', hole);
%     median (r(:) - repmat ((1:size (r, 1))', size (r, 2), 1))   % 3 rows
%     touches = r <= 30 & r + 7 >= 20 & c <= 30 & c + 7 >= 20;
%     any (touches(:))                     % false
%     F = patchfield_field ('packed', A, B, 'Exact', true, 'MaskB', hole);
%     size (F)                             % 50 60 3: row, column and SSD at every pixel
%     isequal (F(1:43, 1:53, 1), r)        % true: the rows of the same field
%
%   See also patchfield_match, patchfield_rebuild, patchfield_plan.
