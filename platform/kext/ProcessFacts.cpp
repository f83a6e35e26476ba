#include "platform/kext/ProcessFacts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kext/ScanInfo.h"
#include "platform/system/Pidfd.h"

namespace platform::kext {

ProcessFacts::ProcessFacts(std::size_t capacity)
    : capacity_(capacity), proc_(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

std::string ProcessFacts::readName(pid_t pid) const {
  const std::string path = (proc_ ? "" : "/proc/") + std::to_string(pid) + "/comm";
  const int comm = ::openat(proc_ ? proc_.get() : AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);
  if (comm < 0) return {};
  char name[kCommCapacity] = {};
  const auto n = ::read(comm, name, sizeof name - 1);
  ::close(comm);
  std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::optional<uid_t> ProcessFacts::userOf(const UniqueFd& pidfd, pid_t pid) const {
  if (pidfd) {
    const auto user = pidfdEffectiveUser(pidfd.get());
    if (!user.unsupported) return user.effective;
  }
  // The owner of /proc/<pid> is the process's effective user (the directory
  // is exempt from the rule that makes undumpable processes root's).
  struct stat owner {};
  const std::string path = (proc_ ? "" : "/proc/") + std::to_string(pid);
  if (::fstatat(proc_ ? proc_.get() : AT_FDCWD, path.c_str(), &owner, 0) != 0) return std::nullopt;
  if (pidfd && !pidfdLives(pidfd.get())) return std::nullopt;
  return owner.st_uid;
}

ProcessFacts::Facts ProcessFacts::of(pid_t pid, bool executes) {
  Facts facts;
  if (pid <= 0) return facts;
  // Twice at most: a process known by a pidfd whose process is gone gives
  // way to the process that has its pid now.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Known known;
    bool found = false;
    {
      MutexLock lock(mutex_);
      if (auto it = known_.find(pid); it != known_.end()) {
        known = it->second;
        found = true;
      }
    }
    if (!found) known.pidfd = std::make_shared<const UniqueFd>(openPidfd(pid));
    const bool readAgain = !found || !known.settled || executes;
    std::string name = readAgain ? readName(pid) : known.name;
    facts.user = userOf(*known.pidfd, pid);
    if (!facts.user && found) {
      MutexLock lock(mutex_);
      if (auto it = known_.find(pid); it != known_.end() && it->second.pidfd == known.pidfd) known_.erase(it);
      continue;
    }
    if (!facts.user) return {};
    // Without a pidfd (none left, or none in this kernel) nothing is kept.
    if (*known.pidfd && readAgain) keep(pid, found, executes, std::move(known), name);
    facts.name = std::move(name);
    return facts;
  }
  return {};
}

void ProcessFacts::keep(pid_t pid, bool found, bool executes, Known known, const std::string& name) {
  if (executes) {
    // The name now is the one before the execution: it is read again on
    // each lookup until the new program's shows.
    known.settled = false;
    known.nameBeforeExecution = name;
  } else if (!found) {
    known.settled = true;
  } else if (name != known.nameBeforeExecution) {
    known.settled = true;
  } else {
    return;  // the execution has not shown yet
  }
  known.name = name;
  MutexLock lock(mutex_);
  if (known_.size() >= capacity_) known_.clear();
  if (!found && !executes) {
    // An execution's lookup on another thread meanwhile wins.
    known_.emplace(pid, std::move(known));
    return;
  }
  if (found && !executes)
    if (auto it = known_.find(pid); it == known_.end() || it->second.pidfd != known.pidfd || it->second.settled ||
                                    it->second.nameBeforeExecution != known.nameBeforeExecution)
      return;  // changed meanwhile
  known_[pid] = std::move(known);
}

}  // namespace platform::kext
