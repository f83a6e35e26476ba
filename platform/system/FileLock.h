#pragma once

#include <filesystem>
#include <optional>

#include "platform/codec/UniqueFd.h"

namespace platform {

// An exclusive flock on the file now at `path`, held while the object lives.
// After locking it checks that the path still names the locked file and
// locks anew when a writer replaced it meanwhile (files rewritten by rename
// change their inode), so every holder locks the current file. With
// `create`, a missing file is made (empty, 0644) first. Nothing when there is
// no file or it cannot be locked (errno says why). Every process that shares
// the file uses flock, which does not see fcntl locks on Linux.
class FileLock {
 public:
  static std::optional<FileLock> acquire(const std::filesystem::path& path, bool create);
  // The same without waiting: nothing, with errno EWOULDBLOCK, while another
  // holder keeps the lock.
  static std::optional<FileLock> tryAcquire(const std::filesystem::path& path, bool create);
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  static std::optional<FileLock> lock(const std::filesystem::path& path, bool create, int operation);
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace platform
