// Opening the files a run reads (images, masks, earlier fields) so that only
// regular files are read: a device, a FIFO or a socket named as an input
// could block a read or never end (a symbolic link to /dev/zero would be
// read for ever), so it is refused before anything is read from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace patchfield::io {

// A regular file open for reading, closed with the object.
class InputFile {
 public:
  // Opens `path`, following symbolic links, without blocking on a FIFO. When
  // it is not a readable regular file, is_open() is false and refusal() says
  // why: the system's reason ("No such file or directory"), "it is a
  // folder", or "it is a character device, not a regular file".
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::string& refusal() const { return refusal_; }
  int fd() const { return fd_; }
  int64_t size() const { return size_; }  // in bytes, when it was opened

  // The whole file from its start, a chunk at a time, with `check` (when
  // given: the caller's check for an interruption, which may throw) before
  // every read. Throws std::runtime_error with the system's reason when a
  // read fails.
  std::string read_all(const std::function<void()>& check = nullptr) const;
  // The same for the first `bytes` bytes of the file (fewer if it is shorter).
  std::string read_start(std::size_t bytes, const std::function<void()>& check = nullptr) const;

  static constexpr std::size_t kChunk = 1 << 20;  // a megabyte: the unit of both

 private:
  int fd_ = -1;
  int64_t size_ = 0;
  std::string refusal_;
};

}  // namespace patchfield::io
