// Gateway of the candidate-search modules: the k-best members SeedRelay16s_KBest,
// SeedRelay32s_KBest, SeedRelay16s_KBest_Self, SeedRelay32s_KBest_Self,
// SeedRelay16s_KBest_Turn, SeedRelay16s_KBest_Turn_Dist, and the single-best
// members SeedRelay32s_Best, SeedRelay16s_Best_Turn, SeedRelay16s_Best_Turn_Dist.
#pragma once

#include <cstdint>
#include <limits>

#include "host/gateway.h"
#include "search/seed_relay.h"

namespace patchfield::gateways {

// Every member prints these texts (the usage lines name the family, not the member).
inline constexpr char kSeedRelayKBestUsage[] =
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag, kOfKNN));\n";
inline constexpr char kSeedRelayBestUsage[] =
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag));\n";
inline constexpr char kSeedRelayClassMessage[] =
    "Input best errors image must be a uint32 matrix, input linear mapping image must be a "
    "uint32 matrix, input and target GCK projections images must be int16 matrices inside a "
    "cell array, input and target codebook images must be a uint32 matrices, Hash table of "
    "target image must be a uint32 matrix, number of indices in each hash entry must be a uint8 "
    "scalar, sequency order of GCK kernels must be a uint8 vector, sequency levels of GCK "
    "kernels must be a uint8 vector and downwarads or upwards iteration must be a boolean!";
inline constexpr char kSeedRelayProjectionCountMessage[] =
    "Number of projection images for input and target images must be the same!";
inline constexpr char kSeedRelaySequencyShapeMessage[] =
    "Input sequency order of GCK kernels and sequency levels of GCK kernels must be column "
    "vectors!";

// What tells the members apart, besides the projection type.
struct SeedRelayMember {
  SeedRelayMode mode;
  bool reads_min_distance;  // a trailing nMinDistance argument (the _Dist members)
};

inline constexpr SeedRelayMember kKBest{{false, false, false}, false};
inline constexpr SeedRelayMember kKBestSelf{{false, false, true}, false};
inline constexpr SeedRelayMember kKBestTurn{{false, true, false}, false};
inline constexpr SeedRelayMember kKBestTurnDist{{false, true, false}, true};
inline constexpr SeedRelayMember kBest{{true, false, false}, false};
inline constexpr SeedRelayMember kBestTurn{{true, true, false}, false};
inline constexpr SeedRelayMember kBestTurnDist{{true, true, false}, true};

// nMinDistance: any class, truncated; what is not a positive 32-bit integer
// (a cell or struct included) turns the exclusion off.
inline int32_t min_distance_of(const mxArray* a) {
  if (host::container_kind(a)) return 0;
  const int64_t r = host::truncated(a, "nMinDistance");
  return r >= 1 && r <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(r) : 0;
}

