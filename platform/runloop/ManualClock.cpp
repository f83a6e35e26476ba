/*
 * Keeps a steady and a calendar time under one mutex and the listener list under another. A move
 * changes the times, releases that mutex and only then calls the listeners, so a listener can read
 * the new time without deadlock.
 */
#include "platform/runloop/ManualClock.h"

#include <utility>
#include <vector>

namespace runlooptest {

struct ManualClock::Listeners {
  using List = std::vector<std::pair<int, std::function<void()>>>;
  platform::Mutex mutex;
  // Copy on write: notify() calls a snapshot without holding the lock.
  std::shared_ptr<List> entries QX_GUARDED_BY(mutex) = std::make_shared<List>();
  // Ids are not reused, so a subscription removes just its own entry.
  int next QX_GUARDED_BY(mutex) = 1;
};

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now()),
      wall_(std::chrono::system_clock::now()),
      listeners_(std::make_shared<Listeners>()) {}

ManualClock::time_point ManualClock::now() const {
  platform::MutexLock lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  platform::MutexLock lock(mutex_);
  return wall_;
}

void ManualClock::advance(duration step) {
  // A step of zero passes this check: the times stay put, but listeners are still called.
  if (step < duration::zero()) return;
  {
    platform::MutexLock lock(mutex_);
    now_ += step;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
  }
  notify();
}

void ManualClock::setWallNow(std::chrono::system_clock::time_point wall) {
  {
    platform::MutexLock lock(mutex_);
    wall_ = wall;
  }
  notify();
}

ManualClock::Subscription ManualClock::onAdvance(std::function<void()> listener) {
  platform::MutexLock lock(listeners_->mutex);
  const int id = listeners_->next++;
  // A changed copy replaces the list, so a `notify` in progress keeps iterating over the old one
  // undisturbed.
  auto next = std::make_shared<Listeners::List>(*listeners_->entries);
  next->emplace_back(id, std::move(listener));
  listeners_->entries = next;
  return Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
    auto listeners = weak.lock();
    if (!listeners) return;  // the clock is gone, and its list with it
    platform::MutexLock relock(listeners->mutex);
    auto pruned = std::make_shared<Listeners::List>(*listeners->entries);
    std::erase_if(*pruned, [id](const auto& entry) { return entry.first == id; });
    listeners->entries = pruned;
  });
}

// A listener dropped during the pass may still be called once from the snapshot; one added
// meanwhile waits for the next move.
void ManualClock::notify() {
  std::shared_ptr<Listeners::List> snapshot;
  {
    platform::MutexLock lock(listeners_->mutex);
    snapshot = listeners_->entries;
  }
  for (auto& entry : *snapshot) entry.second();
}

}  // namespace runlooptest
