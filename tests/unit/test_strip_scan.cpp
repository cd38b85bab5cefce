// The search engine's two scans on the same lists: the strip scan in one
// strip makes the module scan's decisions, with the same errors in the same
// slots, for each of the engine's settings (one table: the list lengths,
// shifts, int16 or mixed rows, the exclusion, the masks and window, each
// candidate tested once per visit) wherever no sum of the module's can wrap
// (projections within +-16383), with every distance kernel; the tiled scan
// gives the same lists for every thread count; the lean scan leaves no list
// worse than it found it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/field_search.h"
#include "projection/mixed_rows.h"
#include "search/candidate_filter.h"
#include "search/seed_relay.h"
#include "search/seed_relay_engine.h"
#include "search/strip_scan.h"
#include "support/instruction_sets.h"

namespace patchfield {
namespace {

struct Scene {
  int32_t a_rows = 0, a_cols = 0, b_rows = 0, b_cols = 0;
  uint32_t slots = 1, stride = 16, bins = 1;
  bool four_shifts = false;
  int32_t min_distance = 0;
  std::vector<uint32_t> errors, matches;
  std::vector<int16_t> proj_a, proj_b;
  std::vector<uint32_t> codebook_a, codebook_b, table_a, table_b;

  SeedRelayPass<int16_t> pass(bool downward = true) {
    SeedRelayPass<int16_t> p;
    p.lists = {errors.data(), errors.size(), matches.data(), matches.size(), slots, a_rows, a_cols};
    p.stack_a = {proj_a.data(), int32_t(stride), a_rows * a_cols};
    p.stack_b = {proj_b.data(), int32_t(stride), b_rows * b_cols};
    p.codebook_a = {codebook_a.data(), codebook_a.size(), a_rows};
    p.codebook_b = {codebook_b.data(), codebook_b.size(), b_rows};
    p.table_a = {table_a.data(), int32_t(bins), 2};
    p.table_b = {table_b.data(), int32_t(bins), 2};
    p.entries_read = 2;
    p.downward = downward;
    p.min_distance = min_distance;
    return p;
  }
  SeedRelayMode mode() const { return {slots == 1 && four_shifts, four_shifts, false}; }
  // B becomes A, as the same-image mode passes it.
  void make_same_image() {
    b_rows = a_rows;
    b_cols = a_cols;
    proj_b = proj_a;
    codebook_b = codebook_a;
    table_b = table_a;
    for (uint32_t& m : matches) m %= uint32_t(a_rows * a_cols);
  }
};

enum class Errors { all_largest, near_two_to_32, zero, mixed };

struct SceneKind {
  const char* label;
  int32_t bound;  // projections drawn from -bound..bound (the first n_proj of a stride; the rest 0)
  Errors errors;
};

Scene random_scene(std::mt19937& rng, const SceneKind& kind, uint32_t slots, bool four_shifts) {
  auto uniform = [&](int64_t lo, int64_t hi) {
    return std::uniform_int_distribution<int64_t>(lo, hi)(rng);
  };
  Scene s;
  s.a_rows = int32_t(uniform(2, 24));
  s.a_cols = int32_t(uniform(2, 24));
  s.b_rows = int32_t(uniform(2, 24));
  s.b_cols = int32_t(uniform(2, 24));
  s.slots = slots;
  s.four_shifts = four_shifts;
  s.stride = 16 * uint32_t(uniform(1, 3));
  s.bins = uint32_t(uniform(1, 12));
  const uint32_t n_proj = uint32_t(uniform(1, s.stride));
  const int32_t na = s.a_rows * s.a_cols, nb = s.b_rows * s.b_cols;
  auto stack = [&](int32_t n) {
    std::vector<int16_t> v(std::size_t(n) * s.stride, 0);
    for (int32_t p = 0; p < n; ++p)
      for (uint32_t j = 0; j < n_proj; ++j)
        v[std::size_t(p) * s.stride + j] = int16_t(uniform(-kind.bound, kind.bound));
    return v;
  };
  s.proj_a = stack(na);
  s.proj_b = stack(nb);
  for (int32_t p = 0; p < na; ++p) s.codebook_a.push_back(uint32_t(uniform(1, s.bins)));
  for (int32_t p = 0; p < nb; ++p) s.codebook_b.push_back(uint32_t(uniform(1, s.bins)));
  for (uint32_t e = 0; e < 2 * s.bins; ++e) {
    s.table_a.push_back(uint32_t(uniform(1, na)));
    s.table_b.push_back(uint32_t(uniform(1, nb)));
  }
  for (int32_t i = 0; i < na * int32_t(slots); ++i) {
    s.matches.push_back(uint32_t(uniform(0, nb - 1)));
    const uint32_t largest = 0xffffffffu;
    switch (kind.errors) {
      case Errors::all_largest: s.errors.push_back(largest); break;
      case Errors::near_two_to_32:
        s.errors.push_back(largest - uint32_t(uniform(0, 1 << 26)));
        break;
      case Errors::zero: s.errors.push_back(0); break;
      case Errors::mixed:
        s.errors.push_back(uniform(0, 3) == 0 ? largest : uint32_t(uniform(0, 1u << 31)));
        break;
    }
  }
  return s;
}

// Projections of +-14000 over 32 terms put many distances on both sides of 2^32.
const SceneKind kKinds[] = {
    {"ties", 3, Errors::mixed},
    {"zero_errors", 3, Errors::zero},
    {"patch_side_8", 16320, Errors::all_largest},
    {"near_2_to_32", 14000, Errors::near_two_to_32},
    {"widest_exact", 16383, Errors::near_two_to_32},
    {"mixed", 9000, Errors::mixed},
};

// Mixed rows (projection/mixed_rows.h) in place of the scene's int16 stacks:
// narrow value q of step s stands for s * q, within +-16256, so the scene
// keeps the values they stand for and `rows` holds the rows of `format`.
struct MixedRowsOf {
  MixedRows format;
  std::vector<int16_t> rows_a, rows_b;
};

MixedRowsOf make_mixed(Scene& s, std::mt19937& rng, int32_t bound, uint32_t narrow) {
  MixedRowsOf m;
  s.stride = (kWideProjections + narrow + 15) / 16 * 16;
  m.format.narrow = narrow;
  m.format.steps.assign(m.format.narrow_lanes(), 0);
  for (uint32_t j = 0; j < narrow; ++j)
    m.format.steps[j] = int16_t(j % 5 == 0 ? kLargestNarrowStep : 1 + rng() % kLargestNarrowStep);
  const int32_t q_bound = std::min(bound, kLargestNarrowValue);
  const std::size_t units = m.format.row_units();
  const auto fill = [&](int32_t positions, std::vector<int16_t>& values,
                        std::vector<int16_t>& rows) {
    values.assign(std::size_t(positions) * s.stride, 0);
    rows.assign(positions * units + kRowTailBytes / 2, 0);
    for (int32_t p = 0; p < positions; ++p) {
      int16_t* row = rows.data() + p * units;
      for (uint32_t j = 0; j < kWideProjections; ++j)
        values[p * s.stride + j] = row[j] = int16_t(int32_t(rng() % (2 * bound + 1)) - bound);
      for (uint32_t j = 0; j < narrow; ++j) {
        const int32_t q = int32_t(rng() % (2 * q_bound + 1)) - q_bound;
        reinterpret_cast<int8_t*>(row + kWideProjections)[j] = int8_t(q);
        values[p * s.stride + kWideProjections + j] = int16_t(q * m.format.steps[j]);
      }
    }
  };
  fill(s.a_rows * s.a_cols, s.proj_a, m.rows_a);
  fill(s.b_rows * s.b_cols, s.proj_b, m.rows_b);
  return m;
}

// The minimum distance written out: c lies within R - 1 of p + r * HB for
// some r in 0..R-1 (or of p - r * HB).
bool naively_excluded(uint32_t p, uint32_t c, int32_t radius, int32_t b_rows) {
  for (int64_t r = 0; r < radius; ++r)
    if (std::abs(std::abs(int64_t(c) - int64_t(p)) - r * b_rows) < radius) return true;
  return false;
}

// Initial matches outside the exclusion, as the pipeline's lists start.
void draw_matches_outside_exclusion(Scene& s, std::mt19937& rng) {
  const uint32_t nb = uint32_t(s.b_rows * s.b_cols);
  for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p)
    for (uint32_t i = 0; i < s.slots; ++i) {
      uint32_t& m = s.matches[std::size_t(p) * s.slots + i];
      for (int tries = 0; tries < 1000 && naively_excluded(p, m, s.min_distance, s.b_rows); ++tries)
        m = rng() % nb;
    }
}

// No list took a match within the exclusion (one may keep an initial match
// where no other could be drawn).
void expect_exclusion_kept(const Scene& s, const Scene& start, const std::string& label) {
  for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p)
    for (uint32_t i = 0; i < s.slots; ++i) {
      const uint32_t m = s.matches[std::size_t(p) * s.slots + i];
      const auto initial = start.matches.begin() + std::ptrdiff_t(p) * s.slots;
      ASSERT_FALSE(naively_excluded(p, m, s.min_distance, s.b_rows) &&
                   std::find(initial, initial + s.slots, m) == initial + s.slots)
          << label << ", position " << p << " took " << m;
    }
}

