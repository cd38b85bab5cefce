// A's stack in the streamed form (only its hashed projections held, its
// rows projected strip by strip in every pass) gives the field of the held
// form byte for byte, on every thread count and in every setting, while the
// memory estimate follows the form the run takes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pipeline/match.h"
#include "pipeline/match_workspace.h"
#include "support/image_crops.h"
#include "support/native_call.h"
#include "tools/image_io/image_io.h"

namespace patchfield {
namespace {

using io::Image;
using testing::frame;
using testing::view;


void expect_same_field(const Field& streamed, const Field& held, const std::string& what) {
  EXPECT_EQ(streamed.match_row, held.match_row) << what;
  EXPECT_EQ(streamed.match_col, held.match_col) << what;
  EXPECT_EQ(streamed.ssd, held.ssd) << what;
  ASSERT_EQ(streamed.error.size(), held.error.size()) << what;
  EXPECT_EQ(std::memcmp(streamed.error.data(), held.error.data(), held.error.size() * 4), 0)
      << what;
  EXPECT_EQ(streamed.hash_widths, held.hash_widths) << what;
}

// Allowed pixels: an ellipse of A's positions, B without a block and a corner.
std::vector<uint8_t> ellipse(const Image& image) {
  std::vector<uint8_t> mask(std::size_t(image.rows) * image.cols);
  for (int32_t c = 0; c < image.cols; ++c)
    for (int32_t r = 0; r < image.rows; ++r) {
      const double y = (r - image.rows / 2.0) / (0.45 * image.rows),
                   x = (c - image.cols / 2.0) / (0.45 * image.cols);
      mask[r + std::size_t(image.rows) * c] = x * x + y * y <= 1;
    }
  return mask;
}
std::vector<uint8_t> holed(const Image& image) {
  std::vector<uint8_t> mask(std::size_t(image.rows) * image.cols, 1);
  for (int32_t c = 0; c < image.cols; ++c)
    for (int32_t r = 0; r < image.rows; ++r)
      if ((r > image.rows / 3 && r < image.rows / 2 && c > image.cols / 4 && c < image.cols / 2) ||
          (r < image.rows / 5 && c > image.cols * 5 / 6))
        mask[r + std::size_t(image.rows) * c] = 0;
  return mask;
}

struct Scene {
  Image a, b;
};

struct Setting {
  const char* name;
  bool colour;
  void (*set)(MatchOptions&);
  bool streams;  // whether the setting has a streamed form (else A's stack stays held)
};

const Setting kSettings[] = {
    {"defaults", false, [](MatchOptions&) {}, true},
    {"side 4", false, [](MatchOptions& o) { o.patch_side = 4; }, true},
    {"side 16 (int32 stacks, held)", false, [](MatchOptions& o) { o.patch_side = 16; }, false},
    {"sequential (whole int16 projections)", false, [](MatchOptions& o) { o.sequential = true; },
     true},
    {"tile scan", false, [](MatchOptions& o) { o.tile_scan = true; }, true},
    {"lean scan", false, [](MatchOptions& o) { o.lean_scan = true; }, true},
    {"four-way, k 3", false,
     [](MatchOptions& o) {
       o.four_way_propagation = true;
       o.k = 3;
     },
     true},
    {"k 2, list of 2, 2 iterations", false,
     [](MatchOptions& o) {
       o.k = 2;
       o.list_length = 2;
       o.iterations = 2;
     },
     true},
    {"4 kernels (no narrow values)", false, [](MatchOptions& o) { o.kernels = 4; }, true},
    {"window", false, [](MatchOptions& o) { o.max_offset = 5; }, true},
    {"same image (held)", false, [](MatchOptions& o) { o.same_image = true; }, false},
    {"colour, luma", true, [](MatchOptions&) {}, true},
    {"colour, rgb", true, [](MatchOptions& o) { o.colour = ColourHandling::rgb; }, true},
    // The hashed projections span the planes: 2 luma kernels, then a chroma one of each.
    {"colour, 2 + 1 + 1 kernels", true,
     [](MatchOptions& o) {
       o.kernels = 2;
       o.chroma_kernels = 1;
     },
     true},
};

// A setting's field in both forms; with masks and a warm start (from the
// held form's field without them) in addition when `limited`.
void expect_forms_agree(const Setting& setting, const Scene& scene, bool limited,
                        const std::vector<int>& thread_counts) {
  MatchOptions o;
  setting.set(o);
  const std::vector<uint8_t> mask_a = ellipse(scene.a), mask_b = holed(scene.b);
  Field start;
  if (limited && !o.same_image) {
    start = match(view(scene.a), view(scene.b), o);
    o.initial_rows = start.match_row.data();
    o.initial_cols = start.match_col.data();
    o.initial_k = start.k;
    o.seed = 7;  // other offsets than the start's
  }
  if (limited) {
    o.mask_a = mask_a.data();
    if (!o.same_image) o.mask_b = mask_b.data();
  }
  const std::string label = std::string(setting.name) + (limited ? ", masks and warm start" : "");
  for (const int threads : thread_counts) {
    o.threads = threads;
    MatchOptions held = o, streamed = o;
    held.stack_form = StackForm::held;
    streamed.stack_form = StackForm::streamed;
    const std::string what = label + ", " + std::to_string(threads) + " threads";
    expect_same_field(match(view(scene.a), view(scene.b), streamed),
                      match(view(scene.a), view(scene.b), held), what);
    // The estimate follows the form (on scenes this small, the threads'
    // strips may outweigh A's stack).
    const int64_t held_bytes = estimated_memory(view(scene.a), view(scene.b), held),
                  streamed_bytes = estimated_memory(view(scene.a), view(scene.b), streamed);
    if (setting.streams)
      EXPECT_NE(streamed_bytes, held_bytes) << what;
    else
      EXPECT_EQ(streamed_bytes, held_bytes) << what;
  }
}

TEST(StreamedStacks, TheFieldIsTheHeldFormsInEverySetting) {
  const Scene grey{frame("mbt-depth/castel/castel/image_0000.pgm", 100, 40, 64, 200),
                   frame("mbt-depth/castel/castel/image_0005.pgm", 90, 60, 60, 190)};
  const Scene colour{frame("Klimt/Klimt.ppm", 100, 100, 64, 150),
                     frame("warp/cv_warp_affine_rot_45_color_bilinear.png", 120, 110, 60, 140)};
  for (const Setting& setting : kSettings)
    for (const bool limited : {false, true})
      expect_forms_agree(setting, setting.colour ? colour : grey, limited, {1, 3});
}

// 37 strips of 8 columns: 15 threads take several in each half, 32 leave some idle.
TEST(StreamedStacks, TheFieldDoesNotDependOnTheThreads) {
  const Scene grey{frame("mbt-depth/castel/castel/image_0000.pgm", 100, 40, 48, 300),
                   frame("mbt-depth/castel/castel/image_0005.pgm", 100, 40, 48, 300)};
  expect_forms_agree(kSettings[0], grey, false, {2, 7, 15, 32});
  for (const Setting* setting : {&kSettings[3], &kSettings[4], &kSettings[5], &kSettings[6]})
    expect_forms_agree(*setting, grey, false, {7, 15});
  expect_forms_agree(kSettings[0], grey, true, {7, 15});
}

// By default a run streams A where the held form would not fit its limit
// but the streamed one does: that run is allowed, with the held form's field.
TEST(StreamedStacks, ALimitBelowTheHeldFormStreams) {
  const Image a = frame("mbt-depth/castel/castel/image_0000.pgm", 0, 0, 300, 400),
              b = frame("mbt-depth/castel/castel/image_0005.pgm", 0, 0, 300, 400);
  MatchOptions o;
  o.threads = 2;
  MatchOptions held = o, streamed = o;
  held.stack_form = StackForm::held;
  streamed.stack_form = StackForm::streamed;
  const int64_t held_bytes = estimated_memory(view(a), view(b), held),
                streamed_bytes = estimated_memory(view(a), view(b), streamed);
  ASSERT_LT(streamed_bytes, held_bytes);
  EXPECT_EQ(estimated_memory(view(a), view(b), o), held_bytes);  // well below kStreamedAbove
  MatchOptions tight = o;
  tight.max_memory = streamed_bytes;
  EXPECT_EQ(estimated_memory(view(a), view(b), tight), streamed_bytes);
  expect_same_field(match(view(a), view(b), tight), match(view(a), view(b), held), "tight");
  held.max_memory = streamed_bytes;
  EXPECT_THROW(match(view(a), view(b), held), std::invalid_argument);
  tight.max_memory = streamed_bytes - 1;
  EXPECT_THROW(match(view(a), view(b), tight), std::invalid_argument);
}

// A video batch in the streamed form: no stack kept from pair to pair, the
// fields those of runs without a workspace.
TEST(StreamedStacks, AVideoWithAWorkspaceGivesTheSameFields) {
  std::vector<Image> frames;
  for (const char* name : {"image_0000.pgm", "image_0001.pgm", "image_0002.pgm"})
    frames.push_back(frame(std::string("mbt-depth/castel/castel/") + name, 150, 200, 60, 90));
  MatchOptions o;
  o.threads = 3;
  o.stack_form = StackForm::streamed;
  MatchWorkspace workspace;
  for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
    const Field with = match(view(frames[i]), view(frames[i + 1]), o, workspace);
    MatchOptions held = o;
    held.stack_form = StackForm::held;
    expect_same_field(with, match(view(frames[i]), view(frames[i + 1]), held),
                      "pair " + std::to_string(i));
  }
}

}  // namespace
}  // namespace patchfield
