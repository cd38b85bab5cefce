// Parallel efficiency of each stage of match() on the yardstick pairs (castel
// 0 -> 5, cube 0 -> 10, Klimt -> its 45-degree rotation; default options):
// per round, a run on one thread and one on N threads, interleaved; per
// stage, the medians of the rounds and the efficiency t(1) / (N x t(N)).
//
//   OMP_WAIT_POLICY=passive build/bench/bench_parallel [threads] [rounds]
//
// threads defaults to the processors of the affinity mask. The one-thread
// runs take a thread of their own, so that the N-thread team on the main
// thread keeps its size (a smaller team would end its surplus threads, and
// the next N-thread run would start them again); the first N-thread run,
// which starts the team, is printed apart and left out of the medians. Each
// run allocates and faults in its buffers afresh, as a run of the tool does.
// On a shared machine the N-thread times are noisy: read many rounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/match.h"
#include "tools/image_io/image_io.h"

namespace {

using namespace patchfield;

struct Pair {
  const char* name;
  const char* a;
  const char* b;
};

constexpr Pair kPairs[] = {
    {"castel 0 -> 5", "mbt-depth/castel/castel/image_0000.pgm",
     "mbt-depth/castel/castel/image_0005.pgm"},
    {"cube 0 -> 10", "mbt/cube/image0000.pgm", "mbt/cube/image0010.pgm"},
    {"Klimt -> rot 45", "Klimt/Klimt.ppm", "warp/cv_warp_affine_rot_45_color_bilinear.png"},
};

constexpr const char* kStages[] = {"projection", "hashing", "search", "error", "total"};

double stage(const StageTimes& t, int i) {
  const double values[] = {t.projection, t.hashing, t.search, t.error, t.total()};
  return values[i];
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

ImageView view(const io::Image& image) {
  return {image.pixels.data(), image.rows, image.cols, image.channels};
}

}  // namespace

int main(int argc, char** argv) {
  const int threads = argc > 1 ? std::atoi(argv[1]) : default_threads();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const char* env = std::getenv("PATCHFIELD_IMAGES");
  const std::string folder =
      std::string(env && *env ? env : "/usr/share/visp-images-data/ViSP-images") + "/";
  std::printf("%d threads, %d rounds, medians\n", threads, rounds);
  bool team_started = false;
  for (const Pair& pair : kPairs) {
    io::Image a, b;
    try {
      a = io::read_image(folder + pair.a);
      b = io::read_image(folder + pair.b);
    } catch (const std::exception& e) {
      std::printf("%s: skipped (%s)\n", pair.name, e.what());
      continue;
    }
    MatchOptions one, all;
    one.threads = 1;
    all.threads = threads;
    std::vector<std::vector<double>> t1(5), tn(5);
    for (int round = 0; round < rounds + (team_started ? 0 : 1); ++round) {
      Field single;
      std::thread([&] { single = match(view(a), view(b), one); }).join();
      const Field many = match(view(a), view(b), all);
      if (!team_started) {
        team_started = true;
        std::printf("first run on %d threads (starts the team): total %.2f ms\n", threads,
                    many.times.total() * 1e3);
        continue;
      }
      for (int i = 0; i < 5; ++i) {
        t1[i].push_back(stage(single.times, i));
        tn[i].push_back(stage(many.times, i));
      }
    }
    std::printf("\n%s\n| stage | 1 thread | %d threads | efficiency |\n|---|---|---|---|\n",
                pair.name, threads);
    for (int i = 0; i < 5; ++i) {
      const double m1 = median(t1[i]), mn = median(tn[i]);
      std::printf("| %s | %.2f ms | %.2f ms | %.2f |\n", kStages[i], m1 * 1e3, mn * 1e3,
                  mn > 0 ? m1 / (threads * mn) : 0.0);
    }
  }
  return 0;
}
