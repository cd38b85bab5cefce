// Gateway of the candidate-search modules, one per row of kSeedRelayMembers
// (search/seed_relay_members.h): a module's source is its name.
#pragma once

#include <cstdint>
#include <limits>

#include "host/gateway.h"
#include "search/seed_relay.h"
#include "search/seed_relay_members.h"

namespace patchfield::gateways {

// Every member prints these texts; the usage texts are its family's (SeedRelayFamily).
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

// nMinDistance: any numeric class, truncated; what is not a positive 32-bit
// integer turns the exclusion off.
inline int32_t min_distance_of(const mxArray* a) {
  const int64_t r = host::truncated(a, "nMinDistance");
  return r >= 1 && r <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(r) : 0;
}

// k-best:      SeedRelayName(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s,
//                nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgA32u,
//                nHashTableImgB32u, nHashsNoe16u, nSequencyOrder16u, nSequencyLevels16u,
//                bDownwardFlag, kOfKNN[, nMinDistance])
// single-best: the same without kOfKNN. No outputs: the k-lists change in place.
// Member is the module's row in kSeedRelayMembers.
template <std::size_t Member>
void seed_relay_gateway(int nlhs, mxArray* /*plhs*/[], int nrhs, const mxArray* prhs[]) {
  using Proj = Projection<kSeedRelayMembers[Member].projections>;
  constexpr const SeedRelayMember& member = kSeedRelayMembers[Member];
  constexpr SeedRelayMode mode = member.mode();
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
  const SeedRelayFamily& family = *member.family;
  const bool k_best = family.list == ListLength::k_argument;
  host::run([&] {
    if (nlhs != 0 || nrhs != member.arguments()) host::fail(family.usage);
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
    if (k_best) pass.k = host::first<uint32_t>(prhs[kK], "kOfKNN");
    if (family.size_of_a == SizeOfA::codebook_a) {
      pass.a_rows = host::rows(prhs[kCodebookA], "nCodebookImgA32u");
      pass.a_cols = host::cols(prhs[kCodebookA], "nCodebookImgA32u");
    } else {
      pass.a_rows = host::rows(prhs[kErrors], "nBestErrorsImg32u");
      pass.a_cols = host::cols(prhs[kErrors], "nBestErrorsImg32u");
    }
    pass.n_proj = host::rows(prhs[kProjA], "nCurrFiltImgs_A16s");
    if (member.exclusion == Exclusion::min_distance) {
      pass.min_distance = min_distance_of(prhs[member.min_distance_argument()]);
    }
    if (host::rows(prhs[kProjB], "nCurrFiltImgs_B16s") != pass.n_proj) {
      host::fail(kSeedRelayProjectionCountMessage);
    }
    pass.b_rows = host::rows(prhs[kCodebookB], "nCodebookImgB32u");
    pass.table_a_rows = host::rows(prhs[kTableA], "nHashTableImgA32u");
    if (family.sequency_shape == SequencyShape::column_vectors &&
        (host::cols(prhs[kSequencyOrder], "nSequencyOrder16u") > 1 ||
         host::cols(prhs[kSequencyLevels], "nSequencyLevels16u") > 1)) {
      host::fail(kSeedRelaySequencyShapeMessage);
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

    validate_seed_relay(pass, mode);
    seed_relay_pass(pass, mode);
  });
}

}  // namespace patchfield::gateways

// The mexFunction of the search module of that name, its row of kSeedRelayMembers.
#define PATCHFIELD_SEED_RELAY_MODULE(name)                                                     \
  void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {               \
    patchfield::gateways::seed_relay_gateway<patchfield::seed_relay_member_index(name)>(nlhs, \
                                                                                        plhs, \
                                                                                        nrhs, \
                                                                                        prhs); \
  }
