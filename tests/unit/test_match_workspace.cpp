// A batch's runs with one workspace: every field is the field of a run
// without it, byte for byte, along a video (each frame's stack kept as the
// next pair's A), across frames of other sizes, options and modes, for every
// thread count; and the buffer pool behind it hands its blocks back.
#include "pipeline/match_workspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/match.h"
#include "pipeline/projection_stacks.h"
#include "support/image_crops.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

using io::Image;

using testing::crop;
using testing::view;

// Castel frames 0 to count - 1, cropped; for colour, crops of Klimt moving
// two pixels a frame.
std::vector<Image> video(bool colour, int count, int32_t rows, int32_t cols) {
  std::vector<Image> frames;
  const std::string images = testing::images_folder();
  const Image klimt = colour ? io::read_image(images + "/Klimt/Klimt.ppm") : Image{};
  char name[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "/mbt-depth/castel/castel/image_%04d.pgm", i);
    frames.push_back(colour ? crop(klimt, 100 + 2 * i, 120 + i, rows, cols)
                            : crop(io::read_image(images + name), 200, 280, rows, cols));
  }
  return frames;
}

void expect_same_field(const Field& with, const Field& without, const std::string& what) {
  EXPECT_EQ(with.match_row, without.match_row) << what;
  EXPECT_EQ(with.match_col, without.match_col) << what;
  EXPECT_EQ(with.ssd, without.ssd) << what;
  EXPECT_EQ(std::memcmp(with.error.data(), without.error.data(), with.error.size() * 4), 0)
      << what;
  EXPECT_EQ(with.hash_widths, without.hash_widths) << what;
}

struct Setting {
  const char* name;
  bool colour;
  void (*set)(MatchOptions&);
};

const Setting kSettings[] = {
    {"defaults", false, [](MatchOptions&) {}},
    {"side 4", false, [](MatchOptions& o) { o.patch_side = 4; }},
    {"side 16 (int32 stacks)", false, [](MatchOptions& o) { o.patch_side = 16; }},
    {"sequential (int16 whole projections)", false, [](MatchOptions& o) { o.sequential = true; }},
    {"four-way, k 3", false,
     [](MatchOptions& o) {
       o.four_way_propagation = true;
       o.k = 3;
     }},
    {"window", false, [](MatchOptions& o) { o.max_offset = 6; }},
    {"colour, luma", true, [](MatchOptions&) {}},
    {"colour, rgb, 2 iterations", true,
     [](MatchOptions& o) {
       o.colour = ColourHandling::rgb;
       o.iterations = 2;
     }},
};

// Each frame against the next, then a frame seen before, a frame of
// another size, A against itself, and the sequence again; each pair warm
// started from the field before where the frames keep their size, as a
// video batch does. Every field is compared with a run without the
// workspace.
void expect_video_fields(const Setting& setting, int threads) {
  const std::vector<Image> frames = video(setting.colour, 5, 44, 60);
  const Image other = video(setting.colour, 1, 36, 52)[0];
  MatchOptions o;
  setting.set(o);
  o.threads = threads;
  struct Pair {
    const Image *a, *b;
    bool self;
  };
  const std::vector<Pair> pairs = {
      {&frames[0], &frames[1], false}, {&frames[1], &frames[2], false},
      {&frames[2], &frames[3], false}, {&frames[3], &frames[4], false},
      {&frames[4], &frames[2], false}, {&frames[2], &other, false},
      {&other, &frames[3], false},     {&frames[3], nullptr, true},
      {&frames[3], &frames[4], false}, {&frames[4], &frames[0], false},
  };
  MatchWorkspace workspace;
  Field before;
  int kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].self && o.patch_side > 8) continue;  // no same-image search at side 16
    MatchOptions pair = o;
    pair.same_image = pairs[i].self;
    const Image& b = pairs[i].self ? *pairs[i].a : *pairs[i].b;
    if (!pairs[i].self && !before.match_row.empty() && b.rows == pairs[i].a->rows &&
        b.cols == pairs[i].a->cols && before.rows == pairs[i].a->rows - o.patch_side + 1 &&
        before.cols == pairs[i].a->cols - o.patch_side + 1) {
      pair.initial_rows = before.match_row.data();
      pair.initial_cols = before.match_col.data();
      pair.initial_k = before.k;
    }
    SCOPED_TRACE(std::string(setting.name) + " pair " + std::to_string(i));
    const Field with = match(view(*pairs[i].a), view(b), pair, workspace);
    kept += workspace.frame.has_stack;
    expect_same_field(with, match(view(*pairs[i].a), view(b), pair),
                      std::string(setting.name) + ", " + std::to_string(threads) +
                          " threads, pair " + std::to_string(i));
    before = pairs[i].self ? Field() : with;
  }
  EXPECT_GE(kept, 4) << setting.name << ": the frames' stacks were never kept";
}

