#include "pipeline/option_table.h"

#include <stdexcept>

namespace patchfield {
namespace {

constexpr unsigned kEverywhere = kTool | kPython | kOctaveDriver;
constexpr unsigned kFieldOnly = kTool | kPython | kOctaveField;

std::vector<OptionSpec> build_table() {
  using K = OptionKind;
  using M = MatchOptions;
  std::vector<OptionSpec> t;
  const auto add = [&t](OptionSpec spec) { t.push_back(std::move(spec)); };
  add({"patch",
       "-p,--patch",
       "",
       {"PatchSide"},
       "",
       K::integer,
       kEverywhere,
       &M::patch_side,
       4,
       16,
       {},
       {"4", "8", "16"},
       "8",
       "patch side: 4, 8 or 16",
       true});
  add({"k",
       "-k,--matches",
       "",
       {"K"},
       "",
       K::integer,
       kEverywhere,
       &M::k,
       1,
       64,
       {},
       {},
       "1",
       "matches reported per patch",
       true});
  add({"list_length",
       "--list",
       "",
       {"ListLength"},
       "",
       K::integer,
       kEverywhere,
       &M::list_length,
       1,
       64,
       0,
       {},
       "max(4, 2k)",
       "matches the search keeps per patch while it runs, at least k (0: the larger of 4 and 2k)",
       true});
  add({"iterations",
       "-i,--iterations",
       "",
       {"Iterations"},
       "",
       K::integer,
       kEverywhere,
       &M::iterations,
       1,
       1000,
       0,
       {},
       "1; 2 with sequential",
       "iterations, each re-hashing with new random offsets and searching down and up (0: 1, with "
       "--sequential 2)",
       true});
  add({"kernels",
       "--kernels",
       "",
       {"Kernels"},
       "",
       K::integer,
       kEverywhere,
       &M::kernels,
       1,
       256,
       0,
       {},
       "16 for side 4, else 32",
       "Walsh-Hadamard kernels per grey or luma channel (0: 16 for patch side 4, else 32)",
       true});
  add({"chroma_kernels",
       "--chroma-kernels",
       "",
       {"ChromaKernels"},
       "",
       K::integer,
       kEverywhere,
       &M::chroma_kernels,
       1,
       256,
       0,
       {},
       "kernels / 4",
       "kernels per chroma channel of a colour image (0: a quarter of --kernels)",
       true});
  add({"colour",
       "--colour,--color",
       "",
       {"Colour", "Color"},
       "",
       K::choice,
       kEverywhere,
       &M::colour,
       0,
       0,
       {},
       {"luma", "rgb"},
       "luma",
       "colour images: 'luma' projects a luma and two chroma planes, 'rgb' the three colour planes "
       "with --kernels each",
       true});
  add({"table_bits",
       "--table-bits",
       "",
       {"TableBits"},
       "",
       K::integer,
       kEverywhere,
       &M::table_bits,
       1,
       24,
       0,
       {},
       "about 4 patches per bin",
       "2^bits hash bins (0: about 4 patch positions per bin, from 8 to 20 bits)",
       true});
  add({"seed",
       "--seed",
       "",
       {"Seed"},
       "",
       K::integer,
       kEverywhere,
       &M::seed,
       0,
       4294967295,
       {},
       {},
       "1",
       "seed of the random hash offsets",
       true});
  add({"four_way_propagation",
       "--four-way",
       "--rotation",
       {"FourWay", "Rotation"},
       "rotation_invariant",
       K::flag,
       kEverywhere,
       &M::four_way_propagation,
       0,
       0,
       {},
       {},
       "off",
       "four-way propagation (patch side 4 or 8): a neighbour's match is also tried shifted against "
       "the scan and across it, so matches spread through rotated or deformed regions; the matches "
       "stay translations; each position tries more candidates, so the search takes longer",
       true});
  // Python's match() takes no B for it.
  add({"same_image",
       "--self",
       "",
       {"SameImage"},
       "",
       K::flag,
       kTool | kOctaveDriver,
       &M::same_image,
       0,
       0,
       {},
       {},
       "off",
       "match A against itself (no B), keeping matches --min-distance away",
       true});
  add({"min_distance",
       "--min-distance",
       "",
       {"MinDistance"},
       "",
       K::integer,
       kEverywhere,
       &M::min_distance,
       1,
       1000,
       {},
       {},
       "the patch side",
       "with --self: refuse matches fewer than this many rows and columns away (default: the patch "
       "side; 0 is refused, since every patch matches itself)",
       true});
  add({"hash_widths",
       "",
       "",
       {"HashWidths"},
       "",
       K::numbers,
       kOctaveDriver,
       &M::hash_widths,
       0,
       0,
       {},
       {},
       "measured",
       "the quantisation step of each hashed projection",
       true});
  add({"hash_offsets",
       "",
       "",
       {"HashOffsets"},
       "",
       K::numbers,
       kPython | kOctaveDriver,
       &M::hash_offsets,
       0,
       0,
       {},
       {},
       "drawn",
       "the hash offsets of every iteration",
       true});
  add({"exact",
       "--exact",
       "",
       {"Exact"},
       "",
       K::flag,
       kFieldOnly,
       &M::exact,
       0,
       0,
       {},
       {},
       "off",
       "the true nearest field: every allowed patch of B measured, by box sums over every "
       "displacement on all threads (for ground truth and small images)"});
  add({"max_offset",
       "--max-offset",
       "",
       {"MaxOffset"},
       "",
       K::integer,
       kFieldOnly,
       &M::max_offset,
       0,
       65535,
       {},
       {},
       "none",
       "search window: every match lies at most this many pixels (rows and columns) from its "
       "patch's position, or for images of different sizes from its proportional position in B"});
  add({"threads",
       "--threads",
       "",
       {"Threads"},
       "",
       K::integer,
       kFieldOnly,
       &M::threads,
       0,
       1024,
       0,
       {},
       "OMP_NUM_THREADS when set, else the processors this process may use",
       "threads of every stage (0: OMP_NUM_THREADS when set, else the processors this process may "
       "use); the field does not depend on it"});
  add({"sequential",
       "--sequential",
       "",
       {"Sequential"},
       "",
       K::flag,
       kTool | kOctaveField,
       &M::sequential,
       0,
       0,
       {},
       {},
       "off",
       "search one position after another over all of A, as the search modules and the Octave "
       "driver do, instead of in strips that threads share"});
  add({"max_memory",
       "--max-memory",
       "",
       {},
       "",
       K::mebibytes,
       kTool,
       &M::max_memory,
       0,
       0,
       {},
       {},
       "3/4 of the physical memory",
       "refuse a run estimated to need more memory than this many MiB (default: 3/4 of the "
       "physical memory)"});
  add({"mask_a",
       "--mask-a",
       "",
       {"MaskA"},
       "",
       K::mask,
       kFieldOnly,
       {},
       0,
       0,
       {},
       {},
       "none",
       "image of A's size: patch positions (by their top-left pixel) whose pixel is nonzero are "
       "computed, the others report no match (-1 in rows/cols.npy, the largest uint64 in ssd.npy, "
       "1e10 in offsets.flo, black in the pictures)"});
  add({"mask_b",
       "--mask-b",
       "",
       {"MaskB"},
       "",
       K::mask,
       kFieldOnly,
       {},
       0,
       0,
       {},
       {},
       "none",
       "image of B's size: nonzero pixels are usable; a patch of B is matched only if all its "
       "pixels are usable"});
  // The warm start: the tool reads a folder, Octave two arrays, Python a field.
  add({"init",
       "--init",
       "",
       {"InitialRows", "InitialCols"},
       "",
       K::field,
       kTool | kPython | kOctaveDriver,
       {},
       0,
       0,
       {},
       {},
       "none",
       "folder of an earlier run (its rows.npy and cols.npy, A's patch positions x any k): the "
       "search starts from that field, each match's distance recomputed; matches outside B or that "
       "a mask or the window forbids are dropped"});
  return t;
}

}  // namespace

const std::vector<OptionSpec>& option_table() {
  static const std::vector<OptionSpec> table = build_table();
  return table;
}

const OptionSpec& option_spec(const std::string& key) {
  for (const OptionSpec& spec : option_table())
    if (spec.key == key) return spec;
  throw std::out_of_range("no option " + key);
}

int64_t default_value(const OptionSpec& spec) {
  static const MatchOptions defaults;
  int64_t value = 0;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                      std::is_same_v<Member, uint32_t MatchOptions::*> ||
                      std::is_same_v<Member, int64_t MatchOptions::*> ||
                      std::is_same_v<Member, bool MatchOptions::*> ||
                      std::is_same_v<Member, ColourHandling MatchOptions::*>)
          value = static_cast<int64_t>(defaults.*member);
      },
      spec.member);
  return value;
}

