#pragma once

// Start times of live processes (as `processStartTime`), each confirmed
// later by a pidfd of the process instead of another read of /proc: a pid is
// not given to another process while the one it names lives (or waits to be
// reaped), so while the pidfd says it lives, the start time stands. One
// signal-0 call per lookup of a known process, against an open, two reads
// and a close of /proc/<pid>/stat. Any thread.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"

namespace platform {

class ProcessStartTimes {
 public:
  // At most `capacity` processes are kept (a descriptor each); all are
  // forgotten when it is reached.
  explicit ProcessStartTimes(std::size_t capacity = 64) : capacity_(capacity) {}

  // As `processStartTime(pid)`.
  std::optional<std::uint64_t> startTime(pid_t pid) QX_EXCLUDES(mutex_);

 private:
  struct Known {
    std::shared_ptr<const UniqueFd> pidfd;  // shared: a lookup uses it outside the lock
    std::uint64_t start = 0;
  };

  const std::size_t capacity_;
  Mutex mutex_;
  std::map<pid_t, Known> known_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform
