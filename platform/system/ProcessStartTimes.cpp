#include "platform/system/ProcessStartTimes.h"

#include "platform/system/Pidfd.h"
#include "platform/system/ProcessInfo.h"

namespace platform {

std::optional<std::uint64_t> ProcessStartTimes::startTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::shared_ptr<const UniqueFd> pidfd;
  std::uint64_t start = 0;
  {
    MutexLock lock(mutex_);
    if (auto it = known_.find(pid); it != known_.end()) {
      pidfd = it->second.pidfd;
      start = it->second.start;
    }
  }
  if (pidfd && pidfdLives(pidfd->get())) return start;
  if (pidfd) {
    MutexLock lock(mutex_);
    if (auto it = known_.find(pid); it != known_.end() && it->second.pidfd == pidfd) known_.erase(it);
  }
  // The pidfd comes first: a start time read after it is that of its process
  // (the pid cannot pass to another while the pidfd's process lives).
  auto fresh = std::make_shared<const UniqueFd>(openPidfd(pid));
  const auto now = processStartTime(pid);
  if (!now || !*fresh || !pidfdLives(fresh->get())) return now;
  MutexLock lock(mutex_);
  if (known_.size() >= capacity_) known_.clear();
  known_[pid] = Known{std::move(fresh), *now};
  return now;
}

}  // namespace platform
