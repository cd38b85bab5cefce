function write_npy (file, a)
  % Writes an array as a little-endian NumPy .npy file of int32 in C order,
  % as the patchfield tool reads rows.npy and cols.npy.
  shape = sprintf ("%d, ", size (a));
  header = sprintf ("{'descr': '<i4', 'fortran_order': False, 'shape': (%s), }", shape(1:end - 2));
  header = [header, repmat(" ", 1, 63 - mod (10 + numel (header), 64)), "\n"];
  fid = fopen (file, "w");
  fwrite (fid, [147, double("NUMPY"), 1, 0], "uint8");
  fwrite (fid, numel (header), "uint16");
  fwrite (fid, header, "char");
  fwrite (fid, permute (a, ndims (a):-1:1)(:), "int32");
  fclose (fid);
end
