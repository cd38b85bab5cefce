#include "output/output_folder.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include "output/errors.h"

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace patchfield::tool {
namespace fs = std::filesystem;

OutputFile::OutputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) fail(errno);
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OutputFile::fail(int error) {
  throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(error));
}

void OutputFile::write(const void* data, std::size_t bytes) {
  const char* at = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t written = ::write(fd_, at, bytes);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail(errno);
    if (written == 0) fail(ENOSPC);
    at += written;
    bytes -= static_cast<std::size_t>(written);
  }
}

void OutputFile::close() {
  // The data reach the disk before the folder is swapped into place, so a
  // power cut cannot leave a committed folder of empty files.
  if (::fsync(fd_) != 0 && errno != EINVAL) fail(errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(errno);
}

void write_file(const std::string& path, const void* bytes, std::size_t size) {
  OutputFile file(path);
  file.write(bytes, size);
  file.close();
}

namespace {

std::string reason(int error) { return std::strerror(error); }

void sync_folder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// `entry` is a staging folder of the output `name`: ".NAME.partial-" and the
// six characters of mkdtemp, or that with ".old" (the old folder renamed aside).
bool is_staging_of(const std::string& entry, const std::string& name) {
  const std::string prefix = "." + name + ".partial-";
  if (entry.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = entry.substr(prefix.size());
  if (rest.size() != 6 && !(rest.size() == 10 && rest.compare(6, 4, ".old") == 0)) return false;
  return std::all_of(rest.begin(), rest.begin() + 6,
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// Creates `prefix` + six random letters and digits by `create` (an
// exclusive open or a mkdir, with the usual mode: the umask applies), which
// returns false when the name is taken; empty when it fails otherwise (the
// reason in errno). mkstemp and mkdtemp would make the entry private, and
// reading the umask to widen it again changes it for every thread of the
// process.
template <class Create> std::string create_unique(const std::string& prefix, Create create) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string path = prefix;
    for (int i = 0; i < 6; ++i) path += letters[random() % (sizeof letters - 1)];
    if (create(path)) return path;
    if (errno != EEXIST) return "";
  }
  return "";
}

}  // namespace

void replace_file(const std::string& path, const std::string& text) {
  const fs::path target(path);
  const std::string temporary = create_unique(
      (target.parent_path() / ("." + target.filename().string() + ".")).string(),
      [](const std::string& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        return fd >= 0 && ::close(fd) == 0;
      });
  if (temporary.empty()) throw std::runtime_error("cannot write " + path + ": " + reason(errno));
  try {
    write_file(temporary, text.data(), text.size());
    if (::rename(temporary.c_str(), path.c_str()) != 0)
      throw std::runtime_error("cannot write " + path + ": " + reason(errno));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

OutputFolder::OutputFolder(const std::string& destination,
                           const std::vector<std::string>& replaceable,
                           const std::function<void()>& waiting) {
  const std::string given = destination;
  if (given.empty()) throw UsageError("the output folder is an empty path");
  std::error_code ec;
  fs::path dest = fs::absolute(given, ec).lexically_normal();
  if (dest.has_filename() == false && dest.has_parent_path())
    dest = dest.parent_path();  // "out/" names out
  bool resolved = true;
  if (fs::is_symlink(fs::symlink_status(dest, ec))) {
    dest = fs::canonical(dest, ec);  // the folder the link names is replaced, not the link
    resolved = !ec;
  }
  const std::string name = dest.filename().string();
  if (!resolved || name.empty() || name == "." || name == ".." || dest == dest.root_path())
    throw UsageError("output folder " + given + " names no folder that a run can replace");
  destination_ = dest.string();
  name_ = name;
  parent_ = dest.parent_path().string();

  const fs::file_status status = fs::status(dest, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status))
      throw UsageError("output folder " + given + " exists and is not a folder");
    if (::access(destination_.c_str(), W_OK | X_OK) != 0)
      throw std::runtime_error("output folder " + given + " cannot be written: " + reason(errno));
    for (const auto& entry : fs::directory_iterator(dest, ec)) {
      const std::string file = entry.path().filename().string();
      if (!entry.is_regular_file(ec) ||
          std::find(replaceable.begin(), replaceable.end(), file) == replaceable.end())
        throw UsageError(
            "output folder " + given + " holds " + file +
            ", which a run does not write; a run replaces the whole folder, so choose a new "
            "folder or one that holds an earlier run's output only");
    }
    if (ec) throw UsageError("output folder " + given + " cannot be read: " + ec.message());
  }

  // The nearest existing ancestor must be a folder this process can write in.
  std::vector<fs::path> missing;
  fs::path ancestor = dest.parent_path();
  while (!fs::exists(ancestor, ec) && ancestor.has_parent_path() &&
         ancestor != ancestor.parent_path()) {
    missing.push_back(ancestor);
    ancestor = ancestor.parent_path();
  }
  if (!fs::is_directory(ancestor, ec))
    throw UsageError("output folder " + given + " cannot be created: " + ancestor.string() +
                     " is not a folder");
  if (::access(ancestor.c_str(), W_OK | X_OK) != 0)
    throw std::runtime_error("output folder " + given + " cannot be created in " +
                             ancestor.string() + ": " + reason(errno));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST)
      throw std::runtime_error("output folder " + given + " cannot be created: " + it->string() + ": " +
                       reason(errno));
    created_parents_.push_back(it->string());
  }

  // The lock file is removed by its holder before it lets go; a run that
  // locked a file removed meanwhile tries again on the new one.
  lock_path_ = parent_ + "/." + name_ + ".lock";
  for (;;) {
    lock_fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ < 0) throw std::runtime_error("cannot lock " + lock_path_ + ": " + reason(errno));
    if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::close(lock_fd_);
      lock_fd_ = -1;
      if (error == EWOULDBLOCK && waiting) {
        waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      if (error == EWOULDBLOCK)
        throw std::runtime_error("another run is writing " + given + " (it holds " + lock_path_ +
                                 "); wait for it to end or choose another output folder");
      throw std::runtime_error("cannot lock " + lock_path_ + ": " + reason(error));
    }
    struct stat held, named;
    if (::fstat(lock_fd_, &held) == 0 && ::stat(lock_path_.c_str(), &named) == 0 &&
        held.st_ino == named.st_ino && held.st_dev == named.st_dev)
      break;
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  remove_stale_staging();
}

