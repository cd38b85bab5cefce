function bench_resample_octave ()
  % Times resample2_mt against Octave's interp2 on the work of
  % bench/bench_resample.cpp: a 2048 x 2048 x 3 uint8 image and a 2048 x 2048
  % double image, sampled at 4 million points of a rotation, by nearest,
  % bilinear and bicubic interpolation.
  %
  %   octave-cli --eval "addpath([pwd '/build/mex'], [pwd '/bench']); bench_resample_octave"
  %   OMP_THREAD_LIMIT=1 octave-cli --eval "..."     % the module on one thread
  %
  % (In MATLAB: addpath build/mex bench, then bench_resample_octave.)
  % interp2 samples one plane at a time, in double; its 'cubic' is not the
  % same kernel, so that row compares the cost of a bicubic method only.

  side = 2048;
  c = (side - 1) / 2;
  a = pi / 6;
  s = 0.9;
  [q, r] = meshgrid (0:side-1, 0:side-1);
  X = s * (cos (a) * (q - c) - sin (a) * (r - c)) + c + 1;
  Y = s * (sin (a) * (q - c) + cos (a) * (r - c)) + c + 1;
  clear q r

  [q, r] = meshgrid (0:side-1, 0:side-1);
  smooth = 127.5 + 100 * sin (0.01 * r + 0.013 * q);
  rgb = uint8 (cat (3, smooth, smooth + 1, smooth + 2) + randi ([0 19], side, side, 3));
  grey = double (rgb(:, :, 1));
  clear q r smooth

  limit = getenv ('OMP_THREAD_LIMIT');
  if (isempty (limit))
    limit = 'none';
  end
  if (exist ('OCTAVE_VERSION', 'builtin'))
    processors = nproc ();
  else
    processors = feature ('numcores');
  end
  fprintf ('processors %d, OMP_THREAD_LIMIT %s\n', processors, limit);
  fprintf ('%-8s %-8s %14s %12s %8s\n', 'image', 'method', 'resample2_mt', 'interp2', 'ratio');

  methods = {'nearest', 'linear', 'cubic'};
  for m = 1:3
    method = methods{m};
    t_ours = best_time (@() resample2_mt (rgb, X, Y, method, uint8 (0)), 5);
    t_interp = best_time (@() cat (3, ...
        uint8 (interp2 (double (rgb(:, :, 1)), X, Y, method, 0)), ...
        uint8 (interp2 (double (rgb(:, :, 2)), X, Y, method, 0)), ...
        uint8 (interp2 (double (rgb(:, :, 3)), X, Y, method, 0))), 1);
    fprintf ('%-8s %-8s %11.1f ms %9.1f ms %8.4f\n', 'rgb8', method, 1e3 * t_ours, 1e3 * t_interp, t_ours / t_interp);
    t_ours = best_time (@() resample2_mt (grey, X, Y, method, 0), 5);
    t_interp = best_time (@() interp2 (grey, X, Y, method, 0), 1);
    fprintf ('%-8s %-8s %11.1f ms %9.1f ms %8.4f\n', 'double', method, 1e3 * t_ours, 1e3 * t_interp, t_ours / t_interp);
  end
end

function t = best_time (f, repeats)
  t = Inf;
  for k = 1:repeats
    clock = tic;
    f ();
    t = min (t, toc (clock));
  end
end
