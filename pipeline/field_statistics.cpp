#include "pipeline/field_statistics.h"

#include <algorithm>
#include <vector>

namespace patchfield {

MatchedSsd matched_ssd(const Field& field) {
  std::vector<double> ssd;
  ssd.reserve(field.ssd.size());
  for (std::size_t i = 0; i < field.ssd.size(); ++i)
    if (field.match_row[i] >= 0) ssd.push_back(static_cast<double>(field.ssd[i]));
  MatchedSsd out;
  out.matched = ssd.size();
  out.slots = field.ssd.size();
  if (ssd.empty()) return out;
  for (double v : ssd) out.mean += v;
  out.mean /= static_cast<double>(ssd.size());
  std::nth_element(ssd.begin(), ssd.begin() + ssd.size() / 2, ssd.end());
  out.median = ssd[ssd.size() / 2];
  return out;
}

}  // namespace patchfield
