// Gateway of the candidate-search modules, one per row of kSeedRelayMembers
// (search/seed_relay_members.h): a module's source is its name.
#pragma once

#include <cstdint>
#include <iterator>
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

// The arguments of every member, in order; nMinDistance follows the last of
// its family (member.min_distance_argument()).
enum SeedRelayArgument {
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
inline constexpr const char* kSeedRelayArgumentNames[] = {"nBestErrorsImg32u",
                                                          "nBestMapping32u",
                                                          "nCurrFiltImgs_A16s",
                                                          "nCurrFiltImgs_B16s",
                                                          "nCodebookImgA32u",
                                                          "nCodebookImgB32u",
                                                          "nHashTableImgA32u",
                                                          "nHashTableImgB32u",
                                                          "nHashsNoe16u",
                                                          "nSequencyOrder16u",
                                                          "nSequencyLevels16u",
                                                          "bDownwardFlag",
                                                          "kOfKNN"};
static_assert(std::size(kSeedRelayArgumentNames) == kK + 1, "one name per argument");

// What the core's validation names: the module's arguments.
inline SeedRelayNames seed_relay_argument_names() {
  SeedRelayNames names;
  names.errors = kSeedRelayArgumentNames[kErrors];
  names.matches = kSeedRelayArgumentNames[kMapping];
  names.k = kSeedRelayArgumentNames[kK];
  names.stack_a = kSeedRelayArgumentNames[kProjA];
  names.stack_b = kSeedRelayArgumentNames[kProjB];
  names.codebook_a = kSeedRelayArgumentNames[kCodebookA];
  names.codebook_b = kSeedRelayArgumentNames[kCodebookB];
  names.table_a = kSeedRelayArgumentNames[kTableA];
  names.table_b = kSeedRelayArgumentNames[kTableB];
  names.entries_read = kSeedRelayArgumentNames[kEntries];
  return names;
}

// The search's views of the arguments (the class tests have passed).
class SeedRelayArguments {
 public:
  explicit SeedRelayArguments(const mxArray* prhs[]) : prhs_(prhs) {}
  const mxArray* operator[](int slot) const { return prhs_[slot]; }
  int32_t rows(int slot) const { return host::rows(prhs_[slot], kSeedRelayArgumentNames[slot]); }
  int32_t cols(int slot) const { return host::cols(prhs_[slot], kSeedRelayArgumentNames[slot]); }
  std::size_t numel(int slot) const {
    return static_cast<std::size_t>(host::numel(prhs_[slot], kSeedRelayArgumentNames[slot]));
  }
  template <class T> auto first(int slot) const {
    return host::first<T>(prhs_[slot], kSeedRelayArgumentNames[slot]);
  }

  KListsView lists(uint32_t k, int32_t a_rows, int32_t a_cols) const {
    return {host::data<uint32_t>(prhs_[kErrors]),
            numel(kErrors),
            host::data<uint32_t>(prhs_[kMapping]),
            numel(kMapping),
            k,
            a_rows,
            a_cols};
  }
  template <class Proj> ProjectionStackView<Proj> stack(int slot) const {
    return {host::data<Proj>(prhs_[slot]), rows(slot), cols(slot)};
  }
  CodebookView codebook(int slot) const {
    return {host::data<uint32_t>(prhs_[slot]), numel(slot), rows(slot)};
  }
  HashTableView table(int slot) const {
    return {host::data<uint32_t>(prhs_[slot]), rows(slot), cols(slot)};
  }

 private:
  const mxArray** prhs_;
};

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

    const SeedRelayArguments args(prhs);
    const uint32_t k = k_best ? args.first<uint32_t>(kK) : 1;
    const int sized = family.size_of_a == SizeOfA::codebook_a ? kCodebookA : kErrors;
    const int32_t a_rows = args.rows(sized), a_cols = args.cols(sized);
    SeedRelayPass<Proj> pass;
    pass.stack_a = args.stack<Proj>(kProjA);
    if (member.exclusion == Exclusion::min_distance) {
      pass.min_distance = min_distance_of(args[member.min_distance_argument()]);
    }
    pass.stack_b = args.stack<Proj>(kProjB);
    if (pass.stack_b.rows != pass.stack_a.rows) host::fail(kSeedRelayProjectionCountMessage);
    pass.codebook_b = args.codebook(kCodebookB);
    pass.table_a = args.table(kTableA);
    if (family.sequency_shape == SequencyShape::column_vectors &&
        (args.cols(kSequencyOrder) > 1 || args.cols(kSequencyLevels) > 1)) {
      host::fail(kSeedRelaySequencyShapeMessage);
    }
    // The k-lists are written while the other arrays are read: one array in
    // two places would turn a written value into a bin or an entry outside
    // its table. (The same stack, codebook and table as A and B is a call of
    // the same-image members, and only read.)
    for (int written : {kErrors, kMapping}) {
      for (int other = kErrors; other <= kTableB; ++other) {
        if (other == written || (written == kMapping && other == kErrors)) continue;
        host::require_distinct(args[written], kSeedRelayArgumentNames[written], args[other],
                               kSeedRelayArgumentNames[other]);
      }
    }
    pass.entries_read = args.first<uint16_t>(kEntries);
    pass.downward = args.first<host::Logical>(kDownward) != 0;
    pass.lists = args.lists(k, a_rows, a_cols);
    pass.codebook_a = args.codebook(kCodebookA);
    pass.table_b = args.table(kTableB);

    validate_seed_relay(pass, mode, seed_relay_argument_names());
    seed_relay_pass(pass, mode);
  });
}

}  // namespace patchfield::gateways

// The mexFunction of the search module of that name, its row of kSeedRelayMembers.
#define PATCHFIELD_SEED_RELAY_MODULE(name)                                               \
  void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {         \
    patchfield::gateways::seed_relay_gateway<patchfield::seed_relay_member_index(name)>( \
        nlhs, plhs, nrhs, prhs);                                                         \
  }
