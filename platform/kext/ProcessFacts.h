#pragma once

// What a held file's record tells of the process behind the operation: its
// effective user and its command name.

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"

namespace platform::kext {

// The user is read on every lookup (a process may change it at any time);
// the name is kept per process, known by a pidfd, from one execution of a
// program to the next: an execution's operation makes the name be read
// again on each lookup until it differs from the one before the execution
// (the new program's), or for good when the program has the same name. A
// name the process gives itself later is not seen. Any thread.
class ProcessFacts {
 public:
  // At most `capacity` processes are kept (a descriptor each); all are
  // forgotten when it is reached.
  explicit ProcessFacts(std::size_t capacity = 256);

  struct Facts {
    std::optional<uid_t> user;  // none: the process is gone
    std::string name;           // empty when it is gone
  };
  // Of process `pid`, for an operation that executes a program or not.
  Facts of(pid_t pid, bool executes) QX_EXCLUDES(mutex_);

 private:
  struct Known {
    std::shared_ptr<const UniqueFd> pidfd;
    std::string name;
    // False from an execution until the name has changed.
    bool settled = true;
    std::string nameBeforeExecution;
  };
  std::string readName(pid_t pid) const;
  // Read after the name: while the pidfd's process lives, the name was its.
  std::optional<uid_t> userOf(const UniqueFd& pidfd, pid_t pid) const;
  // Remembers what was just read of the process of `known.pidfd`.
  void keep(pid_t pid, bool found, bool executes, Known known, const std::string& name) QX_EXCLUDES(mutex_);

  const std::size_t capacity_;
  const UniqueFd proc_;  // /proc, or none (then paths from the root)
  Mutex mutex_;
  std::map<pid_t, Known> known_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform::kext
