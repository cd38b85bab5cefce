function run_octave_test (file)
  % Runs the %! blocks of one test file and exits with a status for ctest.
  [passed, total] = test (file, "quiet", stdout);
  printf ("%d passed, %d failed\n", passed, total - passed);
  exit (double (! (total > 0 && passed == total)));
end
