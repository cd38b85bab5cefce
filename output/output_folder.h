// The output folder of one run, replaced as a whole or not at all.
//
// The files are written into a staging folder beside the destination,
// `.NAME.partial-XXXXXX`, made when the first file is written. commit()
// swaps it with the destination in one step (renameat2 RENAME_EXCHANGE;
// where the file system lacks it, the old folder is first renamed aside,
// which leaves a moment without the destination), then removes the old
// folder. A reader therefore sees the old run or the new one, never a mix.
//
// One writer per output: an flock on `.NAME.lock` beside the destination,
// held from the start of the run to its end, so a second run writing the
// same output fails at once (or, for a batch's pair, waits for the first
// one), and runs writing other outputs of the same folder never wait for
// each other. A run that ends without commit() (an
// error, an interruption) removes its staging folder. A run killed outright
// (SIGKILL, a crash, a power cut) cannot clean up: it leaves its staging
// folder, the lock file and, killed between the swap and the removal, the
// old folder under the staging name; the destination is still whole, old or
// new. The next run of the same output removes such folders once it holds
// the lock (a live writer holds it, so its staging folder is left alone).
//
// A batch writes one OutputFolder per pair.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace patchfield::tool {

// A file written through checked system calls: the system's reason
// (strerror) in every failure, and the data synced to disk by close().
class OutputFile {
 public:
  explicit OutputFile(const std::string& path);  // created or truncated
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t bytes);
  void close();

 private:
  [[noreturn]] void fail(int error);
  std::string path_;
  int fd_ = -1;
};

// Writes `bytes` to a new file at `path` through OutputFile.
void write_file(const std::string& path, const void* bytes, std::size_t size);

// Replaces `path` by `text` in one step: written beside it, then renamed.
void replace_file(const std::string& path, const std::string& text);

class OutputFolder {
 public:
  // Checks that `destination` can serve as the output folder, creates its
  // missing parent folders and takes the lock. Throws UsageError when it
  // cannot serve: an empty path, a path naming no folder of its own ("/",
  // "."), an existing file that is not a folder, a folder holding anything
  // but files named in `replaceable` (a run replaces the whole folder, so it
  // refuses to delete what it did not write). Throws std::runtime_error for a
  // folder or parent that cannot be written, and when another run holds the
  // lock, unless `waiting` is given: the lock is then waited for, with a
  // call of `waiting` between the tries (it may throw to stop the wait).
  OutputFolder(const std::string& destination, const std::vector<std::string>& replaceable,
               const std::function<void()>& waiting = nullptr);
  ~OutputFolder();  // without commit(): removes the staging folder and the parents it made
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // The path of `file` in the staging folder, which the first call creates.
  std::string path(const std::string& file);
  // Puts the written files in place of the destination's content.
  void commit();

  const std::string& destination() const { return destination_; }

 private:
  void remove_stale_staging() const;

  std::string destination_;  // absolute, normalised
  std::string parent_, name_, lock_path_, staging_;
  std::vector<std::string> created_parents_;  // innermost last
  int lock_fd_ = -1;
  bool committed_ = false;
};

}  // namespace patchfield::tool
