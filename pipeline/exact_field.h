// The true nearest field by brute force over every displacement: for each
// displacement (dr, dc) the squared pixel differences of A and of B moved by
// it are summed over every patch by box sums (a column sum over the patch's
// rows, then a running sum across its columns), so that a displacement
// costs the same whatever the patch side, about a dozen operations per
// position. Threads take strips of A's columns; each walks all
// displacements in one order, so the field does not depend on the threads.
#pragma once

#include "pipeline/field.h"

namespace patchfield {

// The exact field for resolved options (b is a in the same-image mode): for
// every computed position of A the k smallest patch SSDs among the patches
// of B that the masks, the window and the same-image minimum distance allow,
// equal SSDs in the order of B's column, then row (that of the pipeline's
// report). Slots with no allowed match hold "no match" (row and column -1,
// SSD the largest uint64, error infinity).
Field exact_field(const ImageView& a, const ImageView& b, const MatchOptions& resolved);

}  // namespace patchfield
