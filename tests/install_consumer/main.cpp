// Uses the installed headers of every subsystem, without any host type.
#include <cstdio>
#include <vector>

#include "evaluate/mapping_error.h"
#include "hashing/integer_hash.h"
#include "patches/crop_grid.h"
#include "pipeline/match.h"
#include "projection/box_projection.h"
#include "projection/walsh_hadamard.h"
#include "resample/resample.h"
#include "search/seed_relay.h"

int main() {
  std::vector<uint8_t> image(16, 3);
  std::vector<int32_t> sums(16, 0);
  patchfield::box_projection(image.data(), 4, 4, 2, sums.data());
  if (sums[0] != 12) {
    std::printf("box sum %d, expected 12\n", sums[0]);
    return 1;
  }
  std::printf("installed core library works\n");
  return 0;
}
