function [A, B, K, W] = image_crops ()
  % Small crops of real images (Debian's visp-images-data, PATCHFIELD_IMAGES):
  % castel frames 0 and 5 (grey, B a little larger than A), and Klimt with
  % OpenCV's 45-degree rotation of it (colour), where both are textured.
  images = getenv ("PATCHFIELD_IMAGES");
  A = imread (fullfile (images, "mbt-depth/castel/castel/image_0000.pgm"))(121:180, 201:280);
  B = imread (fullfile (images, "mbt-depth/castel/castel/image_0005.pgm"))(118:181, 196:281);
  K = imread (fullfile (images, "Klimt/Klimt.ppm"))(101:150, 101:160, :);
  W = imread (fullfile (images, "warp/cv_warp_affine_rot_45_color_bilinear.png"))(401:450, 201:262, :);
end
