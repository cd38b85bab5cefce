% resample2_mt  Sample an image at real-valued points, on all processors.
%
%   B = resample2_mt(A, X, Y)
%   B = resample2_mt(A, X, Y, method)
%   B = resample2_mt(A, X, Y, method, oobv)
%
%   Samples A at the points (X(i), Y(i)) by nearest-neighbour, bilinear or
%   bicubic (Catmull-Rom) interpolation. Coordinates are 1-based: X = 1 is
%   the first column, Y = 1 the first row. Every plane of A (dimensions 3 and
%   later) is sampled at the same points. Large calls run on one thread per
%   processor (above 100 points for bicubic, 300 for bilinear, 1000 for
%   nearest); the result does not depend on the number of threads.
%
%   Arguments
%     A       logical, uint8, int16, uint16, single or double, real; at most
%             20 dimensions.
%     X, Y    double, real, the same number of elements (their shapes may
%             differ; B takes the shape of X).
%     method  char: 'nearest', 'linear' or 'bilinear', 'cubic' or 'bicubic'.
%             One leading '*' and a leading 'bi' are skipped and the next
%             letter decides (n, l or c; lower case). Default: bilinear.
%     oobv    one element of class logical, uint8, uint16, single or double:
%             the value of points outside the domain, and the class of B.
%             Default: NaN, and B is double.
%
%   Output
%     B       size [size(X, 1), numel(X) / size(X, 1), size(A)(3:end)], of
%             the class of oobv. B(i + (p-1)*numel(X)) is point i in plane p.
%
%   Domains
%     nearest   0.5 <= X < N + 0.5 (ties go up: X = 1.5 takes column 2)
%     bilinear  1 <= X <= N (the edge X = N only exactly)
%     bicubic   2 <= X < N - 1 (one pixel from the border is outside)
%   and the same for Y and the M rows. Points outside, and NaN or infinite
%   coordinates, get oobv in every plane.
%
%   Conversions
%     Bilinear and bicubic values, and nearest samples of single and double
%     images, saturate in integer outputs and round half up (2.5 gives 3);
%     a logical output is true for every positive value. Nearest samples of
%     integer images keep their low bits instead: int16(-1) gives uint8 255.
%     For single images, the difference of two neighbours is rounded to
%     single precision before the interpolation in double.
%
%   Errors
%     "Unexpected number of input arguments." (not 3 to 5 inputs),
%     "Unexpected number of output arguments.", "X and Y must be doubles",
%     "Inputs cannot be complex.", "X and Y must have the same dimensions"
%     (element counts differ), "A has an unsupported number of dimensions",
%     "Unsupported interpolation method" (also for a method that is not
%     char), "oobv must be a scalar.", "A is of an unsupported type",
%     "Unsupported output type" (int16 oobv included), in this order. After
%     them, a sparse A, X or Y is refused ("A is sparse; it must be full");
%     a sparse oobv is read as its first stored value. Arrays whose element
%     count, or an output whose byte size, exceeds 2147483647 are refused.
%
%   Example
%     [u, v] = meshgrid(1:64, 1:48);
%     I = uint8(cat(3, 4 * u, 5 * v, 2 * (u + v)));   % M x N x 3 uint8
%     % or a real image, such as Debian's visp-images-data:
%     % I = imread('/usr/share/visp-images-data/ViSP-images/Klimt/Klimt.ppm');
%     [x, y] = meshgrid(1:0.5:size(I, 2), 1:0.5:size(I, 1));
%     J = resample2_mt(I, x, y, 'bicubic', uint8(0));   % twice the size
%
%   See also interp2, crop_grid.
