function a = read_npy (file)
  % Reads a little-endian NumPy .npy file of int32, float32 or uint64 values
  % in C order (as the patchfield tool writes them), as double.
  fid = fopen (file, "r");
  fread (fid, 8, "uint8");
  header = char (fread (fid, fread (fid, 1, "uint16"), "char")');
  shape = str2num (["[" regexp(header, "'shape': \\(([^)]*)\\)", "tokens"){1}{1} "]"]);
  type = "single";
  if (any (strfind (header, "<i4"))) type = "int32"; end
  if (any (strfind (header, "<u8"))) type = "uint64"; end
  a = double (fread (fid, Inf, ["*" type]));
  fclose (fid);
  a = permute (reshape (a, fliplr (shape)), numel (shape):-1:1);
end
