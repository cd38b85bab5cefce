// crop_grid: square patches of two colour images at listed positions, one
// patch per column.
#include <limits>
#include <string>
#include <vector>

#include "host/gateway.h"
#include "patches/crop_grid.h"

namespace {

using namespace patchfield;

constexpr char kInputCountMessage[] = "crop_grid called with < 7 input arguments";
constexpr char kDimsMessage[] = "dims != 3";
constexpr char kChannelsMessage[] = "color channels != 3";
constexpr char kClassMessage[] = "bitmap not uint8";

// The largest side L with 3 * L^2 within a signed 32-bit count.
constexpr int64_t kMaxSide = 26754;

// The order is the order of the inputs in prhs, so each value serves both as an argument index and
// as an index into kSlotNames. kSlotCount, being last, comes to 8 and sizes that table. A new
// argument needs its enumerator and its name at the same place.
enum { kImageA, kImageB, kSide, kColsA, kRowsA, kColsB, kRowsB, kLayout, kSlotCount };
constexpr host::SlotNames<kSlotCount> kSlotNames = {"imageA", "imageB", "patchSide", "colsA",
                                                    "rowsA",  "colsB",  "rowsB",     "layout"};

// The dimension count is tested first because the third extent can only be read once the array is
// known to have three. The class test lets packed_image read the data as bytes.
void check_image(const mxArray* image) {
  if (mxGetNumberOfDimensions(image) != 3) host::fail(kDimsMessage);
  if (mxGetDimensions(image)[2] != 3) host::fail(kChannelsMessage);
  if (!host::is<uint8_t>(image)) host::fail(kClassMessage);
}

// Takes an image that check_image has passed: the plane count of 3 is already settled, so only
// rows and columns go on to from_planes.
PackedImage packed_image(const mxArray* image, const char* name) {
  const std::vector<int32_t> dims = host::dims(image, name);
  return PackedImage::from_planes(host::data<uint8_t>(image), dims[0], dims[1]);
}

// zero_based reads whatever is not int32 as uint32, so this has to run on a list before patch_list
// does.
void require_coordinate_class(const mxArray* coordinates, const char* name) {
  if (!host::is<int32_t>(coordinates) && !host::is<uint32_t>(coordinates)) {
    host::fail(std::string(name) + " must be of class int32 or uint32");
  }
}

// The first count values, 0-based.
std::vector<int64_t> zero_based(const mxArray* coordinates, int32_t count, const char* name,
                                const char* count_source) {
  // Surplus values are allowed and ignored; only a list shorter than count is refused, which keeps
  // the loop below inside the array.
  if (host::numel(coordinates, name) < count) {
    host::fail(std::string(name) + " has " + std::to_string(mxGetNumberOfElements(coordinates)) +
               " elements, fewer than the " + std::to_string(count) + " patches that " +
               count_source + " lists");
  }
  // 64 bits hold both classes after the subtraction: uint32 4294967295 becomes 4294967294, and
  // int32 -2147483648 becomes -2147483649 without wrapping. A given 0 becomes -1, so
  // validate_patches sees the real value.
  std::vector<int64_t> values(count);
  for (int32_t n = 0; n < count; ++n) {
    values[n] = (host::is<int32_t>(coordinates) ? int64_t{host::data<int32_t>(coordinates)[n]}
                                                : int64_t{host::data<uint32_t>(coordinates)[n]}) -
                1;
  }
  return values;
}

// The patches of one image, checked, ready for the copy.
struct PatchList {
  // Parallel lists: patch n has column xs[n] and row ys[n], both 0-based.
  std::vector<int32_t> xs, ys;
};

// The list of the patches of image_slot, from the slots of its columns and rows.
PatchList patch_list(const PackedImage& image, int64_t side, const mxArray* prhs[], int image_slot,
                     int cols_slot, int rows_slot) {
  const mxArray* cols = prhs[cols_slot];
  const mxArray* rows = prhs[rows_slot];
  const char* image_name = kSlotNames[image_slot];
  const char* cols_name = kSlotNames[cols_slot];
  const char* rows_name = kSlotNames[rows_slot];
  // The column list alone sets the number of patches, by its width: a 1 x 50 list means 50
  // patches. The row list must hold at least as many values. The column list goes through the same
  // length check, which catches a 0 x 5 array: width 5, no elements.
  const int32_t count = host::cols(cols, cols_name);
  const auto xs = zero_based(cols, count, cols_name, cols_name);
  const auto ys = zero_based(rows, count, rows_name, cols_name);
  // Side 26754 gives 2147329548 rows and fits, 26755 gives 2147490075 and does not. Testing this
  // before the product below also bounds that product for large sides, so it stays within 64 bits
  // for any 32-bit count.
  if (side > kMaxSide) {
    host::fail("patchSide is " + std::to_string(side) + "; 3 * patchSide^2 output rows must fit " +
               "2147483647, so the limit is " + std::to_string(kMaxSide));
  }
  // Runs on the 64-bit values, before they are narrowed to int32 for the returned list.
  validate_patches(image, side, xs.data(), ys.data(), count, image_name, cols_name, rows_name,
                   kSlotNames[kSide]);
  // With side 16 a patch takes 768 bytes, so 2796202 patches pass and one more is refused.
  const int64_t elements = 3 * side * side * count;
  if (elements > std::numeric_limits<int32_t>::max()) {
    host::fail(std::string("the patches of ") + image_name + " would fill " +
               std::to_string(elements) + " bytes; the limit is 2147483647");
  }
  return {std::vector<int32_t>(xs.begin(), xs.end()), std::vector<int32_t>(ys.begin(), ys.end())};
}

// Both layouts hold the same number of bytes. For side 8, Stacked gives 192 x count and Planar
// gives 64 x count x 3. The int32 products rely on the side limit enforced in patch_list.
mxArray* copied_patches(const PackedImage& image, int32_t side, const PatchList& patches,
                        PatchLayout layout) {
  const int32_t count = static_cast<int32_t>(patches.xs.size());
  const int32_t area = side * side;
  mxArray* out = layout == PatchLayout::Stacked
                     ? host::create_matrix<uint8_t>(3 * area, count)
                     : host::create_array({area, count, 3}, host::MxClass<uint8_t>::id);
  copy_patches(image, side, patches.xs.data(), patches.ys.data(), count, layout,
               host::data<uint8_t>(out));
  return out;
}

}  // namespace

