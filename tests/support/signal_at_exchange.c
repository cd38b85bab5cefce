/* Preloaded into the tool by its tests: a SIGHUP arrives just as the tool
   swaps a finished output folder into place, after its last look for a
   signal, so the tests see what the tool makes of a signal that comes too
   late to leave the old output. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  raise(SIGHUP);
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}