// The distance of two stack rows by direct summation.
uint64_t naive_distance(const int16_t* a, const int16_t* b, uint32_t stride) {
  uint64_t sum = 0;
  for (uint32_t j = 0; j < stride; ++j) {
    const int64_t d = int64_t(a[j]) - int64_t(b[j]);
    sum += uint64_t(d * d);
  }
  return sum;
}

// Projections over the whole stride, so that no two distances tie; every
// list of distinct matches, each with its true distance as its error (as a
// search leaves them).
void make_lists_consistent(Scene& s, std::mt19937& rng) {
  for (auto* stack : {&s.proj_a, &s.proj_b})
    for (int16_t& v : *stack) v = int16_t(int32_t(rng() % 10001) - 5000);
  const uint32_t nb = uint32_t(s.b_rows * s.b_cols);
  for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p)
    for (uint32_t i = 0; i < s.slots; ++i) {
      uint32_t& m = s.matches[p * s.slots + i];
      for (bool repeated = true; repeated;) {
        m = rng() % nb;
        repeated = std::count(&s.matches[p * s.slots], &m, m) > 0 && s.slots <= nb;
      }
      s.errors[p * s.slots + i] = uint32_t(std::min<uint64_t>(
          0xfffffffeu, naive_distance(&s.proj_a[p * s.stride], &s.proj_b[m * s.stride], s.stride)));
    }
}

