// What a fuzz driver prints when a call kills it (a signal, or a sanitizer's
// report): the call, and the command line that repeats it alone.
#pragma once

#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#define PATCHFIELD_FUZZ_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PATCHFIELD_FUZZ_SANITIZED 1
#endif
#endif
#ifdef PATCHFIELD_FUZZ_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace fuzz_report {

// The call under way; `running` is off outside the loop of calls.
inline const char* g_program = "";
inline uint64_t g_seed = 0, g_index = 0;
inline volatile std::sig_atomic_t g_running = 0;

inline void report_death() {
  if (!g_running) return;
  std::fprintf(stderr, "%s: stopped in call %" PRIu64 "; repeat it with --seed %" PRIu64
                       " --replay %" PRIu64 "\n",
               g_program, g_index, g_seed, g_index);
}

extern "C" inline void on_fatal_signal(int sig) {
  report_death();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// From here on, a fatal signal or a sanitizer's report names the call under way.
inline void report_deaths(const char* program, uint64_t seed) {
  g_program = program;
  g_seed = seed;
#ifdef PATCHFIELD_FUZZ_SANITIZED
  __sanitizer_set_death_callback(report_death);
#endif
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) std::signal(sig, on_fatal_signal);
}

}  // namespace fuzz_report
