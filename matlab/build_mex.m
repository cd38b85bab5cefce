function build_mex (out_dir)
  % BUILD_MEX  Builds every patchfield module with the host's own mex command.
  %
  %   build_mex            builds into <repository>/mex
  %   build_mex (out_dir)  builds into out_dir
  %
  %   Works in MATLAB (with a C++17 compiler configured through mex -setup)
  %   and in GNU Octave. The core sources are compiled once and linked into
  %   every module; the help files are copied beside the MEX files, so that
  %   addpath (out_dir) is all a user needs.
  root = fileparts (fileparts (mfilename ('fullpath')));
  if nargin < 1
    out_dir = fullfile (root, 'mex');
  end
  if ~exist (out_dir, 'dir')
    mkdir (out_dir);
  end
  obj_dir = fullfile (out_dir, 'obj');
  if ~exist (obj_dir, 'dir')
    mkdir (obj_dir);
  end

  in_octave = exist ('OCTAVE_VERSION', 'builtin') > 0;
  include = ['-I' root];
  if in_octave
    setenv ('CXXFLAGS', [mkoctfile('-p', 'CXXFLAGS') ' -std=c++17 -O2 -fopenmp']);
    flags = {include};
    obj_ext = '.o';
  else
    flags = {include, 'CXXFLAGS=$CXXFLAGS -std=c++17 -O2 -fopenmp', ...
             'LDFLAGS=$LDFLAGS -fopenmp'};
    obj_ext = '.o';
    if ispc
      obj_ext = '.obj';
    end
  end

  core_dirs = {'cpu', 'projection', 'hashing', 'search', 'evaluate', 'patches', 'resample', ...
               'pipeline'};
  objects = {};
  for d = 1:numel (core_dirs)
    for sub = {'', 'detail'}
      folder = fullfile (root, core_dirs{d}, sub{1});
      sources = dir (fullfile (folder, '*.cpp'));
      for s = 1:numel (sources)
        src = fullfile (folder, sources(s).name);
        [~, base] = fileparts (src);
        obj = fullfile (obj_dir, [core_dirs{d} '_' base obj_ext]);
        % The AVX2 bodies are chosen at run time; they need their flag.
        is_avx2 = numel (base) > 5 && strcmp (base(end-4:end), '_avx2');
        if is_avx2 && in_octave
          saved = getenv ('CXXFLAGS');
          setenv ('CXXFLAGS', [saved ' -mavx2']);
          mex (flags{:}, '-c', src, '-o', obj);
          setenv ('CXXFLAGS', saved);
        elseif is_avx2
          mex (flags{:}, 'CXXFLAGS=$CXXFLAGS -std=c++17 -O2 -fopenmp -mavx2', '-c', src, '-o', obj);
        else
          mex (flags{:}, '-c', src, '-o', obj);
        end
        objects{end+1} = obj;
      end
    end
  end

  modules = dir (fullfile (root, 'modules', '*.cpp'));
  for m = 1:numel (modules)
    [~, name] = fileparts (modules(m).name);
    fprintf ('building %s\n', name);
    mex (flags{:}, fullfile (root, 'modules', modules(m).name), objects{:}, ...
         '-output', fullfile (out_dir, name));
    copyfile (fullfile (root, 'modules', [name '.m']), out_dir);
  end
  scripts = dir (fullfile (root, 'matlab', '*.m'));
  for s = 1:numel (scripts)
    if ~strcmp (scripts(s).name, 'build_mex.m')
      copyfile (fullfile (root, 'matlab', scripts(s).name), out_dir);
    end
  end
end
