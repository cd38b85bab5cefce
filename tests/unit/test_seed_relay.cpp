/*
 * Checks the seed relay search bit for bit against a slow reference, then pins single rules on
 * small hand-made lists whose outcome can be worked out on paper. A scene holds the arrays and a
 * pass is a view of them, so a search changes the scene's errors and matches in place and the next
 * pass starts from what the last one left. The reference and the engine therefore each get their
 * own copy of a scene. Tally objects handed to the engine expose what the lists cannot show, such
 * as the scan order and where a candidate was refused. The last tests cover validation, which must
 * precede a pass.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "search/seed_relay.h"
#include "search/seed_relay_engine.h"
#include "support/seed_relay_scene.h"

namespace patchfield {
namespace {

using testing::random_scene;
using testing::SeedRelayScene;

// ---------------------------------------------------------------------------
// A deliberately naive search, written from the description of the candidate
// sources and of the candidate test: one plain function per source, every
// quantity in 64 bits and reduced modulo 2^32 by hand, the exclusion radius as
// the literal loop over r.
constexpr uint64_t kMod = uint64_t{1} << 32;

// Holds a view, not the lists themselves: error() and match() write straight into the scene the
// pass came from, which must outlive this object. Pixel p owns the k consecutive slots that start
// at p * k.
template <class Proj> struct NaiveSearch {
  SeedRelayPass<Proj> in;
  bool four_shifts = false;
  bool matches_of_matches = false;

  uint64_t nb() const { return static_cast<uint64_t>(in.codebook_b.size); }
  // An entries_read of 0 counts as 1, so each bin offers at least its first entry.
  uint64_t entries() const { return std::max<uint32_t>(in.entries_read, 1); }
  uint32_t& error(uint64_t p, uint64_t i) { return in.lists.errors[p * in.lists.k + i]; }
  uint32_t& match(uint64_t p, uint64_t i) { return in.lists.matches[p * in.lists.k + i]; }
  // Tables are stored column by column with one row per bin, and bins count from 1: with 4 bins,
  // entry e = 1 of bin 3 is at 2 + 1 * 4 = 6. The row count of table_a serves for table_b too, so
  // both must have the same number of bins. The pixels stored are 1-based as well, and callers
  // subtract 1.
  uint64_t table_entry(const uint32_t* table, uint64_t bin, uint64_t e) const {
    return table[(bin - 1) + e * static_cast<uint64_t>(in.table_a.bins)];
  }
  // A negative difference becomes its residue modulo 2^32 before it is squared: -3 turns into 2^32
  // - 3, whose square reduces to 9. The residue is below 2^32, so d * d fits in 64 bits.
  uint64_t term(uint64_t p, uint64_t c, int j) const {
    const int64_t a = in.stack_a.data[p * in.stack_a.rows + j];
    const int64_t b = in.stack_b.data[c * in.stack_a.rows + j];
    const uint64_t d = static_cast<uint64_t>(a - b) % kMod;
    return (d * d) % kMod;
  }

  // The tests run in a fixed order: already held, too close, over budget. An accepted candidate
  // goes into slot 0, the former slot 0 moves to the slot with the largest error, and that slot's
  // old content is lost.
  void try_candidate(uint64_t p, uint64_t c) {
    for (uint64_t i = 0; i < in.lists.k; ++i)
      if (match(p, i) == c) return;
    // The radius works on the distance between linear indices, with r standing for a column
    // offset. For 10 rows, radius 2, p = 55 and c = 44, d is 11, and r = 1 leaves |11 - 10| = 1 <
    // 2, so c is refused.
    if (in.min_distance > 0) {
      const int64_t d = std::llabs(static_cast<int64_t>(c) - static_cast<int64_t>(p));
      for (int64_t r = 0; r < in.min_distance; ++r)
        if (std::llabs(d - r * in.codebook_b.rows) < in.min_distance) return;
    }
    // The comparison is strict, so the first of several equal largest errors is evicted. When all
    // errors are 0 no slot passes it and the starting value decides: slot 1, or slot 0 if there is
    // no other.
    uint64_t largest = 0, worst = in.lists.k >= 2 ? 1 : 0;
    for (uint64_t i = 0; i < in.lists.k; ++i) {
      if (error(p, i) > largest) {
        largest = error(p, i);
        worst = i;
      }
    }
    // The budget starts at the largest error and each term is checked before it is subtracted, so
    // left cannot wrap below zero. With a budget of 20 and terms 4 and 9, left ends at 7 and the
    // stored distance is 20 - 7 = 13.
    uint64_t left = largest;
    if (term(p, c, 0) > left) return;
    left -= term(p, c, 0);
    // The first term stands alone, then terms go in pairs. Five projections give pairs (1, 2) and
    // (3, 4); four give (1, 2) and leave term 3 for the step after the loop.
    for (int j = 1; j < in.stack_a.rows - 1; j += 2) {
      // The pair is reduced modulo 2^32 before it meets the budget. Checking the two terms one by
      // one could refuse a candidate whose wrapped sum still fits.
      const uint64_t pair = (term(p, c, j) + term(p, c, j + 1)) % kMod;
      if (pair > left) return;
      left -= pair;
    }
    if (in.stack_a.rows % 2 == 0) {
      if (term(p, c, in.stack_a.rows - 1) > left) return;
      left -= term(p, c, in.stack_a.rows - 1);
    }
    // Slot 0 has to be saved before it is overwritten. If it is itself the worst, the copy does
    // nothing and its old content is replaced.
    error(p, worst) = error(p, 0);
    match(p, worst) = match(p, 0);
    error(p, 0) = static_cast<uint32_t>(largest - left);
    match(p, 0) = static_cast<uint32_t>(c);
  }

  void source_bin_of_b(uint64_t p) {
    for (uint64_t e = 0; e < entries(); ++e)
      try_candidate(p, table_entry(in.table_b.data, in.codebook_a.data[p], e) - 1);
  }

  // Follows p's bin to pixels q of A and offers what q currently holds, including matches found
  // earlier in this pass. q may be p itself; everything offered is then already held, so the list
  // stays as it is.
  void source_bin_of_a(uint64_t p) {
    for (uint64_t e = 0; e < entries(); ++e) {
      const uint64_t q = table_entry(in.table_a.data, in.codebook_a.data[p], e) - 1;
      for (uint64_t i = 0; i < in.lists.k; ++i) try_candidate(p, match(q, i));
    }
  }

  // A shifted match off B is skipped with its bin.
  void shifted_with_bin(uint64_t p, int64_t c) {
    // c is signed so that a shift off the start shows as a negative value. The check must come
    // before codebook_b is read at c. It bounds the linear index alone, so a shift by one may
    // cross into the next column.
    if (c < 0 || static_cast<uint64_t>(c) >= nb()) return;
    try_candidate(p, static_cast<uint64_t>(c));
    for (uint64_t e = 0; e < entries(); ++e)
      try_candidate(p, table_entry(in.table_b.data, in.codebook_b.data[c], e) - 1);
  }

  // Each match m is read once and moved by the step that leads from the neighbour to p. With
  // four_shifts the opposite step and both perpendicular ones follow, in this order.
  void source_neighbour(uint64_t p, uint64_t neighbour, int64_t along, int64_t across) {
    for (uint64_t i = 0; i < in.lists.k; ++i) {
      const int64_t m = match(neighbour, i);
      shifted_with_bin(p, m + along);
      if (four_shifts) {
        shifted_with_bin(p, m - along);
        shifted_with_bin(p, m + across);
        shifted_with_bin(p, m - across);
      }
    }
  }

  // match(p, i) is read afresh in each round, so a candidate that enters during round i can change
  // what round i + 1 follows. m stays fixed for the inner loop. A match in B is used here as a
  // pixel of A, which requires both to share one grid.
  void source_matches_of_matches(uint64_t p) {
    for (uint64_t i = 0; i < in.lists.k; ++i) {
      const uint64_t m = match(p, i);
      if (m == p) continue;
      for (uint64_t j = 0; j < in.lists.k; ++j)
        if (match(m, j) != p) try_candidate(p, match(m, j));
    }
  }

  // The order of the sources affects the result: each entry can lower the largest error, and with
  // it the budget for later candidates. sign turns the shifts round for the upward scan.
  void visit(uint64_t p, uint64_t column_neighbour, uint64_t row_neighbour, int64_t sign) {
    source_bin_of_b(p);
    source_bin_of_a(p);
    source_neighbour(p, column_neighbour, sign * in.codebook_b.rows, sign);
    source_neighbour(p, row_neighbour, sign, sign * in.codebook_b.rows);
    if (matches_of_matches) source_matches_of_matches(p);
  }

  // A pixel is visited only if it has both neighbours on the side the scan comes from, so the
  // border row and column there are left out. Signed counters let the upward loops end below 0 and
  // give no rounds at all for a width of 1, where w - 2 is -1.
  void pass() {
    const int64_t h = in.lists.rows, w = in.lists.cols;
    if (in.downward) {
      for (int64_t col = 1; col < w; ++col)
        for (int64_t row = 1; row < h; ++row) {
          const uint64_t p = col * h + row;
          visit(p, p - h, p - 1, +1);
        }
    } else {
      for (int64_t col = w - 2; col >= 0; --col)
        for (int64_t row = h - 2; row >= 0; --row) {
          const uint64_t p = col * h + row;
          visit(p, p + h, p + 1, -1);
        }
    }
  }
};

// ---------------------------------------------------------------------------
// The engine against the naive search, on every combination of the modes.

struct ModeCase {
  bool single_best, four_shifts, matches_of_matches, exclusion;
};
void PrintTo(const ModeCase& m, std::ostream* os) {
  *os << (m.single_best ? "single-best" : "k-best") << (m.four_shifts ? ", four shifts" : "")
      << (m.matches_of_matches ? ", matches of matches" : "") << (m.exclusion ? ", exclusion" : "");
}

// Each bit of the counter is one flag, which covers all 16 combinations. For example, 5 is 0101 in
// binary: single_best and matches_of_matches.
std::vector<ModeCase> all_modes() {
  std::vector<ModeCase> modes;
  for (int bits = 0; bits < 16; ++bits)
    modes.push_back({bool(bits & 1), bool(bits & 2), bool(bits & 4), bool(bits & 8)});
  return modes;
}

class EngineAgainstNaiveSearch : public ::testing::TestWithParam<ModeCase> {
 protected:
  // Runs both searches on equal scenes and compares the lists after each pass. The seed fixes the
  // scenes, so a failure can be repeated.
  template <class Proj> void run_scenes(uint32_t seed) {
    const ModeCase m = GetParam();
    const SeedRelayMode mode{m.single_best, m.four_shifts, m.matches_of_matches};
    std::mt19937 rng(seed);
    for (int scene_index = 0; scene_index < 60; ++scene_index) {
      testing::SceneOptions options;
      options.single_best = m.single_best;
      // Three times out of four same_image follows the mode; otherwise it is drawn at random, so
      // the setting is also met without the matches-of-matches source, and the source without the
      // setting.
      options.same_image = rng() % 4 != 0 ? m.matches_of_matches : rng() % 2 == 0;
      options.same_grid = m.matches_of_matches;
      options.exclusion = m.exclusion;
      // Every list length from 1 to 9 once: the engines built for lengths 4
      // and 8 and the one that reads k all meet the reference.
      if (scene_index < 9) options.k = static_cast<uint32_t>(scene_index + 1);
      SeedRelayScene<Proj> engine_scene = random_scene<Proj>(rng, options);
      // Copied before the first pass, so both searches start from the same lists and then update
      // their own.
      SeedRelayScene<Proj> naive_scene = engine_scene;
      bool downward = rng() % 2 == 0;
      for (int pass = 0; pass < 4; ++pass, downward = !downward) {
        const SeedRelayPass<Proj> engine_pass = engine_scene.pass(downward);
        // Validation runs again before every pass, so it also checks the lists that the engine's
        // previous pass wrote.
        ASSERT_NO_THROW(validate_seed_relay(engine_pass, mode));
        seed_relay_pass(engine_pass, mode);
        NaiveSearch<Proj> naive{naive_scene.pass(downward), m.four_shifts, m.matches_of_matches};
        naive.pass();
        // The next pass builds on these lists, so the run stops at the first mismatch instead of
        // reporting its consequences.
        ASSERT_EQ(engine_scene.errors, naive_scene.errors)
            << "scene " << scene_index << ", pass " << pass << ", k " << engine_scene.k;
        ASSERT_EQ(engine_scene.mapping, naive_scene.mapping)
            << "scene " << scene_index << ", pass " << pass << ", k " << engine_scene.k;
      }
    }
  }
};

TEST_P(EngineAgainstNaiveSearch, Int16BitExactOverAlternatingPasses) { run_scenes<int16_t>(11); }
TEST_P(EngineAgainstNaiveSearch, Int32BitExactOverAlternatingPasses) { run_scenes<int32_t>(23); }

// Test names may hold only letters, digits and underscores and must be unique, so the text of
// PrintTo cannot serve. Each flag adds or changes its own part, as in KBest_Self_Dist.
std::string mode_name(const ::testing::TestParamInfo<ModeCase>& info) {
  const ModeCase m = info.param;
  std::string name = m.single_best ? "Best" : "KBest";
  if (m.matches_of_matches) name += "_Self";
  if (m.four_shifts) name += "_Turn";
  if (m.exclusion) name += "_Dist";
  return name;
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineAgainstNaiveSearch, ::testing::ValuesIn(all_modes()),
                         mode_name);

// ---------------------------------------------------------------------------
// The candidate test, pinned on hand-made lists.

// A single pixel p = 0 of A with k slots, and candidates c = 0, 1, ... of B
// whose projections are given; p's own projections are all 0.
template <class Proj, uint32_t Slots = 0, bool Exclusion = false> struct CandidateBench {
  std::vector<uint32_t> errors, matches;
  std::vector<Proj> a, b;
  int32_t n_proj;
  uint32_t k;
  int32_t b_rows = 1, b_pixels;
  int32_t radius = 0;

  // k and b_pixels are computed from the members errors and b, not from the moved-from arguments.
  // This relies on both being declared ahead of them, because members are initialised in
  // declaration order.
  CandidateBench(std::vector<uint32_t> e, std::vector<uint32_t> m, std::vector<Proj> b_proj,
                 int32_t projections)
      : errors(std::move(e)),
        matches(std::move(m)),
        a(projections, 0),
        b(std::move(b_proj)),
        n_proj(projections),
        k(static_cast<uint32_t>(errors.size())),
        b_pixels(static_cast<int32_t>(b.size() / projections)) {}

  // Calls try_candidate directly, without tables, neighbours or a scan. The pass is rebuilt on
  // each call, so a test may change projections, lists or the radius between two offers.
  void offer(uint32_t p, uint32_t c) {
    SeedRelayPass<Proj> pass;
    pass.lists.errors = errors.data();
    pass.lists.matches = matches.data();
    pass.lists.k = k;
    pass.stack_a = {a.data(), n_proj, 1};
    pass.stack_b = {b.data(), n_proj, b_pixels};
    pass.codebook_b.rows = b_rows;
    pass.codebook_b.size = static_cast<std::size_t>(b_pixels);
    pass.min_distance = radius;
    seed_relay::NoTally tally;
    seed_relay::Engine<Proj, Slots, false, false, Exclusion> engine(pass, tally);
    engine.try_candidate(p, a.data() + static_cast<std::size_t>(p) * n_proj, c);
  }
};

// Slot 1 holds the first 9 and is evicted. The 5 of slot 0 moves there with its match 10, the
// newcomer takes slot 0, and match 11 is gone while the second 9 stays.
TEST(CandidateTest, KOfThreeWithTwoLargestErrorsEvictsTheFirstOfThem) {
  // Errors (5, 9, 9); candidate 7 at distance 4 (projection 2).
  CandidateBench<int32_t> t({5, 9, 9}, {10, 11, 12}, std::vector<int32_t>(8, 50), 1);
  t.b[7] = 2;
  t.offer(0, 7);
  EXPECT_EQ(t.errors, (std::vector<uint32_t>{4, 5, 9}));
  EXPECT_EQ(t.matches, (std::vector<uint32_t>{7, 10, 12}));
}

TEST(CandidateTest, EqualDistanceEntersAndOneMoreDoesNot) {
  // nProj = 2: the first term and then the last term alone, both counted.
  CandidateBench<int16_t> t({13, 20}, {0, 1}, {9, 9, 9, 9, 2, 3, 3, 3}, 2);
  t.offer(0, 2);  // 4 + 9 = 13 <= 20: enters, evicts the 20
  EXPECT_EQ(t.errors, (std::vector<uint32_t>{13, 13}));
  EXPECT_EQ(t.matches, (std::vector<uint32_t>{2, 0}));
  t.offer(0, 3);  // 18 > 13: refused
  EXPECT_EQ(t.matches, (std::vector<uint32_t>{2, 0}));
  // Candidate 3 has its projections at indices 6 and 7, so this turns (3, 3) into (2, 3) and its
  // distance from 18 into 13.
  t.b[6] = 2;
  t.offer(0, 3);  // 13, equal to the largest error: enters, evicts slot 0, the first holding it
  EXPECT_EQ(t.errors, (std::vector<uint32_t>{13, 13}));
  EXPECT_EQ(t.matches, (std::vector<uint32_t>{3, 0}));
}

// The duplicate test comes before any distance is computed. The held error 7 is therefore not
// refreshed to 0, and candidate 2 does not take a second slot.
TEST(CandidateTest, ADuplicateChangesNothingWhateverItsDistance) {
  CandidateBench<int32_t> t({100, 7}, {1, 2}, {0, 0, 0}, 1);
  t.offer(0, 2);  // true distance 0, but already held with 7
  EXPECT_EQ(t.errors, (std::vector<uint32_t>{100, 7}));
  EXPECT_EQ(t.matches, (std::vector<uint32_t>{1, 2}));
}

// Distance 0 is not above a largest error of 0, so the candidate enters. With two or more slots,
// slot 0 moves into slot 1 and match 6 is lost; with three, slot 2 keeps its 7.
TEST(CandidateTest, AllZeroErrorsReplaceSlotOneForKOfTwoAndUp) {
  CandidateBench<int16_t> two({0, 0}, {5, 6}, std::vector<int16_t>(8, 0), 1);
  two.offer(0, 3);
  EXPECT_EQ(two.matches, (std::vector<uint32_t>{3, 5}));
  CandidateBench<int16_t> three({0, 0, 0}, {5, 6, 7}, std::vector<int16_t>(8, 0), 1);
  three.offer(0, 3);
  EXPECT_EQ(three.matches, (std::vector<uint32_t>{3, 5, 7}));
  CandidateBench<int16_t> one({0}, {5}, std::vector<int16_t>(8, 0), 1);
  one.offer(0, 3);
  EXPECT_EQ(one.matches, (std::vector<uint32_t>{3}));
  one.b[4] = 1;
  one.offer(0, 4);  // distance 1 > 0
  EXPECT_EQ(one.matches, (std::vector<uint32_t>{3}));
}

TEST(CandidateTest, SquaresAndPairSumsWrapModulo32Bits) {
  // int16: 32767 against -32768 gives 65535^2 exactly; two of them in one
  // pair wrap to 2 * 65535^2 - 2^32.
  const uint32_t square = 65535u * 65535u;
  // The error starts at the highest 32-bit value, so the wrapped sum is sure to fit the budget and
  // the stored number shows the wrap.
  CandidateBench<int16_t> pair({0xffffffffu}, {9}, {0, 0, 0, 0, -32768, -32768}, 3);
  pair.a = {0, 32767, 32767};
  pair.offer(0, 1);
  EXPECT_EQ(pair.errors[0], square + square);  // 4294705154
  EXPECT_EQ(pair.matches[0], 1u);

  // The single term of nProj = 1 is exact too, and the same in the fixed-slot list.
  CandidateBench<int16_t, 1> single({square}, {9}, {-32768, 0}, 1);
  // 32767 - (-32768) is 65535, whose square equals the error already held, so the candidate enters
  // on equality alone.
  single.a = {32767};
  single.offer(0, 0);
  EXPECT_EQ(single.errors[0], square);
  EXPECT_EQ(single.matches[0], 0u);

  // int32: the difference wraps (2^31 - 1 - (-2^31) = 2^32 - 1 = -1), so its square is 1.
  CandidateBench<int32_t> wide({1}, {9}, {std::numeric_limits<int32_t>::min()}, 1);
  // With a held error of 1, only a squared difference that has wrapped to 0 or 1 can enter.
  wide.a = {std::numeric_limits<int32_t>::max()};
  wide.offer(0, 0);
  EXPECT_EQ(wide.errors[0], 1u);
  EXPECT_EQ(wide.matches[0], 0u);
}

TEST(CandidateTest, TheBudgetStopsAtTheFirstTermOrPairThatOverdrawsIt) {
  // nProj = 5: the first term, then two pairs.
  struct Counting : seed_relay::NoTally {
    // first and later count refusals, not terms evaluated: three refused offers leave first at 1
    // and later at 2. The hooks that are not redefined here come from NoTally.
    int first = 0, later = 0, accepted_count = 0;
    void first_term() { ++first; }
    void later_term() { ++later; }
    void accepted() { ++accepted_count; }
  } tally;
  std::vector<uint32_t> errors{16}, matches{9};
  std::vector<int32_t> a{0, 0, 0, 0, 0};
  std::vector<int32_t> b{5, 0, 0, 0, 0, /*c=1*/ 1, 2, 2, 2, 2, /*c=2*/ 1, 2, 2, 2, 3};
  SeedRelayPass<int32_t> pass;
  pass.lists.errors = errors.data();
  pass.lists.matches = matches.data();
  pass.stack_a = {a.data(), 5, 1};
  pass.stack_b = {b.data(), 5, 3};
  pass.codebook_b.size = 3;
  seed_relay::Engine<int32_t, 1, false, false, false, Counting> engine(pass, tally);
  engine.try_candidate(0, a.data(), 0);  // 25 > 16 at once
  engine.try_candidate(0, a.data(), 2);  // 1, 8, then 4 + 9 = 13 > 7
  engine.try_candidate(0, a.data(), 1);  // 1 + 8 + 8 = 17 > 16 at the last pair
  EXPECT_EQ(tally.first, 1);
  EXPECT_EQ(tally.later, 2);
  // One more unit of budget is exactly enough: 17 - 1 - 8 - 8 = 0, so the candidate refused a
  // moment ago now enters.
  errors[0] = 17;
  engine.try_candidate(0, a.data(), 1);
  EXPECT_EQ(tally.accepted_count, 1);
  EXPECT_EQ(errors[0], 17u);
  EXPECT_EQ(matches[0], 1u);
}

