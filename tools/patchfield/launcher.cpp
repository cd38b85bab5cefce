// patchfield: sets the thread runtimes' defaults, then runs the tool itself
// (patchfield-run, beside this program) in this process.
//
// The OpenMP runtime reads its wait policy from the environment as it is
// loaded, before main() of a program that links it, and so does OpenBLAS its
// thread count, which comes with OpenImageIO (through OpenCV) when the tool
// loads its OpenImageIO reader for a rarer image format. This program links
// neither, so that setting the defaults costs one exec of the tool.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int, char** argv) {
  // Waiting threads sleep instead of spinning: on a shared machine spinning
  // threads take the cores from the threads with work.
  setenv("OMP_WAIT_POLICY", "passive", 0);
  // OpenBLAS would start a thread per processor that spins on sched_yield
  // for its first tenth of a second, beside the tool's own; nothing calls it.
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string tool = "patchfield-run";
  if (length > 0) {
    self[length] = '\0';
    const char* slash = std::strrchr(self, '/');
    tool = std::string(self, slash ? slash + 1 - self : 0) + tool;
  }
  execv(tool.c_str(), argv);
  std::fprintf(stderr, "patchfield: cannot run %s: %s\n", tool.c_str(), std::strerror(errno));
  return 1;
}