TEST(MatchWorkspace, FieldsAlongAVideoAreThoseOfRunsWithoutIt) {
  for (const Setting& setting : kSettings) expect_video_fields(setting, 3);
}

TEST(MatchWorkspace, FieldsAlongAVideoDoNotDependOnTheThreads) {
  for (int threads : {1, 2, 7}) expect_video_fields(kSettings[0], threads);
  for (int threads : {1, 7}) expect_video_fields(kSettings[6], threads);
}

// The frame kept after a pair is B's stack as the next pair's A: the bytes
// and format that projecting it as an A gives.
TEST(MatchWorkspace, TheFrameKeptIsTheStackOfTheFrameAsAnA) {
  for (const bool colour : {false, true}) {
    const std::vector<Image> frames = video(colour, 4, 44, 60);
    MatchOptions o;
    o.threads = 2;
    MatchWorkspace workspace;
    match(view(frames[0]), view(frames[1]), o, workspace);
    EXPECT_FALSE(workspace.frame.has_stack);  // no sequence yet
    match(view(frames[1]), view(frames[2]), o, workspace);
    ASSERT_TRUE(workspace.frame.has_stack);
    const MatchOptions resolved = resolved_options(view(frames[2]), view(frames[3]), o);
    const ProjectionStacks<int16_t> as_a =
        projection_stacks<int16_t>(view(frames[2]), view(frames[3]), resolved, true);
    const ProjectionStack<int16_t>& kept = workspace.frame.stack16;
    ASSERT_EQ(kept.stride, as_a.a.stride);
    ASSERT_EQ(kept.grid.positions(), as_a.a.grid.positions());
    EXPECT_EQ(workspace.frame.format.steps, as_a.format.steps);
    EXPECT_EQ(workspace.frame.format.offsets, as_a.format.offsets);
    EXPECT_EQ(std::memcmp(kept.values.get(), as_a.a.values.get(),
                          kept.stride * kept.grid.positions() * sizeof(int16_t)),
              0)
        << (colour ? "colour" : "grey");
  }
}

// A limit that leaves the run room but not the workspace's buffers: the run
// lets them go and gives the same field.
TEST(MatchWorkspace, ARunWithoutRoomForTheWorkspaceLetsItGo) {
  const std::vector<Image> frames = video(false, 3, 44, 60);
  MatchOptions o;
  o.threads = 2;
  MatchWorkspace workspace;
  match(view(frames[0]), view(frames[1]), o, workspace);
  match(view(frames[1]), view(frames[2]), o, workspace);
  ASSERT_GT(workspace.held_bytes(), 0u);
  MatchOptions tight = o;
  tight.max_memory = estimated_memory(view(frames[2]), view(frames[0]), o);
  expect_same_field(match(view(frames[2]), view(frames[0]), tight, workspace),
                    match(view(frames[2]), view(frames[0]), o), "tight");
  EXPECT_EQ(workspace.held_bytes(), 0u);
}

TEST(BufferPool, BlocksGoBackToThePoolAndServeTheNextArrayOfTheirSize) {
  BufferPool pool;
  void* first = nullptr;
  {
    const BufferPool::Use use(pool);
    LargeArray<uint32_t> huge(3 << 20), small(1000);
    first = huge.data();
  }
  const std::size_t held = pool.held_bytes();
  EXPECT_GE(held, std::size_t(12) << 20);
  {
    const BufferPool::Use use(pool);
    LargeArray<uint32_t> again(3 << 20);  // the same block
    EXPECT_EQ(again.data(), first);
    LargeArray<uint32_t> half(2 << 20);  // smaller than half of it: a block of its own
    EXPECT_NE(half.data(), first);
  }
  // Freed on another thread, a block still goes back to its pool.
  {
    LargeArray<uint32_t> moved;
    {
      const BufferPool::Use use(pool);
      moved = LargeArray<uint32_t>(3 << 20);
      EXPECT_EQ(moved.data(), first);
    }
    std::thread([&] { moved.release(); }).join();
  }
  {
    const BufferPool::Use use(pool);
    LargeArray<uint32_t> again(3 << 20);
    EXPECT_EQ(again.data(), first);
  }
  // Arrays of other sizes free the blocks left free first.
  {
    const BufferPool::Use use(pool);
    LargeArray<uint32_t> other(9 << 20);
    EXPECT_LE(pool.held_bytes(), (std::size_t(9) << 22) + (std::size_t(2) << 20));
  }
  pool.release();
  EXPECT_EQ(pool.held_bytes(), 0u);
}

// An array that outlives its pool is freed as any other (the sanitizer
// build checks that it is freed once).
TEST(BufferPool, AnArrayOutlivesItsPool) {
  LargeArray<uint8_t> survivor;
  {
    BufferPool pool;
    const BufferPool::Use use(pool);
    survivor = LargeArray<uint8_t>(5 << 20);
    survivor[0] = 1;
  }
  survivor[(5 << 20) - 1] = 2;
  survivor.release();
}

}  // namespace
}  // namespace patchfield
