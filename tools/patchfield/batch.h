// Many pairs in one run of the tool: `patchfield batch LIST -o DIR`, or
// `--video FRAME...` (each frame against the next).
//
// Each pair is run by run_pair (output/batch_pairs.h), the routine of
// Python's patchfield.batch.run too, so either can resume the other's batch.
//
// Work is split into units: a pair of the list, or a whole --video sequence,
// whose pairs run in order on one worker (the place where one pair's field
// can be handed to the next). --shard I/N keeps the units whose index is I
// modulo N; its table is DIR/batch.I-of-N.csv, so that the shards of a job
// array never share a file, and `patchfield batch --table DIR` merges them
// into DIR/batch.csv.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output/batch_pairs.h"
#include "tools/patchfield/run_options.h"

namespace patchfield::tool {

struct BatchUnit {
  std::vector<BatchPair> pairs;
};

// The pairs of a LIST file, one unit each: lines "A B [NAME]" (with --self,
// "A [NAME]"); blank lines and lines starting with '#' are skipped; a field
// holding spaces is written in double quotes. NAME defaults to
// "<stem of A>-<stem of B>" ("<stem of A>-self"). Throws UsageError naming
// the line for a line of the wrong form.
std::vector<BatchUnit> read_pair_list(const std::string& list, bool self);

// Frames each matched against the next, as one unit.
BatchUnit frame_sequence(const std::vector<std::string>& frames);

// Throws UsageError for a name that is not a plain folder name of DIR (empty,
// "." or "..", a path separator, a leading '.', a table's name) or that two
// pairs share.
void check_pair_names(const std::vector<BatchUnit>& units);

struct Shard {
  int32_t index = 0, count = 1;
};
Shard parse_shard(const std::string& text);  // "I/N", 0 <= I < N; UsageError otherwise

struct BatchSettings {
  std::string output;          // DIR
  bool force = false;          // redo complete pairs
  int32_t jobs = 1;            // units run at once
  std::optional<Shard> shard;  // none: the whole list
  // Each pair of a --video sequence starts from the field of the pair before.
  bool warm_start = true;
};

// Runs the units (those of the shard) and writes the table. Returns the exit
// status: 0 when every pair is done or was complete, 1 when a pair failed.
// Ends the process by the signal on SIGINT, SIGTERM or SIGHUP.
int run_batch(const std::vector<BatchUnit>& units, const BatchSettings& settings,
              const RunArguments& run);

// Merges DIR/batch.I-of-N.csv, I = 0..N-1, into DIR/batch.csv (the rows of
// shard 0, then of shard 1, ...). Returns 1 when a shard's table is missing
// or a pair failed, else 0.
int merge_tables(const std::string& folder, bool quiet);

}  // namespace patchfield::tool
