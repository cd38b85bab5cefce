#include "output/errors.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <iostream>

namespace patchfield::tool {
namespace {

volatile sig_atomic_t received = 0;

// A second signal ends the process at once, for a user who will not wait for
// a step that does not look for one on its way (the projections, the hash
// tables, the patch errors of a large image); the next run cleans up after
// it as after SIGKILL.
extern "C" void remember_signal(int signal_number) {
  if (received) {
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
  }
  received = signal_number;
}

}  // namespace

std::string out_of_memory_text(const std::string& during, int64_t estimated_bytes) {
  std::string text = "out of memory";
  if (!during.empty()) text += " at '" + during + "'";
  text += ": the system refused an allocation";
  if (estimated_bytes >= 0)
    text += " (this run was estimated to need " +
            std::to_string((estimated_bytes + (1 << 20) - 1) >> 20) + " MiB beside its images)";
  return text +
         ". Free memory or raise the process's limit (ulimit -v), or match smaller images; "
         "--max-memory MiB refuses a run estimated to need more before it starts";
}

std::string signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

Interrupted::Interrupted(int signal_number)
    : std::runtime_error("interrupted by " + signal_name(signal_number)), signal(signal_number) {}

void catch_interrupts() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = remember_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a write in progress completes; the flag is seen after it
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void check_interrupt() {
  if (received) throw Interrupted(received);
}

void report_late_interrupt(const std::string& complete) {
  if (received)
    std::cerr << "patchfield: " << signal_name(received) << " came as the run ended; " << complete
              << "\n";
}

void end_by_signal(int signal_number) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

}  // namespace patchfield::tool