// Every list's errors are the distances of its matches, its matches distinct.
void expect_lists_measured(const Scene& s, const std::string& label) {
  for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p)
    for (uint32_t i = 0; i < s.slots; ++i) {
      const uint32_t m = s.matches[p * s.slots + i], e = s.errors[p * s.slots + i];
      if (e == 0xffffffffu) continue;  // never entered
      ASSERT_EQ(e, naive_distance(&s.proj_a[p * s.stride], &s.proj_b[m * s.stride], s.stride))
          << label << ", position " << p << ", slot " << i;
      for (uint32_t j = 0; j < i; ++j)
        ASSERT_NE(m, s.matches[p * s.slots + j]) << label << ", position " << p;
    }
}

// Random masks and windows: about one position of A in five not computed,
// one patch of B in six not usable, and per row and column of A a window
// of B's rows and columns.
struct RandomLimits {
  std::vector<uint8_t> computed_a;
  std::vector<int32_t> row_low, row_high, col_low, col_high;
  std::vector<uint32_t> place;
  CandidateLimits views(const Scene& s) const {
    CandidateLimits v;
    v.a_rows = uint32_t(s.a_rows);
    v.computed_a = computed_a.data();
    v.row_low = row_low.data();
    v.row_high = row_high.data();
    v.col_low = col_low.data();
    v.col_high = col_high.data();
    v.place = place.data();
    return v;
  }
};