// ---------------------------------------------------------------------------
// Scan order, exclusion sets, matches of matches.

struct VisitRecorder : seed_relay::NoTally {
  std::vector<uint32_t> visited;
  // Receives the pixels in the order the engine visits them; the recorder is passed by reference,
  // so the test can read the list afterwards.
  void visiting(uint32_t p) { visited.push_back(p); }
};

// Pixel p is column * 3 + row. Going down, row 0 and column 0 are left out, which leaves 4, 5, 7,
// 8; going up, the last row and column are, which leaves 4, 3, 1, 0. The mode must not alter this
// order.
TEST(ScanOrder, ThreeByThreeVisitsFourPixelsEachWay) {
  std::mt19937 rng(3);
  for (const bool single : {false, true}) {
    testing::SceneOptions options;
    options.single_best = single;
    options.same_image = true;
    options.a_rows = options.a_cols = 3;
    SeedRelayScene<int16_t> s = random_scene<int16_t>(rng, options);
    for (const bool four : {false, true}) {
      VisitRecorder down, up;
      const SeedRelayMode mode{single, four, false};
      seed_relay::run_engine(s.pass(true), mode, down);
      seed_relay::run_engine(s.pass(false), mode, up);
      EXPECT_EQ(down.visited, (std::vector<uint32_t>{4, 5, 7, 8}));
      EXPECT_EQ(up.visited, (std::vector<uint32_t>{4, 3, 1, 0}));
    }
  }
}

