#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/runloop/Executor.h"

namespace platform {

// Counts outstanding work. `notify` runs its work on an executor once the
// count is zero (at once when it already is); `wait` blocks until then. Any
// thread may call every member.
class DispatchGroup {
 public:
  void enter() QX_EXCLUDES(mutex_);
  // A leave without a matching enter is a programming error and throws.
  void leave() QX_EXCLUDES(mutex_);
  // Queues `work` on `executor` (entering the group) and leaves when it is done.
  void async(Executor& executor, std::function<void()> work);
  void notify(Executor& executor, std::function<void()> work) QX_EXCLUDES(mutex_);
  // True when the count reached zero within the time-out.
  bool wait(std::chrono::steady_clock::duration timeout) QX_EXCLUDES(mutex_);
  void wait() QX_EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  CondVar zero_;
  long count_ QX_GUARDED_BY(mutex_) = 0;
  std::vector<std::pair<Executor*, std::function<void()>>> notifications_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform
