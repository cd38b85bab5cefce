% The Example of every help file beside the MEX files (the modules' help
% files and the driver) runs as written, from an empty workspace in a
% scratch folder, with nothing on the path but the MEX folder.

%!function code = example_of (file)
%!  lines = strsplit (fileread (file), "\n");
%!  code = {};
%!  indent = -1;
%!  for i = 1:numel (lines)
%!    if (isempty (regexp (lines{i}, '^\s*%', 'once')))
%!      indent = -1;
%!      continue;
%!    end
%!    body = regexprep (lines{i}, '^\s*%+', '');
%!    text = regexprep (body, '^\s+', '');
%!    depth = numel (body) - numel (text);
%!    if (! isempty (regexp (strtrim (text), '^Examples?:?$', 'once')))
%!      indent = depth;
%!    elseif (indent >= 0 && (isempty (text) || depth > indent))
%!      code{end+1} = text;
%!    else
%!      indent = -1;
%!    end
%!  end
%!  code = strjoin (code, "\n");
%!endfunction

%!function run_example (code, name)
%!  try
%!    evalc (code);
%!  catch failure
%!    error ("the example of %s fails: %s", name, failure.message);
%!  end
%!endfunction

%!test
%! mex_dir = getenv ("PATCHFIELD_MEX_DIR");
%! files = dir (fullfile (mex_dir, "*.m"));
%! here = pwd ();
%! scratch = tempname ();
%! mkdir (scratch);
%! cd (scratch);
%! ran = {};
%! for i = 1:numel (files)
%!   code = example_of (fullfile (mex_dir, files(i).name));
%!   if (! isempty (code))
%!     run_example (code, files(i).name);
%!     ran{end+1} = files(i).name;
%!   end
%! end
%! cd (here);
%! rmdir (scratch);
%! assert (any (strcmp (ran, "patchfield_match.m")));
%! assert (any (strcmp (ran, "resample2_mt.m")));
%! assert (any (strcmp (ran, "patchfield_plan.m")));
