// The nine candidate-search modules called through the native host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include "search/seed_relay_members.h"
#include "support/native_call.h"
#include "support/seed_relay_scene.h"

namespace patchfield::testing {
namespace {

// Runs nine search modules on random scenes and checks their results, their messages and the order
// of their checks. kModules drives the tests: scene_for makes a scene to suit a row, host_arrays
// lays it out as arguments, and the module updates the first two arrays in place. Results are
// compared with seed_relay_pass on the same scene or with a second call that should agree. Tests
// replace arguments by fixed position, so they depend on the order in host_arrays: k-lists at 0
// and 1, stacks at 2 and 3, codebooks at 4 and 5, tables at 6 and 7, direction at 11.
const std::string kKBestUsage =
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag, kOfKNN));\n";
// Compared as a whole, the final newline included. The choice of text depends on single_best
// alone, so members of both widths and with different shifts share it.
const std::string kBestUsage =
    "Usage: SeedRelay16s(nBestErrorsImg32u, nBestMapping32u, nCurrFiltImgs_A16s, "
    "nCurrFiltImgs_B16s, nCodebookImgA32u, nCodebookImgB32u, nHashTableImgB32u, nHashsNoe16u, "
    "nSequencyOrder16u, nSequencyLevels16u, bDownwardFlag));\n";
const std::string kClass =
    "Input best errors image must be a uint32 matrix, input linear mapping image must be a "
    "uint32 matrix, input and target GCK projections images must be int16 matrices inside a "
    "cell array, input and target codebook images must be a uint32 matrices, Hash table of "
    "target image must be a uint32 matrix, number of indices in each hash entry must be a uint8 "
    "scalar, sequency order of GCK kernels must be a uint8 vector, sequency levels of GCK "
    "kernels must be a uint8 vector and downwarads or upwards iteration must be a boolean!";
const std::string kProjectionCount =
    "Number of projection images for input and target images must be the same!";
const std::string kSequencyShape =
    "Input sequency order of GCK kernels and sequency levels of GCK kernels must be column "
    "vectors!";

// What a driver may expect of one module, stated apart from the core's own table so that the two
// can be compared. The 12 common inputs grow by one for k and by one for a minimum distance:
// SeedRelay16s_KBest_Turn_Dist takes 14, SeedRelay16s_Best_Turn_Dist 13.
struct Module {
  const char* name;
  bool int32_stacks;
  SeedRelayMode mode;
  bool dist;
  int inputs() const { return (mode.single_best ? 12 : 13) + (dist ? 1 : 0); }
  const std::string& usage() const { return mode.single_best ? kBestUsage : kKBestUsage; }
};

// The minimum distance test picks rows 4 and 5 by position, and others look up a name without
// testing for a miss, so moving or renaming a row means changing those tests too.
const Module kModules[] = {
    {"SeedRelay16s_KBest", false, {false, false, false}, false},
    {"SeedRelay32s_KBest", true, {false, false, false}, false},
    {"SeedRelay16s_KBest_Self", false, {false, false, true}, false},
    {"SeedRelay32s_KBest_Self", true, {false, false, true}, false},
    {"SeedRelay16s_KBest_Turn", false, {false, true, false}, false},
    {"SeedRelay16s_KBest_Turn_Dist", false, {false, true, false}, true},
    {"SeedRelay32s_Best", true, {true, false, false}, false},
    {"SeedRelay16s_Best_Turn", false, {true, true, false}, false},
    {"SeedRelay16s_Best_Turn_Dist", false, {true, true, false}, true},
};

// The core's table of members, against the expectations above: a wrong row
// also fails the behaviour tests below, this names it.
TEST(SeedRelayGateway, MemberTableHoldsEveryModuleAsExpected) {
  ASSERT_EQ(std::size(kSeedRelayMembers), std::size(kModules));
  for (const Module& m : kModules) {
    const SeedRelayMember& row = seed_relay_member(m.name);
    const SeedRelayMode mode = row.mode();
    EXPECT_EQ(row.projections == ProjectionType::int32, m.int32_stacks) << m.name;
    EXPECT_EQ(mode.single_best, m.mode.single_best) << m.name;
    EXPECT_EQ(mode.four_shifts, m.mode.four_shifts) << m.name;
    EXPECT_EQ(mode.matches_of_matches, m.mode.matches_of_matches) << m.name;
    EXPECT_EQ(row.exclusion == Exclusion::min_distance, m.dist) << m.name;
    EXPECT_EQ(row.arguments(), m.inputs()) << m.name;
    // The minimum distance is the last argument, counted from 0: 13 for the k-best member and 12
    // for the single-best one. -1 stands for none.
    EXPECT_EQ(row.min_distance_argument(), m.dist ? m.inputs() - 1 : -1) << m.name;
    EXPECT_EQ(row.family->usage, m.usage()) << m.name;
  }
  // A name that is only the beginning of a member's name must not find that member.
  EXPECT_THROW(seed_relay_member("SeedRelay16s_Best"), std::invalid_argument);
}