// Only the shape of the lists is overridden, while the arrays keep their size. With one row and
// five columns the column loop has work but the row loop, starting at 1, has none.
TEST(ScanOrder, ImagesOfOneRowOrColumnAreNotVisited) {
  std::mt19937 rng(4);
  SeedRelayScene<int32_t> s = random_scene<int32_t>(rng, {});
  for (auto [rows, cols] : {std::pair{1, 5}, std::pair{5, 1}}) {
    SeedRelayPass<int32_t> pass = s.pass(true);
    pass.lists.rows = rows;
    pass.lists.cols = cols;
    VisitRecorder recorder;
    seed_relay::run_engine(pass, SeedRelayMode{}, recorder);
    EXPECT_TRUE(recorder.visited.empty());
  }
}

// The candidates of a 10 x 10 image that the exclusion radius refuses for p:
// every projection is 0, so every other candidate would enter.
std::set<uint32_t> refused_around(uint32_t p, int32_t radius) {
  std::set<uint32_t> refused;
  for (uint32_t c = 0; c < 100; ++c) {
    // The held match has to differ from c, or the duplicate test would refuse c and it would be
    // counted as excluded. Hence 98 when c is 99.
    const uint32_t held = c == 99 ? 98 : 99;
    CandidateBench<int16_t, 1, true> t({0xffffffffu}, {held}, std::vector<int16_t>(100, 0), 1);
    t.k = 1;
    t.a.assign(100, 0);
    // The bench is built for one pixel, but p goes beyond 0 here, so the lists grow to 100 pixels
    // of one slot each. The highest error leaves the radius as the only ground for refusal.
    t.errors.assign(100, 0xffffffffu);
    t.matches.assign(100, held);
    t.b_rows = 10;
    t.radius = radius;
    t.offer(p, c);
    if (t.matches[p] != c) refused.insert(c);
  }
  return refused;
}

