#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/codec/UniqueFd.h"

namespace platform {

// An exclusive flock on the file now at `path`, held while the object lives.
// After locking it checks that the path still names the locked file and
// locks anew when a writer replaced it meanwhile (files rewritten by rename
// change their inode), so every holder locks the current file. With
// `create`, a missing file is made (empty, `mode`) first. Nothing when there
// is no file or it cannot be locked (errno says why). Every process that
// shares the file uses flock, which does not see fcntl locks on Linux.
class FileLock {
 public:
  static std::optional<FileLock> acquire(const std::filesystem::path& path, bool create, mode_t mode = 0644);
  // The same without waiting: nothing, with errno EWOULDBLOCK, while another
  // holder keeps the lock.
  static std::optional<FileLock> tryAcquire(const std::filesystem::path& path, bool create,
                                            mode_t mode = 0644);
  // Waits at most `patience` for the lock (errno EWOULDBLOCK after it).
  static std::optional<FileLock> acquireWithin(const std::filesystem::path& path, bool create,
                                               std::chrono::milliseconds patience, mode_t mode = 0644);
  int fd() const { return fd_.get(); }

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  static std::optional<FileLock> lock(const std::filesystem::path& path, bool create, int operation,
                                      mode_t mode);
  UniqueFd fd_;  // closing it releases the lock
};

// The folder of the daemons' lock files, systemPath("/var/run/quarix/locks"):
// only its owner may enter it, so no other user can open a lock there and so
// stall or stop the process that takes it. Made (or closed) 0700; nothing
// (errno set) when it is not a folder of this process's user.
std::optional<std::filesystem::path> privateLockDirectory();
// `name` in that folder; lock files there are made with kPrivateLockMode.
std::optional<std::filesystem::path> privateLockPath(std::string_view name);
inline constexpr mode_t kPrivateLockMode = 0600;

}  // namespace platform