// [patchesA, patchesB] = crop_grid(imageA, imageB, patchSide, colsA, rowsA,
//                                  colsB, rowsB, layout(opt))
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    // Must come first, since the seven required slots are read below without another test.
    if (nrhs < 7) host::fail(kInputCountMessage);
    check_image(prhs[kImageA]);
    check_image(prhs[kImageB]);
    // Only the images have checks of their own; every refusal of a patch
    // side, a layout or a list comes after them.
    const int64_t side = host::truncated(prhs[kSide], kSlotNames[kSide]);
    // The count is tested before the slot is read, so an absent layout is not touched. Absent or
    // zero means Stacked.
    const PatchLayout layout = nrhs == 8 && host::truncated(prhs[kLayout], kSlotNames[kLayout]) != 0
                                   ? PatchLayout::Planar
                                   : PatchLayout::Stacked;
    const PackedImage image_a = packed_image(prhs[kImageA], kSlotNames[kImageA]);
    const PackedImage image_b = packed_image(prhs[kImageB], kSlotNames[kImageB]);
    for (int k : {kColsA, kRowsA, kColsB, kRowsB}) require_coordinate_class(prhs[k], kSlotNames[k]);
    // Both lists are checked before any output is created, so a bad list for image B refuses the
    // call even when only the first output is wanted.
    const PatchList patches_a = patch_list(image_a, side, prhs, kImageA, kColsA, kRowsA);
    const PatchList patches_b = patch_list(image_b, side, prhs, kImageB, kColsB, kRowsB);

    const auto l = static_cast<int32_t>(side);
    plhs[0] = copied_patches(image_a, l, patches_a, layout);
    // The host has room for a second output only when the caller asks for it.
    if (nlhs >= 2) plhs[1] = copied_patches(image_b, l, patches_b, layout);
  });
}