RandomLimits random_limits(const Scene& s, std::mt19937& rng) {
  RandomLimits l;
  for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p) l.computed_a.push_back(rng() % 5 != 0);
  const auto window = [&](int32_t n_a, int32_t n_b, std::vector<int32_t>& low,
                          std::vector<int32_t>& high) {
    for (int32_t i = 0; i < n_a; ++i) {
      const int32_t x = int32_t(rng() % n_b), y = int32_t(rng() % n_b);
      low.push_back(std::min(x, y));
      high.push_back(rng() % 3 == 0 ? n_b - 1 : std::max(x, y));
    }
  };
  window(s.a_rows, s.b_rows, l.row_low, l.row_high);
  window(s.a_cols, s.b_cols, l.col_low, l.col_high);
  for (int32_t c = 0; c < s.b_cols; ++c)
    for (int32_t r = 0; r < s.b_rows; ++r)
      l.place.push_back(rng() % 6 == 0 ? 0xffffffffu : uint32_t(r) | uint32_t(c) << 16);
  return l;
}

// The engine's settings, each a row of cases.
struct Setting {
  const char* label;
  std::vector<SceneKind> kinds;
  std::vector<uint32_t> slots;
  std::vector<uint32_t> narrow;  // mixed rows of that many narrow values; empty: int16 rows
  std::vector<int32_t> radii;    // the minimum distance; in one image when same_image
  bool same_image = false;
  bool limits = false;
  bool skip_repeats = false;  // on measured lists without ties
  int trials = 1;
};

// Projections of +-14000 over 32 terms put many distances on both sides of 2^32.
const std::vector<Setting>& settings() {
  const std::vector<SceneKind> all(std::begin(kKinds), std::end(kKinds));
  static const std::vector<Setting> table = {
      {"int16 rows", all, {1, 2, 4, 5, 8}, {}, {0}, false, false, false, 6},
      // Narrow parts of 0 to 3 vector loads (odd lengths, the padding read
      // from the next row or the stack's tail), steps of 1 to 128 and values
      // of up to 127 steps: the decisions on the values the rows stand for.
      {"mixed rows", all, {1, 4, 5}, {0, 5, 16, 24, 40}, {0}, false, false, false, 2},
      // Radii 1, a patch side and more, between two images (the module's
      // rule counts B's rows) and within one.
      {"exclusion", {kKinds[0], kKinds[4]}, {1, 4, 5}, {}, {1, 2, 8, 11}, false, false, false, 2},
      {"exclusion in one image",
       {kKinds[0], kKinds[4]},
       {1, 4, 5},
       {},
       {1, 2, 8, 11},
       true,
       false,
       false,
       2},
      {"masks and window", {kKinds[0], kKinds[5]}, {1, 4, 5}, {}, {0}, false, true, false, 4},
      {"masks, window, mixed rows and exclusion",
       {kKinds[5]},
       {1, 4},
       {24},
       {8},
       true,
       true,
       false,
       4},
      // Testing each candidate once per visit changes a decision only where
      // an entry evicted during the visit would come back on a tie, or where
      // a list holds unmeasured entries.
      {"each candidate once", {kKinds[2]}, {1, 2, 4, 5, 8}, {}, {0}, false, false, true, 6},
  };
  return table;
}

