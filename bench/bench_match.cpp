// Quality and speed of the whole matching job on real pairs, against the
// exact field (brute force, the accuracy limit) and FLANN's kd-tree (the peer
// a user would otherwise pick), 8 x 8 patches:
//   build/bench/bench_match [--pairs castel,cube,klimt] [--quick] [--exact-only] [--repeats 3]
// Prints per pair and method: wall time, mean and median patch SSD, and the
// ratio of the mean SSD to the exact field's; then the pipeline's
// speed/quality curve over 1 to 8 iterations and k = 4 on castel.
//
// The exact field runs on all threads; its single-thread time is measured on
// a slice of A and scaled. Its results are cached in exact_cache/ beside the
// executable, keyed by the pair, patch side and k.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/exact_field.h"
#include "pipeline/match.h"
#include "tools/image_io/image_io.h"

#ifdef PATCHFIELD_HAVE_FLANN
#include <flann/flann.hpp>
#endif

namespace {

using namespace patchfield;
using io::Image;

// Measures matching methods on image pairs and prints one table row per method. For each selected
// pair, main loads both images and gets the exact field's quality first, because the mean SSD of
// every later row is divided by an exact mean. Each method then yields a time and per-patch SSDs,
// which quality_of reduces to mean and median. FLANN searches in a reduced space, so its matches
// are scored again on the pixels to be comparable. The global `repeats` has to be set before the
// first pipeline run.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Hands over a pointer into image.pixels, so the image must stay alive and its pixels unmoved
// while the view is in use.
ImageView view(const Image& image) {
  return ImageView{image.pixels.data(), image.rows, image.cols, image.channels};
}

// Sums squared differences over all channels of the two patches whose top-left corners are (r, c)
// and (br, bc). There is no bounds check here: callers pass corners at least `side` away from the
// end of the image. With 8-bit samples, an 8 x 8 patch of three channels reaches at most 192 * 255
// * 255 = 12,484,800, which fits the uint32_t.
uint32_t ssd_at(const Image& a, const Image& b, int32_t side, int32_t r, int32_t c, int32_t br,
                int32_t bc) {
  uint32_t s = 0;
  for (int32_t ch = 0; ch < a.channels; ++ch)
    for (int32_t dc = 0; dc < side; ++dc)
      for (int32_t dr = 0; dr < side; ++dr) {
        const int32_t d = int32_t(a.at(r + dr, c + dc, ch)) - b.at(br + dr, bc + dc, ch);
        s += static_cast<uint32_t>(d * d);
      }
  return s;
}

struct Quality {
  double mean = 0, median = 0;
};

// Takes the vector by value because nth_element reorders it. For an even count the median is the
// upper of the two middle values: {1, 2, 3, 10} gives mean 4 and median 3. An empty input gives 0
// for both.
Quality quality_of(std::vector<double> ssd) {
  Quality q;
  for (double v : ssd) q.mean += v;
  q.mean /= std::max<std::size_t>(ssd.size(), 1);
  std::nth_element(ssd.begin(), ssd.begin() + ssd.size() / 2, ssd.end());
  q.median = ssd.empty() ? 0 : ssd[ssd.size() / 2];
  return q;
}

// The name is also what --pairs is matched against and the start of the cache file's name.
struct Pair {
  std::string name, a, b;
  // Printed in the notes for comparison; a run that misses it does not fail.
  double target_ratio;  // mean SSD / the exact field's that the defaults should reach
};

// wall_s is measured with all processors; single_thread_s is extrapolated from a slice.
struct ExactResult {
  Quality quality;
  double wall_s = 0, single_thread_s = 0;
};

// Exact field quality, from the cache or computed (all threads, plus a
// single-thread slice to scale the time).
ExactResult exact(const Pair& pair, const Image& a, const Image& b, int32_t side, int32_t k,
                  const std::string& cache_dir) {
  // For example castel_8_k1.txt. A hit returns the stored times as well, so they are those of the
  // run that wrote the file; remove it to measure again.
  const std::string path =
      cache_dir + "/" + pair.name + "_" + std::to_string(side) + "_k" + std::to_string(k) + ".txt";
  ExactResult result;
  // All four numbers must parse, in the order they are written below. A missing or cut-off file
  // falls through to the computation, which sets every field afresh.
  if (std::ifstream in(path); in && (in >> result.quality.mean >> result.quality.median >>
                                     result.wall_s >> result.single_thread_s))
    return result;
  const int threads = omp_get_num_procs();
  auto start = std::chrono::steady_clock::now();
  const bench::ExactField field = bench::exact_field(view(a), view(b), side, k, threads);
  result.wall_s = seconds_since(start);
  const int64_t positions = int64_t(field.rows) * field.cols;
  // One position in 64, but at least 256 so that the time is long enough to measure. 299,409
  // positions give a slice of 4,678.
  const int64_t slice = std::max<int64_t>(positions / 64, 256);
  start = std::chrono::steady_clock::now();
  // The field is discarded, as this call is made for its time alone. A slice of 1/64 that takes 2
  // s is scaled to 128 s.
  bench::exact_field(view(a), view(b), side, k, 1, slice);
  result.single_thread_s = seconds_since(start) * double(positions) / double(slice);
  result.quality = quality_of(std::vector<double>(field.ssd.begin(), field.ssd.end()));
  // Opening the file for writing would not create missing directories.
  std::filesystem::create_directories(cache_dir);
  std::ofstream(path) << result.quality.mean << " " << result.quality.median << " " << result.wall_s
                      << " " << result.single_thread_s << "\n";
  return result;
}

// The widths match the header line that main prints, so change both together. Pass the exact mean
// for the same k as q, or the ratio means nothing.
void print_row(const std::string& pair, const std::string& method, const std::string& threads,
               double seconds, const Quality& q, double exact_mean, const std::string& note = "") {
  std::printf("%-14s %-34s %7s %9.3f %11.1f %11.1f %8.3f  %s\n", pair.c_str(), method.c_str(),
              threads.c_str(), seconds, q.mean, q.median, q.mean / exact_mean, note.c_str());
}

// The time is the best of several runs for the pipeline and that of a single run for FLANN.
struct PipelineRun {
  double seconds;
  Quality quality;
};

// Kept at 1 or more by main; with 0 runs, run_pipeline would return its 1e30 starting value and an
// empty field's quality.
int repeats = 3;

// The best wall time of `repeats` runs (the machine may be shared), one thread
// unless the options say otherwise.
PipelineRun run_pipeline(const Image& a, const Image& b, MatchOptions options) {
  if (options.threads == 0) options.threads = 1;
  Field field;
  double seconds = 1e30;
  for (int repeat = 0; repeat < repeats; ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    // Each run replaces the field, so the quality reported is that of the last run while the time
    // is that of the fastest.
    field = match(view(a), view(b), options);
    seconds = std::min(seconds, seconds_since(start));
  }
  const std::vector<double> ssd(field.ssd.begin(), field.ssd.end());
  return {seconds, quality_of(ssd)};
}

#ifdef PATCHFIELD_HAVE_FLANN
// Principal axes of B's patch vectors (Jacobi eigenvectors of the covariance
// of a sample), to reduce the vectors to `dims` dimensions before the kd-tree.
std::vector<double> principal_axes(const std::vector<int16_t>& vectors, int32_t length,
                                   int32_t dims, std::vector<double>& mean) {
  const int64_t n = int64_t(vectors.size()) / length;
  // Sampling bounds the cost of the covariance. Below 40,000 vectors the step is 1 and all are
  // used; 299,409 vectors give step 14 and 21,387 samples. At least one vector is needed, since
  // the mean is divided by the sample count.
  const int64_t step = std::max<int64_t>(1, n / 20000);
  mean.assign(length, 0);
  int64_t used = 0;
  for (int64_t i = 0; i < n; i += step, ++used)
    for (int32_t d = 0; d < length; ++d) mean[d] += vectors[i * length + d];
  for (double& m : mean) m /= double(used);
  // Holds sums that are not divided by the sample count: a common factor changes neither the
  // eigenvectors nor their order. Just the lower triangle is accumulated, then mirrored, because
  // the rotations below read and write both halves.
  std::vector<double> cov(length * length, 0);
  for (int64_t i = 0; i < n; i += step)
    for (int32_t x = 0; x < length; ++x) {
      const double dx = vectors[i * length + x] - mean[x];
      for (int32_t y = 0; y <= x; ++y)
        cov[x * length + y] += dx * (vectors[i * length + y] - mean[y]);
    }
  for (int32_t x = 0; x < length; ++x)
    for (int32_t y = 0; y < x; ++y) cov[y * length + x] = cov[x * length + y];
  // Starts as the identity and collects the rotations, so that its columns end up as the
  // eigenvectors.
  std::vector<double> v(length * length, 0);
  for (int32_t i = 0; i < length; ++i) v[i * length + i] = 1;
  for (int sweep = 0; sweep < 30; ++sweep) {
    // The sum of squares above the diagonal. Each rotation zeroes one entry but can refill others,
    // hence the repeated sweeps until this is negligible or 30 have been made.
    double off = 0;
    for (int32_t p = 0; p < length; ++p)
      for (int32_t q = p + 1; q < length; ++q) off += cov[p * length + q] * cov[p * length + q];
    if (off < 1e-9) break;
    for (int32_t p = 0; p < length; ++p)
      for (int32_t q = p + 1; q < length; ++q) {
        const double apq = cov[p * length + q];
        // An entry this small needs no rotation, and dividing by it would blow up theta.
        if (std::fabs(apq) < 1e-12) continue;
        // t is the smaller root of t * t + 2 * theta * t - 1 = 0, which keeps the rotation within
        // 45 degrees. With both diagonal entries 2 and apq = 1, theta is 0, t is 1 and c = s =
        // 0.707; the diagonal becomes 1 and 3 and the entry 0.
        const double theta = (cov[q * length + q] - cov[p * length + p]) / (2 * apq);
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double c = 1 / std::sqrt(t * t + 1), s = t * c;
        // Columns p and q first, then rows p and q of the result: both halves are needed to zero
        // the entry and keep the matrix symmetric. Both old values are read before either is
        // overwritten.
        for (int32_t r = 0; r < length; ++r) {
          const double arp = cov[r * length + p], arq = cov[r * length + q];
          cov[r * length + p] = c * arp - s * arq;
          cov[r * length + q] = s * arp + c * arq;
        }
        for (int32_t r = 0; r < length; ++r) {
          const double apr = cov[p * length + r], aqr = cov[q * length + r];
          cov[p * length + r] = c * apr - s * aqr;
          cov[q * length + r] = s * apr + c * aqr;
        }
        // The eigenvectors take the column rotation alone.
        for (int32_t r = 0; r < length; ++r) {
          const double vrp = v[r * length + p], vrq = v[r * length + q];
          v[r * length + p] = c * vrp - s * vrq;
          v[r * length + q] = s * vrp + c * vrq;
        }
      }
  }
  // The diagonal now holds the eigenvalues in no particular order. Sorting indices by falling
  // value puts the directions of largest variance first.
  std::vector<int32_t> order(length);
  for (int32_t i = 0; i < length; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](int32_t x, int32_t y) { return cov[x * length + x] > cov[y * length + y]; });
  // Axis d becomes row d, copied from a column of v. dims must not exceed length, or order[d]
  // would run past its end.
  std::vector<double> axes(dims * length);
  for (int32_t d = 0; d < dims; ++d)
    for (int32_t r = 0; r < length; ++r) axes[d * length + r] = v[r * length + order[d]];
  return axes;
}

