// The instruction sets whose bodies a test runs: every one that this build
// has and this processor runs, portable first.
#pragma once

#include <vector>

#include "cpu/isa.h"

namespace patchfield::testing {

inline std::vector<cpu::Isa> instruction_sets() {
  std::vector<cpu::Isa> sets;
  for (cpu::Isa isa : {cpu::Isa::portable, cpu::Isa::sse2, cpu::Isa::avx2}) {
    if (cpu::runs(isa)) sets.push_back(isa);
  }
  return sets;
}

}  // namespace patchfield::testing