TEST(StripScan, MakesTheModuleScansDecisionsInEverySetting) {
  std::mt19937 rng(20);
  for (const Setting& setting : settings())
    for (const SceneKind& kind : setting.kinds)
      for (uint32_t slots : setting.slots)
        for (int32_t radius : setting.radii)
          for (uint32_t narrow :
               setting.narrow.empty() ? std::vector<uint32_t>{~0u} : setting.narrow)
            for (bool four_shifts : {false, true})
              for (cpu::Isa isa : testing::instruction_sets())
                for (int trial = 0; trial < setting.trials; ++trial) {
                  const std::string label = std::string(setting.label) + ", " + kind.label + ", " +
                                            std::to_string(slots) + " slots, radius " +
                                            std::to_string(radius) + ", narrow " +
                                            std::to_string(int(narrow)) + ", four shifts " +
                                            std::to_string(four_shifts) + ", " + cpu::name(isa) +
                                            ", trial " + std::to_string(trial);
                  Scene theirs = random_scene(rng, kind, slots, four_shifts);
                  if (setting.same_image) theirs.make_same_image();
                  theirs.min_distance = radius;
                  if (setting.skip_repeats) make_lists_consistent(theirs, rng);
                  MixedRowsOf mixed;
                  if (narrow != ~0u) mixed = make_mixed(theirs, rng, kind.bound, narrow);
                  if (setting.same_image && narrow != ~0u) {
                    theirs.proj_b = theirs.proj_a;
                    mixed.rows_b = mixed.rows_a;
                  }
                  if (radius > 0) draw_matches_outside_exclusion(theirs, rng);
                  const RandomLimits limits = random_limits(theirs, rng);
                  const CandidateFilter filter(limits.views(theirs));
                  Scene ours = theirs;
                  if (narrow != ~0u) {
                    ours.proj_a = mixed.rows_a;
                    ours.proj_b = mixed.rows_b;
                    ours.stride = uint32_t(mixed.format.row_units());
                  }
                  const Scene start = theirs;
                  PassPolicies policies;
                  if (narrow != ~0u) policies.mixed_rows = &mixed.format;
                  if (setting.limits) policies.limits = &filter;
                  ScanPlan plan;
                  plan.skip_repeats = setting.skip_repeats;
                  LargeArray<uint32_t> snapshot;
                  const SeedRelayMode mode = theirs.mode();
                  for (int pass = 0; pass < 3; ++pass) {
                    const bool downward = pass % 2 == 0;
                    field_search_pass(ours.pass(downward), mode, policies, plan, snapshot, isa);
                    const SeedRelayPass<int16_t> module = theirs.pass(downward);
                    validate_seed_relay(module, mode);
                    seed_relay::NoTally tally;
                    if (setting.limits)
                      seed_relay::run_engine(module, mode, tally, filter);
                    else
                      seed_relay_pass(module, mode);
                    ASSERT_EQ(ours.matches, theirs.matches) << label << ", pass " << pass;
                    ASSERT_EQ(ours.errors, theirs.errors) << label << ", pass " << pass;
                  }
                  if (radius > 0) expect_exclusion_kept(theirs, start, label);
                  if (HasFatalFailure()) return;
                }
}

// Two images, and one image with a minimum distance wider than the strips
// (its exclusion reaches into the strips on both sides).
TEST(StripScan, TiledScanDoesNotDependOnTheThreads) {
  std::mt19937 rng(21);
  for (int32_t radius : {0, 8})
    for (uint32_t slots : {1u, 4u, 5u}) {
      // A of 9 (20) x 40: thirteen strips of 3 columns.
      Scene start = random_scene(rng, kKinds[5], slots, slots == 5 || radius > 0);
      start.a_rows = radius > 0 ? 20 : 9;
      start.a_cols = 40;
      const int32_t na = start.a_rows * start.a_cols, nb = start.b_rows * start.b_cols;
      start.proj_a.assign(std::size_t(na) * start.stride, 0);
      for (auto& v : start.proj_a) v = int16_t(int(rng() % 2001) - 1000);
      start.codebook_a.resize(na);
      for (auto& v : start.codebook_a) v = 1 + rng() % start.bins;
      for (uint32_t b = 0; b < 2 * start.bins; ++b) start.table_a[b] = 1 + rng() % na;
      start.matches.resize(std::size_t(na) * slots);
      for (auto& m : start.matches) m = rng() % nb;
      start.errors.assign(std::size_t(na) * slots, 0xffffffffu);
      if (radius > 0) {
        start.make_same_image();
        start.min_distance = radius;
        draw_matches_outside_exclusion(start, rng);
      }
      // The modules' rules, the pipeline's own (repeats skipped, every visit
      // refined) and the lean scan's (rules 2).
      for (int rules : {0, 1, 2}) {
        const bool own_rules = rules > 0;
        std::vector<uint32_t> first_matches, first_errors;
        for (int threads : {1, 2, 7, 15}) {
          Scene s = start;
          LargeArray<uint32_t> snapshot;
          ScanPlan plan{3, threads};
          if (own_rules) {
            plan.skip_repeats = true;
            plan.refinement = {8, 2, 0};
            plan.lean = rules == 2;
          }
          for (int pass = 0; pass < 4; ++pass) {
            plan.refinement.round = uint32_t(pass);
            field_search_pass(s.pass(pass % 2 == 0), s.mode(), {}, plan, snapshot);
          }
          const std::string label = std::to_string(threads) + " threads, " + std::to_string(slots) +
                                    " slots, rules " + std::to_string(rules) + ", radius " +
                                    std::to_string(radius);
          if (threads == 1) {
            first_matches = s.matches;
            first_errors = s.errors;
            EXPECT_NE(s.matches, start.matches);
            expect_lists_measured(s, label);
            expect_exclusion_kept(s, start, label);
          }
          EXPECT_EQ(s.matches, first_matches) << label;
          EXPECT_EQ(s.errors, first_errors) << label;
        }
      }
    }
}

