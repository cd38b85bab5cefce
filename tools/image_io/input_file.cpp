/*
 * Opens a path once, checks the type on the open descriptor, and reads the contents through that
 * same descriptor. The constructor does not throw on a refused path but records a reason, so
 * callers test is_open() before reading. Both reads share one loop, which ends at the byte limit
 * or at end of file.
 */
#include "tools/image_io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace patchfield::io {
namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  const char* kind = S_ISCHR(mode)    ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "a special file";
  return std::string("it is ") + kind + ", not a regular file";
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    refusal_ = std::strerror(errno);
    return;
  }
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    refusal_ = std::strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    refusal_ = kind_of(info.st_mode);
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Set only here: on the refusal paths fd_ stays -1, so the destructor does not close the
    // descriptor a second time.
    fd_ = fd;
    size_ = info.st_size;
    return;
  }
  ::close(fd);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string InputFile::read_all(const std::function<void()>& check) const {
  return read_start(SIZE_MAX, check);
}

std::string InputFile::read_start(std::size_t most, const std::function<void()>& check) const {
  // Chunks of a megabyte: a signal is seen within one of them on slow storage.
  std::string bytes;
  // The spare chunk leaves room for the last, empty read: 3,000,000 bytes reserve 4,048,576, just
  // what the resize at offset 3,000,000 needs.
  bytes.reserve(std::min(static_cast<std::size_t>(size_) + kChunk, most));
  for (std::size_t at = 0; at < most;) {
    if (check) check();
    const std::size_t want = std::min(kChunk, most - at);
    bytes.resize(at + want);  // read into the string itself
    // The explicit offset leaves the descriptor's position alone, so every call starts at byte 0.
    const ssize_t got = ::pread(fd_, &bytes[at], want, static_cast<off_t>(at));
    // The retry passes through check again, with `at` unchanged.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::strerror(errno));
    if (got == 0) {
      bytes.resize(at);
      return bytes;
    }
    at += static_cast<std::size_t>(got);
    bytes.resize(at);
  }
  return bytes;
}

}  // namespace patchfield::io
