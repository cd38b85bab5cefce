function check_package (tarball, work_dir, source_dir)
  % Installs the Octave package into a scratch prefix, loads it, and checks
  % that it gives every module (with its help) and every shipped script, and
  % that they run. Exits with a status for ctest.
  try
    mkdir (work_dir);
    pkg ('prefix', fullfile (work_dir, 'share'), fullfile (work_dir, 'lib'));
    pkg ('local_list', fullfile (work_dir, 'octave_packages'));
    pkg ('install', tarball);

    % Loading silences the one warning about hash and restores its state.
    warning ('on', 'Octave:shadowed-function');
    lastwarn ('');
    pkg ('load', 'patchfield');
    assert (lastwarn (), '');
    assert (warning ('query', 'Octave:shadowed-function').state, 'on');

    modules = dir (fullfile (source_dir, 'modules', '*.cpp'));
    for m = 1:numel (modules)
      [~, name] = fileparts (modules(m).name);
      assert (exist (name), 3, [name ' is not a MEX file on the path']);
      assert (~isempty (get_help_text (name)), [name ' has no help']);
    end
    scripts = dir (fullfile (source_dir, 'matlab', '*.m'));
    for s = 1:numel (scripts)
      [~, name] = fileparts (scripts(s).name);
      if ~strcmp (name, 'build_mex')
        assert (exist (name), 2, [name ' is not on the path']);
      end
    end

    % A module against direct summation.
    I = uint8 (magic (8));
    P = BoxProj8u32s (I, uint16 (4));
    assert (P(1, 1), int32 (sum (sum (I(1:4, 1:4)))));

    % The driver on a small image: every reported error is that of the
    % patches it names.
    [x, y] = meshgrid (1:40, 1:40);
    A = uint8 (mod (x .* y * 7 + 3 * x, 251));
    B = circshift (A, [2, 3]);
    [rows, cols, err] = patchfield_match (A, B);
    side = 8;
    assert (size (rows), [33, 33]);
    assert (all (rows(:) >= 1 & rows(:) <= 33 & cols(:) >= 1 & cols(:) <= 33));
    for j = 1:33
      for i = 1:33
        d = double (A(i:i+side-1, j:j+side-1)) - ...
            double (B(rows(i, j):rows(i, j)+side-1, cols(i, j):cols(i, j)+side-1));
        expected = sqrt (sum (d(:) .^ 2));
        assert (abs (double (err(i, j)) - expected) <= 1e-5 * max (1, expected));
      end
    end

    % The module hash stands for Octave's own while the package is loaded.
    assert (hash (uint32 (1), 1, 31), uint32 (hex2dec ('27922c9d')));
    pkg ('unload', 'patchfield');
    assert (exist ('BoxProj8u16s'), 0);
    assert (hash ('md5', 'abc'), '900150983cd24fb0d6963f7d28e17f72');
    disp ('the package installs, loads and runs');
  catch failure
    disp (failure.message);
    exit (1);
  end
  exit (0);
end