// A scene as the host arrays a driver would pass.
struct Call {
  std::vector<Array> args;
  // These addresses point into args, so they hold while the Call lives and args keeps its size.
  // Assigning to an element is seen through them.
  std::vector<const Array*> pointers() const {
    std::vector<const Array*> out;
    for (const Array& a : args) out.push_back(&a);
    return out;
  }
  const Array& errors() const { return args[0]; }
  const Array& mapping() const { return args[1]; }
};

// For a same-image scene, B's stack, codebook and table are made from A's vectors but passed as
// arrays of their own; passing one array twice is tested separately. min_distance is ignored for
// members that do not take it.
template <class Proj>
Call host_arrays(SeedRelayScene<Proj>& s, const Module& m, bool downward, double min_distance) {
  const std::size_t na = s.a_pixels(), nb = s.b_pixels(), k = s.k;
  Call call;
  auto& a = call.args;
  if (m.mode.single_best) {
    a.push_back(Array::of<uint32_t>({std::size_t(s.a_rows), std::size_t(s.a_cols)}, s.errors));
    a.push_back(Array::of<uint32_t>({std::size_t(s.a_rows), std::size_t(s.a_cols)}, s.mapping));
  } else {
    a.push_back(Array::of<uint32_t>({k, na}, s.errors));
    a.push_back(Array::of<uint32_t>({k, na}, s.mapping));
  }
  const std::size_t np = s.n_proj;
  a.push_back(Array::of<Proj>({np, na}, s.proj_a));
  a.push_back(Array::of<Proj>({np, nb}, s.same_image ? s.proj_a : s.proj_b));
  a.push_back(Array::of<uint32_t>({std::size_t(s.a_rows), std::size_t(s.a_cols)}, s.codebook_a));
  a.push_back(Array::of<uint32_t>({std::size_t(s.b_rows), std::size_t(s.b_cols)},
                                  s.same_image ? s.codebook_a : s.codebook_b));
  const std::size_t bins = s.bins, cols = s.table_cols;
  a.push_back(Array::of<uint32_t>({bins, cols}, s.table_a));
  a.push_back(Array::of<uint32_t>({bins, cols}, s.same_image ? s.table_a : s.table_b));
  a.push_back(Array::scalar<uint16_t>(static_cast<uint16_t>(s.entries_per_bin)));
  // The k-best members insist on column vectors here, so the shape np x 1 matters even though the
  // values are zeros.
  a.push_back(Array::zeros<uint16_t>({np, 1}));
  a.push_back(Array::zeros<uint16_t>({np, 1}));
  a.push_back(Array::logical(downward));
  // k goes before the minimum distance, which is therefore args.back() for both kinds of member.
  if (!m.mode.single_best) a.push_back(Array::scalar<uint32_t>(s.k));
  if (m.dist) a.push_back(Array::scalar<double>(min_distance));
  return call;
}

// A fixed seed gives the same scene again, which tests that compare two separately built calls
// rely on. A has 6 x 5 = 30 pixels; several tests below write 30 as a number and must change with
// these options.
template <class Proj> SeedRelayScene<Proj> scene_for(const Module& m, uint32_t seed) {
  std::mt19937 rng(seed);
  SceneOptions options;
  options.single_best = m.mode.single_best;
  options.same_image = m.mode.matches_of_matches;
  options.exclusion = m.dist;
  options.a_rows = 6;
  options.a_cols = 5;
  return random_scene<Proj>(rng, options);
}

