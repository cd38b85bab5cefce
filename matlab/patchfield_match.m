function [rows, cols, err, info] = patchfield_match (A, B, varargin)
  % PATCHFIELD_MATCH  Dense nearest-neighbour field between two images, through the MEX modules.
  %
  %   [rows, cols, err, info] = patchfield_match (A, B)
  %   [rows, cols, err, info] = patchfield_match (A, B, name, value, ...)
  %   [rows, cols, err, info] = patchfield_match (A, [], 'SameImage', true, ...)
  %
  % For every patch position of A (where a side x side patch lies inside A),
  % the k most similar patch positions of B, found by the chain of modules:
  % BoxProj8u16s/32s and the StepProj modules project every patch onto the
  % first Walsh-Hadamard kernels, hash and BucketMap_32s give codebooks,
  % BucketFill fills the hash tables, a SeedRelay search runs a downward and
  % an upward pass per iteration (each iteration re-hashing with new random
  % offsets), and MapCost_Grey_C1 or MapCost_C3 measures the final field.
  % The run is planned by patchfield_plan, the plan of the native pipeline
  % (the C++ match() and the patchfield tool): for the same options the
  % field is the same, bit for bit, and the random hash offsets come from
  % the plan, so the driver leaves the caller's random generators alone.
  %
  % A, B: uint8 images, both grey (M x N) or both colour (M x N x 3).
  % Options (name, value; names are case-insensitive):
  %   'PatchSide'      4, 8 (default) or 16
  %   'K'              matches reported per patch (default 1)
  %   'ListLength'     matches the search keeps per patch, at least K (default max (4, 2 K))
  %   'Kernels'        kernels per grey or luma channel (default 16 for side 4, else 32)
  %   'ChromaKernels'  kernels per chroma channel (default Kernels / 4)
  %   'Colour'         'luma' (default: a luma and two chroma planes) or 'rgb'
  %   'TableBits'      2^TableBits hash bins (default: about 4 patches per bin, 8 to 20)
  %   'Iterations'     default 2
  %   'Seed'           seed of the random hash offsets (default 1)
  %   'FourWay'        true: four-way propagation (sides 4 and 8): a neighbour's match is
  %                    also tried shifted against the scan and across it, so matches spread
  %                    through rotated or deformed regions; they stay translations
  %                    ('Rotation' is its former name)
  %   'SameImage'      true: match A against itself (B is ignored; sides 4 and 8)
  %   'MinDistance'    with SameImage: refuse matches fewer than this many rows and
  %                    columns away (default: the patch side; 0 is refused, since every
  %                    patch matches itself)
  %   'HashWidths'     quantisation step of each of the 4 hashed projections
  %   'HashOffsets'    Iterations x 4 offsets, each in 0 .. width - 1
  %   'InitialRows', 'InitialCols'
  %                    a warm start: an earlier field, H x W x K0 for any K0 >= 1 (such as
  %                    rows and cols of an earlier call), 1-based rows and columns of B,
  %                    NaN for an empty slot. Its first slots fill each position's list, with
  %                    their distances measured on the projections; an empty slot, one whose
  %                    patch leaves B and (SameImage) one nearer than MinDistance keep the
  %                    usual start. The field is then the native pipeline's for the same warm
  %                    start (patchfield_field with 'Sequential'), bit for bit.
  %
  % Outputs, each H x W x K for the H x W patch positions of A, slots sorted by error:
  %   rows, cols  1-based top-left row and column of each matched patch in B (double)
  %   err         the patch error of each match (single): the square root of the
  %               sum of squared pixel differences, as MapCost measures it
  %   info        struct: hash_widths, hash_offsets, search_module, list_length,
  %               kernels, chroma_kernels, table_bits, iterations, seconds (per stage)
  %
  % Example:
  %   [u, v] = meshgrid (1:160, 1:120);
  %   A = uint8 (128 + 60 * sin (u / 7) .* cos (v / 5) + 40 * sin ((u + 2 * v) / 11));
  %   B = circshift (A, [3 5]);      % A moved 3 rows down and 5 columns right
  %   [r, c, e] = patchfield_match (A, B, 'Iterations', 4);
  %   mean (double (e(:)) .^ 2)      % mean patch SSD
  %   median (r(:) - repmat ((1:size (r, 1))', size (r, 2), 1))   % 3 rows
  %   % real frames, such as those of Debian's visp-images-data:
  %   % A = imread ('/usr/share/visp-images-data/ViSP-images/mbt-depth/castel/castel/image_0000.pgm');
  %
  % patchfield_field gives the same field in one call to the native pipeline,
  % with the exact field, masks and a search window besides; patchfield_rebuild
  % rebuilds A from the matched patches of B (voting).
  %
  % See also: patchfield_field, patchfield_rebuild, patchfield_plan, BoxProj8u16s, StepProj16s_Luma_C3_V2, BucketMap_32s,
  % BucketFill, hash, SeedRelay16s_KBest, SeedRelay32s_Best, MapCost_Grey_C1.

  clock = tic;   % the plan's time (planes, hash widths) counts as projection time
  try
    plan = patchfield_plan (A, B, varargin{:});
  catch failure
    error ('patchfield_match:refused', 'patchfield_match: %s', ...
           regexprep (failure.message, '^patchfield_plan: ', ''));
  end
  if (plan.same_image)
    B = A;
  end
  n = plan.patch_side;
  HA = plan.positions_a(1);  WA = plan.positions_a(2);
  HB = plan.positions_b(1);  WB = plan.positions_b(2);
  seconds.projection = toc (clock);

  clock = tic;
  stackA = projection_stack (plan.planes_a, plan, plan.canvas_size_a);
  if (plan.same_image)
    stackB = stackA;
  else
    stackB = projection_stack (plan.planes_b, plan, plan.canvas_size_b);
  end
  seconds.projection = seconds.projection + toc (clock);

  clock = tic;
  hashedA = stackA(1:4, :);
  hashedB = stackB(1:4, :);
  bin_table = hash (uint32 (0:2^(4 * plan.level_bits) - 1)', plan.hash_selector, plan.table_bits) + 1;
  seconds.hashing = toc (clock);

  L = plan.list_length;
  % The lists the search starts from, the warm start of 'InitialRows' and
  % 'InitialCols' included: the pipeline's own (its slots, its exclusion in
  % the same-image mode, its distances on these projections).
  [mapping, errors] = patchfield_plan ('warm', stackA, stackB, A, B, varargin{:});
  if (plan.search_single_best)
    errors = reshape (errors, HA, WA);   % the single-best members read A's size from it
  end
  % The arguments after the direction: the list length (k-best members) and
  % the minimum distance (the _Dist members).
  tail = {};
  if (~plan.search_single_best)
    tail{end + 1} = uint32 (L);
  end
  if (plan.search_reads_min_distance)
    tail{end + 1} = plan.min_distance;
  end
  entries = uint16 (plan.entries_per_bin);
  none = zeros (0, 1, 'uint16');   % sequency vectors, not used by the search

  seconds.search = 0;
  for it = 1:plan.iterations
    clock = tic;
    offsets = plan.hash_offsets(it, :);
    indexA = reshape (patchfield_plan ('index', hashedA, plan.hash_widths, offsets, plan.level_bits), HA, WA);
    indexB = reshape (patchfield_plan ('index', hashedB, plan.hash_widths, offsets, plan.level_bits), HB, WB);
    [codebookA, codebookB] = BucketMap_32s (bin_table, indexA, indexB);
    tableA = filled_table (codebookA, plan, plan.empty_bins_a, HA, WA);
    tableB = filled_table (codebookB, plan, plan.empty_bins_b, HB, WB);
    seconds.hashing = seconds.hashing + toc (clock);
    clock = tic;
    for downward = [true false]
      % Each call updates errors and mapping in place.
      feval (plan.search_module, errors, mapping, stackA, stackB, codebookA, codebookB, ...
             tableA, tableB, entries, none, none, downward, tail{:});
    end
    seconds.search = seconds.search + toc (clock);
  end

  clock = tic;
  % Every slot of the lists, measured on the pixels; then the pipeline's
  % choice of the K best distinct matches of each list.
  rows = zeros (L, HA * WA);
  cols = zeros (L, HA * WA);
  err = zeros (L, HA * WA, 'single');
  A2 = reshape (A, size (A, 1), []);
  B2 = reshape (B, size (B, 1), []);
  for s = 1:L
    m = double (reshape (mapping(s:L:end), HA, WA));
    row_map = ones (size (A, 1), size (A, 2), 'uint16');
    col_map = ones (size (A, 1), size (A, 2), 'uint16');
    row_map(1:HA, 1:WA) = mod (m, HB) + 1;
    col_map(1:HA, 1:WA) = floor (m / HB) + 1;
    e = feval (plan.cost_module, A2, B2, row_map, col_map, uint16 (0), uint16 (n - 1), uint16 (n));
    rows(s, :) = reshape (row_map(1:HA, 1:WA), 1, []);
    cols(s, :) = reshape (col_map(1:HA, 1:WA), 1, []);
    err(s, :) = reshape (e(1:HA, 1:WA), 1, []);
  end
  [rows, cols, err] = patchfield_plan ('best', rows, cols, err, plan.k);
  rows = permute (reshape (rows, plan.k, HA, WA), [2 3 1]);
  cols = permute (reshape (cols, plan.k, HA, WA), [2 3 1]);
  err = permute (reshape (err, plan.k, HA, WA), [2 3 1]);
  seconds.error = toc (clock);

  info = struct ('hash_widths', plan.hash_widths, 'hash_offsets', plan.hash_offsets, ...
                 'search_module', plan.search_module, 'list_length', plan.list_length, ...
                 'kernels', plan.kernels, 'chroma_kernels', plan.chroma_kernels, ...
                 'table_bits', plan.table_bits, 'iterations', plan.iterations, 'seconds', seconds);
end

% nProj x positions stack: for each plane, on its own zero canvas, its
% kernels (the box projection, then one Gray-code step per kernel), at every
% patch position.
function S = projection_stack (planes, plan, canvas_size)
  n = plan.patch_side;
  steps = plan.steps;
  first = plan.image_offset;
  [h, w, channels] = size (planes);
  kernels = plan.channel_kernels;
  S = zeros (sum (kernels), (h - n + 1) * (w - n + 1), plan.projection_class);
  j = 0;
  for ch = 1:channels
    canvas = zeros (canvas_size, 'uint8');
    canvas(first(1):first(1) + h - 1, first(2):first(2) + w - 1) = planes(:, :, ch);
    P = cell (kernels(ch), 1);
    P{1} = feval (plan.box_module, canvas, uint16 (n));
    for k = 2:kernels(ch)
      P{k} = feval (plan.step_module, P{steps(k, 1)}, uint16 (n), logical (steps(k, 2)), ...
                    uint16 (steps(k, 3)), logical (steps(k, 4)));
    end
    for k = 1:kernels(ch)
      j = j + 1;
      S(j, :) = reshape (P{k}(first(1):first(1) + h - n, first(2):first(2) + w - n), 1, []);
    end
  end
end

% The hash table of one codebook, with every entry that the search reads a
% patch of its image: empty bins hold the plan's patch, and a bin entered
% once repeats its entry.
function table = filled_table (codebook, plan, empty_bins, h, w)
  table = zeros (2^plan.table_bits, plan.entries_per_bin, 'uint32');
  BucketFill (table, codebook, plan.table_bits, h, w, 0);   % fills table in place
  empty = table(:, 1) == 0;
  table(empty, 1) = empty_bins(empty);
  once = table(:, 2) == 0;
  table(once, 2) = table(once, 1);
end