TEST(Exclusion, RadiusTwoOnTenRows) {
  EXPECT_EQ(refused_around(55, 2), (std::set<uint32_t>{44, 45, 46, 54, 55, 56, 64, 65, 66}));
  // Pixel 50 is the top of its column, yet 49 and 39, at the bottom of the two columns before, are
  // refused too: the rule sees linear distances and ignores column ends.
  EXPECT_EQ(refused_around(50, 2), (std::set<uint32_t>{39, 40, 41, 49, 50, 51, 59, 60, 61}));
  EXPECT_EQ(refused_around(37, 1), (std::set<uint32_t>{37}));
  // A radius beyond the grid height reaches over whole columns.
  std::set<uint32_t> wide;
  // Columns are 10 apart and the radius reaches 11 to either side, so no gap remains. The largest
  // distance, 55, is caught at r = 5 with |55 - 50| = 5, and the set holds all 100 candidates.
  for (uint32_t c = 0; c < 100; ++c) {
    const int64_t d = std::llabs(int64_t{c} - 55);
    for (int64_t r = 0; r < 12; ++r)
      if (std::llabs(d - r * 10) < 12) wide.insert(c);
  }
  EXPECT_EQ(refused_around(55, 12), wide);
}

TEST(MatchesOfMatches, RevisitsASlotThatAnEntryMovedInto) {
  // One 3 x 3 image, k = 2, nProj = 1. Pixel 4 (first of the downward pass)
  // holds (0: 16, 8: 36); pixel 0 holds (8, 2). Projections: 0 at pixels 0
  // and 4, 2 at pixel 2, 3 at pixel 8, 100 elsewhere, so the tables and
  // neighbours offer only far candidates. Source 5 offers 8 (held) and 2
  // (distance 4, evicts 8 into ... (2, 0)); slot 1 now holds 0 again, whose
  // list is read a second time and offers 8 (distance 9 <= 16): (8, 2).
  std::vector<int16_t> proj{0, 100, 2, 100, 0, 100, 100, 100, 3};
  std::vector<uint32_t> codebook(9, 1), table{8};  // bin 1 holds pixel 7 (1-based 8)
  std::vector<uint32_t> errors(18, 1),
      mapping{8, 2, 7, 7, 4, 4, 7, 7, 0, 8, 7, 7, 6, 6, 7, 7, 6, 6};
  // Pixel 4 owns slots 8 and 9, since 4 * k = 8.
  errors[8] = 16;
  errors[9] = 36;
  SeedRelayPass<int16_t> pass;
  pass.lists = {errors.data(), errors.size(), mapping.data(), mapping.size(), 2, 3, 3};
  pass.stack_a = pass.stack_b = {proj.data(), 1, 9};
  pass.codebook_a = pass.codebook_b = {codebook.data(), 9, 3};
  pass.table_a = pass.table_b = {table.data(), 1, 1};
  const SeedRelayMode mode{false, false, true};
  ASSERT_NO_THROW(validate_seed_relay(pass, mode));
  seed_relay_pass(pass, mode);
  // A search that copied the list before walking it would follow pixel 8 in the second round,
  // whose matches are too far away, and would end with (2, 0) instead of (8, 2).
  EXPECT_EQ(mapping[8], 8u);
  EXPECT_EQ(mapping[9], 2u);
  EXPECT_EQ(errors[8], 9u);
  EXPECT_EQ(errors[9], 4u);
}

