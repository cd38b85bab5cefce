function out = patchfield_rebuild (A, B, rows, cols, varargin)
  % PATCHFIELD_REBUILD  A rebuilt from the patches of B that a field matches (voting).
  %
  %   out = patchfield_rebuild (A, B, rows, cols)
  %   out = patchfield_rebuild (A, B, rows, cols, name, value, ...)
  %
  % Every matched patch of B is laid where its patch of A lies, and every
  % pixel of out is the mean of the pixels laid on it by the first K slots
  % of every position over it; a pixel that no match reaches (a masked or
  % unmatched position, NaN in rows and cols) keeps A's pixel. This is the
  % native pipeline's rebuild (the tool's rebuilt.png, Python's rebuild),
  % pixel for pixel, and the step that hole filling and synthesis repeat at
  % every scale.
  %
  % A, B        uint8 images, both grey (M x N) or both colour (M x N x 3):
  %             A the image the field covers, B the image it points into
  % rows, cols  H x W x L, the field of patchfield_match or patchfield_field:
  %             1-based top-left row and column in B of each slot's patch
  %             (NaN in both for no match); the patch side is
  %             size (A, 1) - H + 1, which must equal size (A, 2) - W + 1
  % Options (name, value; names are case-insensitive):
  %   'K'      slots of each position that vote, the first ones (default 1,
  %            at most L)
  %   'Sigma'  0 (default): every vote weighs the same, and each pixel is the
  %            rounded (half up) mean of integers. Else a vote weighs
  %            exp (-ssd / (2 Sigma^2 side^2)), ssd the patch SSD of its match
  %            (measured here on the pixels): Sigma is the RMS pixel error at
  %            which a vote weighs exp (-1/2). Weights are taken relative to
  %            the best vote of the field (a pixel whose votes all underflow,
  %            relative to its own best), which leaves each mean as it is.
  %
  % out: uint8, the size of A.
  %
  % Example:
  %   [u, v] = meshgrid (1:60, 1:50);
  %   A = uint8 (128 + 60 * sin (u / 5) .* cos (v / 4) + 40 * sin ((u + 2 * v) / 9));
  %   B = circshift (A, [3 5]);
  %   [r, c] = patchfield_match (A, B, 'K', 2);
  %   R = patchfield_rebuild (A, B, r, c, 'K', 2, 'Sigma', 10);
  %   mean (abs (double (R(:)) - double (A(:))))   % small: B explains A
  %
  % See also: patchfield_match, patchfield_field.

  [k, sigma] = rebuild_options (varargin);
  [H, W, L] = size (rows);
  side = size (A, 1) - H + 1;
  check_arguments (A, B, rows, cols, k, side, L);
  [M, N, channels] = size (A);
  [MB, NB, ~] = size (B);
  a = double (A);
  b = double (B);
  rows = double (rows);
  cols = double (cols);

  % Per slot: whether it votes, the linear index of its patch's top-left
  % pixel in B's first plane, and (weighted votes) its patch SSD.
  votes = ~isnan (rows(:, :, 1:k));
  top_left = ones (H, W, k);
  top_left(votes) = rows(votes) + MB * (cols(votes) - 1);
  if (sigma > 0)
    ssd = zeros (H, W, k);
    for s = 1:k
      for dc = 0:side - 1
        for dr = 0:side - 1
          for ch = 1:channels
            d = a(1 + dr:H + dr, 1 + dc:W + dc, ch) - b(top_left(:, :, s) + dr + MB * dc + MB * NB * (ch - 1));
            ssd(:, :, s) = ssd(:, :, s) + d .* d;
          end
        end
      end
    end
    scale = 1 / (2 * sigma * sigma * side * side);
    weight = zeros (H, W, k);
    weight(votes) = exp (-(ssd(votes) - min (ssd(votes))) * scale);
  else
    weight = double (votes);
  end

  [sums, weights, reached] = laid_votes (b, top_left, @(s, dr, dc) weight(:, :, s), votes, side, [M N channels]);
  if (sigma > 0)
    % A pixel whose votes all underflow is weighed again, relative to its own best vote.
    lost = reached & weights == 0;
    if (any (lost(:)))
      best = inf (M, N);
      for s = 1:k
        d = ssd(:, :, s);
        d(~votes(:, :, s)) = inf;
        for dc = 0:side - 1
          for dr = 0:side - 1
            best(1 + dr:H + dr, 1 + dc:W + dc) = min (best(1 + dr:H + dr, 1 + dc:W + dc), d);
          end
        end
      end
      own = @(s, dr, dc) own_weights_of (ssd(:, :, s), votes(:, :, s) & lost(1 + dr:H + dr, 1 + dc:W + dc), ...
                                         best(1 + dr:H + dr, 1 + dc:W + dc), scale);
      [own_sums, own_weights] = laid_votes (b, top_left, own, votes, side, [M N channels]);
      weights(lost) = own_weights(lost);
      lost = repmat (lost, [1 1 channels]);
      sums(lost) = own_sums(lost);
    end
    means = min (255, floor (sums ./ repmat (weights, [1 1 channels]) + 0.5));
  else
    n = repmat (weights, [1 1 channels]);
    means = floor ((sums + floor (n / 2)) ./ n);
  end
  out = A;
  reached = repmat (reached, [1 1 channels]);
  out(reached) = uint8 (means(reached));