// The pipeline's own rules on every instruction set: the refinement's
// draws (their offsets formed eight at a time by the AVX2 body) and the
// tests give the same lists as the portable body, over several passes
// whose lists feed the next, with large radii against a small B.
TEST(StripScan, OwnRulesGiveTheSameListsOnEveryInstructionSet) {
  std::mt19937 rng(23);
  for (bool lean : {false, true})
  for (uint32_t slots : {1u, 4u, 5u})
    for (const Refinement refinement :
         {Refinement{4, 2, 0}, Refinement{32, 3, 0}, Refinement{1, 5, 0}}) {
      Scene start = random_scene(rng, kKinds[5], slots, slots == 5);
      start.errors.assign(start.errors.size(), 0xffffffffu);  // unmeasured, as a run starts
      std::vector<uint32_t> first_matches, first_errors;
      for (cpu::Isa isa : testing::instruction_sets()) {
        Scene s = start;
        LargeArray<uint32_t> snapshot;
        ScanPlan plan{3, 1};
        plan.skip_repeats = true;
        plan.lean = lean;
        plan.refinement = refinement;
        for (int pass = 0; pass < 4; ++pass) {
          plan.refinement.round = uint32_t(pass);
          field_search_pass(s.pass(pass % 2 == 0), s.mode(), {}, plan, snapshot, isa);
        }
        const std::string label = std::string(lean ? "lean, " : "") + cpu::name(isa) + ", " +
                                  std::to_string(slots) +
                                  " slots, radius " + std::to_string(refinement.radius) +
                                  ", draws " + std::to_string(refinement.draws);
        expect_lists_measured(s, label);
        if (first_matches.empty()) {
          first_matches = s.matches;
          first_errors = s.errors;
        }
        EXPECT_EQ(s.matches, first_matches) << label;
        EXPECT_EQ(s.errors, first_errors) << label;
      }
    }
}

// The closing pass written out: downward, each position offered the first
// slot of the smallest error of its left and its upper neighbour, moved one
// column and one row on, each through the slot rule (a match the list holds
// is refused; else one at most the largest error evicts the first slot of
// the largest error, slot 1 when all are 0, and slot 0 moves there).
void naive_closing_pass(Scene& s, const RandomLimits* limits) {
  const uint32_t h = uint32_t(s.a_rows), nb = uint32_t(s.b_rows * s.b_cols);
  const auto admitted = [&](uint32_t p, uint32_t c) {
    if (s.min_distance > 0 && naively_excluded(p, c, s.min_distance, s.b_rows)) return false;
    if (!limits) return true;
    const uint32_t place = limits->place[c];
    if (place == 0xffffffffu) return false;
    const int32_t row = int32_t(place & 0xffffu), col = int32_t(place >> 16);
    return row >= limits->row_low[p % h] && row <= limits->row_high[p % h] &&
           col >= limits->col_low[p / h] && col <= limits->col_high[p / h];
  };
  for (uint32_t col = 1; col < uint32_t(s.a_cols); ++col)
    for (uint32_t row = 1; row < h; ++row) {
      const uint32_t p = col * h + row;
      if (limits && !limits->computed_a[p]) continue;
      for (const auto [q, shift] : {std::pair{p - h, uint32_t(s.b_rows)}, std::pair{p - 1, 1u}}) {
        const uint32_t* errors = &s.errors[q * s.slots];
        const uint32_t best = uint32_t(std::min_element(errors, errors + s.slots) - errors);
        const uint32_t c = s.matches[q * s.slots + best] + shift;
        if (c >= nb || !admitted(p, c)) continue;
        uint32_t* e = &s.errors[p * s.slots];
        uint32_t* m = &s.matches[p * s.slots];
        if (std::find(m, m + s.slots, c) != m + s.slots) continue;
        uint32_t worst = 0, w = s.slots >= 2 ? 1 : 0;
        for (uint32_t i = 0; i < s.slots; ++i)
          if (e[i] > worst) worst = e[i], w = i;
        const uint64_t d = naive_distance(&s.proj_a[p * s.stride], &s.proj_b[c * s.stride], s.stride);
        if (d > worst) continue;
        e[w] = e[0];
        m[w] = m[0];
        e[0] = uint32_t(d);
        m[0] = c;
      }
    }
}

