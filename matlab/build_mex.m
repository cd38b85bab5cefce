function build_mex (out_dir)
  % BUILD_MEX  Builds every patchfield module with the host's own mex command.
  %
  %   build_mex            builds into <repository>/mex
  %   build_mex (out_dir)  builds into out_dir
  %
  %   Works in MATLAB (with a C++17 compiler configured through mex -setup)
  %   and in GNU Octave. The core sources are compiled once and linked into
  %   every module; the help files are copied beside the MEX files, so that
  %   addpath (out_dir) is all a user needs. The core's folders and the
  %   compiler flags come from cmake/build_flags.mk, which CMake reads too.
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

  settings = read_build_flags (fullfile (root, 'cmake', 'build_flags.mk'));
  include = strcat ('-I', fullfile (root, settings.PATCHFIELD_INCLUDE_DIRS));
  cxxflags = strjoin ([{['-std=c++' settings.PATCHFIELD_CXX_STANDARD{1}], '-O2'}, ...
                       settings.PATCHFIELD_CXXFLAGS, settings.PATCHFIELD_OPENMP_FLAGS], ' ');
  avx2_flags = strjoin (settings.PATCHFIELD_AVX2_FLAGS, ' ');
  ldflags = strjoin (settings.PATCHFIELD_OPENMP_FLAGS, ' ');

  in_octave = exist ('OCTAVE_VERSION', 'builtin') > 0;
  obj_ext = '.o';
  if ~in_octave && ispc
    obj_ext = '.obj';
  end
  host = struct ('octave', in_octave, 'include', {include}, 'cxxflags', cxxflags, ...
                 'ldflags', ldflags, 'base_cxxflags', '', 'base_ldflags', '');
  if in_octave
    % Octave's mex reads its flags from the environment; the caller's values
    % come back when the build ends or fails.
    saved = {getenv('CXXFLAGS'), getenv('LDFLAGS')};
    host.base_cxxflags = mkoctfile ('-p', 'CXXFLAGS');
    host.base_ldflags = mkoctfile ('-p', 'LDFLAGS');
    try
      build_all (root, out_dir, obj_dir, obj_ext, settings, avx2_flags, host);
    catch err
      restore_environment (saved);
      rethrow (err);
    end
    restore_environment (saved);
  else
    build_all (root, out_dir, obj_dir, obj_ext, settings, avx2_flags, host);
  end
end

function build_all (root, out_dir, obj_dir, obj_ext, settings, avx2_flags, host)
  objects = {};
  core_dirs = settings.PATCHFIELD_CORE_DIRS;
  for d = 1:numel (core_dirs)
    for sub = {'', 'detail'}
      folder = fullfile (root, core_dirs{d}, sub{1});
      prefix = core_dirs{d};
      if ~isempty (sub{1})
        prefix = [prefix '_' sub{1}];
      end
      sources = dir (fullfile (folder, '*.cpp'));
      for s = 1:numel (sources)
        [~, base] = fileparts (sources(s).name);
        obj = fullfile (obj_dir, [prefix '_' base obj_ext]);
        extra = '';
        if numel (base) > 5 && strcmp (base(end-4:end), '_avx2')
          extra = avx2_flags;
        end
        run_mex (host, extra, '-c', fullfile (folder, sources(s).name), '-o', obj);
        objects{end+1} = obj;
      end
    end
  end

  modules = dir (fullfile (root, 'modules', '*.cpp'));
  for m = 1:numel (modules)
    [~, name] = fileparts (modules(m).name);
    fprintf ('building %s\n', name);
    run_mex (host, '', fullfile (root, 'modules', modules(m).name), objects{:}, ...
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

function run_mex (host, extra_flags, varargin)
  % One call of the host's mex with the common flags and those of this source.
  if host.octave
    setenv ('CXXFLAGS', [host.base_cxxflags ' ' host.cxxflags ' ' extra_flags]);
    setenv ('LDFLAGS', [host.base_ldflags ' ' host.ldflags]);
    mex (host.include{:}, varargin{:});
  else
    mex (host.include{:}, ['CXXFLAGS=$CXXFLAGS ' host.cxxflags ' ' extra_flags], ...
         ['LDFLAGS=$LDFLAGS ' host.ldflags], varargin{:});
  end
end

function settings = read_build_flags (file)
  % The "NAME = value" lines of the file, each value split into words.
  settings = struct ();
  lines = regexp (fileread (file), '[\r\n]+', 'split');
  for i = 1:numel (lines)
    tokens = regexp (lines{i}, '^([A-Z0-9_]+)\s*=\s*(.*)$', 'tokens', 'once');
    if ~isempty (tokens)
      settings.(tokens{1}) = regexp (tokens{2}, '\S+', 'match');
    end
  end
end

function restore_environment (saved)
  % Octave alone: an empty value would stand for no flags at all.
  names = {'CXXFLAGS', 'LDFLAGS'};
  for i = 1:numel (names)
    if isempty (saved{i})
      unsetenv (names{i});
    else
      setenv (names{i}, saved{i});
    end
  end
end