end

% The votes laid on every pixel, summed in the order of the native rebuild
% (positions by column, then row, then slot), so that the sums are its own,
% bit for bit: pixel (y, x) gets the vote of position (y - dr, x - dc) for
% dc, then dr, from side - 1 down to 0. weight_of (s, dr, dc) is the H x W
% weights of slot s's votes on the pixels dr rows and dc columns into
% their patches.
function [sums, weights, reached] = laid_votes (b, top_left, weight_of, votes, side, out_size)
  [H, W, k] = size (top_left);
  [MB, NB, ~] = size (b);
  sums = zeros (out_size);
  weights = zeros (out_size(1:2));
  reached = false (out_size(1:2));
  for dc = side - 1:-1:0
    for dr = side - 1:-1:0
      ys = 1 + dr:H + dr;
      xs = 1 + dc:W + dc;
      for s = 1:k
        w = weight_of (s, dr, dc);
        weights(ys, xs) = weights(ys, xs) + w;
        reached(ys, xs) = reached(ys, xs) | votes(:, :, s);
        for ch = 1:out_size(3)
          pixels = b(top_left(:, :, s) + dr + MB * dc + MB * NB * (ch - 1));
          sums(ys, xs, ch) = sums(ys, xs, ch) + w .* pixels;
        end
      end
    end
  end
end

% The weights of one slot's votes relative to the best vote on each pixel.
function w = own_weights_of (ssd, votes, best, scale)
  w = zeros (size (ssd));
  w(votes) = exp (-(ssd(votes) - best(votes)) * scale);
end

function [k, sigma] = rebuild_options (options)
  k = 1;
  sigma = 0;
  if (mod (numel (options), 2) ~= 0)
    error ('patchfield_rebuild:usage', 'patchfield_rebuild: options come in name, value pairs');
  end
  for i = 1:2:numel (options)
    name = options{i};
    value = options{i + 1};
    if (~ischar (name))
      error ('patchfield_rebuild:usage', 'patchfield_rebuild: option %d has no name (a text)', (i + 1) / 2);
    end
    switch (lower (name))
      case 'k'
        if (~isnumeric (value) || ~isscalar (value) || ~isreal (value) || value < 1 || value ~= fix (value))
          error ('patchfield_rebuild:refused', 'patchfield_rebuild: K must be a whole number from 1 to the slots of the field');
        end
        k = double (value);
      case 'sigma'
        if (~isnumeric (value) || ~isscalar (value) || ~isreal (value) || ~(value >= 0) || isinf (value))
          error ('patchfield_rebuild:refused', 'patchfield_rebuild: Sigma must be 0 (uniform weights) or a positive number');
        end
        sigma = double (value);
      otherwise
        error ('patchfield_rebuild:refused', 'patchfield_rebuild: unknown option "%s"', name);
    end
  end
end

function check_arguments (A, B, rows, cols, k, side, L)
  if (~isa (A, 'uint8') || ~isa (B, 'uint8'))
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: A and B must be of class uint8');
  end
  if (ndims (A) > 3 || ndims (B) > 3 || size (A, 3) ~= size (B, 3) || ~any (size (A, 3) == [1 3]))
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: A and B must be both grey (M x N) or both colour (M x N x 3)');
  end
  if (~isnumeric (rows) || ~isnumeric (cols) || ~isreal (rows) || ~isreal (cols) || ~isequal (size (rows), size (cols)) || ndims (rows) > 3)
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: rows and cols must be real arrays of one size, H x W x L');
  end
  [H, W] = size (rows(:, :, 1));
  if (side < 1 || size (A, 2) - W + 1 ~= side)
    error ('patchfield_rebuild:refused', ...
           'patchfield_rebuild: rows and cols are %d x %d positions, which no patch side fits to A''s %d x %d pixels', ...
           H, W, size (A, 1), size (A, 2));
  end
  if (k > L)
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: K is %d; the field has %d slots', k, L);
  end
  if (size (B, 1) < side || size (B, 2) < side)
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: B is %d x %d pixels, smaller than the %d x %d patch', ...
           size (B, 1), size (B, 2), side, side);
  end
  r = double (rows(:, :, 1:k));
  c = double (cols(:, :, 1:k));
  none = isnan (r);
  if (~isequal (none, isnan (c)))
    error ('patchfield_rebuild:refused', 'patchfield_rebuild: rows and cols must be NaN at the same slots (no match)');
  end
  bad = ~none & (r ~= fix (r) | c ~= fix (c) | r < 1 | c < 1 | r > size (B, 1) - side + 1 | c > size (B, 2) - side + 1);
  if (any (bad(:)))
    at = find (bad, 1);
    error ('patchfield_rebuild:refused', ...
           'patchfield_rebuild: match (%g, %g) is not a patch position of B (rows 1 to %d, columns 1 to %d, or NaN for no match)', ...
           r(at), c(at), size (B, 1) - side + 1, size (B, 2) - side + 1);
  end
end
