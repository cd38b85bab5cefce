/*
 * Checks the arrays of one search pass and runs the pass for 16-bit or 32-bit projections. The
 * shape checks compare sizes alone; the full validation runs them first, because its sweeps index
 * the arrays by those sizes, then tests the stored indices that the engine will follow as
 * subscripts. A failed check throws with the argument's name, the offending value and the limit,
 * and nothing in the pass has been changed by then. Running the pass repeats none of these checks,
 * so a caller must validate beforehand or build its contents in range.
 */
#include "search/seed_relay.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/seed_relay_engine.h"

namespace patchfield {
namespace {

using std::to_string;

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

// "one per pixel of A (n)", or "k per pixel of A (k x n = kn)" with k's name.
std::string pixels_of_a(uint32_t k, uint64_t a_pixels, const char* k_name) {
  if (k == 1) return "one per pixel of A (" + to_string(a_pixels) + ")";
  // k is widened to the 64-bit type of a_pixels before the multiplication, so the product is not
  // cut to 32 bits.
  return std::string(k_name) + " per pixel of A (" + to_string(k) + " x " + to_string(a_pixels) +
         " = " + to_string(k * a_pixels) + ")";
}

// The entries that a pass reads from one bin row of a table must be 1-based
// pixels of that table's image.
void check_bin(const uint32_t* table, std::size_t stride, uint32_t entries, uint32_t bin,
               uint64_t image_pixels, const char* table_name, const char* image_name) {
  // Bins are 1-based here and the table is column-major, so one bin's entries lie stride elements
  // apart. With 4 bins, entry 1 (counted from 0) of bin 3 is element 2 + 1 * 4 = 6, reported as
  // (3, 2).
  const uint32_t* row = table + (bin - 1);
  for (uint32_t e = 0; e < entries; ++e) {
    const uint32_t v = row[e * stride];
    if (v == 0 || v > image_pixels) {
      refuse(std::string(table_name) + "(" + to_string(bin) + ", " + to_string(e + 1) + ") is " +
             to_string(v) + ", read for bin " + to_string(bin) +
             "; table entries must be 1-based pixel indices of " + image_name + ", 1 to " +
             to_string(image_pixels));
    }
  }
}

// Every value of a codebook must be a bin, 1..bins; marks the bins it names.
void mark_bins(const uint32_t* codebook, std::size_t pixels, uint32_t bins, uint8_t mark,
               std::vector<uint8_t>& named, const char* name, const char* table_name) {
  for (std::size_t p = 0; p < pixels; ++p) {
    const uint32_t row = codebook[p] - 1;  // 0 wraps to the top and fails too
    if (row >= bins) {
      refuse(std::string(name) + "(" + to_string(p + 1) + ") is " + to_string(codebook[p]) +
             "; bins run from 1 to " + to_string(bins) + ", the rows of " + table_name);
    }
    // OR keeps the other codebook's mark: a bin named by A (1) and then by B (2) ends as 3.
    named[row] |= mark;
  }
}

// Each view on its own: sizes, and for the k-lists the list length.
void check_lists(const KListsView& lists, const SeedRelayMode& mode, const SeedRelayNames& names) {
  const uint32_t k = lists.k;
  if (k == 0) refuse(std::string(names.k) + " is 0; it must be at least 1");
  // The single-best engine fixes its stride at one slot per pixel whatever k says, so a longer
  // list would be read at the wrong elements.
  if (mode.single_best && k != 1) {
    refuse(std::string(names.k) + " is " + to_string(k) +
           "; a single-best search keeps exactly 1 match per pixel");
  }
  // The caller has already refused negative rows and cols, which pixels() would turn into huge
  // unsigned values.
  const uint64_t a_pixels = lists.pixels(), slots = uint64_t(k) * a_pixels;
  if (lists.errors_size < slots) {
    refuse(std::string(names.errors) + " has " + to_string(lists.errors_size) + " elements; " +
           pixels_of_a(k, a_pixels, names.k) + " are needed");
  }
  if (lists.matches_size < slots) {
    refuse(std::string(names.matches) + " has " + to_string(lists.matches_size) + " elements; " +
           pixels_of_a(k, a_pixels, names.k) + " are needed");
  }
}

template <class Proj>
void check_stack(const ProjectionStackView<Proj>& stack, uint64_t pixels, const char* name,
                 const std::string& needed) {
  // The candidate test reads projection 0 before any loop, so an empty column is not allowed.
  if (stack.rows < 1) {
    refuse(std::string(name) + " has " + to_string(stack.rows) +
           " rows; at least one projection per pixel is needed");
  }
  if (uint64_t(stack.cols) < pixels) {
    refuse(std::string(name) + " has " + to_string(stack.cols) + " columns; " + needed +
           " is needed");
  }
}

// Used for A alone: the size of B's codebook defines B's pixel count, so there is nothing to
// compare it with.
void check_codebook(const CodebookView& codebook, uint64_t pixels, const char* name,
                    const char* k_name) {
  if (codebook.size < pixels) {
    refuse(std::string(name) + " has " + to_string(codebook.size) + " elements; " +
           pixels_of_a(1, pixels, k_name) + " is needed");
  }
}

// entries is the number of columns needed, entries_read the caller's own setting, kept for the
// message. They differ when the setting is 0, which still needs one column.
void check_table(const HashTableView& table, uint32_t entries_read, uint32_t entries,
                 const char* name, const char* entries_name) {
  if (uint64_t(table.entries_per_bin) < entries) {
    refuse(std::string(name) + " has " + to_string(table.entries_per_bin) + " columns; " +
           entries_name + " = " + to_string(entries_read) + " reads " + to_string(entries) +
           " entries per bin");
  }
}

}  // namespace

template <class Proj>
void validate_seed_relay_shapes(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode,
                                const SeedRelayNames& names) {
  const KListsView& lists = pass.lists;
  // Must come before the other checks, which convert these signed sizes to unsigned 64-bit values.
  if (lists.rows < 0 || lists.cols < 0 || pass.codebook_b.rows < 0 || pass.stack_a.cols < 0 ||
      pass.stack_b.cols < 0 || pass.table_a.bins < 0 || pass.table_b.bins < 0) {
    refuse("image sizes must not be negative");
  }
  // The engine holds B's pixel count in 32 bits and detects a match shifted off B by unsigned
  // wrap-around. Below 2^31 pixels, a step back from pixel 0 gives at least 2^31 + 1, beyond the
  // last pixel, and a step forward cannot wrap to a small index.
  if (pass.codebook_b.size > uint64_t(std::numeric_limits<int32_t>::max())) {
    refuse(std::string(names.codebook_b) + " has " + to_string(pass.codebook_b.size) +
           " elements; the limit is 2147483647");
  }
  const uint64_t a_pixels = lists.pixels();
  const uint64_t b_pixels = pass.codebook_b.size;
  check_lists(lists, mode, names);
  check_stack(pass.stack_a, a_pixels, names.stack_a, pixels_of_a(1, a_pixels, names.k));
  // The engine takes its column stride for both stacks from stack_a.rows, so unequal heights would
  // misplace B's projections.
  if (pass.stack_b.rows != pass.stack_a.rows) {
    refuse(std::string(names.stack_b) + " has " + to_string(pass.stack_b.rows) + " rows and " +
           names.stack_a + " " + to_string(pass.stack_a.rows) +
           "; both stacks need the same projections");
  }
  check_stack(
      pass.stack_b, b_pixels, names.stack_b,
      "one per pixel of B (" + to_string(b_pixels) + ", the elements of " + names.codebook_b + ")");
  check_codebook(pass.codebook_a, a_pixels, names.codebook_a, names.k);
  // table_a.bins also serves as the row stride of B's table, and one bin number selects a row in
  // both.
  if (pass.table_b.bins != pass.table_a.bins) {
    refuse(std::string(names.table_b) + " has " + to_string(pass.table_b.bins) + " rows and " +
           names.table_a + " " + to_string(pass.table_a.bins) +
           "; both tables need one row per bin");
  }
  // Same rule as the engine's constructor: 0 becomes 1, so the columns checked are those read.
  const uint32_t entries = pass.entries_read > 0 ? pass.entries_read : 1;
  check_table(pass.table_a, pass.entries_read, entries, names.table_a, names.entries_read);
  check_table(pass.table_b, pass.entries_read, entries, names.table_b, names.entries_read);
  // This mode uses a match, a pixel of B, as the index of a k-list, and those lists are laid out
  // by A's pixels. Equal rows and equal pixel counts make the two numberings agree.
  if (mode.matches_of_matches && (pass.codebook_b.rows != lists.rows || b_pixels != a_pixels)) {
    refuse(std::string("a same-image search needs A and B on one pixel grid: ") + names.codebook_a +
           " is " + to_string(lists.rows) + " x " + to_string(lists.cols) + ", " +
           names.codebook_b + " has " + to_string(pass.codebook_b.rows) + " rows and " +
           to_string(b_pixels) + " elements");
  }
}

template <class Proj>
void validate_seed_relay(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode,
                         const SeedRelayNames& names) {
  validate_seed_relay_shapes(pass, mode, names);
  // The data that the pass will read, in one sweep over each array.
  const KListsView& lists = pass.lists;
  const uint64_t a_pixels = lists.pixels();
  const uint64_t b_pixels = pass.codebook_b.size;
  const uint32_t entries = pass.entries_read > 0 ? pass.entries_read : 1;
  const uint64_t slots = uint64_t(lists.k) * a_pixels;
  const uint32_t* mapping = lists.matches;
  uint32_t largest_match = 0;  // a branch-free maximum; the culprit is looked up on failure
  for (std::size_t i = 0; i < slots; ++i) largest_match = std::max(largest_match, mapping[i]);
  // Without the slots test, an empty A with an empty B would be refused, since the initial maximum
  // 0 is not below 0 pixels. When A has pixels and B has none, the refusal is right: no match can
  // be valid.
  if (slots > 0 && largest_match >= b_pixels) {
    // Finds the first bad match, which need not be the largest. The maximum has shown that one
    // exists, so the result can be dereferenced.
    const uint32_t* bad =
        std::find_if(mapping, mapping + slots, [&](uint32_t m) { return m >= b_pixels; });
    // The position is reported 1-based while the match itself stays 0-based, as stored.
    refuse(std::string(names.matches) + "(" + to_string(bad - mapping + 1) + ") is " +
           to_string(*bad) + "; matches are 0-based pixel indices of B, below its " +
           to_string(b_pixels) + " pixels");
  }
  // Which bins each codebook names: those rows of the tables are read.
  const uint32_t bins = static_cast<uint32_t>(pass.table_a.bins);
  constexpr uint8_t kNamedByA = 1, kNamedByB = 2;
  // One byte per bin, so a table row is checked once however many pixels share its bin.
  std::vector<uint8_t> named(bins, 0);
  mark_bins(pass.codebook_a.data, a_pixels, bins, kNamedByA, named, names.codebook_a,
            names.table_a);
  mark_bins(pass.codebook_b.data, b_pixels, bins, kNamedByB, named, names.codebook_b,
            names.table_a);
  for (uint32_t row = 0; row < bins; ++row) {
    // The search does not reach rows of unnamed bins, so they may hold anything, zeros included.
    if (named[row] == 0) continue;
    // A's table is looked up by the bins of A's pixels alone. A row marked 2, named just by B, is
    // therefore not checked in A's table.
    if (named[row] & kNamedByA) {
      check_bin(pass.table_a.data, bins, entries, row + 1, a_pixels, names.table_a, "A");
    }
    // B's table is read both for the bin of the pixel being visited in A and for the bin of a
    // shifted match in B, so either mark requires this check.
    check_bin(pass.table_b.data, bins, entries, row + 1, b_pixels, names.table_b, "B");
  }
}

// The lists change in place, one pixel after another on the calling thread. A grid with fewer than
// 2 rows or columns returns with its lists unchanged.
template <class Proj>
void seed_relay_pass(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode) {
  seed_relay::NoTally tally;
  seed_relay::run_engine(pass, mode, tally);
}

// The templates are defined in this source file, so these instantiations supply the code that the
// header's extern declarations promise. Another projection type needs a line in both places.
template void validate_seed_relay<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&,
                                           const SeedRelayNames&);
template void validate_seed_relay<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&,
                                           const SeedRelayNames&);
template void validate_seed_relay_shapes<int16_t>(const SeedRelayPass<int16_t>&,
                                                  const SeedRelayMode&, const SeedRelayNames&);
template void validate_seed_relay_shapes<int32_t>(const SeedRelayPass<int32_t>&,
                                                  const SeedRelayMode&, const SeedRelayNames&);
template void seed_relay_pass<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&);
template void seed_relay_pass<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&);

}  // namespace patchfield
