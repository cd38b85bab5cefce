// The members of the candidate-search family: the one table of what tells
// them apart. Each search module's gateway looks its row up by name, and the
// matching pipeline picks the row that serves its options; a new member is one
// row here and one module file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "search/seed_relay.h"

namespace patchfield {

enum class ProjectionType : uint8_t { int16, int32 };

template <ProjectionType T>
using Projection = std::conditional_t<T == ProjectionType::int16, int16_t, int32_t>;

// What the k-best and the single-best modules differ in, besides the list.
enum class ListLength : uint8_t {
  k_argument,  // kOfKNN, the argument after bDownwardFlag
  one,         // one slot per pixel, fixed at compile time
};
enum class SizeOfA : uint8_t {
  codebook_a,   // rows and columns of nCodebookImgA32u
  best_errors,  // rows and columns of nBestErrorsImg32u
};
enum class SequencyShape : uint8_t {
  column_vectors,  // nSequencyOrder16u and nSequencyLevels16u must have one column
  any,             // tested for class only
};

struct SeedRelayFamily {
  ListLength list;
  SizeOfA size_of_a;
  SequencyShape sequency_shape;
  int fixed_arguments;  // without nMinDistance
  const char* usage;    // ends with a newline; names the family, not the member
};

inline constexpr SeedRelayFamily kKBestFamily{
    ListLength::k_argument, SizeOfA::codebook_a, SequencyShape::column_vectors, 13,
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag, kOfKNN));\n"};
inline constexpr SeedRelayFamily kSingleBestFamily{
    ListLength::one, SizeOfA::best_errors, SequencyShape::any, 12,
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag));\n"};

// How a member draws its candidates (see SeedRelayMode).
enum class Propagation : uint8_t {
  one_shift,    // a neighbour's match moved along the scan
  four_shifts,  // moved along, back and both ways across (the _Turn members)
};
enum class Sources : uint8_t {
  tables_and_neighbours,
  plus_matches_of_matches,  // within one image (the _Self members)
};
enum class Exclusion : uint8_t {
  none,
  min_distance,  // nMinDistance, the argument after the family's own (the _Dist members)
};

struct SeedRelayMember {
  const char* name;
  ProjectionType projections;
  const SeedRelayFamily* family;
  Propagation propagation;
  Sources sources;
  Exclusion exclusion;

  constexpr bool single_best() const { return family->list == ListLength::one; }
  constexpr SeedRelayMode mode() const {
    SeedRelayMode mode;
    mode.single_best = single_best();
    mode.four_shifts = propagation == Propagation::four_shifts;
    mode.matches_of_matches = sources == Sources::plus_matches_of_matches;
    return mode;
  }
  constexpr int arguments() const {
    return family->fixed_arguments + (exclusion == Exclusion::min_distance ? 1 : 0);
  }
  // The argument that holds nMinDistance, or -1.
  constexpr int min_distance_argument() const {
    return exclusion == Exclusion::min_distance ? family->fixed_arguments : -1;
  }
};

// clang-format off
inline constexpr SeedRelayMember kSeedRelayMembers[] = {
  // name                            projections            family              propagation               sources                           exclusion
  {"SeedRelay16s_KBest",           ProjectionType::int16, &kKBestFamily,      Propagation::one_shift,   Sources::tables_and_neighbours,   Exclusion::none},
  {"SeedRelay32s_KBest",           ProjectionType::int32, &kKBestFamily,      Propagation::one_shift,   Sources::tables_and_neighbours,   Exclusion::none},
  {"SeedRelay16s_KBest_Self",      ProjectionType::int16, &kKBestFamily,      Propagation::one_shift,   Sources::plus_matches_of_matches, Exclusion::none},
  {"SeedRelay32s_KBest_Self",      ProjectionType::int32, &kKBestFamily,      Propagation::one_shift,   Sources::plus_matches_of_matches, Exclusion::none},
  {"SeedRelay16s_KBest_Turn",      ProjectionType::int16, &kKBestFamily,      Propagation::four_shifts, Sources::tables_and_neighbours,   Exclusion::none},
  {"SeedRelay16s_KBest_Turn_Dist", ProjectionType::int16, &kKBestFamily,      Propagation::four_shifts, Sources::tables_and_neighbours,   Exclusion::min_distance},
  {"SeedRelay32s_Best",            ProjectionType::int32, &kSingleBestFamily, Propagation::one_shift,   Sources::tables_and_neighbours,   Exclusion::none},
  {"SeedRelay16s_Best_Turn",       ProjectionType::int16, &kSingleBestFamily, Propagation::four_shifts, Sources::tables_and_neighbours,   Exclusion::none},
  {"SeedRelay16s_Best_Turn_Dist",  ProjectionType::int16, &kSingleBestFamily, Propagation::four_shifts, Sources::tables_and_neighbours,   Exclusion::min_distance},
};
// clang-format on

// The position of the member of that name in kSeedRelayMembers. Unknown names
// throw std::invalid_argument, which in a constant expression (a gateway's
// template argument) stops the build.
constexpr std::size_t seed_relay_member_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSeedRelayMembers); ++i) {
    if (name == kSeedRelayMembers[i].name) return i;
  }
  throw std::invalid_argument("no search member is called " + std::string(name));
}

constexpr const SeedRelayMember& seed_relay_member(std::string_view name) {
  return kSeedRelayMembers[seed_relay_member_index(name)];
}

// The member with these properties, or nullptr when the family has none.
constexpr const SeedRelayMember* find_seed_relay_member(ProjectionType projections, ListLength list,
                                                        Propagation propagation, Sources sources,
                                                        Exclusion exclusion) {
  for (const SeedRelayMember& m : kSeedRelayMembers) {
    if (m.projections == projections && m.family->list == list && m.propagation == propagation &&
        m.sources == sources && m.exclusion == exclusion) {
      return &m;
    }
  }
  return nullptr;
}

}  // namespace patchfield