bool has_given_default(const OptionSpec& spec) {
  if (spec.kind == OptionKind::choice) return true;
  if (spec.kind != OptionKind::integer) return false;
  const int64_t value = default_value(spec);
  return value == spec.automatic || (value >= spec.low && value <= spec.high);
}

std::vector<std::pair<std::string, OptionValue>> used_options(const Field& field,
                                                              const MatchOptions& options) {
  MatchOptions used = options;  // with what the field reports it resolved
  used.patch_side = field.patch_side;
  used.k = field.k;
  used.list_length = field.list_length;
  used.kernels = field.kernels;
  used.chroma_kernels = field.chroma_kernels;
  used.table_bits = field.table_bits;
  used.iterations = field.iterations;
  used.min_distance = field.min_distance;
  used.hash_widths = field.hash_widths;
  used.hash_offsets = field.hash_offsets;
  std::vector<std::pair<std::string, OptionValue>> out;
  for (const OptionSpec& spec : option_table()) {
    if (!spec.recorded) continue;
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          if constexpr (std::is_same_v<Member, std::monostate>) {
            throw std::logic_error("option " + spec.key + " is recorded but held nowhere");
          } else if constexpr (std::is_same_v<Member, bool MatchOptions::*>) {
            out.emplace_back(spec.key, used.*member);
          } else if constexpr (std::is_same_v<Member, ColourHandling MatchOptions::*>) {
            out.emplace_back(spec.key, spec.choices.at(static_cast<std::size_t>(used.*member)));
          } else if constexpr (std::is_same_v<Member, std::vector<int32_t> MatchOptions::*> ||
                               std::is_same_v<Member, HashOffsets MatchOptions::*>) {
            out.emplace_back(spec.key, used.*member);
          } else {
            out.emplace_back(spec.key, static_cast<int64_t>(used.*member));
          }
        },
        spec.member);
  }
  return out;
}

}  // namespace patchfield