// ---------------------------------------------------------------------------
// Validation: every refusal names its argument, and good passes go through.

// A C++ caller reads the names of the pass's fields; the modules give theirs.
TEST(SeedRelayValidation, RefusesWhatWouldReadOrWriteOutsideTheArrays) {
  std::mt19937 rng(8);
  SeedRelayScene<int32_t> good = random_scene<int32_t>(rng, {});
  while (good.k < 2) good = random_scene<int32_t>(rng, {});
  const SeedRelayMode kbest{};
  ASSERT_NO_THROW(validate_seed_relay(good.pass(true), kbest));

  // breakage gets both the scene and its pass: some cases change sizes in the view, others change
  // array contents that the view points to. expected is the part of the message that must appear.
  struct Case {
    const char* expected;
    std::function<void(SeedRelayScene<int32_t>&, SeedRelayPass<int32_t>&)> breakage;
    SeedRelayMode mode;
  };
  const std::vector<Case> cases = {
      {"lists.k is 0", [](auto&, auto& p) { p.lists.k = 0; }, kbest},
      {"lists.k is 2; a single-best", [](auto&, auto& p) { p.lists.k = 2; }, {true, false, false}},
      {"lists.errors has", [](auto&, auto& p) { p.lists.errors_size -= 1; }, kbest},
      {"lists.matches has", [](auto&, auto& p) { p.lists.matches_size -= 1; }, kbest},
      {"stack_a has 0 rows", [](auto&, auto& p) { p.stack_a.rows = p.stack_b.rows = 0; }, kbest},
      {"stack_a has", [](auto&, auto& p) { p.stack_a.cols -= 1; }, kbest},
      {"stack_b has 0 rows and stack_a", [](auto&, auto& p) { p.stack_b.rows = 0; }, kbest},
      {"stack_b has", [](auto&, auto& p) { p.stack_b.cols -= 1; }, kbest},
      {"codebook_a has", [](auto&, auto& p) { p.codebook_a.size -= 1; }, kbest},
      {"table_b has", [](auto&, auto& p) { p.table_b.bins += 1; }, kbest},
      {"table_a has 1 columns; entries_read = 2",
       [](auto&, auto& p) {
         p.table_a.entries_per_bin = 1;
         p.entries_read = 2;
       },
       kbest},
      {"a same-image search needs A and B on one pixel grid",
       [](auto&, auto& p) { p.codebook_b.rows += 1; },
       {false, false, true}},
      {"lists.matches(", [](auto& s, auto&) { s.mapping.back() = s.b_pixels(); }, kbest},
      {"codebook_a(", [](auto& s, auto&) { s.codebook_a.back() = 0; }, kbest},
      {"codebook_a(1) is 0", [](auto& s, auto&) { s.codebook_a[0] = 0; }, kbest},
      {"codebook_b(",
       [](auto& s, auto&) { s.codebook_b.back() = static_cast<uint32_t>(s.bins) + 1; }, kbest},
      {"table_a(", [](auto& s, auto&) { s.table_a.assign(s.table_a.size(), 0); }, kbest},
      {"table_b(", [](auto& s, auto&) { s.table_b.assign(s.table_b.size(), s.b_pixels() + 1); },
       kbest},
  };
  for (const Case& c : cases) {
    // A fresh copy keeps the damage of one case out of the next. The pass is taken before the
    // breakage, so edits to the scene reach it through its pointers; they keep the vectors'
    // lengths, and those pointers stay valid.
    SeedRelayScene<int32_t> s = good;
    SeedRelayPass<int32_t> p = s.pass(true);
    c.breakage(s, p);
    try {
      validate_seed_relay(p, c.mode);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted: " << c.expected;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos)
          << "expected \"" << c.expected << "\", got \"" << e.what() << "\"";
    }
  }
}

