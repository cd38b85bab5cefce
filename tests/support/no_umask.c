/* Preloaded into the tool by its tests: umask ends the process. The umask
   is process-wide state, and the tool's threads create files at the same
   time, so the tool must create its files with their modes and never set
   the umask to read it. */
#include <stdlib.h>
#include <sys/types.h>

mode_t umask(mode_t mask) {
  (void)mask;
  abort();
}
