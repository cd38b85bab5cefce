// Uses the installed headers of every subsystem, without any host type.
#include <cstdio>
#include <vector>

#include "patchfield/evaluate/mapping_error.h"
#include "patchfield/hashing/integer_hash.h"
#include "patchfield/patches/crop_grid.h"
#include "patchfield/pipeline/match.h"
#include "patchfield/projection/box_projection.h"
#include "patchfield/projection/walsh_hadamard.h"
#include "patchfield/resample/resample.h"
#include "patchfield/search/seed_relay.h"

int main() {
  std::vector<uint8_t> image(16, 3);
  std::vector<int32_t> sums(16, 0);
  // Every pixel is 3, so the 2 x 2 patch at the top-left corner sums to 4 * 3 = 12, the value the
  // check below expects in sums[0]. A different sum makes the program exit with 1.
  patchfield::box_projection(image.data(), 4, 4, 2, sums.data());
  if (sums[0] != 12) {
    std::printf("box sum %d, expected 12\n", sums[0]);
    return 1;
  }
  std::printf("installed core library works\n");
  return 0;
}
