// What a field's numbers say about it, over the slots that hold a match
// only: a slot without one (row -1, the largest SSD) is no error of any size.
// The tool's summary.txt and batch tables.
#pragma once

#include <cstddef>

#include "pipeline/field.h"

namespace patchfield {

struct MatchedSsd {
  std::size_t matched = 0;  // slots holding a match
  std::size_t slots = 0;    // all slots: positions x k
  double mean = 0;          // of the matched slots' patch SSD; 0 when none
  double median = 0;        // the element of rank matched / 2; 0 when none
};

MatchedSsd matched_ssd(const Field& field);

}  // namespace patchfield
