function [rows, cols, err, info] = patchfield_match (A, B, varargin)
  % PATCHFIELD_MATCH  Dense nearest-neighbour field between two images, through the MEX modules.
  %
  %   [rows, cols, err, info] = patchfield_match (A, B)
  %   [rows, cols, err, info] = patchfield_match (A, B, name, value, ...)
  %   [rows, cols, err, info] = patchfield_match (A, [], "SameImage", true, "MinDistance", R)
  %
  % For every patch position of A (where a side x side patch lies inside A),
  % the k most similar patch positions of B, found by the chain of modules:
  % BoxProj8u16s/32s and the StepProj modules project every patch onto the
  % first Walsh-Hadamard kernels, hash and BucketMap_32s give codebooks,
  % BucketFill fills the hash tables, a SeedRelay search runs a downward and
  % an upward pass per iteration (each iteration re-hashing with new random
  % offsets), and MapCost_Grey_C1 or MapCost_C3 measures the final field.
  % It performs exactly the run of the native pipeline (the C++ match() and
  % the patchfield tool): with the same hash widths and offsets, the field is
  % the same, bit for bit.
  %
  % A, B: uint8 images, both grey (M x N) or both colour (M x N x 3).
  % Options (name, value):
  %   "PatchSide"      4, 8 (default) or 16
  %   "K"              matches reported per patch (default 1)
  %   "ListLength"     matches the search keeps per patch, at least K (default max (4, 2 K))
  %   "Kernels"        kernels per grey or luma channel (default 16 for side 4, else 32)
  %   "ChromaKernels"  kernels per chroma channel (default Kernels / 4)
  %   "Colour"         "luma" (default: a luma and two chroma planes) or "rgb"
  %   "TableBits"      2^TableBits hash bins (default: about 4 patches per bin, 8 to 20)
  %   "Iterations"     default 2
  %   "Seed"           seed of the random hash offsets (default 1)
  %   "Rotation"       true: rotation-invariant propagation (sides 4 and 8)
  %   "SameImage"      true: match A against itself (B is ignored)
  %   "MinDistance"    with SameImage: refuse matches closer than this (rows and columns)
  %   "HashWidths"     quantisation step of each of the 4 hashed projections
  %   "HashOffsets"    Iterations x 4 offsets, each in 0 .. width - 1
  %
  % Outputs, each H x W x K for the H x W patch positions of A, slots sorted by error:
  %   rows, cols  1-based top-left row and column of each matched patch in B (double)
  %   err         the patch error of each match (single): the square root of the
  %               sum of squared pixel differences, as MapCost measures it
  %   info        struct: hash_widths, hash_offsets, search_module, kernels,
  %               chroma_kernels, table_bits, iterations, seconds (per stage)
  %
  % Example:
  %   A = imread ("image_0000.pgm"); B = imread ("image_0005.pgm");
  %   [r, c, e] = patchfield_match (A, B, "Iterations", 4);
  %   mean (double (e(:)) .^ 2)   % mean patch SSD
  %
  % See also: BoxProj8u16s, StepProj16s_Luma_C3_V2, BucketMap_32s, BucketFill,
  % hash, SeedRelay16s_KBest, SeedRelay32s_Best, MapCost_Grey_C1.

  o = parse_options (varargin{:});
  if (o.SameImage)
    B = A;
  end
  o = check_and_resolve (A, B, o);
  n = o.PatchSide;
  channels = size (A, 3);
  kernels = o.Kernels;
  if (channels == 3)
    if (strcmp (o.Colour, "rgb"))
      kernels = [o.Kernels o.Kernels o.Kernels];
    else
      kernels = [o.Kernels o.ChromaKernels o.ChromaKernels];
    end
  end
  narrow = n <= 8;   % int16 projections are exact for sides up to 8
  HA = rows_of (A) - n + 1;  WA = columns_of (A) - n + 1;
  HB = rows_of (B) - n + 1;  WB = columns_of (B) - n + 1;

  tic;
  stackA = projection_stack (A, n, kernels, o.Colour, narrow);
  if (o.SameImage)
    stackB = stackA;
  else
    stackB = projection_stack (B, n, kernels, o.Colour, narrow);
  end
  seconds.projection = toc;

  tic;
  hashedA = double (stackA(1:4, :));
  hashedB = double (stackB(1:4, :));
  if (isempty (o.HashWidths))
    widths = max (1, round (std (hashedA, 1, 2)' / 4));
  else
    widths = double (o.HashWidths(:)');
  end
  if (isempty (o.HashOffsets))
    offsets = zeros (o.Iterations, 4);
    for j = 1:4
      offsets(:, j) = randi ([0, widths(j) - 1], o.Iterations, 1);
    end
  else
    offsets = double (o.HashOffsets);
  end
  level_bits = min (floor (22 / 4), ceil (o.TableBits / 4) + 1);
  bin_table = hash (uint32 (0:2^(4 * level_bits) - 1)', 2, o.TableBits) + 1;
  seconds.hashing = toc;

  % k-lists: the proportional position of B (moved MinDistance columns in
  % the same-image mode) with the largest error, so the first candidate enters.
  [r, c] = ndgrid (0:HA-1, 0:WA-1);
  br = floor (r * (HB - 1) / max (HA - 1, 1));
  bc = floor (c * (WB - 1) / max (WA - 1, 1));
  R = 0;
  if (o.SameImage)
    R = o.MinDistance;
  end
  if (R > 0)
    right = bc + R < WB;
    bc(right) += R;
    bc(!right) -= R;
  end
  L = o.ListLength;
  mapping = repmat (uint32 (br(:)' + bc(:)' * HB), L, 1);
  errors = repmat (uint32 (4294967295), L, HA * WA);
  [module, single_best] = search_member (o);
  if (single_best)
    errors = reshape (errors, HA, WA);   % the single-best members read A's size from it
  end
  entries = uint16 (2);          % entries read per bin: the first and the last patch
  none = zeros (0, 1, "uint16"); % sequency vectors, not used by the search

  seconds.search = 0;
  for it = 1:o.Iterations
    tic;
    indexA = reshape (index_image (hashedA, widths, offsets(it, :), level_bits), HA, WA);
    indexB = reshape (index_image (hashedB, widths, offsets(it, :), level_bits), HB, WB);
    [codebookA, codebookB] = BucketMap_32s (bin_table, indexA, indexB);
    tableA = filled_table (codebookA, o.TableBits, HA, WA);
    tableB = filled_table (codebookB, o.TableBits, HB, WB);
    seconds.hashing += toc;
    tic;
    for downward = [true false]
      % Each call updates errors and mapping in place.
      if (single_best && R > 0)
        feval (module, errors, mapping, stackA, stackB, codebookA, codebookB, tableA, tableB, ...
               entries, none, none, downward, R);
      elseif (single_best)
        feval (module, errors, mapping, stackA, stackB, codebookA, codebookB, tableA, tableB, ...
               entries, none, none, downward);
      elseif (R > 0)
        feval (module, errors, mapping, stackA, stackB, codebookA, codebookB, tableA, tableB, ...
               entries, none, none, downward, uint32 (L), R);
      else
        feval (module, errors, mapping, stackA, stackB, codebookA, codebookB, tableA, tableB, ...
               entries, none, none, downward, uint32 (L));
      end
    end
    seconds.search += toc;
  end

  tic;
  % Every slot of the lists, measured on the pixels; then the K best distinct
  % matches of each list by error, then column, then row of B.
  rows = zeros (L, HA * WA);
  cols = zeros (L, HA * WA);
  err = zeros (L, HA * WA, "single");
  mapcost = "MapCost_Grey_C1";
  if (channels == 3)
    mapcost = "MapCost_C3";
  end
  A2 = reshape (A, rows_of (A), []);
  B2 = reshape (B, rows_of (B), []);
  for s = 1:L
    m = double (reshape (mapping(s:L:end), HA, WA));
    row_map = ones (rows_of (A), columns_of (A), "uint16");
    col_map = ones (rows_of (A), columns_of (A), "uint16");
    row_map(1:HA, 1:WA) = mod (m, HB) + 1;
    col_map(1:HA, 1:WA) = floor (m / HB) + 1;
    e = feval (mapcost, A2, B2, row_map, col_map, uint16 (0), uint16 (n - 1), uint16 (n));
    rows(s, :) = reshape (row_map(1:HA, 1:WA), 1, []);
    cols(s, :) = reshape (col_map(1:HA, 1:WA), 1, []);
    err(s, :) = reshape (e(1:HA, 1:WA), 1, []);
  end
  base = (0:HA * WA - 1) * L;
  [~, order] = sort (rows, 1);  [rows, cols, err] = reorder (order, base, rows, cols, err);
  [~, order] = sort (cols, 1);  [rows, cols, err] = reorder (order, base, rows, cols, err);
  [~, order] = sort (err, 1);   [rows, cols, err] = reorder (order, base, rows, cols, err);
  % Drop repeated matches (a list may still hold its initial entry twice).
  repeated = [false(1, HA * WA); rows(2:end, :) == rows(1:end-1, :) & cols(2:end, :) == cols(1:end-1, :)];
  [~, order] = sort (repeated, 1);  [rows, cols, err] = reorder (order, base, rows, cols, err);
  distinct = sum (! repeated, 1);
  pick = min ((1:o.K)', distinct) + base;
  rows = permute (reshape (rows(pick), o.K, HA, WA), [2 3 1]);
  cols = permute (reshape (cols(pick), o.K, HA, WA), [2 3 1]);
  err = permute (reshape (err(pick), o.K, HA, WA), [2 3 1]);
  seconds.error = toc;

  info = struct ("hash_widths", widths, "hash_offsets", offsets, "search_module", module, ...
                 "list_length", o.ListLength, "kernels", o.Kernels, "chroma_kernels", o.ChromaKernels, ...
                 "table_bits", o.TableBits, "iterations", o.Iterations, "seconds", seconds);
end

function [rows, cols, err] = reorder (order, base, rows, cols, err)
  idx = order + base;
  rows = rows(idx);  cols = cols(idx);  err = err(idx);
end

function m = rows_of (I)
  m = size (I, 1);
end

function n = columns_of (I)
  n = size (I, 2);
end

function o = parse_options (varargin)
  o = struct ("PatchSide", 8, "K", 1, "Kernels", 0, "ChromaKernels", 0, "Colour", "luma", ...
              "TableBits", 0, "Iterations", 0, "ListLength", 0, "Seed", 1, "Rotation", false, ...
              "SameImage", false, "MinDistance", 0, "HashWidths", [], "HashOffsets", []);
  if (mod (numel (varargin), 2) != 0)
    error ("patchfield_match: options come in name, value pairs");
  end
  names = fieldnames (o);
  for i = 1:2:numel (varargin)
    hit = find (strcmpi (varargin{i}, names));
    if (isempty (hit))
      error ("patchfield_match: unknown option %s", num2str (varargin{i}));
    end
    o.(names{hit}) = varargin{i+1};
  end
end

function o = check_and_resolve (A, B, o)
  n = o.PatchSide;
  if (! any (n == [4 8 16]))
    error ("patchfield_match: patch side is %d; the Walsh-Hadamard kernels serve sides 4, 8 and 16", n);
  end
  if (! isa (A, "uint8") || ! isa (B, "uint8"))
    error ("patchfield_match: images A and B must be uint8");
  end
  for name = {"A", "B"}
    if (strcmp (name{1}, "A")) I = A; else I = B; end
    if (ndims (I) > 3 || ! any (size (I, 3) == [1 3]))
      error ("patchfield_match: image %s must be M x N (grey) or M x N x 3 (colour)", name{1});
    end
    if (rows_of (I) < n || columns_of (I) < n)
      error ("patchfield_match: image %s is %d x %d pixels, smaller than the %d x %d patch", ...
             name{1}, columns_of (I), rows_of (I), n, n);
    end
  end
  if (size (A, 3) != size (B, 3))
    error ("patchfield_match: image A has %d channels and image B %d; both must be grey or both colour", ...
           size (A, 3), size (B, 3));
  end
  if (n > 8 && (o.Rotation || o.MinDistance > 0))
    error ("patchfield_match: rotation-invariant propagation and a minimum distance run on 16-bit projections, exact for patch sides up to 8");
  end
  if (o.MinDistance > 0 && ! o.SameImage)
    error ("patchfield_match: a minimum distance needs the same-image mode");
  end
  if (o.Kernels == 0)
    o.Kernels = 32 - 16 * (n == 4);
  end
  if (size (A, 3) == 3 && strcmp (o.Colour, "rgb"))
    o.ChromaKernels = o.Kernels;
  elseif (size (A, 3) == 3 && o.ChromaKernels == 0)
    o.ChromaKernels = max (1, floor (o.Kernels / 4));
  elseif (size (A, 3) == 1)
    o.ChromaKernels = 0;
  end
  if (o.TableBits == 0)
    positions = (rows_of (A) - n + 1) * (columns_of (A) - n + 1);
    o.TableBits = 8;
    while (o.TableBits < 20 && 2^(o.TableBits + 2) < positions)
      o.TableBits += 1;
    end
  end
  if (o.ListLength == 0)
    o.ListLength = min ([max(4, 2 * o.K), 64, (rows_of (B) - n + 1) * (columns_of (B) - n + 1)]);
  end
  if (o.ListLength < o.K)
    error ("patchfield_match: ListLength is %d; it must be at least K (%d)", o.ListLength, o.K);
  end
  if (o.Iterations == 0)
    o.Iterations = 2;
  end
  if (! isempty (o.HashOffsets) && rows (o.HashOffsets) < o.Iterations)
    error ("patchfield_match: HashOffsets has %d rows; the run has %d iterations", rows (o.HashOffsets), o.Iterations);
  end
  if (isempty (o.HashOffsets))
    rand ("seed", o.Seed);
  end
end

% The planes whose projections are compared: the image, or a luma and two
% chroma planes (integer arithmetic, as the native pipeline).
function P = projection_planes (I, colour)
  P = I;
  if (size (I, 3) == 3 && strcmp (colour, "luma"))
    R = double (I(:, :, 1));  G = double (I(:, :, 2));  B = double (I(:, :, 3));
    P = uint8 (cat (3, floor (((R + G + B) * 1365 + 2048) / 4096), ...
                       floor (((R - B) * 1672 + 526336) / 4096), ...
                       floor (((R + B - 2 * G) * 965 + 526336) / 4096)));
  end
end

% nProj x positions stack: for each plane, on its own zero canvas, its
% kernels (the box projection, then one Gray-code step per kernel), at every
% patch position.
function S = projection_stack (I, n, kernels, colour, narrow)
  [h, w, channels] = size (I);
  planes = projection_planes (I, colour);
  if (narrow)
    box = "BoxProj8u16s";  step = "StepProj16s_Luma_C3_V2";  type = "int16";
  else
    box = "BoxProj8u32s";  step = "StepProj32s_C3_Luma";  type = "int32";
  end
  steps = kernel_steps (n, max (kernels));
  S = zeros (sum (kernels), (h - n + 1) * (w - n + 1), type);
  j = 0;
  for ch = 1:channels
    canvas = zeros (h + 3 * n - 1, w + 3 * n - 1, "uint8");
    canvas(2*n:2*n+h-1, 2*n:2*n+w-1) = planes(:, :, ch);
    P = cell (kernels(ch), 1);
    P{1} = feval (box, canvas, uint16 (n));
    for k = 2:kernels(ch)
      P{k} = feval (step, P{steps(k, 1)}, uint16 (n), logical (steps(k, 2)), uint16 (steps(k, 3)), ...
                    logical (steps(k, 4)));
    end
    for k = 1:kernels(ch)
      j += 1;
      S(j, :) = reshape (P{k}(2*n:h+n, 2*n:w+n), 1, []);
    end
  end
end

% The Walsh-Hadamard kernels in zig-zag order of sequency, each from the latest
% earlier kernel one Gray-code step away: rows [source (1-based), bCurAlphaPos,
% nDelta, bHorizMovement]; row 1 is the box kernel.
function steps = kernel_steps (side, count)
  bits = round (log2 (side));
  order = zeros (0, 2);
  d = 0;
  while (rows (order) < count)
    for k = 0:d
      if (rows (order) >= count) break; end
      if (mod (d, 2) == 1) u = k; else u = d - k; end
      v = d - u;
      if (u < side && v < side) order(end+1, :) = [u v]; end
    end
    d += 1;
  end
  levels = @(s) reversed_gray (s, bits);
  steps = zeros (count, 4);
  for k = 2:count
    u = order(k, 1);  v = order(k, 2);
    for source = k-1:-1:1
      su = order(source, 1);  sv = order(source, 2);
      horizontal = su == u;
      if (horizontal)
        flipped = bitxor (levels (sv), levels (v));  own = levels (v);
      elseif (sv == v)
        flipped = bitxor (levels (su), levels (u));  own = levels (u);
      else
        flipped = 0;
      end
      if (flipped == 0 || bitand (flipped, flipped - 1) != 0) continue; end
      steps(k, :) = [source, bitand(own, flipped) == 0, flipped, horizontal];
      break;
    end
  end
end

function r = reversed_gray (s, bits)
  g = bitxor (s, floor (s / 2));
  r = 0;
  for l = 0:bits-1
    r += bitand (floor (g / 2^l), 1) * 2^(bits - 1 - l);
  end
end

% 1-based bin-table positions of the patches: each hashed projection
% quantised with its width and offset, the digits mod 2^level_bits.
function index = index_image (hashed, widths, offsets, level_bits)
  digits = mod (floor ((hashed + offsets(:)) ./ widths(:)), 2^level_bits);
  index = int32 (1 + sum (digits .* 2.^(level_bits * (0:rows (hashed)-1)'), 1));
end

% The hash table of one codebook, with every entry that the search reads a
% patch of its image: empty bins hold patch 1 + mod(b * 40503, n), and a bin
% entered once repeats its entry.
function table = filled_table (codebook, table_bits, h, w)
  bins = 2^table_bits;
  table = zeros (bins, 2, "uint32");
  BucketFill (table, codebook, table_bits, h, w, 0);   % fills table in place
  empty = find (table(:, 1) == 0);
  table(empty, 1) = 1 + mod ((empty - 1) * 40503, h * w);
  once = table(:, 2) == 0;
  table(once, 2) = table(once, 1);
end

% The search module serving the options, and whether it is a single-best member.
function [module, single_best] = search_member (o)
  narrow = o.PatchSide <= 8;
  self_plain = o.SameImage && o.MinDistance == 0 && ! o.Rotation;
  dist = o.SameImage && o.MinDistance > 0;
  four = o.Rotation || dist;
  single_best = o.ListLength == 1 && ! self_plain && (four || ! narrow);
  if (self_plain)
    if (narrow) module = "SeedRelay16s_KBest_Self"; else module = "SeedRelay32s_KBest_Self"; end
  elseif (four)
    if (single_best) module = "SeedRelay16s_Best_Turn"; else module = "SeedRelay16s_KBest_Turn"; end
    if (dist) module = [module "_Dist"]; end
  elseif (single_best)
    module = "SeedRelay32s_Best";
  elseif (narrow)
    module = "SeedRelay16s_KBest";
  else
    module = "SeedRelay32s_KBest";
  end
end
