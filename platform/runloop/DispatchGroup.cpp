/*
 * Counts outstanding work under one mutex; when leave() brings the count to zero, it wakes the
 * waiters and hands the stored notifications to their executors.
 */
#include "platform/runloop/DispatchGroup.h"

#include <stdexcept>

namespace platform {

void DispatchGroup::enter() {
  MutexLock lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<Executor*, std::function<void()>>> ready;
  {
    MutexLock lock(mutex_);
    if (count_ == 0) throw std::logic_error("DispatchGroup::leave without enter");
    if (--count_ > 0) return;
    ready.swap(notifications_);
    zero_.notifyAll();
  }
  // Done after the lock is released, so an executor that runs work at once can use the group
  // again.
  for (auto& [executor, work] : ready) executor->execute(std::move(work));
}

void DispatchGroup::async(Executor& executor, std::function<void()> work) {
  // Entered before the hand-over, so a wait() right after async() already counts work still
  // queued.
  enter();
  executor.execute([this, work = std::move(work)] {
    struct Leave {
      DispatchGroup* g;
      ~Leave() { g->leave(); }
    } leaveOnReturn{this};
    work();
  });
}

void DispatchGroup::notify(Executor& executor, std::function<void()> work) {
  {
    MutexLock lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(&executor, std::move(work));
      return;
    }
  }
  executor.execute(std::move(work));
}

bool DispatchGroup::wait(std::chrono::steady_clock::duration timeout) {
  // One fixed deadline, so wake-ups that leave the count above zero don't extend the timeout.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(mutex_);
  while (count_ != 0) {
    if (!zero_.waitUntil(mutex_, deadline)) return count_ == 0;
  }
  return true;
}

void DispatchGroup::wait() {
  MutexLock lock(mutex_);
  while (count_ != 0) zero_.wait(mutex_);
}

}  // namespace platform
