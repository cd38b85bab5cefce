// Every option of a field run, declared once: its names in each front end,
// its kind, the values a caller may give, its default and its help text. The
// tool builds its flags from this table, the Octave reader its names, the
// Python package its keywords' checks, and pair.json and Python's
// MatchResult.options record a run through used_options().
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "pipeline/field.h"

namespace patchfield {

enum class OptionKind {
  integer,    // a whole number from low to high (or one of `choices`)
  choice,     // one of `choices`, a word
  flag,       // on or off
  numbers,    // whole numbers: a list, or one row per iteration
  mebibytes,  // a size the tool reads in MiB and MatchOptions holds in bytes
  mask,       // an image of allowed pixels
  field,      // the matches of an earlier field (the warm start)
};

// The front ends that show an option.
enum FrontEnd : unsigned {
  kTool = 1,          // patchfield match, and batch but for the masks and the warm start
  kPython = 2,        // the keywords of patchfield.match
  kOctaveDriver = 4,  // patchfield_match, patchfield_plan and patchfield_field
  kOctaveField = 8,   // patchfield_field alone
};

// Where MatchOptions holds an option (monostate: in several members, or
// outside MatchOptions, such as the masks and the warm start).
using OptionMember =
    std::variant<std::monostate, int32_t MatchOptions::*, uint32_t MatchOptions::*,
                 int64_t MatchOptions::*, bool MatchOptions::*, ColourHandling MatchOptions::*,
                 std::vector<int32_t> MatchOptions::*, HashOffsets MatchOptions::*>;

struct OptionEntry {
  std::string key;          // snake_case: Python's keyword and pair.json's key
  std::string tool;         // the tool's flags as CLI11 names them ("-p,--patch"); "" for none
  std::string tool_former;  // a former flag, still read, not shown
  // The Octave/MATLAB names, read case-insensitively; the first is the one
  // shown and named in messages, the others are other spellings ("" for none).
  std::vector<std::string> octave;
  std::string python_former;  // a former keyword of patchfield.match
  OptionKind kind = OptionKind::flag;
  unsigned shown_in = 0;  // FrontEnd bits
  OptionMember member;
  // integer: the values a caller may give, and the value (if any) by which
  // the tool and Octave let match() choose ("0: ..." in the help), which
  // Python's None gives.
  int64_t low = 0, high = 0;
  std::optional<int64_t> automatic;
  std::vector<std::string> choices;  // choice and integer: the values allowed, in order
  std::string default_text;          // the default as users read it
  std::string help;                  // what it does, as the tool's help says it
  bool recorded = false;             // pair.json and MatchResult.options hold it
};

// Every option, in the order of the tool's help.
const std::vector<OptionEntry>& option_table();

// The entry of a key; throws std::out_of_range for an unknown key.
const OptionEntry& option_entry(const std::string& key);

// The names under which a front end's messages name the options: name_of
// gives an entry's name, or nullptr for an option the front end does not
// show (its message keeps match()'s own name).
OptionNames option_names(const std::function<const char*(const OptionEntry&)>& name_of);

// The position of `word` among a choice option's words, or -1.
int32_t choice_index(const OptionEntry& entry, const std::string& word);

// MatchOptions' own default of an integer, flag or mebibytes option.
int64_t default_value(const OptionEntry& entry);

// Whether a front end states a default value of an integer or choice option
// (one a caller could give): otherwise the option is unset by default (Python's
// None, no "=value" in the tool's help), and match() decides.
bool has_given_default(const OptionEntry& entry);

// An option's value as a run used it.
using OptionValue = std::variant<int64_t, bool, std::string, std::vector<int32_t>, HashOffsets>;

using OptionValues = std::vector<std::pair<std::string, OptionValue>>;

// The recorded options, in the table's order, as `options` holds them.
OptionValues recorded_options(const MatchOptions& options);

// The recorded options of a run, every default resolved as the field reports
// it: enough to repeat the run.
OptionValues used_options(const Field& field, const MatchOptions& options);

}  // namespace patchfield