void OutputFolder::remove_stale_staging() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(parent_, ec))
    if (is_staging_of(entry.path().filename().string(), name_)) fs::remove_all(entry.path(), ec);
}

OutputFolder::~OutputFolder() {
  std::error_code ec;
  if (!committed_ && !staging_.empty()) fs::remove_all(staging_, ec);
  if (lock_fd_ >= 0) {
    ::unlink(lock_path_.c_str());
    ::close(lock_fd_);
  }
  if (!committed_)  // the parents this run made, innermost first, while they are empty
    for (auto it = created_parents_.rbegin();
         it != created_parents_.rend() && ::rmdir(it->c_str()) == 0; ++it) {
    }
}

std::string OutputFolder::path(const std::string& file) {
  if (staging_.empty()) {
    staging_ = create_unique(parent_ + "/." + name_ + ".partial-", [](const std::string& name) {
      return ::mkdir(name.c_str(), 0777) == 0;
    });
    if (staging_.empty())
      throw std::runtime_error("cannot write the output folder " + destination_ + ": " +
                               reason(errno));
  }
  return staging_ + "/" + file;
}

void OutputFolder::commit() {
  path("");  // a run that writes no file still replaces the folder
  sync_folder(staging_);
  std::string old;
  struct stat existing;
  if (::lstat(destination_.c_str(), &existing) != 0) {
    if (::rename(staging_.c_str(), destination_.c_str()) != 0)
      throw std::runtime_error("cannot move the output into " + destination_ + ": " +
                               reason(errno));
  } else if (::renameat2(AT_FDCWD, staging_.c_str(), AT_FDCWD, destination_.c_str(),
                         RENAME_EXCHANGE) == 0) {
    old = staging_;  // the staging name now holds the old folder
  } else if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
    old = staging_ + ".old";
    if (::rename(destination_.c_str(), old.c_str()) != 0)
      throw std::runtime_error("cannot move the old output " + destination_ +
                               " aside: " + reason(errno));
    if (::rename(staging_.c_str(), destination_.c_str()) != 0) {
      const int error = errno;
      ::rename(old.c_str(), destination_.c_str());
      throw std::runtime_error("cannot move the output into " + destination_ + ": " +
                               reason(error));
    }
  } else {
    throw std::runtime_error("cannot move the output into " + destination_ + ": " + reason(errno));
  }
  committed_ = true;
  sync_folder(parent_);
  std::error_code ec;
  if (!old.empty()) fs::remove_all(old, ec);  // what is left, the next run removes
}

}  // namespace patchfield::tool