// Writes the dot products of each centred vector with the axes as one row of dims floats. Both
// images must use the same mean and axes, or distances between their rows would say nothing. Each
// iteration writes its own row, so the parallel loop needs no locking.
std::vector<float> project(const std::vector<int16_t>& vectors, int32_t length,
                           const std::vector<double>& axes, const std::vector<double>& mean,
                           int32_t dims) {
  const int64_t n = int64_t(vectors.size()) / length;
  std::vector<float> out(n * dims);
#pragma omp parallel for
  for (int64_t i = 0; i < n; ++i)
    for (int32_t d = 0; d < dims; ++d) {
      double s = 0;
      for (int32_t r = 0; r < length; ++r)
        s += (vectors[i * length + r] - mean[r]) * axes[d * length + r];
      out[i * dims + d] = static_cast<float>(s);
    }
  return out;
}

// FLANN kd-tree over B's patches reduced to 16 principal dimensions, one
// candidate per patch of A; the time includes the patch vectors, the PCA, the
// tree and the queries.
PipelineRun run_flann(const Image& a, const Image& b, int32_t side, int threads) {
  const auto start = std::chrono::steady_clock::now();
  const int32_t length = side * side * a.channels, dims = 16;
  // Governs the parallel loop in project; FLANN's queries get their thread count through
  // params.cores. The setting is global and is put back after the timing.
  omp_set_num_threads(threads);
  const auto va = bench::patch_vectors(view(a), side), vb = bench::patch_vectors(view(b), side);
  std::vector<double> mean;
  const auto axes = principal_axes(vb, length, dims, mean);
  auto pa = project(va, length, axes, mean, dims), pb = project(vb, length, axes, mean, dims);
  const int64_t na = int64_t(pa.size()) / dims, nb = int64_t(pb.size()) / dims;
  // These matrices wrap the vectors' memory without owning it, so pa and pb must outlive the index
  // and the search.
  flann::Matrix<float> data(pb.data(), nb, dims), queries(pa.data(), na, dims);
  // Four randomized trees, searched together; the 64 below limits the leaves checked per query, so
  // the neighbours are approximate.
  flann::Index<flann::L2<float>> index(data, flann::KDTreeIndexParams(4));
  index.buildIndex();
  std::vector<int> found(na);
  std::vector<float> dist(na);
  flann::Matrix<int> indices(found.data(), na, 1);
  flann::Matrix<float> distances(dist.data(), na, 1);
  flann::SearchParams params(64);
  params.cores = threads;
  index.knnSearch(queries, indices, distances, 1, params);
  const double seconds = seconds_since(start);
  omp_set_num_threads(omp_get_num_procs());
  // Patches are numbered down the columns, so an index splits by the number of patch rows of its
  // own image. With 480 rows and side 8 there are 473: patch 1000 is at row 54, column 2. Using
  // rows_a for a match in B would go wrong when the heights differ.
  const int32_t rows_a = a.rows - side + 1, rows_b = b.rows - side + 1;
  // The distances FLANN returns are in 16 dimensions and would understate the error, so the SSD is
  // taken from the pixels, outside the timed part.
  std::vector<double> ssd(na);
  for (int64_t p = 0; p < na; ++p)
    ssd[p] = ssd_at(a, b, side, int32_t(p % rows_a), int32_t(p / rows_a), found[p] % rows_b,
                    found[p] / rows_b);
  return {seconds, quality_of(ssd)};
}
#endif