// Alternating passes through the module and through the core agree.
template <class Proj> void expect_module_runs_the_core(const Module& m) {
  SeedRelayScene<Proj> s = scene_for<Proj>(m, 41);
  // The module has to cut off the fraction: a scene distance of 2 is passed as 2.75 and must act
  // as 2, the value the core takes from the scene.
  Call call = host_arrays(s, m, true, s.min_distance + 0.75);
  const std::vector<uint32_t> initial_errors = s.errors;
  bool downward = true;
  for (int pass = 0; pass < 3; ++pass, downward = !downward) {
    call.args[11] = Array::logical(downward);
    native::call(m.name, 0, call.pointers());
    // Module and core each carry their lists on to the next pass, so later passes start from what
    // earlier ones found. The host arrays must hold data apart from the scene's vectors, or both
    // searches would work on the same lists.
    seed_relay_pass(s.pass(downward), m.mode);
    EXPECT_EQ(call.errors().values<uint32_t>(), s.errors) << m.name << " pass " << pass;
    EXPECT_EQ(call.mapping().values<uint32_t>(), s.mapping) << m.name << " pass " << pass;
  }
  // Without this, a module and a core that both do nothing would agree and pass.
  EXPECT_NE(s.errors, initial_errors) << m.name << ": the passes found nothing";
}

TEST(SeedRelayGateway, EveryModuleRunsItsSearchInPlace) {
  for (const Module& m : kModules) {
    if (m.int32_stacks) {
      expect_module_runs_the_core<int32_t>(m);
    } else {
      expect_module_runs_the_core<int16_t>(m);
    }
  }
}

// The scene ends with this function, so the returned Call must not depend on its vectors.
template <class Proj> Call valid_call(const Module& m, uint32_t seed = 7) {
  SeedRelayScene<Proj> s = scene_for<Proj>(m, seed);
  return host_arrays(s, m, true, 2.0);
}

Call valid_call_of(const Module& m) {
  return m.int32_stacks ? valid_call<int32_t>(m) : valid_call<int16_t>(m);
}

TEST(SeedRelayGateway, WrongCountsGiveTheFamilysUsage) {
  for (const Module& m : kModules) {
    Call call = valid_call_of(m);
    std::vector<const Array*> args = call.pointers();
    // The modules write into their inputs and return nothing, so even one requested output is a
    // wrong count.
    EXPECT_EQ(error_of(m.name, 1, args), m.usage()) << m.name;
    std::vector<const Array*> fewer(args.begin(), args.end() - 1);
    EXPECT_EQ(error_of(m.name, 0, fewer), m.usage()) << m.name;
    std::vector<const Array*> more = args;
    more.push_back(args.back());
    EXPECT_EQ(error_of(m.name, 0, more), m.usage()) << m.name;
    // The count test comes before the class test.
    Array wrong = Array::scalar<double>(1);
    fewer[0] = &wrong;
    EXPECT_EQ(error_of(m.name, 0, fewer), m.usage()) << m.name;
  }
}

TEST(SeedRelayGateway, EachArgumentOfTheWrongClassGivesTheClassMessage) {
  for (const Module& m : kModules) {
    Call call = valid_call_of(m);
    const int tested = m.mode.single_best ? 12 : 13;  // nMinDistance is of any class
    Array wrong = Array::scalar<double>(1);
    for (int i = 0; i < tested; ++i) {
      // Fresh pointers undo the previous replacement, so one argument is wrong at a time.
      std::vector<const Array*> args = call.pointers();
      args[i] = &wrong;
      EXPECT_EQ(error_of(m.name, 0, args), kClass) << m.name << " argument " << i;
    }
    // Stacks of the sister width, and a uint16 k, are refused too.
    Array other_a =
        m.int32_stacks ? Array::zeros<int16_t>({1, 30}) : Array::zeros<int32_t>({1, 30});
    std::vector<const Array*> args = call.pointers();
    // This stack has a single row, so it may disagree with B in projection count as well; the
    // class message must still win.
    args[2] = &other_a;
    EXPECT_EQ(error_of(m.name, 0, args), kClass) << m.name;
    if (!m.mode.single_best) {
      Array k16 = Array::scalar<uint16_t>(1);
      args = call.pointers();
      args[12] = &k16;
      EXPECT_EQ(error_of(m.name, 0, args), kClass) << m.name;
    }
    if (m.dist) {
      Array int8_radius = Array::scalar<int8_t>(3), single_radius = Array::scalar<float>(1.5f);
      // An empty text means the call was accepted. It then also updates the lists in place, so the
      // second radius starts from refined lists; only acceptance is tested here.
      for (const Array* r : {&int8_radius, &single_radius}) {
        args = call.pointers();
        args.back() = r;
        EXPECT_EQ(error_of(m.name, 0, args), "") << m.name;
      }
    }
  }
}

