#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/runloop/Executor.h"

namespace platform {

// Counts outstanding work. `notify` runs its work on an executor once the
// count is zero (at once when it already is); `wait` blocks until then.
class DispatchGroup {
 public:
  void enter();
  // A leave without a matching enter is a programming error and throws.
  void leave();
  // Queues `work` on `executor` (entering the group) and leaves when it is done.
  void async(Executor& executor, std::function<void()> work);
  void notify(Executor& executor, std::function<void()> work);
  // True when the count reached zero within the time-out.
  bool wait(std::chrono::steady_clock::duration timeout);
  void wait();

 private:
  std::mutex mutex_;
  std::condition_variable zero_;
  long count_ = 0;
  std::vector<std::pair<Executor*, std::function<void()>>> notifications_;
};

}  // namespace platform
