#include "platform/system/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace platform {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, bool create) {
  return lock(path, create, LOCK_EX);
}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& path, bool create) {
  return lock(path, create, LOCK_EX | LOCK_NB);
}

std::optional<FileLock> FileLock::lock(const std::filesystem::path& path, bool create, int operation) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644));
    if (!fd) return std::nullopt;
    if (::flock(fd.get(), operation) != 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    struct stat locked {
    }, current{};
    if (::fstat(fd.get(), &locked) != 0) return std::nullopt;
    if (::stat(path.c_str(), &current) != 0) {
      if (errno == ENOENT && create) continue;
      return std::nullopt;
    }
    if (locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) return FileLock(std::move(fd));
  }
}

}  // namespace platform