// The closing pass of the pipeline's lists (k > 1): in one strip, the naive
// pass's lists on every instruction set, with and without masks, a window
// and a minimum distance; tiled, the same lists for every thread count, no
// list worse than it began (its errors, sorted, none larger).
TEST(StripScan, ClosingPassOffersEachNeighboursBestMovedAlong) {
  std::mt19937 rng(24);
  for (uint32_t slots : {2u, 4u, 5u, 8u})
    for (bool limited : {false, true})
      for (int32_t radius : {0, 3}) {
        Scene start = random_scene(rng, kKinds[5], slots, false);
        start.a_rows = 9;
        start.a_cols = 40;  // thirteen strips of 3 columns
        const int32_t na = start.a_rows * start.a_cols;
        start.proj_a.resize(std::size_t(na) * start.stride);
        start.codebook_a.assign(na, 1);
        for (uint32_t& v : start.table_a) v = 1 + rng() % na;
        start.matches.resize(std::size_t(na) * slots);
        start.errors.resize(std::size_t(na) * slots);
        make_lists_consistent(start, rng);
        start.min_distance = radius;
        const RandomLimits limits = random_limits(start, rng);
        const CandidateFilter filter(limits.views(start));
        PassPolicies policies;
        if (limited) policies.limits = &filter;
        const std::string label = std::to_string(slots) + " slots, limits " +
                                  std::to_string(limited) + ", radius " + std::to_string(radius);
        Scene naive = start;
        naive_closing_pass(naive, limited ? &limits : nullptr);
        ASSERT_NE(naive.matches, start.matches) << label;
        ScanPlan plan;
        plan.skip_repeats = true;
        plan.best_relay_only = true;
        for (cpu::Isa isa : testing::instruction_sets()) {
          Scene s = start;
          LargeArray<uint32_t> snapshot;
          field_search_pass(s.pass(true), s.mode(), policies, plan, snapshot, isa);
          EXPECT_EQ(s.matches, naive.matches) << label << ", " << cpu::name(isa);
          EXPECT_EQ(s.errors, naive.errors) << label << ", " << cpu::name(isa);
        }
        std::vector<uint32_t> first_matches, first_errors;
        for (int threads : {1, 2, 7}) {
          Scene s = start;
          LargeArray<uint32_t> snapshot;
          ScanPlan tiled = plan;
          tiled.strip_cols = 3;
          tiled.threads = threads;
          field_search_pass(s.pass(true), s.mode(), policies, tiled, snapshot);
          if (threads == 1) {
            first_matches = s.matches;
            first_errors = s.errors;
            expect_lists_measured(s, label);
            for (int32_t p = 0; p < na; ++p) {
              std::vector<uint32_t> before(&start.errors[p * slots], &start.errors[(p + 1) * slots]),
                  after(&s.errors[p * slots], &s.errors[(p + 1) * slots]);
              std::sort(before.begin(), before.end());
              std::sort(after.begin(), after.end());
              for (uint32_t i = 0; i < slots; ++i)
                ASSERT_LE(after[i], before[i]) << label << ", position " << p;
            }
          }
          EXPECT_EQ(s.matches, first_matches) << label << ", " << threads << " threads";
          EXPECT_EQ(s.errors, first_errors) << label << ", " << threads << " threads";
        }
      }
}

