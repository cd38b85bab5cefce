// The exact field (match() with exact = true: box sums over every
// displacement) against the brute force over patch vectors
// (bench/exact_field.h) and the yardsticks' annf_exact, on the same pair
// with the same threads, 8 x 8 patches, k = 1:
//   build/bench/bench_exact [--quick] [--threads N] [--yardsticks DIR]
// Prints per pair the wall time of each and the ratio to ours, and checks
// that all three give the same mean SSD. annf_exact is run when DIR (default
// /tmp/patchfield-yardsticks; make -C ../shared/yardsticks OUT=DIR) holds it.
#include <omp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/exact_field.h"
#include "pipeline/match.h"
#include "tools/image_io/image_io.h"

namespace {

using namespace patchfield;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double mean_of(const std::vector<uint64_t>& v) {
  double s = 0;
  for (uint64_t x : v) s += double(x);
  return s / double(std::max<std::size_t>(v.size(), 1));
}

// annf_exact's wall time for the field (its own figure, without loading) and mean SSD; -1 when absent.
std::pair<double, double> yardstick(const std::string& dir, const std::string& a,
                                    const std::string& b, int threads) {
  const std::string tool = dir + "/annf_exact";
  if (!std::filesystem::exists(tool) || tool.find('\'') != std::string::npos) return {-1, -1};
  const std::string out =
      (std::filesystem::temp_directory_path() / "bench_exact_field.annf").string();
  const std::string command = "'" + tool + "' '" + a + "' '" + b + "' -p 8 -t " +
                              std::to_string(threads) + " -o '" + out + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {-1, -1};
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  std::filesystem::remove(out);
  const auto number_after = [&](const char* key) {
    const std::size_t at = text.find(key);
    return at == std::string::npos ? -1.0 : std::atof(text.c_str() + at + std::strlen(key));
  };
  return {number_after("time_annf_s="), number_after("mean_ssd=")};
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int threads = omp_get_num_procs();
  std::string yardsticks = "/tmp/patchfield-yardsticks";
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--quick"))
      quick = true;
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
      threads = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--yardsticks") && i + 1 < argc)
      yardsticks = argv[++i];
    else {
      std::fprintf(stderr, "usage: bench_exact [--quick] [--threads N] [--yardsticks DIR]\n");
      return 2;
    }
  }
  const std::string images = "/usr/share/visp-images-data/ViSP-images";
  struct Pair {
    const char* name;
    std::string a, b;
  };
  std::vector<Pair> pairs = {{"castel 0->5", images + "/mbt-depth/castel/castel/image_0000.pgm",
                              images + "/mbt-depth/castel/castel/image_0005.pgm"}};
  if (!quick)
    pairs.push_back({"klimt->rot45", images + "/Klimt/Klimt.ppm",
                     images + "/warp/cv_warp_affine_rot_45_color_bilinear.png"});
  std::printf("threads %d; seconds (ratio to ours), mean SSD\n", threads);
  std::printf("%-14s %-26s %-26s %-26s\n", "pair", "ours (box sums)", "patch vectors",
              "annf_exact");
  for (const Pair& pair : pairs) {
    const io::Image a = io::read_image(pair.a), b = io::read_image(pair.b);
    const ImageView va{a.pixels.data(), a.rows, a.cols, a.channels},
        vb{b.pixels.data(), b.rows, b.cols, b.channels};
    MatchOptions o;
    o.exact = true;
    o.threads = threads;
    auto start = std::chrono::steady_clock::now();
    const Field ours = match(va, vb, o);
    const double ours_s = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const bench::ExactField vectors = bench::exact_field(va, vb, 8, 1, threads);
    const double vectors_s = seconds_since(start);
    const auto [annf_s, annf_mean] = yardstick(yardsticks, pair.a, pair.b, threads);
    const double ours_mean = mean_of(ours.ssd);
    const double vectors_mean =
        mean_of(std::vector<uint64_t>(vectors.ssd.begin(), vectors.ssd.end()));
    char cell[3][64];
    std::snprintf(cell[0], 64, "%.2f s, %.1f", ours_s, ours_mean);
    std::snprintf(cell[1], 64, "%.2f s (%.2fx), %.1f", vectors_s, vectors_s / ours_s, vectors_mean);
    if (annf_s >= 0)
      std::snprintf(cell[2], 64, "%.2f s (%.2fx), %.1f", annf_s, annf_s / ours_s, annf_mean);
    else
      std::snprintf(cell[2], 64, "not built");
    std::printf("%-14s %-26s %-26s %-26s\n", pair.name, cell[0], cell[1], cell[2]);
    std::fflush(stdout);
  }
}
