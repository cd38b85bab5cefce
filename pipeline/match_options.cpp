/*
 * Checks the images and options of a matching job and fills in the values left for the program to
 * choose. validate_match() first tests the raw options, until resolved_options() can compute with
 * them, then tests what depends on the chosen values and ends with the memory estimate. A failed
 * check throws std::invalid_argument through refuse(), so a caller hears of the first failure
 * only. The defaults build on one another, which makes the order of steps in resolved_options()
 * matter.
 */
#include <algorithm>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/hash_tables.h"
#include "pipeline/match.h"

namespace patchfield {
namespace {

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

// Sizes read rows x columns on every route, and say so.
std::string size_of(const ImageView& image) {
  return std::to_string(image.rows) + " x " + std::to_string(image.cols) + " pixels (rows x columns)";
}

void validate_image(const ImageView& image, const char* name, int32_t side) {
  if (image.channels != 1 && image.channels != 3)
    refuse(std::string("image ") + name + " has " + std::to_string(image.channels) +
           " channels; it must have 1 (grey) or 3 (colour)");
  // Past this check rows - side + 1 and cols - side + 1 are at least 1, which the position counts
  // and the warm start's division by rows rely on.
  if (image.rows < side || image.cols < side)
    refuse(std::string("image ") + name + " is " + size_of(image) + ", smaller than the " +
           std::to_string(side) + " x " + std::to_string(side) + " patch");
  // Matched rows and columns travel as uint16 through the mapping error.
  if (image.rows > 65535 || image.cols > 65535)
    refuse(std::string("image ") + name + " is " + size_of(image) +
           "; the limit is 65535 on each side");
  if (!image.pixels) refuse(std::string("image ") + name + " has no pixels");
}

// Every value of the warm start is -1 (an empty slot) or a row or column of B.
void validate_initial_field(const ImageView& a, const ImageView& b, const MatchOptions& o,
                            const OptionNames& n) {
  if (!o.initial_rows && !o.initial_cols) return;
  if (!o.initial_rows || !o.initial_cols)
    refuse(std::string(n.initial_field) + " needs both its rows and its columns");
  if (o.initial_k < 1 || o.initial_k > 1024)
    refuse(std::string(n.initial_k) + " is " + std::to_string(o.initial_k) +
           "; it must lie between 1 and 1024 (slots per position of the " + n.initial_field + ")");
  const int32_t side = o.patch_side, rows = a.rows - side + 1, cols = a.cols - side + 1;
  const std::size_t slots = std::size_t(o.initial_k) * rows * cols;
  for (const auto& [values, name, extent] :
       {std::tuple{o.initial_rows, "row", b.rows}, std::tuple{o.initial_cols, "column", b.cols}})
    for (std::size_t i = 0; i < slots; ++i)
      if (values[i] < -1 || values[i] >= extent) {
        // The slots of one position lie together, and positions run down A's columns: with 2 slots
        // and 5 patch rows, index 23 is slot 1 of position 11, which is row 1, column 2.
        const std::size_t position = i / o.initial_k, s = i % o.initial_k;
        refuse(std::string(n.initial_field) + ": slot " + std::to_string(s) + " of position (" +
               std::to_string(position % rows) + ", " + std::to_string(position / rows) +
               ") holds " + name + " " + std::to_string(values[i]) +
               "; it must be -1 (empty) or 0 to " + std::to_string(extent - 1) + ", a " + name +
               " of B");
      }
}

}  // namespace

void validate_match(const ImageView& a, const ImageView& b_given, const MatchOptions& o,
                    const OptionNames& n) {
  const auto is = [](const char* name, int64_t value) {
    return std::string(name) + " is " + std::to_string(value);
  };
  const int32_t side = o.patch_side;
  if (side != 4 && side != 8 && side != 16)
    refuse(is(n.patch_side, side) + "; the Walsh-Hadamard kernels serve sides 4, 8 and 16");
  const ImageView& b = o.same_image ? a : b_given;
  validate_image(a, "A", side);
  validate_image(b, "B", side);
  if (a.channels != b.channels)
    refuse("image A has " + std::to_string(a.channels) + " channel" + (a.channels == 1 ? "" : "s") +
           " and image B " + std::to_string(b.channels) + "; both must be grey or both colour");
  const int64_t positions_b = int64_t(b.rows - side + 1) * (b.cols - side + 1);
  if (o.k < 1 || o.k > 64 || o.k > positions_b)
    refuse(is(n.k, o.k) + "; it must lie between 1 and " +
           std::to_string(std::min<int64_t>(64, positions_b)) +
           " (the patch positions of B, at most 64)");
  // Zero passes as a request for the default. Another length must have room for the k results and
  // cannot exceed B's positions: k 10 and 40 positions allow 10 to 40.
  if (o.list_length != 0 &&
      (o.list_length < o.k || o.list_length > 64 || o.list_length > positions_b))
    refuse(is(n.list_length, o.list_length) + "; it must lie between " + n.k + " (" +
           std::to_string(o.k) + ") and " + std::to_string(std::min<int64_t>(64, positions_b)) +
           " (0 chooses)");
  const int32_t most_kernels = side * side;
  if (o.kernels < 0 || o.kernels > most_kernels)
    refuse(is(n.kernels, o.kernels) + "; a patch side of " + std::to_string(side) +
           " has kernels 1 to " + std::to_string(most_kernels) + " (0 chooses)");
  if (o.chroma_kernels < 0 || o.chroma_kernels > most_kernels)
    refuse(is(n.chroma_kernels, o.chroma_kernels) + "; it must lie between 0 and " +
           std::to_string(most_kernels));
  if (o.table_bits < 0 || o.table_bits > 24)
    refuse(is(n.table_bits, o.table_bits) + "; it must lie between 1 and 24 (0 chooses)");
  if (o.iterations < 0 || o.iterations > 1000)
    refuse(is(n.iterations, o.iterations) + "; it must lie between 1 and 1000 (0 chooses)");
  if (o.min_distance < 0 || o.min_distance > 1000)
    refuse(is(n.min_distance, o.min_distance) + "; it must lie between 0 and 1000");
  if (o.min_distance > 0 && !o.same_image)
    refuse(std::string(n.min_distance) + " needs " + n.same_image);
  // Both search on 16-bit projections, which hold the sums of patches up to 8 x 8 exactly.
  for (const auto& [wanted, name] : {std::pair{o.four_way_propagation, n.four_way_propagation},
                                     std::pair{o.same_image, n.same_image}})
    if (side > 8 && wanted)
      refuse(std::string(name) + " works with patch sides up to 8; " + is(n.patch_side, side));
  // Resolving waits until here because it computes with the side, the image sizes and k, which are
  // now known to be in range. The checks on r below also catch a default that does not fit these
  // images, not just a value the caller gave.
  const MatchOptions r = resolved_options(a, b, o);
  const int32_t shorter = std::min(a.rows, a.cols) - side + 1;
  // An A of 20 x 30 pixels with side 8 has 13 positions along its shorter side, so the default
  // distance 8 is refused (16 >= 13), while 6 passes (12 < 13).
  if (r.same_image && 2 * r.min_distance >= shorter)
    refuse(is(n.min_distance, r.min_distance) +
           (o.min_distance == 0 ? " (the patch side, the default)" : "") +
           "; twice it must be smaller than the " + std::to_string(shorter) +
           " patch positions along the shorter side of A");
  const int32_t projections = a.channels == 3 ? r.kernels + 2 * r.chroma_kernels : r.kernels;
  // Counts pixels rather than patch positions, so it slightly overstates the stack and errs
  // towards refusing. With 32 kernels and 8 chroma kernels, colour has 32 + 2 * 8 = 48
  // projections, which puts the limit near 44.7 million pixels.
  const int64_t stack =
      int64_t(projections) * std::max(int64_t(a.rows) * a.cols, int64_t(b.rows) * b.cols);
  if (stack > 2147483647)
    refuse("the projection stack of " + std::to_string(stack) +
           " values is too large; the limit is 2147483647");
  if (projections < kHashedProjections)
    refuse(is(n.kernels, r.kernels) + "; patches are hashed on their first " +
           std::to_string(kHashedProjections) + " projections, so " +
           (a.channels == 3
                ? std::string("the kernels and twice the chroma kernels must add up to at least ")
                : std::string("a grey image needs at least ")) +
           std::to_string(kHashedProjections));
  if (!r.hash_widths.empty()) {
    if (r.hash_widths.size() != static_cast<std::size_t>(kHashedProjections))
      refuse(std::string(n.hash_widths) + " are " + std::to_string(r.hash_widths.size()) +
             " values; there must be " + std::to_string(kHashedProjections) +
             ", one per hashed projection");
    for (int32_t w : r.hash_widths)
      if (w < 1 || w > (1 << 24))
        refuse(std::string(n.hash_widths) + " must lie between 1 and 16777216");
  }
  if (o.max_offset < -1 || o.max_offset > 65535)
    refuse(is(n.max_offset, o.max_offset) + "; it must lie between 0 and 65535 (-1: no window)");
  validate_initial_field(a, b, o, n);
  if (o.threads < 0 || o.threads > 1024)
    refuse("threads is " + std::to_string(o.threads) +
           "; it must lie between 1 and 1024 (0 chooses)");
  if (o.max_memory < 0) refuse("the memory limit must not be negative (0 chooses)");
  if (!r.hash_offsets.empty()) {
    // More rows than iterations are accepted, and the surplus rows are still checked below.
    if (static_cast<int32_t>(r.hash_offsets.size()) < r.iterations)
      refuse(std::string(n.hash_offsets) + " are given for " +
             std::to_string(r.hash_offsets.size()) + " iterations; the run has " +
             std::to_string(r.iterations));
    // Every row is checked, an empty one too: the hashing reads four values of each.
    for (std::size_t i = 0; i < r.hash_offsets.size(); ++i) {
      const std::vector<int32_t>& offsets = r.hash_offsets[i];
      const std::string row =
          std::string(n.hash_offsets) + ": the row of iteration " + std::to_string(i + 1);
      if (offsets.size() != static_cast<std::size_t>(kHashedProjections))
        refuse(row + " holds " + std::to_string(offsets.size()) + " values; there must be " +
               std::to_string(kHashedProjections) + ", one per hashed projection");
      for (int32_t u : offsets)
        if (u < 0 || u > (1 << 24))
          refuse(row + " holds " + std::to_string(u) +
                 "; every offset must lie between 0 and 16777216");
    }
  }
  // The one memory check of a run, before anything is allocated.
  const int64_t need = estimated_memory(a, b, o), mib = int64_t(1) << 20;
  // The need is rounded up and the limit down, so the message cannot show a need within the limit:
  // 1.5 MiB against 1.2 MiB reads as 2 against 1.
  if (need > r.max_memory)
    refuse("the run needs about " + std::to_string((need + mib - 1) / mib) +
           " MiB of memory; the limit is " + std::to_string(r.max_memory / mib) +
           " MiB (max_memory, the tool's --max-memory)");
}

// Asking for the sequential or the tile scan overrides lean_scan, and so does patch side 16.
// resolved_options() uses the answer to pick the shortest default list.
bool lean_scan_runs(const MatchOptions& o) {
  return o.lean_scan && !o.sequential && !o.tile_scan && o.patch_side <= 8;
}

// Resolving valid options a second time must change nothing: run_match() passes its resolved
// options through pooled_memory() to estimated_memory(), which resolves them again. A default
// added here therefore has to yield a value that no longer reads as "choose".
MatchOptions resolved_options(const ImageView& a, const ImageView& b, const MatchOptions& o) {
  MatchOptions r = o;
  const int32_t side = o.patch_side;
  const bool colour = a.channels == 3;
  if (r.kernels == 0) r.kernels = side == 4 ? 16 : 32;  // measured on real pairs: docs/pipeline.md
  // Gives the three channels equal kernel counts, whatever chroma count the caller set. It has to
  // follow the kernel default, or it would copy a 0.
  if (colour && r.colour == ColourHandling::rgb) r.chroma_kernels = r.kernels;
  // A quarter of the kernels, so 32 give 8, but at least 1 where the division yields 0, as with 3
  // kernels. A caller's 0 thus does not switch chroma off in a colour run.
  if (r.chroma_kernels == 0 && colour) r.chroma_kernels = std::max(1, r.kernels / 4);
  if (!colour) r.chroma_kernels = 0;
  r.kernels = std::min(r.kernels, side * side);
  if (r.table_bits == 0) {
    const int64_t positions = int64_t(a.rows - side + 1) * (a.cols - side + 1);
    int32_t bits = 8;
    // Stops at the first size that holds the positions at 4 per bin, within 8 to 20 bits. For
    // 100000 positions that is 15 bits, as 2^17 = 131072 is the first power of two to reach them,
    // leaving about 3 per bin.
    while (bits < 20 && (int64_t(1) << (bits + 2)) < positions)
      ++bits;  // about 4 positions per bin
    r.table_bits = bits;
  }
  if (r.list_length == 0) {
    const int64_t positions_b = int64_t(b.rows - side + 1) * (b.cols - side + 1);
    const int32_t shortest = lean_scan_runs(r) ? 5 : 4;
    // Twice k within bounds: k 1 gives 4 or 5, k 10 gives 20 and k 40 gives 64, if B has that many
    // positions. A validated k exceeds neither upper bound, so the list is never shorter than k.
    r.list_length =
        static_cast<int32_t>(std::min<int64_t>({std::max(shortest, 2 * o.k), 64, positions_b}));
  }
  // The tiled scan refines every visit: one iteration reaches the quality
  // that the sequential scan reaches in two (docs/pipeline.md).
  if (r.iterations == 0) r.iterations = r.sequential ? 2 : 1;
  if (r.threads == 0) r.threads = default_threads();
  // validate_match() compares the estimate with this value, so a 0 left here would refuse the run.
  if (r.max_memory == 0) r.max_memory = default_memory_limit();
  if (r.same_image && r.min_distance == 0)
    r.min_distance = side;  // else every patch matches itself
  if (!r.same_image) r.min_distance = 0;
  return r;
}

}  // namespace patchfield
