// A's stack held against the streamed form (MatchOptions::stack_form) on one
// pair, in interleaved rounds of the same process, so that both meet the
// same load:
//   build/bench/bench_stack_form A B [--rounds 5] [--threads N] [--sequential]
// Prints the median of each stage's seconds for each form, the streamed
// form's over the held one's, and whether the fields are the same bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "tools/image_io/image_io.h"

namespace {

using patchfield::Field;
using patchfield::ImageView;
using patchfield::MatchOptions;
using patchfield::StackForm;

// Borrows the pixels without copying them, so the image must outlive the view; main keeps a and b
// alive to its end.
ImageView view(const patchfield::io::Image& image) {
  return {image.pixels.data(), image.rows, image.cols, image.channels};
}

// Takes the options by value, so setting the form here leaves the caller's options unchanged.
long long estimate_mib(const ImageView& a, const ImageView& b, MatchOptions options,
                       StackForm form) {
  options.stack_form = form;
  // The shift divides bytes by 2^20 and drops the remainder: 1.5 MiB prints as 1.
  return static_cast<long long>(patchfield::estimated_memory(a, b, options) >> 20);
}

// Sorts its own copy, leaving the samples in round order. An even count gives the upper middle
// value: 4 samples give index 2. The list must not be empty.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s A B [--rounds N] [--threads N] [--sequential]\n", argv[0]);
    return 2;
  }
  int rounds = 5;
  MatchOptions options;
  for (int i = 3; i < argc; ++i) {
    // An option given last without its value fails this test and ends as an unknown argument, with
    // exit code 2.
    if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) {
      // atoi turns a word into 0; the floor of 1 ensures that median() has a sample.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      options.threads = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--sequential")) {
      options.sequential = true;
    } else {
      std::fprintf(stderr, "%s: unknown argument %s\n", argv[0], argv[i]);
      return 2;
    }
  }
  const patchfield::io::Image a = patchfield::io::read_image(argv[1]),
                              b = patchfield::io::read_image(argv[2]);
  const StackForm forms[2] = {StackForm::held, StackForm::streamed};
  const char* names[2] = {"held", "streamed"};
  // Indexed by form, then stage, with one sample per round.
  std::vector<double> seconds[2][5];
  // Overwritten in each round, so the comparison below sees the last round's fields.
  Field fields[2];
  for (int round = 0; round < rounds; ++round)
    for (int f = 0; f < 2; ++f) {
      MatchOptions o = options;
      o.stack_form = forms[f];
      fields[f] = patchfield::match(view(a), view(b), o);
      const patchfield::StageTimes& t = fields[f].times;
      // The order must match the names in stages below.
      const double stage[5] = {t.projection, t.hashing, t.search, t.error, t.total()};
      for (int s = 0; s < 5; ++s) seconds[f][s].push_back(stage[s]);
    }
  const char* stages[5] = {"projection", "hashing", "search", "error", "total"};
  std::printf("%-10s %10s %10s %8s   (medians of %d rounds, s)\n", "stage", names[0], names[1],
              "ratio", rounds);
  for (int s = 0; s < 5; ++s) {
    // Each median is taken on its own, so the stage rows need not add up to the total.
    const double held = median(seconds[0][s]), streamed = median(seconds[1][s]);
    // Held 2.0 s and streamed 2.5 s print 1.250; a held median of zero prints 0.000 instead of
    // dividing by it.
    std::printf("%-10s %10.4f %10.4f %8.3f\n", stages[s], held, streamed,
                held > 0 ? streamed / held : 0.0);
  }
  const bool same = fields[0].match_row == fields[1].match_row &&
                    fields[0].match_col == fields[1].match_col && fields[0].ssd == fields[1].ssd;
  std::printf("fields: %s; estimates: held %lld MiB, streamed %lld MiB\n",
              same ? "the same bytes" : "DIFFERENT",
              estimate_mib(view(a), view(b), options, StackForm::held),
              estimate_mib(view(a), view(b), options, StackForm::streamed));
  // Only differing fields fail the run; a slower form does not.
  return same ? 0 : 1;
}
