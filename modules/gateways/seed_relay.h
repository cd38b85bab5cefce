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

// nMinDistance: any class, truncated; what is not a positive 32-bit integer
// (a cell or struct included) turns the exclusion off.
inline int32_t min_distance_of(const mxArray* a) {
  if (host::container_kind(a)) return 0;
  const int64_t r = host::truncated(a, "nMinDistance");
  return r >= 1 && r <= std::numeric_limits<int32_t>::max() ? static_cast<int32_t>(r) : 0;
}

// The search's views of host arrays (the class tests have passed).
inline KListsView k_lists_of(const mxArray* errors, const mxArray* matches, uint32_t k,
                             int32_t rows, int32_t cols) {
  return {host::data<uint32_t>(errors), std::size_t(host::numel(errors, "nBestErrorsImg32u")),
          host::data<uint32_t>(matches), std::size_t(host::numel(matches, "nBestMapping32u")),
          k, rows, cols};
}
template <class Proj>
ProjectionStackView<Proj> stack_of(const mxArray* a, const char* name) {
  return {host::data<Proj>(a), host::rows(a, name), host::cols(a, name)};
}
inline CodebookView codebook_of(const mxArray* a, const char* name) {
  return {host::data<uint32_t>(a), std::size_t(host::numel(a, name)), host::rows(a, name)};
}
inline HashTableView table_of(const mxArray* a, const char* name) {
  return {host::data<uint32_t>(a), host::rows(a, name), host::cols(a, name)};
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

    const uint32_t k = k_best ? host::first<uint32_t>(prhs[kK], "kOfKNN") : 1;
    const bool size_from_codebook = family.size_of_a == SizeOfA::codebook_a;
    const mxArray* sized = prhs[size_from_codebook ? kCodebookA : kErrors];
    const char* sized_name = size_from_codebook ? "nCodebookImgA32u" : "nBestErrorsImg32u";
    const int32_t a_rows = host::rows(sized, sized_name), a_cols = host::cols(sized, sized_name);
    SeedRelayPass<Proj> pass;
    pass.stack_a = stack_of<Proj>(prhs[kProjA], "nCurrFiltImgs_A16s");
    if (member.exclusion == Exclusion::min_distance) {
      pass.min_distance = min_distance_of(prhs[member.min_distance_argument()]);
    }
    pass.stack_b = stack_of<Proj>(prhs[kProjB], "nCurrFiltImgs_B16s");
    if (pass.stack_b.rows != pass.stack_a.rows) host::fail(kSeedRelayProjectionCountMessage);
    pass.codebook_b = codebook_of(prhs[kCodebookB], "nCodebookImgB32u");
    pass.table_a = table_of(prhs[kTableA], "nHashTableImgA32u");
    if (family.sequency_shape == SequencyShape::column_vectors &&
        (host::cols(prhs[kSequencyOrder], "nSequencyOrder16u") > 1 ||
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
    pass.entries_read = host::first<uint16_t>(prhs[kEntries], "nHashsNoe16u");
    pass.downward = host::first<host::Logical>(prhs[kDownward], "bDownwardFlag") != 0;
    pass.lists = k_lists_of(prhs[kErrors], prhs[kMapping], k, a_rows, a_cols);
    pass.codebook_a = codebook_of(prhs[kCodebookA], "nCodebookImgA32u");
    pass.table_b = table_of(prhs[kTableB], "nHashTableImgB32u");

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
