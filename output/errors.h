// How a run of the tool ends when it does not succeed, as the exit status
// tells it: a usage error (status 2), an interruption by a signal (the tool
// then ends by that signal), or any other std::exception (status 1).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace patchfield::tool {

// The command line cannot be run as given: an option value, a missing or
// extra argument, an output path that cannot serve as the output folder.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// SIGINT, SIGTERM or SIGHUP arrived; thrown at the next check.
struct Interrupted : std::runtime_error {
  explicit Interrupted(int signal);
  int signal;
};

// SIGINT, SIGTERM and SIGHUP only set a flag from now on; the run looks at
// it between its stages and between the files it writes. A second such
// signal ends the process at once.
void catch_interrupts();

// Throws Interrupted when one of those signals has arrived.
void check_interrupt();

// What to say when an allocation failed (std::bad_alloc) `during` a step of
// a run ("hashing"), with the bytes the run was estimated to need beside its
// images (-1: not known yet), and what the user can do about it.
std::string out_of_memory_text(const std::string& during, int64_t estimated_bytes);

// After the last check, as a result is put in place: a signal that came too
// late to leave the old result is reported on standard error with what is
// complete (`complete`), rather than dropped.
void report_late_interrupt(const std::string& complete);

std::string signal_name(int signal);  // "SIGINT", ...

// Ends the process by `signal` with its default action, so that the caller
// sees what stopped the run (a shell reports status 128 + signal).
[[noreturn]] void end_by_signal(int signal);

}  // namespace patchfield::tool