TEST(SeedRelayValidation, ReportsTheNamesItIsGiven) {
  std::mt19937 rng(8);
  SeedRelayScene<int32_t> s = random_scene<int32_t>(rng, {});
  SeedRelayPass<int32_t> p = s.pass(true);
  p.lists.k = 0;
  // Two names are replaced and the rest keep their defaults, so the second message below mixes
  // codebook_a with the given name of the table.
  SeedRelayNames names;
  names.k = "list length";
  names.table_a = "the table of A";
  try {
    validate_seed_relay(p, SeedRelayMode{}, names);
    ADD_FAILURE() << "k = 0 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "list length is 0; it must be at least 1");
  }
  // A new pass brings back a good k; with k still 0 the bin would not be the only thing to refuse.
  // Messages count from 1, so index 0 is reported as codebook_a(1).
  p = s.pass(true);
  s.codebook_a[0] = 0;
  try {
    validate_seed_relay(p, SeedRelayMode{}, names);
    ADD_FAILURE() << "bin 0 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("codebook_a(1) is 0; bins run from 1 to " +
                                         std::to_string(s.bins) + ", the rows of the table of A"),
              std::string::npos)
        << e.what();
  }
}

TEST(SeedRelayValidation, ReadsOnlyTheTableRowsThatACodebookNames) {
  // Bin 2 is named by no pixel: its entries may hold anything (a zero-filled
  // table row that no fill reached).
  SeedRelayScene<int16_t> s;
  s.a_rows = s.a_cols = s.b_rows = s.b_cols = 2;
  s.bins = 2;
  s.table_cols = 2;
  s.entries_per_bin = 2;
  s.errors.assign(4, 0);
  s.mapping.assign(4, 3);
  s.proj_a.assign(4, 0);
  s.proj_b.assign(4, 0);
  s.codebook_a.assign(4, 1);
  s.codebook_b.assign(4, 1);
  // With two bins stored column by column, bin 1 owns indices 0 and 2, here pixels 1 and 4, and
  // bin 2 owns the zeros at 1 and 3.
  s.table_a = {1, 0, 4, 0};
  s.table_b = {2, 0, 3, 0};
  EXPECT_NO_THROW(validate_seed_relay(s.pass(true), SeedRelayMode{}));
  // Now a pixel names bin 2, so its zero entries count, and 0 is not a valid 1-based pixel.
  s.codebook_b[3] = 2;
  EXPECT_THROW(validate_seed_relay(s.pass(true), SeedRelayMode{}), std::invalid_argument);
}

}  // namespace
}  // namespace patchfield