TEST(SeedRelayGateway, ShapeTestsComeInOrder) {
  for (const Module& m : kModules) {
    Call call = valid_call_of(m);
    const std::size_t other_rows = call.args[2].dims()[0] + 1;
    Array other_count = Array::zeros(call.args[2].class_id(), {other_rows, 30});
    Array wide_vector = Array::zeros<uint16_t>({1, 2});
    Array wrong = Array::scalar<double>(1);
    std::vector<const Array*> args = call.pointers();
    args[3] = &other_count;
    EXPECT_EQ(error_of(m.name, 0, args), kProjectionCount) << m.name;
    args[11] = &wrong;  // the class test comes first
    EXPECT_EQ(error_of(m.name, 0, args), kClass) << m.name;
    args = call.pointers();
    args[9] = &wide_vector;
    // The single-best members test the sequency vectors for class only.
    EXPECT_EQ(error_of(m.name, 0, args), m.mode.single_best ? "" : kSequencyShape) << m.name;
    // The wide vector is still in place: with both faults the projection count is reported first.
    args[3] = &other_count;
    EXPECT_EQ(error_of(m.name, 0, args), kProjectionCount) << m.name;
  }
}

// A refused call leaves both k-lists as they were.
void expect_refused(const Module& m, Call& call, const std::string& fragment) {
  // Copied before the call, since a module that wrote first and refused afterwards would already
  // have changed the originals.
  const Array errors = call.errors().clone(), mapping = call.mapping().clone();
  const std::string text = error_of(m.name, 0, call.pointers());
  EXPECT_NE(text.find(fragment), std::string::npos)
      << m.name << ": expected \"" << fragment << "\", got \"" << text << "\"";
  EXPECT_TRUE(call.errors().same_bytes(errors)) << m.name;
  EXPECT_TRUE(call.mapping().same_bytes(mapping)) << m.name;
}

TEST(SeedRelayGateway, RefusalsLeaveTheKListsUntouched) {
  // One way to spoil a valid call. fragment is looked for in the message and also selects members:
  // one that names nMinDistance runs only where that argument exists, as its apply overwrites
  // args.back(). k_best_only does the same for index 12, which holds k only in k-best members.
  struct Breakage {
    const char* fragment;
    bool k_best_only;
    std::function<void(Call&)> apply;
  };
  // Codebook and table entries count from 1, so a 0 is refused in both. Matches count from 0, and
  // 1000 has to lie beyond B's last pixel. Messages give positions from 1: spoiling element [3] is
  // reported as nBestMapping32u(4).
  const std::vector<Breakage> breakages = {
      {"kOfKNN is 0", true, [](Call& c) { c.args[12] = Array::scalar<uint32_t>(0); }},
      {"kOfKNN is empty", true,
       [](Call& c) {
         c.args[12] = Array::zeros<uint32_t>({0, 0});
       }},
      {"nBestMapping32u has", false,
       [](Call& c) {
         std::vector<uint32_t> v = c.args[1].values<uint32_t>();
         v.pop_back();
         c.args[1] = Array::of<uint32_t>({v.size(), 1}, v);
       }},
      {"nCurrFiltImgs_A16s has 0 rows", false,
       [](Call& c) {
         // Both stacks lose their rows and the sequency vector becomes 0 x 1, so the tests for
         // equal counts and column vectors still pass and the check for 0 rows is reached.
         c.args[2] = Array::zeros(c.args[2].class_id(), {0, 30});
         c.args[3] = Array::zeros(c.args[3].class_id(), {0, 30});
         c.args[9] = Array::zeros<uint16_t>({0, 1});
       }},
      {"nCurrFiltImgs_B16s has", false,
       [](Call& c) {
         const auto d = c.args[3].dims();
         c.args[3] = Array::zeros(c.args[3].class_id(), {d[0], d[1] - 1});
       }},
      {"nCodebookImgA32u(1) is 0", false, [](Call& c) { c.args[4].data<uint32_t>()[0] = 0; }},
      {"nHashTableImgB32u has", false,
       [](Call& c) {
         c.args[7] = Array::zeros<uint32_t>({c.args[7].dims()[0] + 1, 4});
       }},
      {"columns; nHashsNoe16u = 9", false, [](Call& c) { c.args[8] = Array::scalar<uint16_t>(9); }},
      {"nHashTableImgA32u(", false,
       [](Call& c) { std::fill_n(c.args[6].data<uint32_t>(), c.args[6].numel(), 0u); }},
      {"nBestMapping32u(4) is 1000", false, [](Call& c) { c.args[1].data<uint32_t>()[3] = 1000; }},
      {"nMinDistance is empty", false,
       [](Call& c) {
         c.args.back() = Array::zeros<double>({0, 0});
       }},
  };
  for (const Module& m : kModules) {
    for (const Breakage& b : breakages) {
      if (b.k_best_only && m.mode.single_best) continue;
      if (std::string(b.fragment).find("nMinDistance") != std::string::npos && !m.dist) continue;
      // A new call for each breakage, since apply changes the arrays themselves.
      Call call = valid_call_of(m);
      b.apply(call);
      expect_refused(m, call, b.fragment);
    }
  }
}