std::string fixed(double v, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string images = std::getenv("PATCHFIELD_IMAGES")
                                 ? std::getenv("PATCHFIELD_IMAGES")
                                 : "/usr/share/visp-images-data/ViSP-images";
  std::string wanted = "castel,cube,klimt";
  bool curve = true, exact_only = false;
  // Arguments that match none of these are ignored.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--exact-only")) exact_only = true;
    if (!std::strcmp(argv[i], "--pairs") && i + 1 < argc) wanted = argv[++i];
    if (!std::strcmp(argv[i], "--quick")) curve = false;
    // atoi gives 0 for text that is no number, which becomes one run.
    if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc)
      repeats = std::max(1, std::atoi(argv[++i]));
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows appear as they are measured
  // Started as build/bench/bench_match, this is build/bench/exact_cache; if argv[0] has no
  // directory part, it is exact_cache in the working directory.
  const std::string cache_dir =
      (std::filesystem::path(argv[0]).parent_path() / "exact_cache").string();
  const std::vector<Pair> pairs = {
      {"castel", images + "/mbt-depth/castel/castel/image_0000.pgm",
       images + "/mbt-depth/castel/castel/image_0005.pgm", 1.029},
      {"cube", images + "/mbt/cube/image0000.pgm", images + "/mbt/cube/image0010.pgm", 1.088},
      {"klimt", images + "/Klimt/Klimt.ppm",
       images + "/warp/cv_warp_affine_rot_45_color_bilinear.png", 1.132},
  };
  const int32_t side = 8;
  std::printf(
      "8 x 8 patches; ratio = mean SSD / exact field's mean SSD; x_flann = time / FLANN's time on as\n"
      "many threads, both measured in this run.\n\n");
  std::printf("%-14s %-34s %7s %9s %11s %11s %8s\n", "pair", "method", "threads", "time s",
              "mean SSD", "median SSD", "ratio");
  for (const Pair& pair : pairs) {
    // A substring test: "castel,klimt" skips cube.
    if (wanted.find(pair.name) == std::string::npos) continue;
    const Image a = io::read_image(pair.a), b = io::read_image(pair.b);
    const ExactResult ex = exact(pair, a, b, side, 1, cache_dir);
    print_row(pair.name, "exact (brute force)", std::to_string(omp_get_num_procs()), ex.wall_s,
              ex.quality, ex.quality.mean);
    print_row(pair.name, "exact (brute force, scaled)", "1", ex.single_thread_s, ex.quality,
              ex.quality.mean);
    if (exact_only) {
      // Fills the k = 4 cache as well, so that a later full run finds both castel results.
      if (pair.name == "castel") exact(pair, a, b, side, 4, cache_dir);
      continue;
    }
    const int all = omp_get_num_procs();
    // Zero stands for no FLANN time, and the notes then leave out x_flann.
    double flann_1 = 0, flann_all = 0;
#ifdef PATCHFIELD_HAVE_FLANN
    const PipelineRun f1 = run_flann(a, b, side, 1);
    print_row(pair.name, "FLANN kd-tree, PCA 16", "1", f1.seconds, f1.quality, ex.quality.mean);
    const PipelineRun fa = run_flann(a, b, side, all);
    print_row(pair.name, "FLANN kd-tree, PCA 16", std::to_string(all), fa.seconds, fa.quality,
              ex.quality.mean);
    flann_1 = f1.seconds;
    flann_all = fa.seconds;
#endif
    // Compare times for the same number of threads; a value below 1 means that the pipeline was
    // faster.
    const auto against = [&](double seconds, double flann) {
      return "target ratio <= " + fixed(pair.target_ratio, 3) +
             (flann > 0 ? ", x_flann " + fixed(seconds / flann, 3) : std::string());
    };
    for (int threads : {1, all}) {
      MatchOptions o;
      o.threads = threads;
      const PipelineRun pr = run_pipeline(a, b, o);
      print_row(pair.name, "patchfield (defaults)", std::to_string(threads), pr.seconds, pr.quality,
                ex.quality.mean, against(pr.seconds, threads == 1 ? flann_1 : flann_all));
    }
    if (a.channels == 3) {
      MatchOptions turn;
      turn.four_way_propagation = true;
      const PipelineRun rt = run_pipeline(a, b, turn);
      print_row(pair.name, "patchfield (defaults, --four-way)", "1", rt.seconds, rt.quality,
                ex.quality.mean, against(rt.seconds, flann_1));
    }
    if (curve) {
      // Colour pairs are rotated: their curve is the four-way one.
      const auto curve_row = [&](const std::string& label, MatchOptions o) {
        // The options arrive by value, so this changes the row's own copy.
        o.four_way_propagation = a.channels == 3;
        const PipelineRun r = run_pipeline(a, b, o);
        print_row(pair.name,
                  "patchfield, " + label + (o.four_way_propagation ? ", --four-way" : ""), "1",
                  r.seconds, r.quality, ex.quality.mean);
      };
      // Each loop varies one option and leaves the others at their defaults, so a row shows the
      // effect of that option alone.
      for (int32_t kernels : {16, 64}) {
        MatchOptions o;
        o.kernels = kernels;
        curve_row(std::to_string(kernels) + " kernels", o);
      }
      for (int32_t list_length : {1, 2, 8}) {
        MatchOptions o;
        o.list_length = list_length;
        curve_row("list " + std::to_string(list_length), o);
      }
      for (int32_t iterations = 1; iterations <= 8; ++iterations) {
        MatchOptions o;
        o.iterations = iterations;
        curve_row(std::to_string(iterations) + " iterations", o);
      }
    }
    if (pair.name == "castel") {
      // Four neighbours per patch have a larger mean SSD than the nearest one, so the k = 4 row is
      // divided by this result and not by ex.
      const ExactResult ex4 = exact(pair, a, b, side, 4, cache_dir);
      print_row(pair.name, "exact 4-NN (brute force, scaled)", "1", ex4.single_thread_s,
                ex4.quality, ex4.quality.mean);
      MatchOptions o;
      o.k = 4;
      const PipelineRun r = run_pipeline(a, b, o);
      print_row(pair.name, "patchfield k = 4", "1", r.seconds, r.quality, ex4.quality.mean,
                "target ratio <= 1.079");
    }
    std::printf("\n");
  }
  return 0;
}
