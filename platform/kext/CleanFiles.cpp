/*
 * Remembers file versions in a hash set behind a mutex. Storing and looking up both reduce a stat
 * to the same five fields, so a changed file simply misses; its old entry stays until its device
 * is forgotten or the set is emptied.
 */
#include "platform/kext/CleanFiles.h"

#include <functional>

namespace platform::kext {

std::size_t CleanFiles::Hash::operator()(const Identity& id) const noexcept {
  std::size_t h = std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(id.inode));
  // Multiplying before each xor makes the hash depend on the order of the parts.
  for (const auto part : {static_cast<std::uint64_t>(id.device), static_cast<std::uint64_t>(id.changeSeconds),
                          static_cast<std::uint64_t>(id.changeNanoseconds), static_cast<std::uint64_t>(id.size)})
    h = h * 1099511628211ull ^ std::hash<std::uint64_t>{}(part);
  return h;
}

CleanFiles::Identity CleanFiles::identityOf(const struct stat& facts) {
  return {facts.st_dev, facts.st_ino, facts.st_ctim.tv_sec, facts.st_ctim.tv_nsec, facts.st_size};
}

bool CleanFiles::contains(const struct stat& facts) const {
  MutexLock lock(mutex_);
  return clean_.count(identityOf(facts)) > 0;
}

bool CleanFiles::add(const struct stat& facts, const timespec& takenAt) {
  // Strictly earlier: for takenAt 100 s 500 ns, a change at 100 s 499 ns qualifies and one at 100
  // s 500 ns does not.
  const bool older = facts.st_ctim.tv_sec < takenAt.tv_sec ||
                     (facts.st_ctim.tv_sec == takenAt.tv_sec && facts.st_ctim.tv_nsec < takenAt.tv_nsec);
  if (!older || !S_ISREG(facts.st_mode)) return false;
  MutexLock lock(mutex_);
  if (clean_.size() >= capacity_) clean_.clear();
  clean_.insert(identityOf(facts));
  return true;
}

bool CleanFiles::sameVersion(const struct stat& before, const struct stat& now) {
  return identityOf(before) == identityOf(now);
}

void CleanFiles::forgetDevice(dev_t device) {
  MutexLock lock(mutex_);
  std::erase_if(clean_, [device](const Identity& id) { return id.device == device; });
}

void CleanFiles::clear() {
  MutexLock lock(mutex_);
  clean_.clear();
}

std::size_t CleanFiles::size() const {
  MutexLock lock(mutex_);
  return clean_.size();
}

}  // namespace platform::kext
