#include "platform/runloop/Clock.h"

#include <algorithm>

namespace platform {

Clock::Subscription& Clock::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

void Clock::Subscription::reset() {
  if (cancel_) {
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
}

Clock::Subscription Clock::onAdvance(std::function<void()>) { return Subscription(); }

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

struct ManualClock::Listeners {
  using List = std::vector<std::pair<int, std::function<void()>>>;
  std::mutex mutex;
  // Copy on write: notify() calls a snapshot without holding the lock.
  std::shared_ptr<List> entries = std::make_shared<List>();
  int next = 1;
};

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now()),
      wall_(std::chrono::system_clock::now()),
      listeners_(std::make_shared<Listeners>()) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(duration step) {
  if (step < duration::zero()) return;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
  }
  notify();
}

void ManualClock::setWallNow(std::chrono::system_clock::time_point wall) {
  {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  notify();
}

Clock::Subscription ManualClock::onAdvance(std::function<void()> listener) {
  std::lock_guard lock(listeners_->mutex);
  const int id = listeners_->next++;
  auto next = std::make_shared<Listeners::List>(*listeners_->entries);
  next->emplace_back(id, std::move(listener));
  listeners_->entries = next;
  return Subscription([weak = std::weak_ptr<Listeners>(listeners_), id] {
    auto listeners = weak.lock();
    if (!listeners) return;  // the clock is gone, and its list with it
    std::lock_guard relock(listeners->mutex);
    auto pruned = std::make_shared<Listeners::List>(*listeners->entries);
    std::erase_if(*pruned, [id](const auto& entry) { return entry.first == id; });
    listeners->entries = pruned;
  });
}

void ManualClock::notify() {
  std::shared_ptr<Listeners::List> snapshot;
  {
    std::lock_guard lock(listeners_->mutex);
    snapshot = listeners_->entries;
  }
  for (auto& entry : *snapshot) entry.second();
}

}  // namespace platform
