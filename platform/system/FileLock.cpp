/*
 * Takes exclusive flock locks on files and prepares the private folder for lock files. The three
 * ways to acquire share one loop in lock, which opens, locks and then compares the locked file
 * with the one the path names; acquireWithin polls the non-waiting form. Failures come back as an
 * empty optional, with the reason in errno.
 */
#include "platform/system/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/core/SystemPath.h"

namespace platform {

std::optional<FileLock> FileLock::acquire(const std::filesystem::path& path, bool create, mode_t mode) {
  return lock(path, create, LOCK_EX, mode);
}

std::optional<FileLock> FileLock::tryAcquire(const std::filesystem::path& path, bool create, mode_t mode) {
  return lock(path, create, LOCK_EX | LOCK_NB, mode);
}

std::optional<FileLock> FileLock::acquireWithin(const std::filesystem::path& path, bool create,
                                                std::chrono::milliseconds patience, mode_t mode) {
  // The steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto held = tryAcquire(path, create, mode);
    // Only a lock held elsewhere is worth another try; other failures, such as a missing file, go
    // back at once.
    if (held || errno != EWOULDBLOCK) return held;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = EWOULDBLOCK;
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms, so a short hold is noticed
    // quickly and a long one costs few wakeups.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

std::optional<FileLock> FileLock::lock(const std::filesystem::path& path, bool create, int operation,
                                       mode_t mode) {
  for (;;) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), mode));
    if (!fd) return std::nullopt;
    if (::flock(fd.get(), operation) != 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    struct stat locked {
    }, current{};
    if (::fstat(fd.get(), &locked) != 0) return std::nullopt;
    if (::stat(path.c_str(), &current) != 0) {
      // The file was removed after it was opened; the next round makes a new one.
      if (errno == ENOENT && create) continue;
      return std::nullopt;
    }
    // Device and inode together identify a file. On a mismatch the descriptor closes at the end of
    // the round, dropping the lock on the replaced file before the path is opened again.
    if (locked.st_dev == current.st_dev && locked.st_ino == current.st_ino) return FileLock(std::move(fd));
  }
}

std::optional<std::filesystem::path> privateLockDirectory() {
  const std::filesystem::path directory = systemPath("/var/run/quarix/locks");
  std::error_code ignored;
  std::filesystem::create_directories(directory.parent_path(), ignored);
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  struct stat status {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
  // check below.
  if (::lstat(directory.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    errno = EPERM;
    return std::nullopt;
  }
  // An existing folder may be open to others: 0755 & 077 leaves 055, so it is closed to 0700.
  if ((status.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) return std::nullopt;
  return directory;
}

std::optional<std::filesystem::path> privateLockPath(std::string_view name) {
  auto directory = privateLockDirectory();
  if (!directory) return std::nullopt;
  return *directory / name;
}

}  // namespace platform
