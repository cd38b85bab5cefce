#include "pipeline/match.h"

#include <stdexcept>

namespace patchfield {

Field match(const ImageView& a, const ImageView& b, const MatchOptions& options) {
  validate_match(a, b, options);
  throw std::logic_error("match: not built yet");
}

}  // namespace patchfield
