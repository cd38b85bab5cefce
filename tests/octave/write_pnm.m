function write_pnm (file, I)
  % Writes a uint8 image (M x N grey or M x N x 3 colour) as a binary PGM or PPM file.
  fid = fopen (file, "w");
  fprintf (fid, "P%d\n%d %d\n255\n", 5 + (size (I, 3) == 3), columns (I), rows (I));
  fwrite (fid, permute (I, [3 2 1])(:), "uint8");
  fclose (fid);
end
