/* Preloaded into the tool by its tests: renameat2 fails as it does on a file
   system without RENAME_EXCHANGE, so the tool takes its other way of
   replacing the output folder. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  (void)olddirfd, (void)oldpath, (void)newdirfd, (void)newpath, (void)flags;
  errno = EINVAL;
  return -1;
}
