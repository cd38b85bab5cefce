#include "search/seed_relay.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "search/seed_relay_engine.h"

namespace patchfield {
namespace {

using std::to_string;

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

std::string pixels_of_a(uint32_t k, uint64_t a_pixels) {
  if (k == 1) return "one per pixel of A (" + to_string(a_pixels) + ")";
  return "kOfKNN per pixel of A (" + to_string(k) + " x " + to_string(a_pixels) + " = " +
         to_string(k * a_pixels) + ")";
}

// The entries that a pass reads from one bin row of a table must be 1-based
// pixels of that table's image.
void check_bin(const uint32_t* table, std::size_t stride, uint32_t entries, uint32_t bin,
               uint64_t image_pixels, const char* table_name, const char* image_name) {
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
               std::vector<uint8_t>& named, const char* name) {
  for (std::size_t p = 0; p < pixels; ++p) {
    const uint32_t row = codebook[p] - 1;  // 0 wraps to the top and fails too
    if (row >= bins) {
      refuse(std::string(name) + "(" + to_string(p + 1) + ") is " + to_string(codebook[p]) +
             "; bins run from 1 to " + to_string(bins) + ", the rows of nHashTableImgA32u");
    }
    named[row] |= mark;
  }
}

}  // namespace

template <class Proj>
void validate_seed_relay(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode) {
  const uint32_t k = pass.k;
  if (k == 0) refuse("kOfKNN is 0; it must be at least 1");
  if (mode.single_best && k != 1) {
    refuse("kOfKNN is " + to_string(k) + "; a single-best search keeps exactly 1 match per pixel");
  }
  if (pass.a_rows < 0 || pass.a_cols < 0 || pass.b_rows < 0 || pass.b_pixels < 0) {
    refuse("image sizes must not be negative");
  }
  const uint64_t a_pixels = uint64_t(pass.a_rows) * uint64_t(pass.a_cols);
  const uint64_t b_pixels = uint64_t(pass.b_pixels);
  const uint64_t slots = uint64_t(k) * a_pixels;
  if (pass.best_errors_size < slots) {
    refuse("nBestErrorsImg32u has " + to_string(pass.best_errors_size) + " elements; " +
           pixels_of_a(k, a_pixels) + " are needed");
  }
  if (pass.mapping_size < slots) {
    refuse("nBestMapping32u has " + to_string(pass.mapping_size) + " elements; " +
           pixels_of_a(k, a_pixels) + " are needed");
  }
  if (pass.n_proj < 1) {
    refuse("nCurrFiltImgs_A16s has " + to_string(pass.n_proj) +
           " rows; at least one projection per pixel is needed");
  }
  if (uint64_t(pass.proj_a_cols) < a_pixels) {
    refuse("nCurrFiltImgs_A16s has " + to_string(pass.proj_a_cols) + " columns; " +
           pixels_of_a(1, a_pixels) + " is needed");
  }
  if (uint64_t(pass.proj_b_cols) < b_pixels) {
    refuse("nCurrFiltImgs_B16s has " + to_string(pass.proj_b_cols) +
           " columns; one per pixel of B (" + to_string(b_pixels) +
           ", the elements of nCodebookImgB32u) is needed");
  }
  if (pass.codebook_a_size < a_pixels) {
    refuse("nCodebookImgA32u has " + to_string(pass.codebook_a_size) + " elements; " +
           pixels_of_a(1, a_pixels) + " is needed");
  }
  if (pass.table_b_rows != pass.table_a_rows) {
    refuse("nHashTableImgB32u has " + to_string(pass.table_b_rows) +
           " rows and nHashTableImgA32u " + to_string(pass.table_a_rows) +
           "; both tables need one row per bin");
  }
  const uint32_t entries = pass.entries_per_bin > 0 ? pass.entries_per_bin : 1;
  if (uint64_t(pass.table_a_cols) < entries || uint64_t(pass.table_b_cols) < entries) {
    const bool a_short = uint64_t(pass.table_a_cols) < entries;
    refuse(std::string(a_short ? "nHashTableImgA32u" : "nHashTableImgB32u") + " has " +
           to_string(a_short ? pass.table_a_cols : pass.table_b_cols) +
           " columns; nHashsNoe16u = " + to_string(pass.entries_per_bin) + " reads " +
           to_string(entries) + " entries per bin");
  }
  if (mode.matches_of_matches && (pass.b_rows != pass.a_rows || b_pixels != a_pixels)) {
    refuse("a same-image search needs A and B on one pixel grid: nCodebookImgA32u is " +
           to_string(pass.a_rows) + " x " + to_string(pass.a_cols) + ", nCodebookImgB32u has " +
           to_string(pass.b_rows) + " rows and " + to_string(b_pixels) + " elements");
  }

  // The data that the pass will read, in one sweep over each array.
  uint32_t largest_match = 0;  // a branch-free maximum; the culprit is looked up on failure
  for (std::size_t i = 0; i < slots; ++i) largest_match = std::max(largest_match, pass.mapping[i]);
  if (slots > 0 && largest_match >= b_pixels) {
    const uint32_t* bad = std::find_if(pass.mapping, pass.mapping + slots,
                                       [&](uint32_t m) { return m >= b_pixels; });
    refuse("nBestMapping32u(" + to_string(bad - pass.mapping + 1) + ") is " + to_string(*bad) +
           "; matches are 0-based pixel indices of B, below its " + to_string(b_pixels) +
           " pixels");
  }
  // Which bins each codebook names: those rows of the tables are read.
  const uint32_t bins = static_cast<uint32_t>(pass.table_a_rows);
  constexpr uint8_t kNamedByA = 1, kNamedByB = 2;
  std::vector<uint8_t> named(bins, 0);
  mark_bins(pass.codebook_a, a_pixels, bins, kNamedByA, named, "nCodebookImgA32u");
  mark_bins(pass.codebook_b, b_pixels, bins, kNamedByB, named, "nCodebookImgB32u");
  for (uint32_t row = 0; row < bins; ++row) {
    if (named[row] == 0) continue;
    if (named[row] & kNamedByA) {
      check_bin(pass.table_a, bins, entries, row + 1, a_pixels, "nHashTableImgA32u", "A");
    }
    check_bin(pass.table_b, bins, entries, row + 1, b_pixels, "nHashTableImgB32u", "B");
  }
}

template <class Proj>
void seed_relay_pass(const SeedRelayPass<Proj>& pass, const SeedRelayMode& mode) {
  seed_relay::NoTally tally;
  seed_relay::run_engine(pass, mode, tally);
}

template void validate_seed_relay<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&);
template void validate_seed_relay<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&);
template void seed_relay_pass<int16_t>(const SeedRelayPass<int16_t>&, const SeedRelayMode&);
template void seed_relay_pass<int32_t>(const SeedRelayPass<int32_t>&, const SeedRelayMode&);

}  // namespace patchfield
