#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <unordered_set>

#include "platform/core/Mutex.h"

namespace platform::kext {

// Versions of files found clean, known by their identity (device, inode,
// change time, size), so that a later open of the same version can pass
// without anything else being read. Any modification or rename gives a file
// a later change time. Bounded: when full it starts again empty. Any thread.
class CleanFiles {
 public:
  explicit CleanFiles(std::size_t capacity = 65536) : capacity_(capacity) {}

  bool contains(const struct stat& facts) const QX_EXCLUDES(mutex_);
  // `facts` were taken at `takenAt` (the coarse real-time clock). Only a
  // version changed before that instant is kept: a change within the same
  // clock tick could otherwise leave the change time as it was.
  // True when it was kept.
  bool add(const struct stat& facts, const timespec& takenAt) QX_EXCLUDES(mutex_);
  // Whether `now` is still the version of `before`.
  static bool sameVersion(const struct stat& before, const struct stat& now);
  // A file system went away: its device number may be given to another.
  void forgetDevice(dev_t device) QX_EXCLUDES(mutex_);
  void clear() QX_EXCLUDES(mutex_);
  std::size_t size() const QX_EXCLUDES(mutex_);

 private:
  struct Identity {
    dev_t device;
    ino_t inode;
    std::time_t changeSeconds;
    long changeNanoseconds;
    off_t size;
    bool operator==(const Identity&) const = default;
  };
  struct Hash {
    std::size_t operator()(const Identity& id) const noexcept;
  };
  static Identity identityOf(const struct stat& facts);

  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::unordered_set<Identity, Hash> clean_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform::kext