// Indexed by argument position, so the two stacks keep their places although the test below skips
// them.
const char* const kArrayNames[] = {"nBestErrorsImg32u",  "nBestMapping32u",  "nCurrFiltImgs_A16s",
                                   "nCurrFiltImgs_B16s", "nCodebookImgA32u", "nCodebookImgB32u",
                                   "nHashTableImgA32u",  "nHashTableImgB32u"};

TEST(SeedRelayGateway, AKListPassedForAnotherArrayIsRefused) {
  for (const Module& m : kModules) {
    for (int written : {0, 1}) {
      for (int other : {0, 1, 4, 5, 6, 7}) {  // the uint32 arrays (the stacks are int16/int32)
        if (other == written) continue;
        Call call = valid_call_of(m);
        const Array errors = call.errors().clone(), mapping = call.mapping().clone();
        std::vector<const Array*> args = call.pointers();
        // One array now stands in two places. It may have the wrong size for the second, as a
        // k-list has for a table, yet the sharing message is expected, so sharing has to be tested
        // before sizes.
        args[other] = args[written];
        const int first = std::min(written, other), second = std::max(written, other);
        const bool both_written = other <= 1;
        // The names come in argument order: written = 1 with other = 0 still puts
        // nBestErrorsImg32u first.
        const std::string expected = std::string(kArrayNames[both_written ? first : written]) +
                                     " and " + kArrayNames[both_written ? second : other] +
                                     " share their data; pass two arrays";
        EXPECT_EQ(error_of(m.name, 0, args), expected) << m.name;
        EXPECT_TRUE(call.errors().same_bytes(errors)) << m.name;
        EXPECT_TRUE(call.mapping().same_bytes(mapping)) << m.name;
        // The checks of the family come first.
        args[11] = &call.args[0];
        EXPECT_EQ(error_of(m.name, 0, args), kClass) << m.name;
      }
    }
  }
}

TEST(SeedRelayGateway, EmptyArraysShareNothing) {
  // An image without pixels: one empty array for both k-lists and A's codebook.
  for (const Module& m : kModules) {
    if (m.mode.matches_of_matches) continue;  // A and B must share one grid there
    Call call = valid_call_of(m);
    Array empty = Array::zeros<uint32_t>({0, 0});
    // No columns but the usual number of rows, so the projection counts still agree.
    Array stack = Array::zeros(call.args[2].class_id(), {call.args[2].dims()[0], 0});
    std::vector<const Array*> args = call.pointers();
    args[0] = args[1] = args[4] = &empty;
    args[2] = &stack;
    EXPECT_EQ(error_of(m.name, 0, args), "") << m.name;
  }
}

TEST(SeedRelayGateway, OneImageAsAAndBIsASameImageCall) {
  for (const char* name : {"SeedRelay16s_KBest_Self", "SeedRelay32s_KBest_Self"}) {
    const Module& m = *std::find_if(std::begin(kModules), std::end(kModules),
                                    [&](const Module& x) { return std::string(x.name) == name; });
    Call shared = valid_call_of(m), copies = valid_call_of(m);
    std::vector<const Array*> args = shared.pointers();
    // Arrays that the module only reads may be passed twice; the k-lists stay separate. Both calls
    // come from one seed, so their lists must end byte for byte equal.
    args[3] = args[2];
    args[5] = args[4];
    args[7] = args[6];
    EXPECT_EQ(error_of(m.name, 0, args), "") << name;
    native::call(m.name, 0, copies.pointers());
    EXPECT_TRUE(shared.errors().same_bytes(copies.errors())) << name;
    EXPECT_TRUE(shared.mapping().same_bytes(copies.mapping())) << name;
  }
}