// k-best:      SeedRelayName(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s,
//                nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgA32u,
//                nHashTableImgB32u, nHashsNoe16u, nSequencyOrder16u, nSequencyLevels16u,
//                bDownwardFlag, kOfKNN[, nMinDistance])
// single-best: the same without kOfKNN. No outputs: the k-lists change in place.
template <class Proj>
void seed_relay_gateway(const SeedRelayMember& member, int nlhs, mxArray* /*plhs*/[], int nrhs,
                        const mxArray* prhs[]) {
  enum {
    kErrors,
    kMapping,
    kProjA,
    kProjB,
    kCodebookA,
    kCodebookB,
    kTableA,
    kTableB,
    kEntries,
    kSequencyOrder,
    kSequencyLevels,
    kDownward,
    kK
  };
  const bool k_best = !member.mode.single_best;
  const int last_fixed = k_best ? kK : kDownward;
  const int min_distance_slot = last_fixed + 1;
  host::run([&] {
    if (nlhs != 0 || nrhs != min_distance_slot + (member.reads_min_distance ? 1 : 0)) {
      host::fail(k_best ? kSeedRelayKBestUsage : kSeedRelayBestUsage);
    }
    const bool classes_match =
        host::is<uint32_t>(prhs[kErrors]) && host::is<uint32_t>(prhs[kMapping]) &&
        host::is<Proj>(prhs[kProjA]) && host::is<Proj>(prhs[kProjB]) &&
        host::is<uint32_t>(prhs[kCodebookA]) && host::is<uint32_t>(prhs[kCodebookB]) &&
        host::is<uint32_t>(prhs[kTableA]) && host::is<uint32_t>(prhs[kTableB]) &&
        host::is<uint16_t>(prhs[kEntries]) && host::is<uint16_t>(prhs[kSequencyOrder]) &&
        host::is<uint16_t>(prhs[kSequencyLevels]) && host::is<host::Logical>(prhs[kDownward]) &&
        (!k_best || host::is<uint32_t>(prhs[kK]));
    if (!classes_match) host::fail(kSeedRelayClassMessage);

    SeedRelayPass<Proj> pass;
    if (k_best) {
      pass.k = host::first<uint32_t>(prhs[kK], "kOfKNN");
      pass.a_rows = host::rows(prhs[kCodebookA], "nCodebookImgA32u");
      pass.a_cols = host::cols(prhs[kCodebookA], "nCodebookImgA32u");
    } else {
      pass.a_rows = host::rows(prhs[kErrors], "nBestErrorsImg32u");
      pass.a_cols = host::cols(prhs[kErrors], "nBestErrorsImg32u");
    }
    pass.n_proj = host::rows(prhs[kProjA], "nCurrFiltImgs_A16s");
    if (member.reads_min_distance) pass.min_distance = min_distance_of(prhs[min_distance_slot]);
    if (host::rows(prhs[kProjB], "nCurrFiltImgs_B16s") != pass.n_proj) {
      host::fail(kSeedRelayProjectionCountMessage);
    }
    pass.b_rows = host::rows(prhs[kCodebookB], "nCodebookImgB32u");
    pass.table_a_rows = host::rows(prhs[kTableA], "nHashTableImgA32u");
    if (k_best && (host::cols(prhs[kSequencyOrder], "nSequencyOrder16u") > 1 ||
                   host::cols(prhs[kSequencyLevels], "nSequencyLevels16u") > 1)) {
      host::fail(kSeedRelaySequencyShapeMessage);
    }
    // The k-lists are written while the other arrays are read: one array in
    // two places would turn a written value into a bin or an entry outside
    // its table. (The same stack, codebook and table as A and B is a call of
    // the same-image members, and only read.)
    static const char* const array_names[] = {
        "nBestErrorsImg32u", "nBestMapping32u",  "nCurrFiltImgs_A16s", "nCurrFiltImgs_B16s",
        "nCodebookImgA32u",  "nCodebookImgB32u", "nHashTableImgA32u",  "nHashTableImgB32u"};
    for (int written : {kErrors, kMapping}) {
      for (int other = kErrors; other <= kTableB; ++other) {
        if (other == written || (written == kMapping && other == kErrors)) continue;
        host::require_distinct(prhs[written], array_names[written], prhs[other],
                               array_names[other]);
      }
    }
    pass.entries_per_bin = host::first<uint16_t>(prhs[kEntries], "nHashsNoe16u");
    pass.downward = host::first<host::Logical>(prhs[kDownward], "bDownwardFlag") != 0;

    pass.best_errors = host::data<uint32_t>(prhs[kErrors]);
    pass.best_errors_size = host::numel(prhs[kErrors], "nBestErrorsImg32u");
    pass.mapping = host::data<uint32_t>(prhs[kMapping]);
    pass.mapping_size = host::numel(prhs[kMapping], "nBestMapping32u");
    pass.proj_a = host::data<Proj>(prhs[kProjA]);
    pass.proj_a_cols = host::cols(prhs[kProjA], "nCurrFiltImgs_A16s");
    pass.proj_b = host::data<Proj>(prhs[kProjB]);
    pass.proj_b_cols = host::cols(prhs[kProjB], "nCurrFiltImgs_B16s");
    pass.codebook_a = host::data<uint32_t>(prhs[kCodebookA]);
    pass.codebook_a_size = host::numel(prhs[kCodebookA], "nCodebookImgA32u");
    pass.codebook_b = host::data<uint32_t>(prhs[kCodebookB]);
    pass.b_pixels = host::numel(prhs[kCodebookB], "nCodebookImgB32u");
    pass.table_a = host::data<uint32_t>(prhs[kTableA]);
    pass.table_a_cols = host::cols(prhs[kTableA], "nHashTableImgA32u");
    pass.table_b = host::data<uint32_t>(prhs[kTableB]);
    pass.table_b_rows = host::rows(prhs[kTableB], "nHashTableImgB32u");
    pass.table_b_cols = host::cols(prhs[kTableB], "nHashTableImgB32u");

    validate_seed_relay(pass, member.mode);
    seed_relay_pass(pass, member.mode);
  });
}

}  // namespace patchfield::gateways
