/*
 * Describes the matching options once, in a table that gives each one's names per front end, its
 * limits, its help and the MatchOptions member that holds it. The table is built on the first call
 * of option_table and never changes, and the lookups, defaults and records below are all read from
 * it. Values are reached through the member pointer in the entry, by std::visit, so code that
 * handles options needs no list of fields, except where option_names and used_options spell them
 * out. A new option therefore starts as an entry in build_table and may need a line in those two.
 */
#include "pipeline/option_table.h"

#include <stdexcept>

namespace patchfield {
namespace {

// Sets of front ends as bits, joined with |. These two differ only in their Octave flag.
constexpr unsigned kEverywhere = kTool | kPython | kOctaveDriver;
constexpr unsigned kFieldOnly = kTool | kPython | kOctaveField;

// One entry of the table, declared field by field.
struct Declare {
  // Filled by the chained calls below; whatever an entry does not call keeps OptionEntry's own
  // default.
  OptionEntry entry;
  // The member is left out for mask_a, mask_b and init, whose values MatchOptions does not hold.
  // Such an entry must not be marked recorded(), or recorded_options throws.
  Declare(const char* key, OptionKind kind, unsigned shown_in, OptionMember member = {}) {
    entry.key = key;
    entry.kind = kind;
    entry.shown_in = shown_in;
    entry.member = member;
  }
  // Alternative spellings share one string, separated by commas, as in "--colour,--color"; a
  // former spelling is given apart, as "--rotation" is for --four-way.
  Declare& tool(const char* flags, const char* former = "") {
    entry.tool = flags;
    entry.tool_former = former;
    return *this;
  }
  // A list, because an option can have two spellings of one argument (Colour, Color) or need two
  // arguments (InitialRows, InitialCols).
  Declare& octave(std::vector<std::string> names) {
    entry.octave = std::move(names);
    return *this;
  }
  Declare& python_former(const char* name) {
    entry.python_former = name;
    return *this;
  }
  // Both ends are included. They are 64-bit because the seed reaches 4294967295, past int32. A
  // range alone may admit too much: patch spans 4 to 16 and lists its choices as well, since 5
  // would pass the range.
  Declare& range(int64_t low, int64_t high) {
    entry.low = low;
    entry.high = high;
    return *this;
  }
  // The value that asks for a computed setting. It may lie outside the range, as 0 does for
  // list_length, whose range starts at 1.
  Declare& automatic(int64_t value) {
    entry.automatic = value;
    return *this;
  }
  // For an option of kind choice the order matters: a word's place in the list is its enum value,
  // both in choice_index and in recorded_options.
  Declare& choices(std::vector<std::string> values) {
    entry.choices = std::move(values);
    return *this;
  }
  // Wording for the reader, such as "max(4, 2k)", which no code here parses; default_value takes
  // the number from MatchOptions instead. A changed default has to be changed in both places.
  Declare& default_text(const char* text) {
    entry.default_text = text;
    return *this;
  }
  Declare& help(const char* text) {
    entry.help = text;
    return *this;
  }
  // Puts the option in the output of recorded_options. Among those without it is threads, on which
  // the field does not depend.
  Declare& recorded() {
    entry.recorded = true;
    return *this;
  }
};

// Runs once, from option_table. The order of the entries is the order in which recorded_options
// writes them.
std::vector<OptionEntry> build_table() {
  using K = OptionKind;
  using M = MatchOptions;
  // Keys must be unique: option_entry stops at the first match, so a second entry with the same
  // key could not be looked up.
  const Declare entries[] = {
      Declare("patch", K::integer, kEverywhere, &M::patch_side)
          .tool("-p,--patch")
          .octave({"PatchSide"})
          .range(4, 16)
          .choices({"4", "8", "16"})
          .default_text("8")
          .help("patch side: 4, 8 or 16")
          .recorded(),
      Declare("k", K::integer, kEverywhere, &M::k)
          .tool("-k,--matches")
          .octave({"K"})
          .range(1, 64)
          .default_text("1")
          .help("matches reported per patch")
          .recorded(),
      Declare("list_length", K::integer, kEverywhere, &M::list_length)
          .tool("--list")
          .octave({"ListLength"})
          .range(1, 64)
          .automatic(0)
          .default_text("max(4, 2k)")
          .help("matches the search keeps per patch while it runs, at least k (0: the larger of "
                "4 and 2k)")
          .recorded(),
      Declare("iterations", K::integer, kEverywhere, &M::iterations)
          .tool("-i,--iterations")
          .octave({"Iterations"})
          .range(1, 1000)
          .automatic(0)
          .default_text("1; 2 with sequential")
          .help("iterations, each re-hashing with new random offsets and searching down and up "
                "(0: 1, with --sequential 2)")
          .recorded(),
      Declare("kernels", K::integer, kEverywhere, &M::kernels)
          .tool("--kernels")
          .octave({"Kernels"})
          .range(1, 256)
          .automatic(0)
          .default_text("16 for side 4, else 32")
          .help("Walsh-Hadamard kernels per grey or luma channel (0: 16 for patch side 4, else 32)")
          .recorded(),
      Declare("chroma_kernels", K::integer, kEverywhere, &M::chroma_kernels)
          .tool("--chroma-kernels")
          .octave({"ChromaKernels"})
          .range(1, 256)
          .automatic(0)
          .default_text("kernels / 4")
          .help("kernels per chroma channel of a colour image (0: a quarter of --kernels)")
          .recorded(),
      Declare("colour", K::choice, kEverywhere, &M::colour)
          .tool("--colour,--color")
          .octave({"Colour", "Color"})
          .choices({"luma", "rgb"})  // in the order of ColourHandling
          .default_text("luma")
          .help("colour images: 'luma' projects a luma and two chroma planes, 'rgb' the three "
                "colour planes with --kernels each")
          .recorded(),
      Declare("table_bits", K::integer, kEverywhere, &M::table_bits)
          .tool("--table-bits")
          .octave({"TableBits"})
          .range(1, 24)
          .automatic(0)
          .default_text("about 4 patches per bin")
          .help("2^bits hash bins (0: about 4 patch positions per bin, from 8 to 20 bits)")
          .recorded(),
      Declare("seed", K::integer, kEverywhere, &M::seed)
          .tool("--seed")
          .octave({"Seed"})
          .range(0, 4294967295)
          .default_text("1")
          .help("seed of the random hash offsets")
          .recorded(),
      Declare("four_way_propagation", K::flag, kEverywhere, &M::four_way_propagation)
          .tool("--four-way", "--rotation")
          .octave({"FourWay", "Rotation"})
          .python_former("rotation_invariant")
          .default_text("off")
          .help("four-way propagation (patch side 4 or 8): a neighbour's match is also tried "
                "shifted against the scan and across it, so matches spread through rotated or "
                "deformed regions; the matches stay translations; each position tries more "
                "candidates, so the search takes longer")
          .recorded(),
      // Python's match() takes no B for it.
      Declare("same_image", K::flag, kTool | kOctaveDriver, &M::same_image)
          .tool("--self")
          .octave({"SameImage"})
          .default_text("off")
          .help("match A against itself (no B), keeping matches --min-distance away")
          .recorded(),
      // 0 lets match() choose, but the front ends refuse it: every patch would match itself.
      Declare("min_distance", K::integer, kEverywhere, &M::min_distance)
          .tool("--min-distance")
          .octave({"MinDistance"})
          .range(1, 1000)
          .default_text("the patch side")
          .help("with --self: refuse matches fewer than this many rows and columns away (default: "
                "the patch side; 0 is refused, since every patch matches itself)")
          .recorded(),
      Declare("hash_widths", K::numbers, kOctaveDriver, &M::hash_widths)
          .octave({"HashWidths"})
          .default_text("measured")
          .help("the quantisation step of each hashed projection")
          .recorded(),
      Declare("hash_offsets", K::numbers, kPython | kOctaveDriver, &M::hash_offsets)
          .octave({"HashOffsets"})
          .default_text("drawn")
          .help("the hash offsets of every iteration")
          .recorded(),
      Declare("exact", K::flag, kFieldOnly, &M::exact)
          .tool("--exact")
          .octave({"Exact"})
          .default_text("off")
          .help("the true nearest field: every allowed patch of B measured, by box sums over every "
                "displacement on all threads (for ground truth and small images)")
          .recorded(),
      // -1, no window, is MatchOptions' default and no value a caller gives.
      Declare("max_offset", K::integer, kFieldOnly, &M::max_offset)
          .tool("--max-offset")
          .octave({"MaxOffset"})
          .range(0, 65535)
          .default_text("none")
          .help("search window: every match lies at most this many pixels (rows and columns) from "
                "its patch's position, or for images of different sizes from its proportional "
                "position in B")
          .recorded(),
      Declare("threads", K::integer, kFieldOnly, &M::threads)
          .tool("--threads")
          .octave({"Threads"})
          .range(0, 1024)
          .automatic(0)
          .default_text("OMP_NUM_THREADS when set, else the processors this process may use")
          .help("threads of every stage (0: OMP_NUM_THREADS when set, else the processors this "
                "process may use); the field does not depend on it"),
      Declare("sequential", K::flag, kTool | kOctaveField, &M::sequential)
          .tool("--sequential")
          .octave({"Sequential"})
          .default_text("off")
          .help("search one position after another over all of A, as the search modules and the "
                "Octave driver do, instead of in strips that threads share")
          .recorded(),
      Declare("tile_scan", K::flag, kFieldOnly, &M::tile_scan)
          .tool("--tile-scan")
          .octave({"TileScan"})
          .default_text("off")
          .help("search tiles of 8 positions of A together, each offset their matches and their "
                "neighbours' hold tested at every position of the tile: a faster search, a field "
                "a little further from the exact one (not with --sequential or patch side 16)")
          .recorded(),
      Declare("lean_scan", K::flag, kFieldOnly, &M::lean_scan)
          .tool("--lean-scan")
          .octave({"LeanScan"})
          .default_text("off")
          .help("search with fewer tests where they find least (bin-mates' first matches, the "
                "bins of the neighbours' first matches, short visits where the field continues a "
                "neighbour's) and lists of max(5, 2k) by default (not with --sequential, "
                "--tile-scan or patch side 16)")
          .recorded(),
      Declare("max_memory", K::mebibytes, kTool, &M::max_memory)
          .tool("--max-memory")
          .default_text("3/4 of the physical memory")
          .help("refuse a run estimated to need more memory than this many MiB (default: 3/4 of "
                "the physical memory)"),
      Declare("mask_a", K::mask, kFieldOnly)
          .tool("--mask-a")
          .octave({"MaskA"})
          .default_text("none")
          .help("image of A's size: patch positions (by their top-left pixel) whose pixel is "
                "nonzero are computed, the others report no match (-1 in rows/cols.npy, the "
                "largest uint64 in ssd.npy, 1e10 in offsets.flo, black in the pictures)"),
      Declare("mask_b", K::mask, kFieldOnly)
          .tool("--mask-b")
          .octave({"MaskB"})
          .default_text("none")
          .help("image of B's size: nonzero pixels are usable; a patch of B is matched only if all "
                "its pixels are usable"),
      // The warm start: the tool reads a folder, Octave two arrays, Python a field.
      Declare("init", K::field, kTool | kPython | kOctaveDriver)
          .tool("--init")
          .octave({"InitialRows", "InitialCols"})
          .default_text("none")
          .help("folder of an earlier run (its rows.npy and cols.npy, A's patch positions x any "
                "k): the search starts from that field, each match's distance recomputed; matches "
                "outside B or that a mask or the window forbids are dropped"),
  };
  // Only the finished entries are kept; the Declare wrappers, which exist for the chained calls,
  // end with this function.
  std::vector<OptionEntry> table;
  for (const Declare& declared : entries) table.push_back(declared.entry);
  return table;
}

}  // namespace

const std::vector<OptionEntry>& option_table() {
  // A local static is initialised at the first call, even when several threads make it together,
  // and so is ready for code that runs during static initialisation elsewhere. The references
  // handed out stay valid because the vector is const.
  static const std::vector<OptionEntry> table = build_table();
  return table;
}

// The reference points into the static table, so callers may keep it.
const OptionEntry& option_entry(const std::string& key) {
  for (const OptionEntry& entry : option_table())
    if (entry.key == key) return entry;
  // A key is written by the programmer, not typed by a user, so an unknown one throws instead of
  // returning something to test.
  throw std::out_of_range("no option " + key);
}

// The comparison is exact, including case: for colour, "rgb" gives 1 and "RGB" gives -1.
int32_t choice_index(const OptionEntry& entry, const std::string& word) {
  for (std::size_t i = 0; i < entry.choices.size(); ++i)
    if (entry.choices[i] == word) return static_cast<int32_t>(i);
  // Also the answer for an entry without choices. Test for it before casting the result to an
  // enum.
  return -1;
}

// Reads the default out of a default-constructed MatchOptions, so the number is not written a
// second time in the table.
int64_t default_value(const OptionEntry& entry) {
  static const MatchOptions defaults;
  // Stays 0 for members that are no single number, such as hash_widths, and for entries with no
  // member. A 0 from those says nothing about their default.
  int64_t value = 0;
  std::visit(
      [&](auto member) {
        using Member = decltype(member);
        // The scalar types are listed by hand. A member of a new scalar type compiles without
        // being added here, but its default would then be reported as 0. Flags come out as 0 or 1,
        // and an enum as its underlying value.
        if constexpr (std::is_same_v<Member, int32_t MatchOptions::*> ||
                      std::is_same_v<Member, uint32_t MatchOptions::*> ||
                      std::is_same_v<Member, int64_t MatchOptions::*> ||
                      std::is_same_v<Member, bool MatchOptions::*> ||
                      std::is_same_v<Member, ColourHandling MatchOptions::*>)
          value = static_cast<int64_t>(defaults.*member);
      },
      entry.member);
  return value;
}

// Tells whether the default is a value that a caller could also have passed, so that it can be
// shown or handed over as an ordinary argument.
bool has_given_default(const OptionEntry& entry) {
  // The range and the automatic value do not apply to words, so a choice is accepted without
  // looking at them.
  if (entry.kind == OptionKind::choice) return true;
  // Flags, number lists, masks and fields end here, and so does max_memory, whose kind is
  // mebibytes although it has a member.
  if (entry.kind != OptionKind::integer) return false;
  const int64_t value = default_value(entry);
  // The automatic value is tested apart because it may lie outside the range: for list_length a
  // default of 0 passes by the first test and would fail the second. The choices are not
  // consulted.
  return value == entry.automatic || (value >= entry.low && value <= entry.high);
}

// Collects the names under which one front end knows the options. name_of is called once for each
// key listed below and may return null for an option that the front end does not name.
OptionNames option_names(const std::function<const char*(const OptionEntry&)>& name_of) {
  // Pairs a table key with the OptionNames field that receives its name. A key must be spelled as
  // in build_table, since a wrong one makes option_entry throw when this function is called.
  static const std::pair<const char*, const char* OptionNames::*> kNamed[] = {
      {"patch", &OptionNames::patch_side},
      {"k", &OptionNames::k},
      {"list_length", &OptionNames::list_length},
      {"kernels", &OptionNames::kernels},
      {"chroma_kernels", &OptionNames::chroma_kernels},
      {"table_bits", &OptionNames::table_bits},
      {"iterations", &OptionNames::iterations},
      {"four_way_propagation", &OptionNames::four_way_propagation},
      {"same_image", &OptionNames::same_image},
      {"min_distance", &OptionNames::min_distance},
      {"hash_widths", &OptionNames::hash_widths},
      {"hash_offsets", &OptionNames::hash_offsets},
      {"max_offset", &OptionNames::max_offset},
  };
  OptionNames names;
  // Null leaves the name that OptionNames starts with. Otherwise the pointer itself is stored, not
  // a copy of the text, so name_of must return text that outlives the result, not the c_str() of a
  // temporary string.
  for (const auto& [key, member] : kNamed)
    if (const char* name = name_of(option_entry(key))) names.*member = name;
  return names;
}

// Records what a run really used: settings that the run works out come from the field, the others
// from the options as given. With k = 3 and list_length 0, the record shows the 6 that the search
// kept, not the 0.
OptionValues used_options(const Field& field, const MatchOptions& options) {
  MatchOptions used = options;  // with what the field reports it resolved
  // An option that a run resolves by itself needs a line here, or the record shows the request in
  // place of the result.
  used.patch_side = field.patch_side;
  used.k = field.k;
  used.list_length = field.list_length;
  used.kernels = field.kernels;
  used.chroma_kernels = field.chroma_kernels;
  used.table_bits = field.table_bits;
  used.iterations = field.iterations;
  used.min_distance = field.min_distance;
  // The widths and offsets themselves are recorded, whether they were given, measured or drawn.
  used.hash_widths = field.hash_widths;
  used.hash_offsets = field.hash_offsets;
  return recorded_options(used);
}

// Writes the values as they stand in `used` and resolves nothing, so automatic zeros stay zeros
// unless the caller has replaced them, as used_options does.
OptionValues recorded_options(const MatchOptions& used) {
  OptionValues out;
  for (const OptionEntry& entry : option_table()) {
    if (!entry.recorded) continue;
    std::visit(
        [&](auto member) {
          using Member = decltype(member);
          // A mistake in the table, not in the input: recorded() was called on an entry that has
          // no member. It shows at the first call, whatever the options are.
          if constexpr (std::is_same_v<Member, std::monostate>) {
            throw std::logic_error("option " + entry.key + " is recorded but held nowhere");
          } else if constexpr (std::is_same_v<Member, bool MatchOptions::*>) {
            // Kept apart from the last branch, which would turn the flag into an integer.
            out.emplace_back(entry.key, used.*member);
          } else if constexpr (std::is_same_v<Member, ColourHandling MatchOptions::*>) {
            // The enum value is the index into the choices, so the second value is recorded as
            // "rgb". at() throws if the enum has gained a value without a word in the table.
            out.emplace_back(entry.key, entry.choices.at(static_cast<std::size_t>(used.*member)));
          } else if constexpr (std::is_same_v<Member, std::vector<int32_t> MatchOptions::*> ||
                               std::is_same_v<Member, HashOffsets MatchOptions::*>) {
            // Lists are recorded whole, as copies, so the result does not depend on `used` staying
            // alive.
            out.emplace_back(entry.key, used.*member);
          } else {
            // The remaining integers are widened to 64 bits, which keeps a seed of 4294967295
            // positive. Unlike in default_value, a member type that does not convert to an integer
            // fails to compile here and needs a branch of its own.
            out.emplace_back(entry.key, static_cast<int64_t>(used.*member));
          }
        },
        entry.member);
  }
  return out;
}

}  // namespace patchfield