TEST(SeedRelayGateway, ASparseDirectionFlagIsRefusedAfterTheFamilysChecks) {
  for (const Module& m : kModules) {
    Call call = valid_call_of(m);
    // A sparse logical is still of class logical, so the class test lets it through and a check of
    // its own has to refuse it.
    call.args[11] = Array::sparse_logical(1, 1, {{0, 0, 1}});
    expect_refused(m, call, "bDownwardFlag is sparse; it must be full");
    const std::size_t other_rows = call.args[2].dims()[0] + 1;
    // With both faults present the family's message has to win.
    call.args[3] = Array::zeros(call.args[2].class_id(), {other_rows, 30});
    expect_refused(m, call, kProjectionCount);
  }
}

TEST(SeedRelayGateway, SameImageMembersRefuseTwoGrids) {
  for (const char* name : {"SeedRelay16s_KBest_Self", "SeedRelay32s_KBest_Self"}) {
    const Module& m = *std::find_if(std::begin(kModules), std::end(kModules),
                                    [&](const Module& x) { return std::string(x.name) == name; });
    Call call = valid_call_of(m);
    // 5 x 6 has the same 30 pixels as A's 6 x 5, so comparing pixel counts alone would let it
    // pass.
    call.args[5] = Array::of<uint32_t>({5, 6}, std::vector<uint32_t>(30, 1));
    expect_refused(m, call, "one pixel grid");
  }
}

TEST(SeedRelayGateway, MinDistanceOutsidePositiveInt32TurnsTheExclusionOff) {
  const Module& turn_dist = kModules[5];
  const Module turn = kModules[4];
  // 0.9 truncates to 0; the others are zero, negative, not a number or above 2147483647, the
  // largest int32. For each the lists must equal those of the member without the argument.
  for (double r : {0.9, 0.0, -3.0, std::nan(""), 2147483648.0, 1e300}) {
    SeedRelayScene<int16_t> s = scene_for<int16_t>(turn_dist, 9);
    Call with_dist = host_arrays(s, turn_dist, true, r);
    // Built from the same scene, so both calls start from equal lists.
    Call without = host_arrays(s, turn, true, 0);
    native::call(turn_dist.name, 0, with_dist.pointers());
    native::call(turn.name, 0, without.pointers());
    EXPECT_EQ(with_dist.mapping().values<uint32_t>(), without.mapping().values<uint32_t>()) << r;
    EXPECT_EQ(with_dist.errors().values<uint32_t>(), without.errors().values<uint32_t>()) << r;
  }
  // A minimum distance of a class that holds no number turns it off too.
  for (Array (*make)() : {+[] {
                            return Array::cell({1, 1});
                          },
                          +[] {
                            return Array::structure({1, 1});
                          },
                          +[] { return Array::function_handle(); }}) {
    SeedRelayScene<int16_t> s = scene_for<int16_t>(turn_dist, 9);
    Call with_dist = host_arrays(s, turn_dist, true, 0);
    with_dist.args.back() = make();
    Call without = host_arrays(s, turn, true, 0);
    native::call(turn_dist.name, 0, with_dist.pointers());
    native::call(turn.name, 0, without.pointers());
    EXPECT_EQ(with_dist.mapping().values<uint32_t>(), without.mapping().values<uint32_t>());
  }
  // 2147483647.9 truncates to the largest radius, which refuses every candidate.
  SeedRelayScene<int16_t> s = scene_for<int16_t>(turn_dist, 9);
  Call all_refused = host_arrays(s, turn_dist, true, 2147483647.9);
  native::call(turn_dist.name, 0, all_refused.pointers());
  // s is never searched itself, so its vectors still hold the starting lists.
  EXPECT_EQ(all_refused.mapping().values<uint32_t>(), s.mapping);
  EXPECT_EQ(all_refused.errors().values<uint32_t>(), s.errors);
}

}  // namespace
}  // namespace patchfield::testing