// The lean scan tests fewer candidates than the pipeline's own rules, under
// the same slot rule: a candidate enters only in place of a larger error.
// So after every pass, for every scene, list length, shift, limit and
// exclusion, each list's errors, sorted, lie at or below those it began the
// pass with, slot by slot; its entries are measured and distinct, admitted
// by the limits (or kept from the start) and outside the exclusion.
TEST(StripScan, LeanScanLeavesNoListWorseThanItFoundIt) {
  std::mt19937 rng(24);
  const auto sorted_errors = [](const Scene& s, int32_t p) {
    std::vector<uint32_t> e(s.errors.begin() + std::ptrdiff_t(p) * s.slots,
                            s.errors.begin() + std::ptrdiff_t(p + 1) * s.slots);
    std::sort(e.begin(), e.end());
    return e;
  };
  for (const SceneKind& kind : kKinds)
    for (uint32_t slots : {1u, 4u, 5u, 8u})
      for (bool four_shifts : {false, true})
        for (int32_t radius : {0, 3})
          for (bool limited : {false, true})
            for (bool warm : {false, true}) {
              const std::string label = std::string(kind.label) + ", " + std::to_string(slots) +
                                        " slots, four shifts " + std::to_string(four_shifts) +
                                        ", radius " + std::to_string(radius) + ", limits " +
                                        std::to_string(limited) + ", measured start " +
                                        std::to_string(warm);
              Scene s = random_scene(rng, kind, slots, four_shifts);
              if (warm) make_lists_consistent(s, rng);
              if (radius > 0) {
                s.make_same_image();
                s.min_distance = radius;
                draw_matches_outside_exclusion(s, rng);
              }
              // Measured (repeats left unmeasured), or as a run starts.
              for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p)
                for (uint32_t i = 0; i < slots; ++i) {
                  const std::size_t at = std::size_t(p) * slots + i;
                  const uint32_t m = s.matches[at];
                  const bool repeat = std::count(&s.matches[at - i], &s.matches[at], m) > 0;
                  s.errors[at] =
                      !warm || repeat
                          ? 0xffffffffu
                          : uint32_t(std::min<uint64_t>(
                                0xfffffffeu, naive_distance(&s.proj_a[p * s.stride],
                                                            &s.proj_b[m * s.stride], s.stride)));
                }
              const RandomLimits limits = random_limits(s, rng);
              const CandidateFilter filter(limits.views(s));
              PassPolicies policies;
              if (limited) policies.limits = &filter;
              ScanPlan plan{3, 2};
              plan.skip_repeats = true;
              plan.lean = true;
              plan.refinement = {8, 2, 0};
              LargeArray<uint32_t> snapshot;
              const Scene start = s;
              for (int pass = 0; pass < 3; ++pass) {
                const Scene before = s;
                plan.refinement.round = uint32_t(pass);
                field_search_pass(s.pass(pass % 2 == 0), s.mode(), policies, plan, snapshot);
                expect_lists_measured(s, label);
                for (int32_t p = 0; p < s.a_rows * s.a_cols; ++p) {
                  const std::vector<uint32_t> now = sorted_errors(s, p),
                                              then = sorted_errors(before, p);
                  for (uint32_t i = 0; i < slots; ++i)
                    ASSERT_LE(now[i], then[i]) << label << ", pass " << pass << ", position " << p;
                  if (!limited) continue;
                  CandidateFilter at(limits.views(s));
                  const bool computed = at.enter(uint32_t(p));
                  for (uint32_t i = 0; i < slots; ++i) {
                    const uint32_t m = s.matches[std::size_t(p) * slots + i];
                    const auto initial = start.matches.begin() + std::ptrdiff_t(p) * slots;
                    ASSERT_TRUE((computed && at.admits(m)) ||
                                std::find(initial, initial + slots, m) != initial + slots)
                        << label << ", position " << p << " took " << m;
                  }
                }
              }
              if (radius > 0) expect_exclusion_kept(s, start, label);
              if (HasFatalFailure()) return;
            }
}

}  // namespace
}  // namespace patchfield
